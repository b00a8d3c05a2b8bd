// FindInText over 1 MB of text with 10, 100 and 1000 keys, against searching
// each key with std::string_view::find and keeping the leftmost hit. The keys
// do not occur in the text except one planted at its end, so both walk all of
// it, as a search that finds nothing (or finds it late) does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hashtable/caller_blocks.h"
#include "hashtable/hashtable.h"

namespace zarvik {
namespace {

struct Corpus {
  std::string text;
  std::vector<std::string> keys;
};

// About 1 MB of words of 2 to 9 letters; keys of 5 to 12 letters that appear
// nowhere in it, the last of them appended at the very end.
const Corpus& MakeCorpus(size_t keyCount) {
  static std::vector<std::pair<size_t, Corpus>> made;
  for (auto& [n, c] : made)
    if (n == keyCount) return c;
  std::mt19937 rng(7);
  Corpus c;
  while (c.text.size() < (1u << 20)) {
    for (int n = 2 + static_cast<int>(rng() % 8); n > 0; --n) c.text += static_cast<char>('a' + rng() % 20);
    c.text += ' ';
  }
  std::set<std::string> chosen;
  while (chosen.size() < keyCount) {
    std::string key;
    for (int n = 5 + static_cast<int>(rng() % 8); n > 0; --n) key += static_cast<char>('a' + rng() % 26);
    if (c.text.find(key) == std::string::npos) chosen.insert(key);
  }
  c.keys.assign(chosen.begin(), chosen.end());
  c.text += c.keys.back();
  made.emplace_back(keyCount, std::move(c));
  return made.back().second;
}

void BM_FindInText(benchmark::State& state) {
  const Corpus& c = MakeCorpus(static_cast<size_t>(state.range(0)));
  HashTable t;
  t.Init(kKeyText, kValueInt32);
  int32_t one = 1;
  for (const std::string& k : c.keys) {
    const char* p = k.c_str();
    t.Insert(&p, &one);
  }
  const char* text = c.text.c_str();
  int32_t at = 0;
  for (auto _ : state) {
    at = t.FindInText(&text);
    benchmark::DoNotOptimize(at);
  }
  if (at != static_cast<int32_t>(c.text.size() - c.keys.back().size() + 1)) state.SkipWithError("wrong match");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

void BM_FindEachKey(benchmark::State& state) {
  const Corpus& c = MakeCorpus(static_cast<size_t>(state.range(0)));
  const std::string_view text(c.text);
  size_t best = 0;
  for (auto _ : state) {
    best = std::string_view::npos;
    for (const std::string& k : c.keys) best = std::min(best, text.find(k));
    benchmark::DoNotOptimize(best);
  }
  if (best != c.text.size() - c.keys.back().size()) state.SkipWithError("wrong match");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

BENCHMARK(BM_FindInText)->ArgName("keys")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindEachKey)->ArgName("keys")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarvik
