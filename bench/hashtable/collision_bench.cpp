// What keys chosen to collide cost Load: TableImages of Int64 -> Int32
// entries written byte by byte, as a stranger could, whose keys all share one
// 32-bit hash in the family the loading process uses, against images of the
// same size with ordinary (distinct, spread) keys. Each colliding key walks
// the whole chain before it is added, so Load grows with the square of the
// entry count. Both hash families are measured: CRC-32C (processors with
// SSE4.2, where the table uses it) and the multiplier family.
//
//   hashtable_collision_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"

namespace zarvik {
namespace {

constexpr uint32_t kHeaderSize = 44;
constexpr uint32_t kEntrySize = 12;  // Int64 key, Int32 value

uint64_t KeyOfBytes(const uint8_t b[8]) {
  uint64_t k;
  std::memcpy(&k, b, 8);
  return k;
}

// n keys whose CRC-32C (from 0, no inversion) is 0. That hash is linear over
// GF(2) in the key's 64 bits, so its kernel has 32 independent vectors; the
// keys are the XORs of the subsets of that basis picked by the bits of 1..n.
std::vector<uint64_t> CrcCollisions(HashTable& probe, uint32_t n) {
  // Elimination over the images of the 64 unit keys, keeping which keys
  // were combined: a row whose image vanishes is a kernel vector.
  struct Row {
    uint32_t image;
    uint64_t keys;
  };
  std::vector<Row> pivots;
  std::vector<uint64_t> kernel;
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t unit = uint64_t{1} << bit;
    Row r{probe.HashInt64(1, &unit), unit};
    for (const Row& p : pivots)
      if (r.image & (p.image & (0u - p.image))) r.image ^= p.image, r.keys ^= p.keys;
    if (r.image) {
      // Keep pivots reduced: each owns its lowest set bit alone.
      const uint32_t low = r.image & (0u - r.image);
      for (Row& p : pivots)
        if (p.image & low) p.image ^= r.image, p.keys ^= r.keys;
      pivots.push_back(r);
    } else {
      kernel.push_back(r.keys);
    }
  }
  std::vector<uint64_t> keys;
  for (uint32_t i = 1; keys.size() < n; ++i) {
    uint64_t k = 0;
    for (size_t b = 0; b < kernel.size(); ++b)
      if (i >> b & 1u) k ^= kernel[b];
    keys.push_back(k);
  }
  return keys;
}

// n keys whose multiplier hash (h = h * 31 + byte over the 8 bytes) is 0:
// the first four bytes count up, and where the last four can make up the
// rest of the sum, they do (digits of base 31, the first one up to 255).
std::vector<uint64_t> MultiplierCollisions(uint32_t n) {
  constexpr uint32_t k31p3 = 31u * 31u * 31u;
  const uint32_t k31p4 = k31p3 * 31u;
  std::vector<uint64_t> keys;
  for (uint32_t high = 0; keys.size() < n; ++high) {
    uint8_t b[8];
    std::memcpy(b, &high, 4);
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) h = h * 31u + b[i];
    const uint32_t rest = 0u - h * k31p4;
    if (rest >= 256u * k31p3) continue;
    b[4] = static_cast<uint8_t>(rest / k31p3);
    b[5] = static_cast<uint8_t>(rest % k31p3 / 961u);
    b[6] = static_cast<uint8_t>(rest % 961u / 31u);
    b[7] = static_cast<uint8_t>(rest % 31u);
    keys.push_back(KeyOfBytes(b));
  }
  return keys;
}

// n distinct keys with well spread hashes.
std::vector<uint64_t> OrdinaryKeys(uint32_t n) {
  std::mt19937_64 rng(7);
  std::vector<uint64_t> keys(n);
  for (uint32_t i = 0; i < n; ++i) keys[i] = (rng() << 20) ^ i;  // the low 20 bits keep them distinct
  return keys;
}

// A TableImage of bytes (header and entries) as Load reads it: Int64 keys,
// Int32 values, the smallest capacity and the usual load factor.
UniqueByteString ImageOf(const std::vector<uint64_t>& keys) {
  std::vector<uint8_t> data(kHeaderSize + keys.size() * kEntrySize);
  const float loadFactor = 0.75f;
  uint32_t factorBits;
  std::memcpy(&factorBits, &loadFactor, 4);
  const uint32_t header[11] = {static_cast<uint32_t>(data.size()), kKeyInt64, kValueInt32, 16, factorBits,
                               1, 0, 0, 0, 0, static_cast<uint32_t>(keys.size())};
  std::memcpy(data.data(), header, sizeof header);
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t* entry = data.data() + kHeaderSize + i * kEntrySize;
    const uint32_t value = static_cast<uint32_t>(i);
    std::memcpy(entry, &keys[i], 8);
    std::memcpy(entry + 8, &value, 4);
  }
  return MakeByteString(data.data(), static_cast<uint32_t>(data.size()));
}

enum Family { kCrc, kMultiplier };

// Loads images of range(0) bytes of data: colliding keys when range(1) is 1.
void BM_LoadInt64(benchmark::State& state, Family family) {
  const CpuFeatures real = DetectCpuFeatures();
  if (family == kCrc && !real.hasSse42) {
    state.SkipWithError("no SSE4.2: tables here use the multiplier family");
    return;
  }
  CpuFeatures use = real;
  if (family == kMultiplier) use.hasSse42 = 0;
  SetCpuFeaturesForTesting(use);

  const uint32_t entries = (static_cast<uint32_t>(state.range(0)) - kHeaderSize) / kEntrySize;
  const bool colliding = state.range(1) != 0;
  HashTable probe;
  std::vector<uint64_t> keys = !colliding         ? OrdinaryKeys(entries)
                               : family == kCrc ? CrcCollisions(probe, entries)
                                                : MultiplierCollisions(entries);
  if (colliding) {
    const uint32_t useCrc = family == kCrc ? 1 : 0;
    for (uint64_t k : keys)
      if (probe.HashInt64(useCrc, &k) != 0) {
        state.SkipWithError("a key meant to collide does not");
        return;
      }
  }
  UniqueByteString image = ImageOf(keys);
  const ByteString* variable = image.get();
  for (auto _ : state) {
    HashTable t;
    if (t.Load(&variable) != 1 || t.GetCount() != static_cast<int32_t>(entries)) {
      state.SkipWithError("the image did not load whole");
      break;
    }
    benchmark::DoNotOptimize(t.GetCount());
  }
  HashTable loaded;
  loaded.Load(&variable);
  state.counters["entries"] = entries;
  state.counters["longest chain"] = loaded.ChainLengthHistogram(nullptr, 0);
  SetCpuFeaturesForTesting(real);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t colliding : {0, 1})
    for (int64_t bytes : {int64_t{1} << 16, int64_t{1} << 18, int64_t{1} << 20}) b->Args({bytes, colliding});
  b->ArgNames({"bytes", "colliding"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK_CAPTURE(BM_LoadInt64, crc, kCrc)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_LoadInt64, multiplier, kMultiplier)->Apply(Sizes);

}  // namespace
}  // namespace zarvik

BENCHMARK_MAIN();
