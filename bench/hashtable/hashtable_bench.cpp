// Throughput and memory of the typed hash table against std::unordered_map,
// absl::node_hash_map, absl::flat_hash_map and boost::unordered_flat_map:
// Int32 keys (random, and PID-like multiples of 4) and 16-byte text keys;
// insert, find hit, find miss and erase at 10^3, 10^5 and 10^6 entries;
// heap bytes per entry at 10^6.
//
//   hashtable_bench [--markdown=FILE] [Google Benchmark flags]
//
// With --markdown the figures are also written as Markdown tables.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/node_hash_map.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "hashtable/hashtable.h"

namespace {

using zarvik::HashTable;

// ---- Key sets ------------------------------------------------------------

enum class KeyShape { kInt32Random, kInt32Pid, kText16 };

// These names become part of each benchmark's registered name, and WriteMarkdown finds results by
// rebuilding that name as text, so both sides must take the shape from here.
const char* ShapeName(KeyShape s) {
  switch (s) {
    case KeyShape::kInt32Random: return "int32-random";
    case KeyShape::kInt32Pid: return "int32-pid";
    default: return "text16";
  }
}

// n present keys in a shuffled lookup order, and n absent keys of the same shape.
template <class K>
struct KeySet {
  // Insertion order: every map is built by walking this vector front to back.
  std::vector<K> present;
  // The same keys as present, shuffled, for hits and erases.
  std::vector<K> lookupOrder;
  // Shares no key with present, so a lookup of one of these must miss.
  std::vector<K> absent;
};

// PID-like keys are multiples of 4 from 0 to (2^24 - 1) * 4 = 67108860, so they are never negative
// and their two low bits are 0. Random keys span the whole 32-bit range, negatives included.
int32_t IntKey(std::mt19937& rng, KeyShape shape) {
  if (shape == KeyShape::kInt32Pid) return static_cast<int32_t>((rng() % (1u << 24)) * 4u);
  return static_cast<int32_t>(rng());
}

// The modulus 36 is the number of letters and digits in the alphabet. It leaves out the array's
// terminating zero, which would cut a key short where it is passed on as a C string.
std::string TextKey(std::mt19937& rng) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(16, 'a');
  for (char& c : s) c = kAlphabet[rng() % 36];
  return s;
}

// Key sets are made once, before any benchmark runs, and live to the end, so
// every map meets the same heap. Duplicates are weeded out with a flat set
// (one array, freed in one piece) rather than a node-based one, whose freed
// nodes would leave holes in the heap that slow every later malloc.
template <class K>
const KeySet<K>& Keys(KeyShape shape, size_t n) {
  // One cache for each key type K. The sets sit behind pointers and are never removed, so a
  // returned reference stays good for the whole run.
  static std::map<std::pair<int, size_t>, std::unique_ptr<KeySet<K>>> cache;
  auto& slot = cache[{static_cast<int>(shape), n}];
  if (slot) return *slot;
  slot = std::make_unique<KeySet<K>>();
  // The seed depends only on size and shape, so every map is measured on the same keys. For n =
  // 1000 and kInt32Pid it is 1000 * 31 + 1 = 31001.
  std::mt19937 rng(static_cast<uint32_t>(n * 31 + static_cast<size_t>(shape)));
  slot->present.reserve(n);
  slot->absent.reserve(n);
  using Seen = std::conditional_t<std::is_same_v<K, int32_t>, int32_t, std::string_view>;
  absl::flat_hash_set<Seen> seen;
  // Present and absent keys both go in, so room for 2n spares the set from growing on the way.
  seen.reserve(2 * n);
  // Draws until it meets a key not used before. It ends only because each shape has far more than
  // 2n values: the tightest case, 10^6 PID-like entries, uses 2000000 of 16777216, so near the end
  // about one draw in eight is thrown away.
  auto add = [&](std::vector<K>& to) {
    for (;;) {
      K k;
      if constexpr (std::is_same_v<K, int32_t>) k = IntKey(rng, shape);
      else k = TextKey(rng);
      if (seen.contains(Seen(k))) continue;
      // The key moves into the vector before it is recorded: for text the set holds only a view,
      // which must point at the stored string and not at k, gone after this pass.
      to.push_back(std::move(k));
      seen.insert(Seen(to.back()));  // long strings keep their buffer in the vector
      return;
    }
  };
  for (size_t i = 0; i < n; ++i) add(slot->present);
  // Drawn against the same set as the present keys, which is what keeps the two lists apart.
  for (size_t i = 0; i < n; ++i) add(slot->absent);
  // Looking keys up in insertion order would favour maps whose nodes were allocated one after
  // another, so the lookups get their own order.
  slot->lookupOrder = slot->present;
  std::shuffle(slot->lookupOrder.begin(), slot->lookupOrder.end(), rng);
  return *slot;
}

