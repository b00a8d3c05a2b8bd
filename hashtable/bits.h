// Bit and byte helpers of the hash table: unaligned loads and stores, the
// lowest set bit, powers of two, the zero-byte test, and a prefetch hint.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define ZARVIK_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ZARVIK_NOINLINE __declspec(noinline)
#else
#define ZARVIK_NOINLINE
#endif

namespace zarvik::detail {

// A T read from or written to any address (nodes are packed, nothing aligned).
template <class T>
inline T LoadAt(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreAt(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Index of the lowest set bit of a nonzero x.
inline int LowestSetBit(uint32_t x) {
#if defined(__GNUC__)
  return __builtin_ctz(x);
#else
  int i = 0;
  while (!(x & 1u)) { x >>= 1; ++i; }
  return i;
#endif
}

// Index of the highest set bit of a nonzero x.
inline int HighestSetBit(uint32_t x) {
#if defined(__GNUC__)
  return 31 - __builtin_clz(x);
#else
  int i = 0;
  while (x >>= 1) ++i;
  return i;
#endif
}

// k when n is exactly 2^k for k from 1 to 31, else 0.
inline int32_t Log2IfPowerOfTwo(int32_t n) {
  const uint32_t u = static_cast<uint32_t>(n);
  if (u < 2 || (u & (u - 1)) != 0) return 0;
  return LowestSetBit(u);
}

// Nonzero when one of the four bytes of x is zero; its lowest flagged byte is
// the first zero byte.
inline uint32_t ZeroByteFlags(uint32_t x) { return (x - 0x01010101u) & ~x & 0x80808080u; }

// A hint to fetch memory that a walk will reach soon.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace zarvik::detail
