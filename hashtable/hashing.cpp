// Key hashing (CRC-32C and multiplier families), byte equality and text
// length, each with a plain variant and the fast one the processor allows.
#include "hashtable/hashing.h"

#include <cstring>

#include "hashtable/bits.h"

#if ZARVIK_X86
#include <immintrin.h>
#endif

#if defined(__GNUC__)
// Lets a single function use instructions the rest of the file isn't built for, so such a function
// may run only after a check that the processor has them.
#define ZARVIK_TARGET(x) __attribute__((target(x)))
// These routines read whole aligned words or blocks that may run past the end
// of the text inside the same page: fine for the hardware, not for ASan.
#define ZARVIK_WHOLE_BLOCK_READS __attribute__((no_sanitize_address))
// The may_alias attribute lets character data be read as words without breaking the strict
// aliasing rules the optimizer relies on.
typedef uint32_t __attribute__((may_alias)) AliasedWord;
#else
#define ZARVIK_TARGET(x)
#define ZARVIK_WHOLE_BLOCK_READS
typedef uint32_t AliasedWord;
#endif

namespace zarvik::detail {

namespace {

constexpr uint32_t kMultiplier = 31;

// Copying through memcpy makes the load valid at any alignment.
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Equality of the last n < 8 bytes: a word, then bytes.
inline int32_t EqualBelowEight(const uint8_t* p, const uint8_t* q, uint32_t n) {
  // With n = 7 this compares one word and leaves three bytes for the loop; with n = 0 both steps
  // are skipped and the result is 1.
  if (n >= 4) {
    if (LoadWord(p) != LoadWord(q)) return 0;
    p += 4, q += 4, n -= 4;
  }
  for (; n > 0; --n)
    if (*p++ != *q++) return 0;
  return 1;
}

// Arithmetic wraps modulo 2^32. The bytes 97, 98 give 97 * 31 + 98 = 3105. MultiplierText must
// keep the same recurrence, or a text would hash differently depending on whether its length was
// known.
uint32_t MultiplierData(const uint8_t* p, uint32_t n) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i) h = h * kMultiplier + p[i];
  return h;
}

uint32_t CrcDataPlain(const uint8_t* p, uint32_t n) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i) h = CrcByte(h, p[i]);
  return h;
}

// Finds the length in the same pass as the hash; the terminator is neither hashed nor counted.
uint32_t CrcTextPlain(const uint8_t* p, uint32_t* length) {
  uint32_t h = 0;
  const uint8_t* s = p;
  for (; *s; ++s) h = CrcByte(h, static_cast<uint8_t>(*s));
  *length = static_cast<uint32_t>(s - p);
  return h;
}

uint32_t MultiplierText(const uint8_t* p, uint32_t* length) {
  uint32_t h = 0;
  const uint8_t* s = p;
  while (*s) h = h * kMultiplier + *s++;
  *length = static_cast<uint32_t>(s - p);
  return h;
}

#if ZARVIK_X86
// A CRC depends only on the byte sequence, not on how it is cut into steps, so 15 bytes taken as 8
// + 4 + 1 + 1 + 1 hash as they would singly. Without the 64-bit block, the 4-byte loop does the
// bulk of the work.
ZARVIK_TARGET("sse4.2") uint32_t CrcData(const uint8_t* p, uint32_t n) {
  uint32_t h = 0;
#if defined(__x86_64__) || defined(_M_X64)
  uint64_t h64 = 0;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h64 = _mm_crc32_u64(h64, v);
  }
  // The 64-bit instruction leaves its result in the low 32 bits, so the cast loses nothing.
  h = static_cast<uint32_t>(h64);
#endif
  for (; n >= 4; n -= 4, p += 4) h = _mm_crc32_u32(h, LoadWord(p));
  for (; n > 0; --n, ++p) h = _mm_crc32_u8(h, *p);
  return h;
}

// Feeds bytes singly up to a 4-byte boundary, then whole aligned words while
// none of their bytes is zero; an aligned word never crosses a page.
ZARVIK_TARGET("sse4.2") ZARVIK_WHOLE_BLOCK_READS
uint32_t CrcText(const uint8_t* p, uint32_t* length) {
  uint32_t h = 0;
  const uint8_t* s = p;
  // The text may end before the boundary, so each byte is tested before it is hashed.
  while (reinterpret_cast<uintptr_t>(s) & 3u) {
    if (!*s) {
      *length = static_cast<uint32_t>(s - p);
      return h;
    }
    h = _mm_crc32_u8(h, *s++);
  }
  for (;;) {
    uint32_t w = *reinterpret_cast<const AliasedWord*>(s);
    // A word holding the terminator must not be hashed whole, since the bytes after it aren't part
    // of the text. The loop below adds the up to three bytes before it.
    if (ZeroByteFlags(w)) break;
    h = _mm_crc32_u32(h, w);
    s += 4;
  }
  while (*s) h = _mm_crc32_u8(h, *s++);
  *length = static_cast<uint32_t>(s - p);
  return h;
}

// Two 4-byte steps give the same hash as CrcData over these 8 bytes, and also work in 32-bit
// builds.
ZARVIK_TARGET("sse4.2") uint32_t CrcEight(const uint8_t* p) {
  uint32_t h = _mm_crc32_u32(0, LoadWord(p));
  return _mm_crc32_u32(h, LoadWord(p + 4));
}

