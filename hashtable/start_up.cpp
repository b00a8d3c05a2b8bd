// The hash table's module-wide start-up (InitHashModule, run once): the
// processor features the hashing may use, and the binding of the heap
// routines every table calls through (heap_binding.cpp).
#include <cstdint>
#include <mutex>

#include "hashtable/hashing.h"
#include "hashtable/heap_blocks.h"
#include "hashtable/x86.h"

#if ZARVIK_X86
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace zarvik::detail {

// Works out once per process which processor features are usable, and binds the heap routines in
// the same step. The result is held twice: gDetected keeps what the processor offers, while
// gCpuFeatures is a working copy that can be narrowed and later restored from it. The accessors at
// the end run the start-up first, so none of them reads the zeroed initial values.
CpuFeatures gCpuFeatures{};
int32_t gCrcInstruction = 0;

namespace {

CpuFeatures gDetected{};

#if ZARVIK_X86
void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
#if defined(_MSC_VER)
  int r[4];
  __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
  for (int i = 0; i < 4; ++i) regs[i] = static_cast<uint32_t>(r[i]);
#else
  __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

uint32_t MaxCpuidLeaf() {
  uint32_t regs[4];
  Cpuid(0, 0, regs);
  return regs[0];
}

// Only called when CPUID reports OSXSAVE, so the instruction exists.
uint64_t ReadXcr0() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
#endif
}
#endif

CpuFeatures Detect() {
  CpuFeatures f{};
#if ZARVIK_X86
  uint32_t leaf1[4] = {};
  uint32_t leaf7[4] = {};
  uint32_t maxLeaf = MaxCpuidLeaf();
  // A leaf above the reported maximum is not queried; its registers stay zero, so its features
  // read as absent.
  if (maxLeaf >= 1) Cpuid(1, 0, leaf1);
  if (maxLeaf >= 7) Cpuid(7, 0, leaf7);
  const uint32_t ecx1 = leaf1[2], edx1 = leaf1[3], ebx7 = leaf7[1];
  // This keeps the masked bit itself, so a present feature is 1 << 26 here, not 1; test it against
  // zero.
  f.hasSse2 = static_cast<int32_t>(edx1 & (1u << 26));
  f.hasSse42 = static_cast<int32_t>(ecx1 & (1u << 20));
  bool osxsave = (ecx1 & (1u << 27)) != 0;
  bool avx = (ecx1 & (1u << 28)) != 0;
  bool avx2 = (ebx7 & (1u << 5)) != 0;
  // AVX2 also needs the system to save both XMM and YMM registers, bits 1 and 2 of XCR0: 7 & 6 is
  // 6 and passes, 3 & 6 is 2 and fails.
  bool ymmState = osxsave && (ReadXcr0() & 0x6u) == 0x6u;
  f.hasAvx2 = (osxsave && avx && avx2 && ymmState) ? 1 : 0;
#endif
  return f;
}

void RunModuleStartUp() {
  gDetected = Detect();
  gCpuFeatures = gDetected;
  gCrcInstruction = gDetected.hasSse42 ? 1 : 0;
  BindHeapFunctions();
}

}  // namespace

}  // namespace zarvik::detail

namespace zarvik {

void InitHashModule() {
  static std::once_flag once;
  // Concurrent first callers wait here until the one running the start-up has finished.
  std::call_once(once, detail::RunModuleStartUp);
}

CpuFeatures GetCpuFeatures() {
  InitHashModule();
  return detail::gCpuFeatures;
}

CpuFeatures DetectCpuFeatures() {
  InitHashModule();
  return detail::gDetected;
}

void SetCpuFeaturesForTesting(const CpuFeatures& features) {
  InitHashModule();
  const CpuFeatures& real = detail::gDetected;
  // Masking with the detected value means a feature can be switched off or back on, but never
  // claimed on a processor without it.
  detail::gCpuFeatures.hasSse2 = features.hasSse2 ? real.hasSse2 : 0;
  detail::gCpuFeatures.hasSse42 = features.hasSse42 ? real.hasSse42 : 0;
  detail::gCpuFeatures.hasAvx2 = features.hasAvx2 ? real.hasAvx2 : 0;
}

}  // namespace zarvik
