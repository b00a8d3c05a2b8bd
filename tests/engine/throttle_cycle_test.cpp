// The worker's guard, trim schedule and duty cycle against a scripted fake
// environment with a simulated clock: minutes of cycling run in microseconds.
#include "engine/throttle_cycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace zarvik {
namespace {

constexpr uint32_t kPid = 4242;
constexpr uint64_t kIdentity = 0x01D9'0000'1234'5678ULL;

enum class Kind { kResume, kSuspend, kResumeAfterCycle, kTrim, kWait, kWoken };

struct Event {
  Kind kind;
  uint32_t at;        // fake tick count when it happened
  int64_t value;      // wait length in ms (0 for a deadline already passed);
                      // for kResumeAfterCycle, the ResumeOutcome
  uint64_t identity;  // identity the action was bound to
  int64_t deadline;   // wait deadline in ms of the fake clock
};

// One simulated process, its clock and its rule: every part of a worker but
// the switches, which are the real atomics, set by the hooks.
class FakeEnvironment : public ProcessHold, public WorkerClock, public WorkerReport, public StrengthSource {
 public:
  // Scripted state; hooks change it as simulated time passes. The clock
  // counts milliseconds and never wraps; the tick count is its low 32 bits.
  int64_t clock = 1000;
  int32_t position = 50;
  std::atomic<bool> running{true};  // the tool's run flag
  std::atomic<bool> release{false};
  LiveSettings live;
  bool alive = true;
  uint64_t identity = kIdentity;
  int hungRounds = 0;        // IsHung answers true this many times
  uint32_t checkCostMs = 0;  // time the alive and identity check takes
  std::function<void(FakeEnvironment&, const Event&)> afterWait;

  // Processors the process keeps busy while it is not suspended, in
  // thousandths; its processor time is integrated over the fake clock.
  int64_t busyPermille = 1000;
  int cpuUnreadable = 0;  // the next reads of processor time fail

  std::vector<Event> events;
  std::vector<int32_t> shares;  // every figure reported, in order
  int hungChecks = 0;

  uint64_t Identify(uint32_t pid) override { return pid == kPid ? identity : 0; }
  bool stopAfterGuard = false;  // the run flag drops as the window answers
  std::function<void(FakeEnvironment&)> onHungCheck;
  bool IsHung(uint32_t) override {
    ++hungChecks;
    if (onHungCheck) onHungCheck(*this);
    // A guard that never gives up fails here rather than hanging the test.
    if (hungChecks > 10000) hungRounds = 0;
    if (hungRounds == 0) {
      if (stopAfterGuard) running = false;
      return false;
    }
    if (hungRounds > 0) --hungRounds;
    return true;  // negative: hung for ever
  }
  int unreadableChecks = 0;  // the next checks cannot read the identity
  ProcessState Check(uint32_t pid, uint64_t id) override {
    clock += checkCostMs;
    if (!alive) return ProcessState::kGone;
    if (unreadableChecks > 0) {
      --unreadableChecks;
      return ProcessState::kUnreadable;
    }
    if (Identify(pid) != id) return ProcessState::kOther;
    if (cpuReadAtCheck) atCheck = ReadCpu();
    return ProcessState::kSame;
  }
  int cpuReads = 0;
  uint32_t cpuReadCostMs = 0;  // time a read of processor time takes
  // As the process times are read on Windows: at the check, with the
  // identity, and handed out later when the figure is taken.
  bool cpuReadAtCheck = false;
  std::optional<CpuSample> atCheck;
  std::optional<CpuSample> CheckedCpuTime() override {
    ++cpuReads;
    if (cpuReadAtCheck) return atCheck;
    return ReadCpu();
  }
  void CpuShare(int32_t tenths) override { shares.push_back(tenths); }
  std::vector<HoldState> holds;  // every hold state reported, in order
  void Hold(HoldState state) override { holds.push_back(state); }
  // Hooks change the rate from the current moment on.
  void SetBusy(int64_t permille) {
    Account();
    busyPermille = permille;
  }
  void Resume(uint32_t, uint64_t id) override { Record(Kind::kResume, 0, id); }
  // The suspension ledger's mark, as the Win32 environment keeps it.
  bool marked = false;
  int resumesFailing = 0;  // the next tries to resume fail
  // What becomes of the process while a resume is being tried.
  std::function<void(FakeEnvironment&)> onResumeTry;
  // What the next tries to suspend give instead of a hold; each try is
  // counted, at its fake time.
  std::vector<SuspendOutcome> suspendsRefused;
  std::vector<uint32_t> suspendTries;
  SuspendOutcome SuspendForCycle(uint32_t, uint64_t id) override {
    suspendTries.push_back(static_cast<uint32_t>(clock));
    if (!suspendsRefused.empty()) {
      const SuspendOutcome outcome = suspendsRefused.front();
      suspendsRefused.erase(suspendsRefused.begin());
      return outcome;
    }
    Account();
    stopped = true;
    marked = true;
    Record(Kind::kSuspend, 0, id);
    return SuspendOutcome::kHeld;
  }
  ResumeOutcome ResumeAfterCycle(uint32_t pid, uint64_t id) override {
    if (onResumeTry) onResumeTry(*this);
    ResumeOutcome outcome = ResumeOutcome::kResumed;
    if (!alive || Identify(pid) != id) {
      outcome = ResumeOutcome::kNotThere;
    } else if (unreadableChecks > 0) {
      outcome = ResumeOutcome::kFailed;  // an identity unread is no proof
    } else if (resumesFailing > 0) {
      --resumesFailing;
      outcome = ResumeOutcome::kFailed;
    } else {
      Account();
      stopped = false;
    }
    Record(Kind::kResumeAfterCycle, static_cast<int64_t>(outcome), id);
    return outcome;
  }
  // Each clearing of the mark while the process lives, with the number of
  // events before it.
  std::vector<size_t> forgotten;
  void ForgetHold(uint32_t) override {
    marked = false;
    if (alive) forgotten.push_back(events.size());
  }
  bool Stopped() const { return stopped; }
  void Trim(uint32_t, uint64_t id) override { Record(Kind::kTrim, 0, id); }
  int64_t Now() override { return clock * kClockUnitsPerMs; }
  // afterWait may move the clock on: a wake-up that comes late.
  void WaitUntil(int64_t deadline) {
    EXPECT_EQ(deadline % kClockUnitsPerMs, 0);
    const int64_t deadlineMs = deadline / kClockUnitsPerMs;
    const int64_t ms = deadlineMs > clock ? deadlineMs - clock : 0;
    clock += ms;
    // What changed meanwhile holds, though this wait was not cut short.
    while (!wakes.empty() && wakes.front().atMs <= clock) {
      live.paused = wakes.front().free;
      wakes.erase(wakes.begin());
      ++wakesTaken;
    }
    Record(Kind::kWait, ms, 0, deadlineMs);
    if (afterWait) afterWait(*this, events.back());
    if (events.size() > 200000) running = false;  // a runaway loop fails, not hangs
  }
  // Wakes of the worker in time order: at its moment (fake ms) each pauses
  // throttling or ends the pause, and a wait across it ends there.
  struct Wake {
    int64_t atMs;
    bool free;
    bool stop = false;  // the tool stops: the run flag drops, then the wake
    bool release = false;  // the watch loop lets the process go, then the wake
  };
  std::vector<Wake> wakes;
  int wakesTaken = 0;
  bool WaitUntilWoken(int64_t deadline) override {
    if (!wakes.empty() && wakes.front().atMs < deadline / kClockUnitsPerMs) {
      const Wake wake = wakes.front();
      wakes.erase(wakes.begin());
      if (wake.atMs > clock) clock = wake.atMs;
      live.paused = wake.free;
      if (wake.stop) running = false;
      if (wake.release) release = true;
      ++wakesTaken;
      Record(Kind::kWoken, 0, 0, deadline / kClockUnitsPerMs);
      return false;
    }
    WaitUntil(deadline);
    return true;
  }
  uint32_t Tick() override { return static_cast<uint32_t>(clock); }
  int32_t Strength() override { return position; }
  int32_t cycleMs = kCycleDefaultMs;
  int cycleReads = 0;
  int32_t CycleMs() override {
    ++cycleReads;
    return cycleMs;
  }
  WorkerParts Parts() { return {*this, *this, *this, *this, live, running, release}; }

  int Count(Kind kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  std::vector<uint32_t> Times(Kind kind) const {
    std::vector<uint32_t> times;
    for (const Event& e : events) {
      if (e.kind == kind) times.push_back(e.at);
    }
    return times;
  }
  // Ends the run after n whole cycles (n running halves).
  void EndAfterCycles(int n) {
    afterWait = [n, waits = 0](FakeEnvironment& env, const Event&) mutable {
      if (++waits == 2 * n) env.alive = false;
    };
  }

 private:
  std::optional<CpuSample> ReadCpu() {
    Account();
    const int64_t at = Now();
    clock += cpuReadCostMs;
    if (cpuUnreadable > 0) {
      --cpuUnreadable;
      return std::nullopt;
    }
    return CpuSample{cpuTime, at};
  }
  // Hooks move the clock freely; the time since the last account was spent
  // in the state the process has had since then.
  void Account() {
    if (!stopped) cpuTime += static_cast<uint64_t>((clock - accountedTo) * kClockUnitsPerMs * busyPermille / 1000);
    accountedTo = clock;
  }
  uint64_t cpuTime = 0;
  int64_t accountedTo = 1000;
  bool stopped = false;

  void Record(Kind kind, int64_t value, uint64_t id, int64_t deadline = 0) {
    events.push_back({kind, static_cast<uint32_t>(clock), value, id, deadline});
  }
};

// Every suspend of the worker is matched by the resume of its cycle, and
// every action is bound to the identity recorded at the start.
void ExpectBalancedAndBound(const FakeEnvironment& env) {
  int open = 0;
  for (const Event& e : env.events) {
    if (e.kind == Kind::kSuspend) {
      EXPECT_EQ(open, 0) << "suspended twice in one cycle";
      ++open;
    }
    if (e.kind == Kind::kResumeAfterCycle && e.value != static_cast<int64_t>(ResumeOutcome::kFailed)) --open;
    if (e.kind != Kind::kWait && e.kind != Kind::kWoken) {
      EXPECT_EQ(e.identity, kIdentity);
    }
  }
  EXPECT_EQ(open, 0) << "left suspended";
  EXPECT_FALSE(env.marked) << "a mark left in the ledger";
}

TEST(ThrottleCycleTest, HalvesFollowThePosition) {
  for (int32_t position : {1, 30, 50, 99}) {
    SCOPED_TRACE(position);
    FakeEnvironment env;
    env.position = position;
    env.EndAfterCycles(3);
    EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);

    ASSERT_EQ(env.events.size(), 3u * 4 + 1);
    for (int cycle = 0; cycle < 3; ++cycle) {
      const Event* e = &env.events[static_cast<std::size_t>(cycle) * 4];
      EXPECT_EQ(e[0].kind, Kind::kSuspend);
      EXPECT_EQ(e[1].kind, Kind::kWait);
      EXPECT_EQ(e[1].value, 10 * position);
      EXPECT_EQ(e[2].kind, Kind::kResumeAfterCycle);
      EXPECT_EQ(e[3].kind, Kind::kWait);
      EXPECT_EQ(e[3].value, 1000 - 10 * position);
    }
    EXPECT_EQ(env.events.back().kind, Kind::kResume);  // the exit resume
    ExpectBalancedAndBound(env);
  }
}

// Waits of the cycle, in order: even indices are suspended halves.
std::vector<Event> Waits(const FakeEnvironment& env) {
  std::vector<Event> waits;
  for (const Event& e : env.events) {
    if (e.kind == Kind::kWait) waits.push_back(e);
  }
  return waits;
}

// Cycle 2 (from 3000 ms) begins late by `late` ms. Within its suspended half
// (500 ms at position 50) the cycle keeps its place and its half is shorter;
// later than that, the whole half is suspended from then on, in its place
// while it fits before the cycle's end (4000), else in a cycle started afresh.
TEST(ThrottleCycleTest, CycleLateByItsWholeSuspendedHalfStartsAfresh) {
  struct Case {
    int64_t late;
    int64_t start;  // where cycle 2 is anchored
    int64_t resume;  // the end of its suspended half
  };
  const Case cases[] = {{0, 3000, 3500},    {300, 3000, 3500},  {499, 3000, 3500},
                        {500, 3000, 4000},  {700, 3700, 4200},  {2600, 5600, 6100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    FakeEnvironment env;
    env.afterWait = [&c, waits = 0](FakeEnvironment& e, const Event&) mutable {
      if (++waits == 4) e.clock += c.late;  // the running half of cycle 1
      if (waits == 2 * 6) e.alive = false;
    };
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    const std::vector<Event> waits = Waits(env);
    ASSERT_EQ(waits.size(), 12u);
    EXPECT_EQ(waits[4].deadline, c.resume);
    EXPECT_EQ(waits[4].value, c.resume - (3000 + c.late));
    EXPECT_EQ(waits[5].deadline, c.start + 1000);
    for (std::size_t k = 3; k < 6; ++k) {
      SCOPED_TRACE(k);
      const int64_t start = c.start + 1000 * static_cast<int64_t>(k - 2);
      EXPECT_EQ(waits[2 * k].deadline, start + 500);
      EXPECT_EQ(waits[2 * k + 1].deadline, start + 1000);
    }
    ExpectBalancedAndBound(env);
  }
}

// A machine that stalls for seconds (in either half) gets no burst of
// catch-up cycles afterwards: every suspended half is whole and suspends
// stay a full cycle apart.
TEST(ThrottleCycleTest, StallIsNotFollowedByCatchUpCycles) {
  for (int stalledWait : {3, 4}) {  // suspended half, running half of cycle 1
    SCOPED_TRACE(stalledWait);
    FakeEnvironment env;
    env.position = 20;
    env.afterWait = [stalledWait, waits = 0](FakeEnvironment& e, const Event&) mutable {
      if (++waits == stalledWait) e.clock += 5000;
      if (waits == 2 * 20) e.alive = false;
    };
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    const std::vector<Event> waits = Waits(env);
    const std::vector<uint32_t> suspends = env.Times(Kind::kSuspend);
    ASSERT_EQ(suspends.size(), 20u);
    int emptyWaits = 0;
    for (std::size_t i = 0; i < waits.size(); ++i) {
      if (i % 2 == 0) {
        EXPECT_EQ(waits[i].value, 200) << i;
      }
      emptyWaits += waits[i].value == 0;
    }
    // Only the running half that the stall itself overran.
    EXPECT_EQ(emptyWaits, stalledWait == 3 ? 1 : 0);
    for (std::size_t k = 1; k < suspends.size(); ++k) EXPECT_GE(suspends[k] - suspends[k - 1], 1000u) << k;
    ExpectBalancedAndBound(env);
  }
}

// Every length from 20 to 1000 ms: the suspended part is strength % of the
// cycle, and cycle k keeps its place at start + k x length however long the
// checks take and however late each wake-up comes. A length outside the
// range is held to it.
TEST(ThrottleCycleTest, CycleOfEveryLengthIsAnchoredAndSplitByTheStrength) {
  struct Case {
    int32_t cycleMs;  // as the rule gives it
    int32_t position;
    uint32_t checkCostMs;
    int64_t lateMs;     // every wake-up
    int64_t lengthMs;   // the cycle as run
    int64_t suspendedMs;
  };
  const Case cases[] = {
      {20, 50, 0, 0, 20, 10},      {20, 5, 0, 0, 20, 1},       {20, 95, 0, 0, 20, 19},
      {20, 50, 1, 2, 20, 10},      {100, 1, 0, 0, 100, 1},     {100, 37, 1, 1, 100, 37},
      {100, 99, 0, 0, 100, 99},    {250, 40, 3, 2, 250, 100},  {1000, 30, 7, 3, 1000, 300},
      {10, 50, 0, 0, 20, 10},      {0, 50, 0, 0, 20, 10},      {-100, 50, 0, 0, 20, 10},
      {5000, 50, 0, 0, 1000, 500},
      // The second, however costly the checks and late the wake-ups.
      {1000, 30, 0, 0, 1000, 300}, {1000, 99, 5, 4, 1000, 990}, {1000, 1, 3, 2, 1000, 10},
      {1000, 50, 1, 40, 1000, 500},
  };
  constexpr int kCycles = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cycle " << c.cycleMs << " position " << c.position << " check "
                                      << c.checkCostMs << " late " << c.lateMs);
    FakeEnvironment env;
    env.cycleMs = c.cycleMs;
    env.position = c.position;
    env.checkCostMs = c.checkCostMs;
    env.afterWait = [&c, waits = 0](FakeEnvironment& e, const Event&) mutable {
      e.clock += c.lateMs;
      if (++waits == 2 * kCycles) e.alive = false;
    };
    EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);

    const std::vector<Event> waits = Waits(env);
    const std::vector<uint32_t> suspends = env.Times(Kind::kSuspend);
    ASSERT_EQ(waits.size(), 2u * kCycles);
    ASSERT_EQ(suspends.size(), static_cast<std::size_t>(kCycles));
    for (int k = 0; k < kCycles; ++k) {
      SCOPED_TRACE(k);
      const int64_t start = 1000 + c.lengthMs * k;
      const int64_t late = k == 0 ? 0 : c.lateMs;
      EXPECT_EQ(waits[2 * k].deadline, start + c.suspendedMs);
      EXPECT_EQ(waits[2 * k + 1].deadline, start + c.lengthMs);
      EXPECT_EQ(suspends[static_cast<std::size_t>(k)], start + late + c.checkCostMs);
      // Nothing lengthens a cycle: the waits give back what the work took.
      EXPECT_EQ(waits[2 * k].value, c.suspendedMs - late - c.checkCostMs);
      EXPECT_EQ(waits[2 * k + 1].value, c.lengthMs - c.suspendedMs - c.lateMs);
    }
    EXPECT_EQ(env.cycleReads, kCycles + 1) << "once a cycle";
    ExpectBalancedAndBound(env);
  }
}

// At short cycles a wake-up late by more than a short suspended part is
// common (10 ms at 100 ms and strength 10): the part is suspended whole from
// then on and the cycle keeps its place, so cycles do not drift.
TEST(ThrottleCycleTest, WakeUpLateBeyondAShortPartKeepsTheCycleInPlace) {
  FakeEnvironment env;
  env.cycleMs = 100;
  env.position = 10;
  env.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    ++waits;
    if (waits % 2 == 0) e.clock += 30;  // every running part's end
    if (waits == 2 * 20) e.alive = false;
  };
  RunThrottleWorker(kPid, kIdentity, env.Parts());
  const std::vector<Event> waits = Waits(env);
  ASSERT_EQ(waits.size(), 40u);
  for (std::size_t k = 1; k < 20; ++k) {
    SCOPED_TRACE(k);
    const int64_t start = 1000 + 100 * static_cast<int64_t>(k);
    EXPECT_EQ(waits[2 * k].deadline, start + 30 + 10);
    EXPECT_EQ(waits[2 * k].value, 10) << "the whole part";
    EXPECT_EQ(waits[2 * k + 1].deadline, start + 100);
  }
  ExpectBalancedAndBound(env);
}

// A new length takes effect at the next cycle's start, wherever in a cycle
// it is chosen; the cycle under way ends where it was anchored.
TEST(ThrottleCycleTest, NewCycleLengthStartsAtTheNextCycle) {
  for (int changedInWait : {1, 2}) {  // the suspended part or the running part of cycle 0
    SCOPED_TRACE(changedInWait);
    FakeEnvironment env;
    env.afterWait = [changedInWait, waits = 0](FakeEnvironment& e, const Event&) mutable {
      ++waits;
      if (waits == changedInWait) e.cycleMs = 100;
      if (waits == 8) e.cycleMs = 1000;  // the running part of cycle 3
      if (waits == 10) e.alive = false;
    };
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    const std::vector<Event> waits = Waits(env);
    ASSERT_EQ(waits.size(), 10u);
    const int64_t deadlines[] = {1500, 2000, 2050, 2100, 2150, 2200, 2250, 2300, 2800, 3300};
    for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(waits[i].deadline, deadlines[i]) << i;
    ExpectBalancedAndBound(env);
  }
}

// However short the cycle, the CPU figure spans whole cycles of a second or
// more, and the processor time is read once for each figure, not once a
// cycle: at 20 ms a figure every 50 cycles, at 300 ms every 4 (1.2 s).
TEST(ThrottleCycleTest, CpuFigureSpansWholeSecondsAtShortCycles) {
  struct Case {
    int32_t cycleMs;
    int32_t position;
    int cycles;
    int figures;  // the first read starts the meter
  };
  const Case cases[] = {{20, 50, 500, 9}, {100, 30, 100, 9}, {300, 80, 40, 9}, {1000, 50, 10, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycleMs);
    FakeEnvironment env;
    env.cycleMs = c.cycleMs;
    env.position = c.position;
    env.EndAfterCycles(c.cycles);
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    EXPECT_EQ(env.shares, std::vector<int32_t>(static_cast<std::size_t>(c.figures), 10 * (100 - c.position)));
    EXPECT_EQ(env.cpuReads, c.figures + 1);
  }
}

TEST(CpuShareMeterTest, ShareOfOneProcessorBetweenSamples) {
  constexpr int64_t kMs = kClockUnitsPerMs;
  struct Case {
    uint64_t cpuMs;   // processor time used since the first sample
    int64_t wallMs;   // clock time since the first sample
    int32_t tenths;
  };
  const Case cases[] = {
      {0, 1000, 0},         {198, 1000, 198},    {500, 1000, 500},   {1000, 1000, 1000},
      {1800, 1000, 1800},   // two threads on two processors
      {333, 1003, 332},     {1, 2000, 1},        // 0.05 % rounds up
      {1, 2001, 0},         {700, 6000, 117},    // a long interval after a stall
      {0, 0, -1},           // the clock did not move
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cpuMs << " ms of " << c.wallMs);
    CpuShareMeter meter;
    const uint64_t cpu0 = 123456789;
    const int64_t t0 = 987654321;
    EXPECT_EQ(meter.Sample(cpu0, t0), -1) << "the first sample has nothing to compare with";
    EXPECT_EQ(meter.Sample(cpu0 + c.cpuMs * kMs, t0 + c.wallMs * kMs), c.tenths);
  }
  // Processor time that goes backwards gives no figure; the next interval
  // is measured from that sample.
  CpuShareMeter meter;
  meter.Sample(5000 * kMs, 0);
  EXPECT_EQ(meter.Sample(4000 * kMs, 1000 * kMs), -1);
  EXPECT_EQ(meter.Sample(4250 * kMs, 2000 * kMs), 250);
  // A figure beyond any machine is held, not wrapped.
  EXPECT_EQ(meter.Sample(UINT64_MAX, 2000 * kMs + 1), INT32_MAX);
}

// The figure of each cycle is the process's processor time over the cycle
// before, from one check to the next: (100 - position) % of one processor
// for a process busy on one, more for one busy on several, and right over
// a cycle that a stall made long. The first whole cycle gives the first.
TEST(ThrottleCycleTest, ReportsTheShareOfEachWholeCycle) {
  struct Case {
    int32_t position;
    int64_t busyPermille;
    uint32_t checkCostMs;
    int32_t tenths;
  };
  // A check that takes time is running time: the process is suspended after it.
  const Case cases[] = {{30, 1000, 0, 700}, {80, 1000, 3, 203}, {99, 1000, 0, 10},
                        {1, 500, 0, 495},   {50, 2000, 2, 1004}, {50, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position << " busy " << c.busyPermille);
    FakeEnvironment env;
    env.position = c.position;
    env.busyPermille = c.busyPermille;
    env.checkCostMs = c.checkCostMs;
    env.EndAfterCycles(5);
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    // Six checks: the first starts the meter, the last finds the process gone.
    EXPECT_EQ(env.shares, std::vector<int32_t>(4, c.tenths));
  }

  FakeEnvironment stalled;
  stalled.position = 30;
  stalled.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    if (++waits == 4) e.clock += 5000;  // the running half of cycle 1
    if (waits == 2 * 4) e.alive = false;
  };
  RunThrottleWorker(kPid, kIdentity, stalled.Parts());
  // Cycle 1 ran 0.7 s plus the 5 s stall out of 6 s.
  EXPECT_EQ(stalled.shares, (std::vector<int32_t>{700, 950, 700}));

  // A failed read gives no figure for the cycles on either side of it, and
  // the cycles are not merged: 2 s at 70 % would read the same, so the
  // process runs at another rate meanwhile.
  FakeEnvironment unreadable;
  unreadable.position = 30;
  unreadable.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    ++waits;
    if (waits == 2) {
      e.cpuUnreadable = 1;  // the check of cycle 1
      e.SetBusy(0);         // cycle 1 idles
    }
    if (waits == 4) e.SetBusy(1000);
    if (waits == 2 * 5) e.alive = false;
  };
  RunThrottleWorker(kPid, kIdentity, unreadable.Parts());
  EXPECT_EQ(unreadable.shares, (std::vector<int32_t>{700, 700}));

  // Figures not wanted for cycles 2 and 3 (the window minimised): the
  // figure already given is withdrawn, nothing is read meanwhile, and
  // measuring starts afresh when they are wanted again.
  FakeEnvironment hidden;
  hidden.position = 30;
  hidden.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    ++waits;
    if (waits == 4) e.live.cpuSharesWanted = false;
    if (waits == 8) e.live.cpuSharesWanted = true;
    if (waits == 2 * 7) e.alive = false;
  };
  RunThrottleWorker(kPid, kIdentity, hidden.Parts());
  // Checks 0..6: 0 starts, 1 gives 700, 2 and 3 withdraw it once, 4 starts
  // again, 5 and 6 give 700.
  EXPECT_EQ(hidden.shares, (std::vector<int32_t>{700, -1, 700, 700}));
  EXPECT_EQ(hidden.cpuReads, 5);
}

// As on Windows, the processor time is read at the check and the figure
// taken later, after the suspend (position 50 up) or the resume (below).
// Each figure pairs the time with the clock of its read, so a slider move,
// and a move across 50, changes nothing: each figure is the share of the
// cycle before, (100 - its position) %.
TEST(ThrottleCycleTest, FigurePairsTheProcessorTimeWithTheClockOfItsRead) {
  const std::vector<int32_t> positions = {60, 60, 40, 40, 70, 20, 20, 90, 10};
  FakeEnvironment env;
  env.cpuReadAtCheck = true;
  env.position = positions[0];
  env.afterWait = [&positions, waits = 0](FakeEnvironment& e, const Event&) mutable {
    ++waits;
    if (waits % 2 == 0 && static_cast<size_t>(waits / 2) < positions.size()) e.position = positions[waits / 2];
    if (waits == 2 * static_cast<int>(positions.size())) e.alive = false;
  };
  RunThrottleWorker(kPid, kIdentity, env.Parts());
  std::vector<int32_t> expected;
  for (size_t k = 0; k + 1 < positions.size(); ++k) expected.push_back(10 * (100 - positions[k]));
  EXPECT_EQ(env.shares, expected);
}