// ---- Maps under test -------------------------------------------------------

struct OursInt {
  using Key = int32_t;
  HashTable t;
  // The table learns its key and value types at run time, here, before the first insert. After
  // that, keys and values are passed by address and must match these types.
  OursInt() { t.Init(zarvik::kKeyInt32, zarvik::kValueInt32); }
  void Insert(const int32_t& k, int32_t v) { t.Insert(&k, &v); }
  bool Find(const int32_t& k, int32_t& v) { return t.TryGet(&k, &v) != 0; }
  void Erase(const int32_t& k) { t.Remove(&k); }
};

struct OursText {
  using Key = std::string;
  HashTable t;
  OursText() { t.Init(zarvik::kKeyText, zarvik::kValueInt32); }
  void Insert(const std::string& k, int32_t v) {
    // A text key is passed as the address of a char pointer, hence the local p. The length is not
    // passed, so the text has to end at its first zero byte.
    const char* p = k.c_str();
    t.Insert(&p, &v);
  }
  bool Find(const std::string& k, int32_t& v) {
    const char* p = k.c_str();
    return t.TryGet(&p, &v) != 0;
  }
  void Erase(const std::string& k) {
    const char* p = k.c_str();
    t.Remove(&p);
  }
};

// Gives the standard, Abseil and Boost maps the same three calls as the wrappers above, so that
// one benchmark template serves them all.
template <class M>
struct Peer {
  using Key = typename M::key_type;
  M m;
  // emplace leaves the value of a key already there as it is. The key sets hold no duplicates, so
  // each call here adds an entry.
  void Insert(const Key& k, int32_t v) { m.emplace(k, v); }
  bool Find(const Key& k, int32_t& v) {
    auto it = m.find(k);
    if (it == m.end()) return false;
    v = it->second;
    return true;
  }
  void Erase(const Key& k) { m.erase(k); }
};

// These aliases name no hash or equality, so each map runs with its library's defaults.
template <class K>
using StdMap = Peer<std::unordered_map<K, int32_t>>;
template <class K>
using AbslNode = Peer<absl::node_hash_map<K, int32_t>>;
template <class K>
using AbslFlat = Peer<absl::flat_hash_map<K, int32_t>>;
template <class K>
using BoostFlat = Peer<boost::unordered_flat_map<K, int32_t>>;

// ---- Benchmarks ------------------------------------------------------------

template <class Map>
std::unique_ptr<Map> Build(const std::vector<typename Map::Key>& keys) {
  // Values count up from 0 in insertion order, and nothing is reserved, so the map grows as it
  // would without a size hint.
  auto map = std::make_unique<Map>();
  int32_t v = 0;
  for (const auto& k : keys) map->Insert(k, v++);
  return map;
}

// Small maps are built in batches so that pausing the timer (a system call
// here) is rare against the work measured.
size_t BatchFor(size_t n) { return n >= 100000 ? 1 : 100000 / n; }

// Times construction, growth and inserts together; only the destruction of the maps is left out.
template <class Map>
void Insert(benchmark::State& state, KeyShape shape) {
  const auto& keys = Keys<typename Map::Key>(shape, static_cast<size_t>(state.range(0)));
  // For 1000 entries this gives 100 maps, and from 100000 entries on a single one, so a pass
  // inserts at least 100000 keys at the sizes registered below.
  const size_t batch = BatchFor(keys.present.size());
  std::vector<std::unique_ptr<Map>> maps(batch);
  for (auto _ : state) {
    for (auto& map : maps) {
      // The slot is empty here, because the untimed part of the previous pass reset it. Otherwise
      // this assignment would destroy an old map on the clock.
      map = std::make_unique<Map>();
      int32_t v = 0;
      for (const auto& k : keys.present) map->Insert(k, v++);
    }
    // Makes the compiler treat the maps' memory as read, so the inserts cannot be dropped as dead
    // stores.
    benchmark::ClobberMemory();
    state.PauseTiming();
    for (auto& map : maps) map.reset();
    state.ResumeTiming();
  }
  // The library turns this into the items_per_second counter that Collector gathers. It must count
  // the inserts of all the maps in the batch.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch * keys.present.size()));
}

template <class Map>
void Find(benchmark::State& state, KeyShape shape, bool hits) {
  const auto& keys = Keys<typename Map::Key>(shape, static_cast<size_t>(state.range(0)));
  auto map = Build<Map>(keys.present);
  const auto& probes = hits ? keys.lookupOrder : keys.absent;
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& k : probes) {
      int32_t v = 0;
      // A hit adds 1 or 2 depending on the value's low bit, so the value must really be read. With
      // 1000 entries the values are 0 to 999, half of them odd, and a full pass of hits adds 1500.
      found += map->Find(k, v) ? 1 + (v & 1) : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  // The sum covers all iterations: for misses it must be exactly 0, for hits it may not fall below
  // the number of probes.
  if (hits ? found < static_cast<int64_t>(probes.size()) : found != 0) state.SkipWithError("wrong lookups");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}

// Erasing uses a map up, so every pass needs freshly built ones. Building and destroying happen
// with the timer paused, and only the erases count.
template <class Map>
void Erase(benchmark::State& state, KeyShape shape) {
  const auto& keys = Keys<typename Map::Key>(shape, static_cast<size_t>(state.range(0)));
  const size_t batch = BatchFor(keys.present.size());
  std::vector<std::unique_ptr<Map>> maps(batch);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& map : maps) map = Build<Map>(keys.present);
    state.ResumeTiming();
    for (auto& map : maps)
      for (const auto& k : keys.lookupOrder) map->Erase(k);
    benchmark::ClobberMemory();
    state.PauseTiming();
    for (auto& map : maps) map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch * keys.present.size()));
}

