// Key hashing, key equality and text length, in the variants the processor
// allows. Internal header; HashTable's public hashing operations forward here.
#pragma once

#include <cstdint>

#include "hashtable/hashtable.h"

// ZARVIK_X86 is 1 on x86 and x86-64 targets, where CPUID and the SSE and AVX
// paths exist, and 0 elsewhere.
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define ZARVIK_X86 1
#else
#define ZARVIK_X86 0
#endif

namespace zarvik::detail {

// Features in use; written once by InitHashModule (or by the test override).
extern CpuFeatures gCpuFeatures;
// Nonzero when the processor really has the CRC-32C instruction (whatever the
// override says); a CRC-family request without it is served by a table.
extern int32_t gCrcInstruction;

// One byte of the CRC-32C register (reflected 0x82F63B78, no inversions) by
// table: the same numbers the crc32 instruction gives, for processors without
// it and for the byte-at-a-time text scan.
struct CrcTable {
  uint32_t entries[256];
  constexpr CrcTable() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
      entries[i] = c;
    }
  }
};
inline constexpr CrcTable kCrcTable;
inline uint32_t CrcByte(uint32_t h, uint8_t b) { return (h >> 8) ^ kCrcTable.entries[(h ^ b) & 0xFFu]; }

// Hash of exactly n bytes: CRC-32C register from 0 without final inversion
// when crc is set, else h = h * 31 + byte.
uint32_t HashData(int32_t crc, const void* data, uint32_t n);

// Hash of the bytes before the NUL, and their count, in one pass.
uint32_t HashTextWithLength(int32_t crc, const char* text, uint32_t* length);

// Hash of 8 key bytes in memory order.
uint32_t HashEightBytes(int32_t crc, const void* key);

// 1 when the n bytes at p and q are equal; 0 for null (0..8) addresses or n 0.
int32_t EqualBytes(const void* p, const void* q, uint32_t n);

// Bytes before the first NUL (0 for null), by AVX2, SSE2 or word path as
// gCpuFeatures allows. The vector paths read whole aligned blocks, which never
// cross a page.
uint32_t LengthOfText(const char* text);

}  // namespace zarvik::detail