// Walks over a process's live threads: a thread that ends takes nothing out
// of the total, a new one adds all it used, and a thread ID given to a new
// thread (another creation time) is a new thread.
TEST(ThreadCpuTotalTest, CountsEachThreadsChangesByIdentity) {
  struct Case {
    const char* what;
    std::vector<std::vector<ThreadTime>> walks;
    std::vector<uint64_t> totals;
  };
  const Case cases[] = {
      {"threads that live on", {{{1, 10, 100}, {2, 20, 50}}, {{2, 20, 80}, {1, 10, 150}}}, {150, 230}},
      {"a thread ends", {{{1, 10, 100}, {2, 20, 500}}, {{1, 10, 160}}, {{1, 10, 200}}}, {600, 660, 700}},
      {"a thread starts", {{{1, 10, 100}}, {{1, 10, 120}, {3, 30, 40}}}, {100, 160}},
      {"a thread ID reused", {{{1, 10, 100}, {2, 20, 500}}, {{1, 10, 110}, {2, 25, 30}}}, {600, 640}},
      {"a time that went back is no change", {{{1, 10, 100}}, {{1, 10, 90}}, {{1, 10, 120}}}, {100, 100, 120}},
      {"no threads", {{}, {{1, 10, 5}}, {}}, {0, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadCpuTotal total;
    std::vector<uint64_t> totals;
    for (const auto& walk : c.walks) totals.push_back(total.Add(walk));
    EXPECT_EQ(totals, c.totals);
  }
}

// A read of processor time that takes a while (Wine walks the threads)
// moves neither the suspend nor the resume, at either end of the range,
// and the figures stay exact.
TEST(ThrottleCycleTest, SlowCpuReadLeavesBothHalvesWhole) {
  for (int32_t position : {1, 10, 49, 50, 90, 99}) {
    SCOPED_TRACE(position);
    FakeEnvironment env;
    env.position = position;
    env.cpuReadCostMs = 30;
    env.EndAfterCycles(5);
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    const std::vector<uint32_t> suspends = env.Times(Kind::kSuspend);
    const std::vector<uint32_t> resumes = env.Times(Kind::kResumeAfterCycle);
    ASSERT_EQ(suspends.size(), 5u);
    ASSERT_EQ(resumes.size(), 5u);
    for (size_t k = 0; k < suspends.size(); ++k) {
      EXPECT_EQ(resumes[k] - suspends[k], static_cast<uint32_t>(10 * position)) << k;
      if (k > 0) {
        EXPECT_EQ(suspends[k] - suspends[k - 1], 1000u) << k;
      }
    }
    EXPECT_EQ(env.shares, std::vector<int32_t>(4, 10 * (100 - position)));
  }
}

TEST(ThrottleCycleTest, PositionOutsideTheSliderRangeIsHeldToIt) {
  struct Case {
    int32_t read;
    int64_t suspended;
  };
  const Case cases[] = {{0, 10}, {-20, 10}, {std::numeric_limits<int32_t>::min(), 10},
                        {100, 990}, {5000, 990}, {std::numeric_limits<int32_t>::max(), 990}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    FakeEnvironment env;
    env.position = c.read;
    env.EndAfterCycles(1);
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    ASSERT_GE(env.events.size(), 4u);
    EXPECT_EQ(env.events[1].value, c.suspended);
    EXPECT_EQ(env.events[3].value, 1000 - c.suspended);
  }
}

TEST(ThrottleCycleTest, GuardResumesUntilTheWindowAnswers) {
  FakeEnvironment env;
  env.hungRounds = 3;
  env.stopAfterGuard = true;  // stop before the first suspended half
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kStopped);
  EXPECT_EQ(env.hungChecks, 4);
  EXPECT_EQ(env.Count(Kind::kResume), 3);
  EXPECT_EQ(env.Count(Kind::kWait), 0) << "the guard has no pause of its own";
  EXPECT_EQ(env.Count(Kind::kSuspend), 0);
  ExpectBalancedAndBound(env);
}

// A window that stays hung, or shutdown during the guard: the guard asks a
// bounded number of times, releases at most kGuardResumes holds (the rest
// may be another program's) and ends with the run flag.
TEST(ThrottleCycleTest, GuardIsBoundedAndEndsWithRunFlag) {
  struct Case {
    const char* what;
    int hungRounds;   // -1: hung for ever
    int stopAtCheck;  // the run flag drops at this window check; 0: never
    WorkerEnd end;
    int checks;
    int resumes;
    int suspends;
  };
  const Case cases[] = {
      {"hung for ever: throttled after the last turn", -1, 0, WorkerEnd::kProcessGone, kGuardTurns + 1,
       kGuardResumes, 1},
      {"answers after a few turns", 2, 0, WorkerEnd::kProcessGone, 3, 2, 1},
      {"shutdown during the guard", -1, 3, WorkerEnd::kStopped, 3, 2, 0},
      {"shutdown before the guard", -1, 1, WorkerEnd::kStopped, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnvironment env;
    env.hungRounds = c.hungRounds;
    // The run flag is read after each window check.
    const int stopAt = c.stopAtCheck;
    env.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
      if (++waits == 2) e.alive = false;
    };
    env.onHungCheck = [stopAt](FakeEnvironment& e) {
      if (e.hungChecks == stopAt) e.running = false;
    };
    EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), c.end);
    EXPECT_EQ(env.hungChecks, c.checks);
    EXPECT_EQ(env.Count(Kind::kResume) - (c.end == WorkerEnd::kProcessGone ? 1 : 0), c.resumes);
    EXPECT_EQ(env.Count(Kind::kSuspend), c.suspends);
    ExpectBalancedAndBound(env);
  }
}

// A resume that fails leaves the process held: the ledger keeps its mark
// until a resume succeeds, the worker tries again (by identity) a bounded
// number of times within the cycle and in each later cycle, puts no new
// hold on top, and never resumes a process that is no longer the same.
TEST(ThrottleCycleTest, FailedResumeKeepsTheMarkAndIsTriedAgain) {
  struct Case {
    const char* what;
    int failing;  // tries that fail
    int cycles;   // whole cycles before the end
    bool stop;    // the end is the run flag dropping (else the process ends)
    int suspends;
    int tries;
    bool markedAtEnd;
  };
  const Case cases[] = {
      {"fails twice: released within the cycle", 2, 3, false, 3, 5, false},
      {"fails a whole cycle: released in the next, no new hold", kResumeAttempts + 1, 3, false, 2, kResumeAttempts + 3,
       false},
      {"never released: the mark stays for the guardian", 1000, 3, true, 1, 3 * kResumeAttempts + kResumeAttempts,
       true},
      {"never released, then the process ends: the mark goes", 1000, 3, false, 1, 3 * kResumeAttempts, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnvironment env;
    env.position = 50;
    env.resumesFailing = c.failing;
    const bool stop = c.stop;
    const int cycles = c.cycles;
    std::vector<bool> markedInRunningHalf;
    env.afterWait = [&, waits = 0](FakeEnvironment& e, const Event&) mutable {
      ++waits;
      if (waits % 2 == 1) markedInRunningHalf.push_back(e.marked);
      if (waits == 2 * cycles) {
        if (stop) {
          e.running = false;
        } else {
          e.alive = false;
        }
      }
    };
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    EXPECT_EQ(env.Count(Kind::kSuspend), c.suspends);
    EXPECT_EQ(env.Count(Kind::kResumeAfterCycle), c.tries);
    EXPECT_EQ(env.marked, c.markedAtEnd);
    if (env.alive) {
      EXPECT_EQ(env.Stopped(), c.markedAtEnd) << "the mark must say whether the process is held";
    }
    // While held after a suspended half, the ledger says so.
    int open = 0;
    size_t forget = 0;
    for (size_t i = 0; i < env.events.size(); ++i) {
      while (forget < env.forgotten.size() && env.forgotten[forget] == i) {
        EXPECT_EQ(open, 0) << "mark cleared at event " << i << " while the process is held";
        ++forget;
      }
      const Event& e = env.events[i];
      if (e.kind == Kind::kSuspend) ++open;
      if (e.kind == Kind::kResumeAfterCycle && e.value != static_cast<int64_t>(ResumeOutcome::kFailed)) open = 0;
    }
    for (const Event& e : env.events) {
      if (e.kind != Kind::kWait) {
        EXPECT_EQ(e.identity, kIdentity);
      }
    }
  }

  // The PID passes to another process while a resume is owed: the mark
  // goes, and the newcomer is never resumed.
  FakeEnvironment replaced;
  replaced.resumesFailing = 1000;
  replaced.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    if (++waits == 4) e.identity = kIdentity + 1;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, replaced.Parts()), WorkerEnd::kProcessReplaced);
  EXPECT_FALSE(replaced.marked);
  EXPECT_EQ(replaced.Count(Kind::kResume), 0);
  for (const Event& e : replaced.events) {
    if (e.kind != Kind::kWait && e.kind != Kind::kWoken) {
      EXPECT_EQ(e.identity, kIdentity);
    }
  }
}

// A hold that cannot be released while the next checks cannot read the
// process's identity: the mark stays (a guardian must still know of it),
// no new hold goes on top, and the release is tried again until it lands.
TEST(ThrottleCycleTest, UnreadableIdentityKeepsAnOwedHoldMarked) {
  FakeEnvironment env;
  env.position = 50;
  env.resumesFailing = kResumeAttempts;  // the first cycle's release fails
  std::vector<bool> markedWhileUnread;
  env.afterWait = [&, waits = 0](FakeEnvironment& e, const Event&) mutable {
    ++waits;
    if (waits == 2) e.unreadableChecks = 3;  // three checks read no identity
    if (waits > 2 && waits <= 4) markedWhileUnread.push_back(e.marked);
    if (waits == 10) e.alive = false;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
  EXPECT_EQ(markedWhileUnread, (std::vector<bool>{true, true}));
  EXPECT_EQ(env.Count(Kind::kSuspend), 1 + 3) << "no new hold while one is owed";
  EXPECT_FALSE(env.marked);
  EXPECT_EQ(env.holds, (std::vector<HoldState>{HoldState::kCannotOpen, HoldState::kHeld}));
  ExpectBalancedAndBound(env);
}

// A process whose identity cannot be read with no hold owed: nothing is
// suspended, the worker waits and holds it again once it can be read.
TEST(ThrottleCycleTest, UnreadableIdentityWithNothingOwedWaitsItOut) {
  FakeEnvironment env;
  env.unreadableChecks = 3;
  env.afterWait = [](FakeEnvironment& e, const Event&) {
    if (e.clock >= 6000) e.alive = false;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
  // Three cycles unread, each a whole cycle long, then held from the fourth.
  EXPECT_EQ(env.Times(Kind::kSuspend), (std::vector<uint32_t>{4000, 5000}));
  EXPECT_EQ(env.holds, (std::vector<HoldState>{HoldState::kCannotOpen, HoldState::kHeld}));
  ExpectBalancedAndBound(env);
}

// A suspend that is refused (access denied, other failures, a full ledger)
// holds nothing, says why, and is tried again after 1, 2, 4 ... seconds, at
// most kSuspendRetryMaxMs apart; once it succeeds the process is held.
TEST(ThrottleCycleTest, RefusedSuspendIsSaidAndTriedAgainBounded) {
  struct Case {
    SuspendOutcome outcome;
    HoldState said;
  };
  const Case cases[] = {
      {SuspendOutcome::kAccessDenied, HoldState::kNeedsAdmin},
      {SuspendOutcome::kFailed, HoldState::kCannotSuspend},
      {SuspendOutcome::kLedgerFull, HoldState::kLedgerFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    FakeEnvironment env;
    env.suspendsRefused.assign(9, c.outcome);
    env.EndAfterCycles(256);
    EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
    // Cycles start at 1000 ms steps from 1000: the tries' cycle numbers.
    std::vector<uint32_t> cycles;
    for (uint32_t at : env.suspendTries) cycles.push_back((at - 1000) / 1000);
    const std::vector<uint32_t> expected{0, 1, 3, 7, 15, 31, 63, 127, 191, 255};
    EXPECT_EQ(cycles, expected);
    EXPECT_EQ(env.Count(Kind::kSuspend), 1) << "held once it succeeds";
    EXPECT_EQ(env.holds, (std::vector<HoldState>{c.said, HoldState::kHeld}));
    ExpectBalancedAndBound(env);
  }
}

// The retries count time, not cycles: at 20 ms a refused suspend is tried
// again after 1, 2, 4 ... s as at 1000 ms, not 50 times as often.
TEST(ThrottleCycleTest, RefusedSuspendRetriesCountSecondsAtShortCycles) {
  for (int32_t cycleMs : {20, 100, 1000}) {
    SCOPED_TRACE(cycleMs);
    FakeEnvironment env;
    env.cycleMs = cycleMs;
    env.suspendsRefused.assign(9, SuspendOutcome::kFailed);
    env.EndAfterCycles(255000 / cycleMs + 1);  // to the cycle of the tenth try
    RunThrottleWorker(kPid, kIdentity, env.Parts());
    std::vector<uint32_t> seconds;
    for (uint32_t at : env.suspendTries) seconds.push_back((at - 1000) / 1000);
    EXPECT_EQ(seconds, (std::vector<uint32_t>{0, 1, 3, 7, 15, 31, 63, 127, 191, 255}));
    EXPECT_EQ(env.Count(Kind::kSuspend), 1) << "held once it succeeds";
    ExpectBalancedAndBound(env);
  }
}

TEST(ThrottleCycleTest, ProcessWithoutWindowPassesTheGuardAtOnce) {
  FakeEnvironment env;
  env.EndAfterCycles(1);
  RunThrottleWorker(kPid, kIdentity, env.Parts());
  EXPECT_EQ(env.hungChecks, 1);
  ASSERT_FALSE(env.events.empty());
  EXPECT_EQ(env.events.front().kind, Kind::kSuspend);
}

TEST(ThrottleCycleTest, ProcessEndingInTheSuspendedHalf) {
  FakeEnvironment env;
  env.position = 70;
  env.afterWait = [](FakeEnvironment& e, const Event& wait) {
    if (wait.value == 700) e.alive = false;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
  const std::vector<Kind> expected = {Kind::kSuspend, Kind::kWait, Kind::kResumeAfterCycle, Kind::kWait,
                                      Kind::kResume};
  ASSERT_EQ(env.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(env.events[i].kind, expected[i]) << i;
  EXPECT_EQ(env.events[3].value, 300) << "the running half is still waited";
}

TEST(ThrottleCycleTest, RunFlagDroppedInTheSuspendedHalfLeavesItRunning) {
  FakeEnvironment env;
  env.position = 90;
  env.afterWait = [cycles = 0](FakeEnvironment& e, const Event& wait) mutable {
    if (wait.value == 900 && ++cycles == 2) e.running = false;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kStopped);
  EXPECT_EQ(env.Count(Kind::kSuspend), 2);
  ASSERT_GE(env.events.size(), 1u);
  // Resumed, and no running half waited out: the worker ends there.
  EXPECT_EQ(env.events.back().kind, Kind::kResumeAfterCycle);
  ExpectBalancedAndBound(env);
}

// The stop wakes the worker wherever it waits: it resumes its process and
// ends at that moment, not at the end of its half.
TEST(ThrottleCycleTest, AStopEndsTheWorkerAtOnceInEveryWait) {
  struct Case {
    const char* wait;
    int32_t position;
    bool free;          // paused from the start
    int64_t stopAfterMs;  // into the second cycle
  };
  for (const Case c : {Case{"suspended half", 90, false, 200}, Case{"suspended half, strength 99", 99, false, 1},
                       Case{"running half", 10, false, 400}, Case{"free cycle", 50, true, 700}}) {
    SCOPED_TRACE(c.wait);
    FakeEnvironment env;
    env.position = c.position;
    env.live.paused = c.free;
    const int64_t stopAt = env.clock + 1000 + c.stopAfterMs;
    env.wakes = {{stopAt, c.free, true}};
    EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kStopped);
    EXPECT_EQ(env.clock, stopAt) << "ended that long after the stop: " << env.clock - stopAt << " ms";
    EXPECT_FALSE(env.Stopped());
    EXPECT_EQ(env.Count(Kind::kSuspend), c.free ? 0 : 2);
    ExpectBalancedAndBound(env);
  }
}

// Let go by the watch loop (no rule names the process any more), the worker
// ends as at a stop: at that moment, its process resumed.
TEST(ThrottleCycleTest, LetGoEndsTheWorkerAsAStop) {
  FakeEnvironment env;
  env.position = 90;
  const int64_t letGoAt = env.clock + 1000 + 200;  // in the second suspended half
  env.wakes = {{letGoAt, false, false, true}};
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kStopped);
  EXPECT_EQ(env.clock, letGoAt);
  EXPECT_FALSE(env.Stopped());
  EXPECT_EQ(env.Count(Kind::kSuspend), 2);
  ExpectBalancedAndBound(env);
}

TEST(ThrottleCycleTest, StartedWithRunFlagDownNeverSuspends) {
  FakeEnvironment env;
  env.running = false;
  env.live.trim = true;
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kStopped);
  EXPECT_EQ(env.Count(Kind::kSuspend), 0);
  EXPECT_EQ(env.Count(Kind::kWait), 0);
  EXPECT_EQ(env.Count(Kind::kTrim), 1) << "the start-up trim still happens";
}

TEST(ThrottleCycleTest, TrimsAtStartAndEvery180Seconds) {
  struct Case {
    const char* name;
    uint32_t startClock;
    uint32_t checkCostMs;
  };
  const Case cases[] = {
      {"whole-second cycles", 1000, 0},
      {"cycles a little over a second", 1000, 7},
      {"tick counter wraps", std::numeric_limits<uint32_t>::max() - 100000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    env.clock = c.startClock;
    env.checkCostMs = c.checkCostMs;
    env.live.trim = true;
    env.EndAfterCycles(600);
    RunThrottleWorker(kPid, kIdentity, env.Parts());

    const std::vector<uint32_t> trims = env.Times(Kind::kTrim);
    ASSERT_EQ(trims.size(), 4u);
    EXPECT_EQ(trims[0], c.startClock);
    for (std::size_t i = 1; i < trims.size(); ++i) {
      const uint32_t gap = trims[i] - trims[i - 1];
      EXPECT_GE(gap, kTrimIntervalMs);
      EXPECT_LT(gap, kTrimIntervalMs + 1000 + c.checkCostMs);
    }
    ExpectBalancedAndBound(env);
  }
}

TEST(ThrottleCycleTest, TrimSwitchedOnLateTrimsAtTheNextCycle) {
  FakeEnvironment env;
  env.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    ++waits;
    if (e.clock >= 1000 + 200000) e.live.trim = true;
    if (waits == 2 * 300) e.alive = false;
  };
  RunThrottleWorker(kPid, kIdentity, env.Parts());
  const std::vector<uint32_t> trims = env.Times(Kind::kTrim);
  ASSERT_EQ(trims.size(), 1u);  // 100 s of the remaining run is under the interval
  EXPECT_GE(trims[0], 1000u + 200000u);
  EXPECT_LE(trims[0], 1000u + 201000u);
}

TEST(ThrottleCycleTest, TrimSwitchedOffNeverTrims) {
  FakeEnvironment env;
  env.EndAfterCycles(400);
  RunThrottleWorker(kPid, kIdentity, env.Parts());
  EXPECT_EQ(env.Count(Kind::kTrim), 0);
}

TEST(ThrottleCycleTest, ReusedPidEndsTheWorkerWithoutTouchingTheNewProcess) {
  FakeEnvironment env;
  env.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    // The process ends and another takes its PID during the second cycle.
    if (++waits == 3) e.identity = kIdentity + 1;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessReplaced);
  EXPECT_EQ(env.Count(Kind::kSuspend), 2);
  EXPECT_EQ(env.Count(Kind::kResume), 0) << "nothing may be resumed for a stranger";
  EXPECT_EQ(env.events.back().kind, Kind::kWait);
  ExpectBalancedAndBound(env);
}

// Another process takes the PID while the guard is still resuming.
class ReplacedInGuard : public FakeEnvironment {
 public:
  void Resume(uint32_t pid, uint64_t id) override {
    FakeEnvironment::Resume(pid, id);
    if (Count(Kind::kResume) == 2) identity = kIdentity + 1;
  }
};

TEST(ThrottleCycleTest, ReusedPidEndsTheGuard) {
  ReplacedInGuard env;
  env.hungRounds = -1;  // a window that never answers
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessReplaced);
  EXPECT_EQ(env.Count(Kind::kResume), 2);
  EXPECT_EQ(env.Count(Kind::kSuspend), 0);
}