// Bytes that malloc has handed out and not taken back (small blocks in the
// main arena plus mmapped large blocks), chunk overhead included.
size_t HeapBytesInUse() {
  // mallinfo2 reports in size_t, where the int fields of the older mallinfo could overflow with
  // large heaps.
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

template <class Map>
void Memory(benchmark::State& state, KeyShape shape) {
  const auto& keys = Keys<typename Map::Key>(shape, static_cast<size_t>(state.range(0)));
  double perEntry = 0;
  for (auto _ : state) {
    // The keys already exist at this point, so the difference holds what building the map added:
    // the map object, its arrays or nodes with their spare room, and any key copies it allocates.
    size_t before = HeapBytesInUse();
    auto map = Build<Map>(keys.present);
    size_t after = HeapBytesInUse();
    perEntry = static_cast<double>(after - before) / static_cast<double>(keys.present.size());
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry"] = perEntry;
}

// ---- Registration ----------------------------------------------------------

constexpr int64_t kSizes[] = {1000, 100000, 1000000};

// Enough repetitions for a stable figure without rebuilding 10^6-entry maps
// for long: the whole run stays within a few minutes.
int64_t BuildIterations(int64_t n) { return n < 1000000 ? 20 : 3; }

// Registers each operation as operation/map/shape, to which the library appends the size, as in
// "insert/std/text16/1000". WriteMarkdown depends on this layout.
template <class IntMap, class TextMap>
void RegisterMap(const char* name) {
  for (KeyShape shape : {KeyShape::kInt32Random, KeyShape::kInt32Pid, KeyShape::kText16}) {
    const bool text = shape == KeyShape::kText16;
    std::string suffix = std::string("/") + name + "/" + ShapeName(shape);
    for (int64_t n : kSizes) {
      auto reg = [&](const std::string& op, auto fn, bool fixedIterations) {
        auto* b = benchmark::RegisterBenchmark((op + suffix).c_str(), fn)->Arg(n)->Unit(benchmark::kNanosecond);
        // Paused time does not count towards a minimum time, so erase would go on rebuilding maps
        // off the clock to reach it. Inserts and erases therefore get a fixed number of passes,
        // and lookups a minimum time.
        if (fixedIterations) b->Iterations(BuildIterations(n));
        else b->MinTime(0.3);
      };
      if (text) {
        // The lambdas copy shape because they run long after this function has returned.
        reg("insert", [shape](benchmark::State& s) { Insert<TextMap>(s, shape); }, true);
        reg("find-hit", [shape](benchmark::State& s) { Find<TextMap>(s, shape, true); }, false);
        reg("find-miss", [shape](benchmark::State& s) { Find<TextMap>(s, shape, false); }, false);
        reg("erase", [shape](benchmark::State& s) { Erase<TextMap>(s, shape); }, true);
      } else {
        reg("insert", [shape](benchmark::State& s) { Insert<IntMap>(s, shape); }, true);
        reg("find-hit", [shape](benchmark::State& s) { Find<IntMap>(s, shape, true); }, false);
        reg("find-miss", [shape](benchmark::State& s) { Find<IntMap>(s, shape, false); }, false);
        reg("erase", [shape](benchmark::State& s) { Erase<IntMap>(s, shape); }, true);
      }
    }
    auto* m = text ? benchmark::RegisterBenchmark(("memory" + suffix).c_str(),
                                                  [shape](benchmark::State& s) { Memory<TextMap>(s, shape); })
                   : benchmark::RegisterBenchmark(("memory" + suffix).c_str(),
                                                  [shape](benchmark::State& s) { Memory<IntMap>(s, shape); });
    // Memory use is a single reading rather than a timing, so one pass at the largest size is
    // enough.
    m->Arg(1000000)->Iterations(1);
  }
}

// ---- Markdown summary ------------------------------------------------------

const char* const kMaps[] = {"zarvik", "std", "absl-node", "absl-flat", "boost-flat"};

// Keeps the figures the Markdown tables need while still printing each run to the console as
// usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // A skipped or failed run leaves no figure, and its table cell shows "-".
      if (r.error_occurred) continue;
      std::string name = r.benchmark_name();
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) itemsPerSecond[name] = it->second.value;
      auto mem = r.counters.find("bytes_per_entry");
      if (mem != r.counters.end()) bytesPerEntry[name] = mem->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> itemsPerSecond;
  std::map<std::string, double> bytesPerEntry;
};

