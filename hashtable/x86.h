// ZARVIK_X86 is 1 on x86 and x86-64 targets, where CPUID and the SSE and AVX
// paths exist, and 0 elsewhere.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define ZARVIK_X86 1
#else
#define ZARVIK_X86 0
#endif