TEST(ThrottleCycleTest, ProcessThatCannotBeIdentifiedEndsTheWorkerAtOnce) {
  // Identity 0 at start (the process could not be queried): no action could
  // be bound to it, so the worker ends before doing anything and the watch
  // loop tries the process again on its next pass.
  FakeEnvironment env;
  env.identity = 0;
  env.hungRounds = -1;  // not even a hung window keeps it
  env.EndAfterCycles(2);
  EXPECT_EQ(RunThrottleWorker(kPid, 0, env.Parts()), WorkerEnd::kNotIdentified);
  EXPECT_TRUE(env.events.empty());
}

TEST(ClampStrengthTest, HoldsTheSliderRange) {
  const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {50, 50}, {99, 99}, {0, 1}, {-1, 1}, {100, 99}};
  for (auto [in, out] : cases) EXPECT_EQ(ClampStrength(in), out) << in;
}

// ---- running free: pause, and the process in front --------------------------

// The fake clock of each kind of event, in order.
std::vector<std::pair<Kind, uint32_t>> Timeline(const FakeEnvironment& env, std::initializer_list<Kind> kinds) {
  std::vector<std::pair<Kind, uint32_t>> out;
  for (const Event& e : env.events) {
    for (Kind k : kinds) {
      if (e.kind == k) out.emplace_back(e.kind, e.at);
    }
  }
  return out;
}

// Woken free in the middle of a suspended half, the worker resumes its
// process at that moment, not at the half's end; it then suspends nothing
// while free, and a wake that ends the freedom starts a throttled cycle at
// once.
TEST(ThrottleCycleTest, AWakeThatFreesEndsTheSuspendedHalfAtOnce) {
  struct Case {
    int32_t position;
    int64_t freedAfterMs;  // into the second cycle's suspended half
  };
  for (const Case c : {Case{90, 200}, Case{99, 1}, Case{50, 499}, Case{10, 50}}) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position << " freed after " << c.freedAfterMs);
    FakeEnvironment env;
    env.position = c.position;
    const int64_t start = env.clock;
    const int64_t freedAt = start + 1000 + c.freedAfterMs;
    const int64_t heldAgainAt = freedAt + 3500;  // in the middle of a free cycle
    env.wakes = {{freedAt, true}, {heldAgainAt, false}};
    env.afterWait = [&](FakeEnvironment& e, const Event&) {
      if (e.clock >= heldAgainAt + 2000) e.alive = false;
    };
    EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
    EXPECT_EQ(env.wakesTaken, 2);

    const auto suspends = env.Times(Kind::kSuspend);
    const auto resumes = env.Times(Kind::kResumeAfterCycle);
    ASSERT_GE(suspends.size(), 3u);
    ASSERT_GE(resumes.size(), 3u);
    EXPECT_EQ(suspends[1], start + 1000);
    EXPECT_EQ(resumes[1], freedAt) << "resumed at the wake";
    // No suspend while free; the first after it comes at the wake that ends it.
    EXPECT_EQ(suspends[2], heldAgainAt);
    EXPECT_EQ(resumes[2], heldAgainAt + 10 * c.position);
    for (uint32_t at : suspends) EXPECT_TRUE(at < freedAt || at >= heldAgainAt) << at;
    ExpectBalancedAndBound(env);
  }
}

// A wake that leaves the process throttled (another process came to the
// front) does not shorten its half: the wait goes on to the same deadline.
TEST(ThrottleCycleTest, AWakeThatDoesNotFreeKeepsTheHalf) {
  FakeEnvironment env;
  env.position = 80;
  const int64_t start = env.clock;
  env.wakes = {{start + 100, false}, {start + 300, false}};
  env.EndAfterCycles(2);
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
  EXPECT_EQ(env.wakesTaken, 2);
  const auto resumes = env.Times(Kind::kResumeAfterCycle);
  ASSERT_EQ(resumes.size(), 2u);
  EXPECT_EQ(resumes[0], start + 800);
  EXPECT_EQ(resumes[1], start + 1800);
  ExpectBalancedAndBound(env);
}

// Free from the first cycle on (a tool started paused): nothing is ever
// suspended, the CPU figures still come once a cycle, and shutdown ends the
// worker with nothing held.
TEST(ThrottleCycleTest, FreeFromTheStartSuspendsNothing) {
  FakeEnvironment env;
  env.position = 99;
  env.live.paused = true;
  env.afterWait = [waits = 0](FakeEnvironment& e, const Event&) mutable {
    if (++waits == 5) e.running = false;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kStopped);
  EXPECT_EQ(env.Count(Kind::kSuspend), 0);
  EXPECT_EQ(env.Count(Kind::kWait), 5);
  for (const Event& e : Waits(env)) EXPECT_EQ(e.value, 1000) << "one whole cycle a wait";
  // Five free cycles: a figure from the second on, each a whole core.
  ASSERT_EQ(env.shares.size(), 4u);
  for (int32_t share : env.shares) EXPECT_EQ(share, 1000);
  ExpectBalancedAndBound(env);
}

// A hold that its cycle could not release is released by the first free
// cycle, before that cycle's wait.
TEST(ThrottleCycleTest, AnOwedHoldIsReleasedWhenFree) {
  FakeEnvironment env;
  env.position = 60;
  const int64_t start = env.clock;
  env.resumesFailing = kResumeAttempts;  // the first cycle's release fails
  env.wakes = {{start + 800, true}};
  env.afterWait = [](FakeEnvironment& e, const Event&) {
    if (e.clock >= 4000) e.alive = false;
  };
  EXPECT_EQ(RunThrottleWorker(kPid, kIdentity, env.Parts()), WorkerEnd::kProcessGone);
  EXPECT_EQ(env.Count(Kind::kSuspend), 1);
  const auto timeline = Timeline(env, {Kind::kResumeAfterCycle});
  ASSERT_EQ(timeline.size(), static_cast<size_t>(kResumeAttempts) + 1);
  EXPECT_EQ(timeline.back().second, start + 1000) << "released at the first free cycle's start";
  EXPECT_FALSE(env.Stopped());
  ExpectBalancedAndBound(env);
}

}  // namespace
}  // namespace zarvik