void WriteMarkdown(const Collector& c, const char* path) {
  FILE* f = std::fopen(path, "w");
  // When the file cannot be opened no tables are written; the console report has already been
  // printed by then.
  if (!f) return;
  auto cell = [](const std::map<std::string, double>& m, const std::string& key, double scale, const char* fmt) {
    char buf[32];
    auto it = m.find(key);
    if (it == m.end()) return std::string("-");
    std::snprintf(buf, sizeof buf, fmt, it->second * scale);
    return std::string(buf);
  };
  std::fprintf(f, "Throughput in millions of operations per second (higher is better).\n");
  for (KeyShape shape : {KeyShape::kInt32Random, KeyShape::kInt32Pid, KeyShape::kText16}) {
    std::fprintf(f, "\n#### %s keys\n\n| operation | entries |", ShapeName(shape));
    for (const char* m : kMaps) std::fprintf(f, " %s |", m);
    std::fprintf(f, " zarvik / std |\n|---|---:|");
    // One column more than there are maps, for the ratio. The first two columns have their rules
    // in the line above.
    for (size_t i = 0; i < std::size(kMaps) + 1; ++i) std::fprintf(f, "---:|");
    std::fprintf(f, "\n");
    for (const char* op : {"insert", "find-hit", "find-miss", "erase"}) {
      for (int64_t n : kSizes) {
        std::fprintf(f, "| %s | %lld |", op, static_cast<long long>(n));
        // Searches by prefix because the library may add its settings after the size, as in
        // "insert/zarvik/text16/1000/iterations:20".
        auto lookup = [&](const char* m) -> std::optional<double> {
          for (const auto& [name, v] : c.itemsPerSecond) {
            std::string prefix = std::string(op) + "/" + m + "/" + ShapeName(shape) + "/" + std::to_string(n);
            // The slash after the size matters: without it the prefix ending in 1000 would also
            // match the runs with 100000 and 1000000 entries.
            if (name == prefix || name.rfind(prefix + "/", 0) == 0) return v;
          }
          return std::nullopt;
        };
        for (const char* m : kMaps) {
          auto v = lookup(m);
          char buf[32] = "-";
          if (v) std::snprintf(buf, sizeof buf, "%.1f", *v / 1e6);
          std::fprintf(f, " %s |", buf);
        }
        // The local named std does not disturb the std:: calls after it, since a name before :: is
        // looked up only among namespaces and types.
        auto ours = lookup("zarvik"), std = lookup("std");
        char ratio[32] = "-";
        // Above 1 means the table is faster: 40 million operations per second against 20 million
        // gives "2.00x". Without both figures the cell stays "-".
        if (ours && std && *std > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", *ours / *std);
        std::fprintf(f, " %s |\n", ratio);
      }
    }
  }
  std::fprintf(f, "\n#### Heap bytes per entry at 10^6 entries (lower is better)\n\n| keys |");
  for (const char* m : kMaps) std::fprintf(f, " %s |", m);
  std::fprintf(f, "\n|---|");
  for (size_t i = 0; i < std::size(kMaps); ++i) std::fprintf(f, "---:|");
  std::fprintf(f, "\n");
  for (KeyShape shape : {KeyShape::kInt32Random, KeyShape::kInt32Pid, KeyShape::kText16}) {
    std::fprintf(f, "| %s |", ShapeName(shape));
    for (const char* m : kMaps) {
      // No slash is needed after the size here, since memory is registered for this one size only.
      std::string prefix = std::string("memory/") + m + "/" + ShapeName(shape) + "/1000000";
      std::string value = "-";
      for (const auto& [name, v] : c.bytesPerEntry)
        if (name.rfind(prefix, 0) == 0) value = cell(c.bytesPerEntry, name, 1.0, "%.1f");
      std::fprintf(f, " %s |", value.c_str());
    }
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const char* markdown = nullptr;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The program's own flag is kept back from the library's parser. 11 is the length of
    // "--markdown=", so the path starts right after it, and the last such flag wins.
    if (std::strncmp(argv[i], "--markdown=", 11) == 0) markdown = argv[i] + 11;
    else args.push_back(argv[i]);
  }
  // args still begins with the program's name, as Initialize expects; it removes the flags it
  // knows from the array and lowers count.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // Covers every size and shape that RegisterMap uses. A shape added there but not here would have
  // its keys made inside the first benchmark that asks for them, changing the heap between maps.
  for (int64_t n : kSizes) {
    for (KeyShape shape : {KeyShape::kInt32Random, KeyShape::kInt32Pid}) Keys<int32_t>(shape, static_cast<size_t>(n));
    Keys<std::string>(KeyShape::kText16, static_cast<size_t>(n));
  }

  // The names must match kMaps: a map registered under another name is measured but gets no column
  // in the tables.
  RegisterMap<OursInt, OursText>("zarvik");
  RegisterMap<StdMap<int32_t>, StdMap<std::string>>("std");
  RegisterMap<AbslNode<int32_t>, AbslNode<std::string>>("absl-node");
  RegisterMap<AbslFlat<int32_t>, AbslFlat<std::string>>("absl-flat");
  RegisterMap<BoostFlat<int32_t>, BoostFlat<std::string>>("boost-flat");

  // Colour codes are used only when standard output is a terminal, so a redirected report stays
  // plain text.
  Collector collector(isatty(1) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Comes after the run because the collector fills as results are reported. Benchmarks left out
  // by a filter appear as "-".
  if (markdown) WriteMarkdown(collector, markdown);
  benchmark::Shutdown();
  return 0;
}
