// The suspension ledger's bookkeeping and the guardian's decision, with a
// fake system: only processes still marked, and still the same process, are
// resumed, and only when the tool did not finish cleanly.
#include "guardian/suspension_ledger.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace zarvik {
namespace {

struct FakeSystem : GuardianActions {
  std::map<uint32_t, uint64_t> running;  // pid -> creation time
  std::vector<uint32_t> resumed;
  bool ResumeIfSame(uint32_t pid, uint64_t identity) override {
    auto it = running.find(pid);
    if (it == running.end() || it->second != identity) return false;
    resumed.push_back(pid);
    return true;
  }
};

std::unique_ptr<LedgerTable> NewLedger() {
  auto table = std::make_unique<LedgerTable>();
  LedgerInit(*table, 4242);
  return table;
}

TEST(Ledger, MarksAndClearsPerPid) {
  auto table = NewLedger();
  EXPECT_TRUE(LedgerValid(*table));
  EXPECT_EQ(LedgerMarkSuspended(*table, 100, 0x1'0000'0002ull), LedgerMark::kMarked);
  EXPECT_EQ(LedgerMarkSuspended(*table, 200, 7), LedgerMark::kMarked);
  auto entries = LedgerSuspendedEntries(*table);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].pid, 100u);
  EXPECT_EQ(entries[0].identity, 0x1'0000'0002ull);  // both halves kept
  LedgerMarkResumed(*table, 100);
  entries = LedgerSuspendedEntries(*table);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pid, 200u);
  // A pid marked again reuses a slot rather than leaking one per cycle.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(LedgerMarkSuspended(*table, 300, 9), LedgerMark::kMarked);
    LedgerMarkResumed(*table, 300);
  }
  EXPECT_EQ(LedgerSuspendedEntries(*table).size(), 1u);
  EXPECT_EQ(LedgerMarkSuspended(*table, 0, 1), LedgerMark::kFull);
}

TEST(Ledger, FullTableStillLetsWorkersThrottle) {
  auto table = NewLedger();
  for (uint32_t pid = 1; pid <= kLedgerSlots; ++pid) {
    ASSERT_EQ(LedgerMarkSuspended(*table, pid * 4, pid), LedgerMark::kMarked);
  }
  EXPECT_EQ(LedgerMarkSuspended(*table, 999999, 1), LedgerMark::kFull);
  LedgerMarkResumed(*table, 4);
  EXPECT_EQ(LedgerMarkSuspended(*table, 999999, 1), LedgerMark::kMarked);
}

TEST(Ledger, GuardianResumesOnlyWhatTheToolHeld) {
  auto table = NewLedger();
  FakeSystem system;
  system.running = {{100, 11}, {200, 22}, {300, 99}, {400, 44}};
  LedgerMarkSuspended(*table, 100, 11);  // held
  LedgerMarkSuspended(*table, 200, 22);
  LedgerMarkResumed(*table, 200);        // resumed before the kill
  LedgerMarkSuspended(*table, 300, 33);  // PID reused by another process since
  LedgerMarkSuspended(*table, 500, 55);  // ended
  EXPECT_EQ(ResumeLeftovers(*table, system), 1);
  EXPECT_EQ(system.resumed, std::vector<uint32_t>{100});
}

TEST(Ledger, CleanFinishStandsTheGuardianDown) {
  auto table = NewLedger();
  FakeSystem system;
  system.running = {{100, 11}};
  LedgerMarkSuspended(*table, 100, 11);
  // Something still held: the finish refuses the clean mark.
  EXPECT_FALSE(LedgerFinish(*table));
  EXPECT_EQ(ResumeLeftovers(*table, system), 1);

  LedgerMarkResumed(*table, 100);
  system.resumed.clear();
  EXPECT_TRUE(LedgerFinish(*table));
  EXPECT_EQ(ResumeLeftovers(*table, system), 0);
  // After the finish no suspended half may begin.
  EXPECT_EQ(LedgerMarkSuspended(*table, 100, 11), LedgerMark::kClosing);
  EXPECT_TRUE(LedgerSuspendedEntries(*table).empty());
}

TEST(Ledger, UninitialisedMemoryIsIgnored) {
  auto table = std::make_unique<LedgerTable>();  // zero: no magic
  FakeSystem system;
  system.running = {{100, 11}};
  EXPECT_FALSE(LedgerValid(*table));
  EXPECT_EQ(ResumeLeftovers(*table, system), 0);
}

// A worker marking while the tool finishes: either the worker backs off or
// the finish sees it; never a clean mark with a process held.
TEST(Ledger, FinishRacingAMarkNeverLeavesAHeldProcessUncovered) {
  for (int round = 0; round < 200; ++round) {
    auto table = NewLedger();
    LedgerMark mark = LedgerMark::kFull;
    std::thread worker([&] { mark = LedgerMarkSuspended(*table, 100, 11); });
    bool clean = LedgerFinish(*table);
    worker.join();
    // The worker went ahead: its process must stay covered.
    if (mark == LedgerMark::kMarked) {
      EXPECT_FALSE(clean) << "round " << round;
    }
    EXPECT_NE(mark, LedgerMark::kFull);
  }
}

// The tool's own close, with a clock that moves 10 ms a pause and workers
// that clear their marks after a number of pauses (never: -1).
struct FakeClose : CloseActions {
  FakeSystem system;
  LedgerTable* table = nullptr;
  bool guardian = false;
  int64_t now = 0;
  std::map<uint32_t, int> clearsAfter;  // pid -> pauses until its worker resumes it
  int pauses = 0;
  bool ResumeIfSame(uint32_t pid, uint64_t identity) override { return system.ResumeIfSame(pid, identity); }
  bool GuardianAlive() override { return guardian; }
  int64_t NowMs() override { return now; }
  void Pause() override {
    now += 10;
    ++pauses;
    for (auto& [pid, left] : clearsAfter) {
      if (left >= 0 && --left == 0) LedgerMarkResumed(*table, pid);
    }
  }
};

TEST(LedgerClose, NeverEndsWithAProcessFrozenAndNoOneToResumeIt) {
  struct Case {
    const char* what;
    std::map<uint32_t, int> clearsAfter;  // marked pids, and when their workers resume them
    bool guardian;
    std::map<uint32_t, uint64_t> running;  // what the PIDs name at the end
    CloseOutcome outcome;
    std::vector<uint32_t> resumedHere;
    bool cleanExit;
    size_t marksLeft;
  };
  const Case cases[] = {
      {"nothing held", {}, false, {}, CloseOutcome::kClean, {}, true, 0},
      {"workers resume within the wait", {{100, 3}, {200, 20}}, false, {{100, 1}, {200, 2}}, CloseOutcome::kClean,
       {}, true, 0},
      {"a worker still holds, the guardian takes over", {{100, 3}, {200, -1}}, true, {{200, 2}},
       CloseOutcome::kLeftToGuardian, {}, false, 1},
      {"a worker still holds, no guardian: resumed here", {{100, -1}, {200, -1}}, false, {{100, 1}, {200, 2}},
       CloseOutcome::kResumedHere, {100, 200}, false, 0},
      {"the PID now names another process: left alone, still marked", {{100, -1}}, false, {{100, 99}},
       CloseOutcome::kResumedHere, {}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = NewLedger();
    FakeClose close;
    close.table = table.get();
    close.guardian = c.guardian;
    close.clearsAfter = c.clearsAfter;
    close.system.running = c.running;
    for (const auto& [pid, left] : c.clearsAfter) {
      ASSERT_EQ(LedgerMarkSuspended(*table, pid, pid / 100), LedgerMark::kMarked);
    }
    EXPECT_EQ(LedgerClose(*table, close, 1000), c.outcome);
    EXPECT_EQ(close.system.resumed, c.resumedHere);
    EXPECT_EQ(table->cleanExit.load() != 0, c.cleanExit);
    EXPECT_EQ(LedgerSuspendedEntries(*table).size(), c.marksLeft);
    // The wait is bounded: 1000 ms of 10 ms pauses at most.
    EXPECT_LE(close.pauses, 100);
  }
}

}  // namespace
}  // namespace zarvik