ZARVIK_TARGET("sse2") int32_t EqualBytesSse2(const uint8_t* p, const uint8_t* q, uint32_t n) {
  for (; n >= 16; n -= 16, p += 16, q += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // The mask has one bit per byte pair, so 0xFFFF means all 16 match.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) != 0xFFFF) return 0;
  }
  if (n >= 8) {
    if (std::memcmp(p, q, 8) != 0) return 0;
    p += 8, q += 8, n -= 8;
  }
  return EqualBelowEight(p, q, n);
}

// Compares whole aligned 32-byte blocks against zero, ignoring the bytes of
// the first block that come before the text.
ZARVIK_TARGET("avx2") ZARVIK_WHOLE_BLOCK_READS uint32_t LengthAvx2(const char* text) {
  uintptr_t start = reinterpret_cast<uintptr_t>(text);
  const char* block = reinterpret_cast<const char*>(start & ~uintptr_t{31});
  const __m256i zero = _mm256_setzero_si256();
  uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)), zero)));
  // Drops the bits for bytes before the text, making bit 0 stand for text[0]. If the text starts
  // at offset 5 and the zero is at offset 9, bit 9 moves to bit 4, the length. The unsigned type
  // keeps the shift from copying in a sign bit.
  mask >>= (start & 31u);
  if (mask) return static_cast<uint32_t>(LowestSetBit(mask));
  for (;;) {
    block += 32;
    mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)), zero)));
    // No shift is needed here: with a start offset of 5, the second block begins 27 bytes into the
    // text, so a zero at its bit 3 gives 30.
    if (mask) return static_cast<uint32_t>(block - text) + static_cast<uint32_t>(LowestSetBit(mask));
  }
}

// Works like LengthAvx2 on 16-byte blocks, where only the low 16 mask bits can be set.
ZARVIK_TARGET("sse2") ZARVIK_WHOLE_BLOCK_READS uint32_t LengthSse2(const char* text) {
  uintptr_t start = reinterpret_cast<uintptr_t>(text);
  const char* block = reinterpret_cast<const char*>(start & ~uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero)));
  mask >>= (start & 15u);
  if (mask) return static_cast<uint32_t>(LowestSetBit(mask));
  for (;;) {
    block += 16;
    mask = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero)));
    if (mask) return static_cast<uint32_t>(block - text) + static_cast<uint32_t>(LowestSetBit(mask));
  }
}
#endif  // ZARVIK_X86

int32_t EqualBytesPlain(const uint8_t* p, const uint8_t* q, uint32_t n) {
  for (; n >= 8; n -= 8, p += 8, q += 8)
    if (std::memcmp(p, q, 8) != 0) return 0;
  return EqualBelowEight(p, q, n);
}

// Bytes singly up to a 4-byte boundary, then aligned words tested for a zero byte.
ZARVIK_WHOLE_BLOCK_READS uint32_t LengthPlain(const char* text) {
  const char* s = text;
  while (reinterpret_cast<uintptr_t>(s) & 3u) {
    if (!*s) return static_cast<uint32_t>(s - text);
    ++s;
  }
  for (;;) {
    uint32_t flags = ZeroByteFlags(*reinterpret_cast<const AliasedWord*>(s));
    // Dividing the bit index by 8 turns it into a byte index, for example bit 23 into byte 2; this
    // takes the lowest byte of the word as the first in memory.
    if (flags) return static_cast<uint32_t>(s - text) + static_cast<uint32_t>(LowestSetBit(flags)) / 8;
    s += 4;
  }
}

}  // namespace

// A nonzero crc selects the CRC family. Hashes from the two families differ, so values to be
// compared must come from the same choice.
uint32_t HashData(int32_t crc, const void* data, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || n == 0) return 0;
  if (crc) {
#if ZARVIK_X86
    if (gCrcInstruction) return CrcData(p, n);
#endif
    return CrcDataPlain(p, n);
  }
  return MultiplierData(p, n);
}

uint32_t HashTextWithLength(int32_t crc, const char* text, uint32_t* length) {
  // Null gives the same hash and length as an empty text.
  if (!text) {
    *length = 0;
    return 0;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  if (crc) {
#if ZARVIK_X86
    if (gCrcInstruction) return CrcText(p, length);
#endif
    return CrcTextPlain(p, length);
  }
  return MultiplierText(p, length);
}

// There is no null check: key must point to 8 readable bytes.
uint32_t HashEightBytes(int32_t crc, const void* key) {
  const uint8_t* p = static_cast<const uint8_t*>(key);
  if (crc) {
#if ZARVIK_X86
    if (gCrcInstruction) return CrcEight(p);
#endif
    return CrcDataPlain(p, 8);
  }
  return MultiplierData(p, 8);
}

int32_t EqualBytes(const void* p, const void* q, uint32_t n) {
  // This test comes before the identity test, so two null pointers, or any pair with n = 0, give 0
  // rather than 1.
  if (reinterpret_cast<uintptr_t>(p) <= 8 || reinterpret_cast<uintptr_t>(q) <= 8 || n == 0) return 0;
  if (p == q) return 1;
  const uint8_t* a = static_cast<const uint8_t*>(p);
  const uint8_t* b = static_cast<const uint8_t*>(q);
#if ZARVIK_X86
  if (gCpuFeatures.hasSse2) return EqualBytesSse2(a, b, n);
#endif
  return EqualBytesPlain(a, b, n);
}

uint32_t LengthOfText(const char* text) {
  if (!text) return 0;
#if ZARVIK_X86
  // Tries the widest blocks first; all variants return the same length.
  if (gCpuFeatures.hasAvx2) return LengthAvx2(text);
  if (gCpuFeatures.hasSse2) return LengthSse2(text);
#endif
  return LengthPlain(text);
}

}  // namespace zarvik::detail
