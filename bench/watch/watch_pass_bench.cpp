// One watch pass over 100 processes, with 1 and with 20 rules, the held
// processes' workers standing in as fakes: what the pass itself costs on
// the loop's thread each 500 ms, the system's snapshot aside (the same for
// any number of rules). Goal: 20 rules cost at most 1.2 times one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hashtable/hashtable.h"
#include "watch/rules.h"
#include "watch/watch_pass.h"

namespace zarvik {
namespace {

class BenchProcesses final : public WatchEnvironment {
 public:
  explicit BenchProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      // A machine's mix: a few programs of many processes, many of one.
      const std::string name = i % 20 == 0 ? "game.exe" : i % 3 == 0 ? "chrome.exe" : "service" + std::to_string(i) + ".exe";
      processes_.push_back({static_cast<uint32_t>(1000 + 4 * i), name});
    }
  }
  bool WalkProcesses(ProcessVisitor& visitor) override {
    for (const auto& p : processes_) visitor.Visit(p.first, p.second);
    return true;
  }
  bool IsAlive(uint32_t) override { return true; }
  std::optional<uint64_t> IdentifyNamed(uint32_t pid, std::string_view, HoldState&) override { return pid; }
  bool StartWorker(uint32_t, uint64_t, int32_t) override { return true; }
  void AssignWorker(uint32_t, int32_t) override {}
  void ReleaseWorker(uint32_t) override {}
  std::string ImagePathOf(uint32_t) override { return "C:\\Games\\game.exe"; }
  std::vector<uint32_t> TakeEndedWorkers() override { return {}; }
  void Pause() override {}
  HoldState HoldOf(uint32_t) override { return HoldState::kHeld; }
  bool RunsFreeInFront(uint32_t) override { return false; }
  int32_t CpuShareOf(uint32_t pid) override { return static_cast<int32_t>(pid % 1000); }
  void WantCpuShares(bool) override {}

 private:
  std::vector<std::pair<uint32_t, std::string>> processes_;
};

class BenchControls final : public WatchControls {
 public:
  std::string ComboText() override { return {}; }
  std::vector<ListRowTexts> ReadRows() override { return {}; }
  bool ApplyEdits(const ListEdits&) override { return true; }
  bool ListShown() override { return true; }
};

void Pass(benchmark::State& state) {
  const int rules = static_cast<int>(state.range(0));
  BenchProcesses env(100);
  BenchControls controls;
  HashTable watched;
  watched.Init(kKeyInt32, kValueInt32);
  LiveSettings live;
  RuleBook book(live);
  book.Set(0, {.target = "game.exe", .strength = 50});
  // The others name nothing running (so both hold the same five): names,
  // wildcards and paths, the last a wildcard that meets every chrome
  // process's name first letters; every unwatched process is matched
  // against all of them.
  for (int i = 1; i < rules; ++i) {
    std::string target = i % 4 == 0 ? "C:\\Tools\\tool" + std::to_string(i) + ".exe"
                         : i % 4 == 1 ? "encoder" + std::to_string(i) + "*.exe"
                                      : "updater" + std::to_string(i);
    if (i == rules - 1) target = "chrome*.dll";
    book.Add({.target = target, .strength = 30});
  }
  WatchPassState pass;
  RunWatchPass(env, controls, watched, book, pass);  // the held ones are held from here on
  for (auto _ : state) RunWatchPass(env, controls, watched, book, pass);
  state.counters["rows"] = static_cast<double>(pass.rows.size());
}
BENCHMARK(Pass)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarvik

BENCHMARK_MAIN();
