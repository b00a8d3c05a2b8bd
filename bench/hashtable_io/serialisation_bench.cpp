// Save and Load throughput in MB/s of image, against memcpy of an image of
// the same size: 10^6 Int32-to-Int32 entries and 10^5 Text-to-Text entries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"

namespace zarvik {
namespace {

// The values 0, 1 and 2 serve twice: each benchmark casts its first argument to Keys, and Table
// uses them as indexes into arrays of three. Reordering them changes what Arg(0) to Arg(2)
// measure.
enum class Keys { kSequential, kRandom, kText };

// One table per shape, built once.
HashTable& Table(Keys keys) {
  static HashTable tables[3];
  static bool built[3] = {};
  const int i = static_cast<int>(keys);
  HashTable& t = tables[i];
  if (built[i]) return t;
  built[i] = true;
  // A fixed seed gives the same keys on each run of a build, so image sizes can be compared
  // between runs.
  std::mt19937 rng(42);
  if (keys == Keys::kText) {
    t.Init(kKeyText, kValueText);
    std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "omega", "sigma"};
    for (int n = 0; n < 100000; ++n) {
      // The trailing n keeps all 100000 keys distinct even when word and random number repeat.
      std::string key = words[rng() % words.size()] + "-" + std::to_string(rng()) + "-" + std::to_string(n);
      std::string value = "value of " + std::to_string(n * 7919) + (n % 3 ? " with some more text" : "");
      const char* k = key.c_str();
      const char* v = value.c_str();
      t.Insert(&k, &v);
    }
  } else {
    t.Init(kKeyInt32, kValueInt32);
    for (int32_t n = 0; n < 1000000; ++n) {
      // Random keys may repeat: 10^6 draws from 2^32 values give about 116 expected repeats. The
      // entries counter in BM_Save shows the table's own count.
      int32_t key = keys == Keys::kSequential ? n : static_cast<int32_t>(rng());
      t.Insert(&key, &n);
    }
  }
  return t;
}

size_t ImageSize(Keys keys) {
  // Saves a whole image just to learn its size, building the table on first use, so callers do
  // this before their timed loop.
  UniqueByteString image(Table(keys).Save());
  return image ? image.get()->length + sizeof(ByteString) : 0;
}

void BM_Save(benchmark::State& state) {
  const Keys keys = static_cast<Keys>(state.range(0));
  HashTable& t = Table(keys);
  size_t bytes = ImageSize(keys);
  for (auto _ : state) {
    // The image's owner ends with each iteration, so releasing the image is part of the measured
    // time.
    UniqueByteString image(t.Save());
    benchmark::DoNotOptimize(image.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["entries"] = t.GetCount();
  state.counters["image_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Load(benchmark::State& state) {
  const Keys keys = static_cast<Keys>(state.range(0));
  UniqueByteString image(Table(keys).Save());
  const ByteString* view = image.get();
  // One table takes every Load, so from the second iteration on Load meets a table that has been
  // loaded before.
  HashTable t;
  for (auto _ : state) {
    int32_t r = t.Load(&view);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (image.get()->length + sizeof(ByteString))));
}

// memcpy of the same number of bytes into a buffer that already exists, and
// into a new block as Save makes one (allocation and first touch included).
void BM_Memcpy(benchmark::State& state) {
  const Keys keys = static_cast<Keys>(state.range(0));
  const bool fresh = state.range(1) != 0;
  const size_t bytes = ImageSize(keys);
  std::vector<char> source(bytes, 'x');
  // Filling the buffer touches its pages here, outside the timed loop.
  std::vector<char> warm(bytes, 0);
  for (auto _ : state) {
    if (fresh) {
      // malloc leaves the block unwritten, so memcpy is the first to touch it; the free at scope
      // end is timed too.
      std::unique_ptr<char, decltype(&std::free)> to(static_cast<char*>(std::malloc(bytes)), &std::free);
      std::memcpy(to.get(), source.data(), bytes);
      benchmark::DoNotOptimize(to.get());
    } else {
      std::memcpy(warm.data(), source.data(), bytes);
      benchmark::DoNotOptimize(warm.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_Save)->ArgName("keys")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->ArgName("keys")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)
    ->ArgNames({"keys", "fresh"})
    ->Args({0, 0})->Args({0, 1})->Args({2, 0})->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zarvik
