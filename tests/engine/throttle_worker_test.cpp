// The throttle worker against real processes under Wine: the CPU share it
// leaves, its ends (process gone, run flag dropped, started during shutdown)
// and its responsiveness guard.
#include "engine/throttle_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "engine/ledger_marks.h"
#include "engine/process_control.h"
#include "engine/run_signal.h"
#include "tools/gap_record.h"
#include "tools/helper_process.h"
#include "windows/window_enum.h"

namespace zarvik {
namespace {

// What the window sets for the workers; one for the test program.
LiveSettings& Live() {
  static LiveSettings live;
  return live;
}

// What the guardian's keeper would publish: no ledger, no guardian, unless
// a test hands marks of its own.
const LedgerMarks& NoMarks() {
  static const LedgerMarks marks;
  return marks;
}


using tools::HelperProcess;
using tools::MonotonicMs;

constexpr UINT kBlockMessage = WM_APP;  // windowed helper: block N ms

class FixedPosition : public StrengthSource {
 public:
  explicit FixedPosition(int32_t position) : position_(position) {}
  int32_t Strength() override { return position_.load(); }

 private:
  std::atomic<int32_t> position_;
};

// A worker on its own thread, joined at the end of the test.
class WorkerThread {
 public:
  WorkerThread(RunSignal& signal, uint32_t pid, StrengthSource& position, WorkerStatus* status = nullptr,
               const LedgerMarks& marks = NoMarks())
      : signal_(signal), thread_([this, pid, &position, status, &marks] {
          ThrottleWorker(pid, ProcessCreationTime(pid), position, Live(), marks, signal_, status);
          done_ = true;
        }) {}
  ~WorkerThread() {
    DropRunFlag();
    thread_.join();
  }
  // The run flag down alone, without the stop's event or wake.
  void DropRunFlag() { signal_.RunFlag() = false; }
  bool WaitDone(int timeoutMs) {
    const int64_t end = MonotonicMs() + timeoutMs;
    while (!done_.load() && MonotonicMs() < end) ::Sleep(20);
    return done_.load();
  }

 private:
  RunSignal& signal_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ThrottleWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal.RunFlag() = true;
    Live().trim = false;
  }

  // The tool's run state, for this test's workers alone; they end before it.
  RunSignal signal;
};

// A busy helper under a worker at position 90, 250 ms into the first 900 ms
// suspended half.
class InSuspendedHalf {
 public:
  explicit InSuspendedHalf(RunSignal& signal) : worker(signal, busy.Pid(), source) { ::Sleep(250); }

  HelperProcess busy{ZARVIK_BUSY_EXE, "60"};
  FixedPosition source{90};
  WorkerThread worker;
};

// The mean of the worker's figures for the next n whole cycles, beside
// Linux's count of the process's share over the same cycles: a load that
// changes from one cycle to the next moves both alike. figure is -1 when no
// cycle ended.
struct FigureAndCount {
  double figure = -1;
  double cpu = 0;
};
FigureAndCount FiguresOverCycles(WorkerStatus& status, HelperProcess& busy, int n) {
  // A cycle's end: the worker's figure for it replaces the -1 put there.
  auto cycleEnd = [&status] {
    status.cpuShare.store(-1);
    const int64_t end = MonotonicMs() + 15000;
    while (status.cpuShare.load() < 0 && MonotonicMs() < end) ::Sleep(1);
    return status.cpuShare.load() / 10.0;
  };
  FigureAndCount result;
  if (cycleEnd() < 0) return result;
  const int64_t c0 = busy.CpuMs(), w0 = MonotonicMs();
  double figure = 0;
  for (int i = 0; i < n; ++i) {
    const double one = cycleEnd();
    if (one < 0) return result;
    figure += one / n;
  }
  result.figure = figure;
  result.cpu = 100.0 * static_cast<double>(busy.CpuMs() - c0) / static_cast<double>(MonotonicMs() - w0);
  return result;
}

// Drops the run flag: the worker must end within waitMs and leave the
// process running (its share measured over overMs).
void ExpectEndsLeavingItRunning(WorkerThread& worker, HelperProcess& busy, int waitMs, int overMs) {
  worker.DropRunFlag();
  ASSERT_TRUE(worker.WaitDone(waitMs));
  EXPECT_GE(busy.CpuShareOver(overMs), 10.0) << "left suspended";
}

// The share of time the process was allowed to run (on a core or queued for
// one) is what the worker decides, whatever the machine's load; it must come
// near the ideal (100 - position) %. On a quiet machine it comes within a
// point (docs/throttling.md); the slack covers late wake-ups on a machine
// loaded by builds. The CPU share can only be lower than that; the
// worker's own figure of it must agree with what Linux counted.
TEST_F(ThrottleWorkerTest, LeavesTheProcessItsShareOfTheCpu) {
  for (int32_t position : {20, 80}) {
    SCOPED_TRACE(::testing::Message() << "position " << position);
    HelperProcess busy(ZARVIK_BUSY_EXE, "60");
    ASSERT_TRUE(busy.Started());
    ASSERT_GE(busy.RunnableMs(), 0.0);
    FixedPosition source(position);
    signal.RunFlag() = true;
    WorkerStatus status;
    WorkerThread worker(signal, busy.Pid(), source, &status);
    ::Sleep(1000);

    const double r0 = busy.RunnableMs();
    const int64_t c0 = busy.CpuMs(), w0 = MonotonicMs();
    ::Sleep(4000);
    const double r1 = busy.RunnableMs();
    const int64_t c1 = busy.CpuMs(), w1 = MonotonicMs();
    const double wall = static_cast<double>(w1 - w0);
    const double runnable = 100.0 * (r1 - r0) / wall;
    const double cpu = 100.0 * static_cast<double>(c1 - c0) / wall;
    const double ideal = 100.0 - position;
    EXPECT_NEAR(runnable, ideal, 8.0) << "cpu share " << cpu << "%";
    EXPECT_LE(cpu, ideal + 8.0);
    const FigureAndCount figures = FiguresOverCycles(status, busy, 3);
    ASSERT_GE(figures.figure, 0.0) << "no figure came";
    EXPECT_NEAR(figures.figure, figures.cpu, 6.0) << "the worker's figures against Linux's count";

    ExpectEndsLeavingItRunning(worker, busy, 2500, 500);
  }
}

class FixedCycle : public FixedPosition {
 public:
  FixedCycle(int32_t position, int32_t cycleMs) : FixedPosition(position), cycleMs_(cycleMs) {}
  int32_t CycleMs() override { return cycleMs_; }

 private:
  int32_t cycleMs_;
};

// At a 100 ms cycle and strength 50 a process is stopped 50 ms at a time,
// not 500 as at the one-second cycle: a helper that reads the clock in a
// loop never misses it for much longer (the slack covers a wake-up late on a
// loaded machine), and the share it may run stays near half.
TEST_F(ThrottleWorkerTest, ShortCycleStopsOnlyForItsStoppedPart) {
  const std::string tag = "worker-test-" + std::to_string(::GetCurrentProcessId());
  HelperProcess gap(ZARVIK_GAP_EXE, "60 " + tag + " 20");
  ASSERT_TRUE(gap.Started());
  const tools::GapView view(tag);
  ASSERT_TRUE(view.Open());
  ASSERT_GE(gap.RunnableMs(), 0.0);
  FixedCycle source(50, 100);
  WorkerThread worker(signal, gap.Pid(), source);
  ::Sleep(500);

  const double r0 = gap.RunnableMs();
  const int64_t w0 = tools::Monotonic100ns();
  ::Sleep(3000);
  const double r1 = gap.RunnableMs();
  const int64_t w1 = tools::Monotonic100ns();
  const double share = 100.0 * (r1 - r0) / (static_cast<double>(w1 - w0) / 1.0e4);
  const double longestMs = static_cast<double>(view.LongestIn(w0, w1)) / 1.0e4;
  EXPECT_LE(longestMs, 65.0);
  EXPECT_GE(longestMs, 45.0) << "no stopped part seen";
  EXPECT_NEAR(share, 50.0, 6.0);
  ExpectEndsLeavingItRunning(worker, gap, 2500, 500);
}

// Records the level of the thread that reads the slider: the worker's own.
class LevelAtRead : public StrengthSource {
 public:
  int32_t Strength() override {
    level_.store(::GetThreadPriority(::GetCurrentThread()));
    reads_.fetch_add(1);
    return 50;
  }
  int Level() const { return level_.load(); }
  bool WaitRead(int timeoutMs) const {
    const int64_t end = MonotonicMs() + timeoutMs;
    while (reads_.load() == 0 && MonotonicMs() < end) ::Sleep(10);
    return reads_.load() > 0;
  }

 private:
  std::atomic<int> level_{THREAD_PRIORITY_ERROR_RETURN};
  std::atomic<int> reads_{0};
};

// The worker's thread runs at the top of the normal range, so that its
// suspends and resumes come when due on a busy machine; the thread that
// starts it (the watch loop) keeps its level, and a thread that runs a
// worker itself gets its own level back.
TEST_F(ThrottleWorkerTest, OnlyTheWorkerThreadRunsRaised) {
  HelperProcess idle(ZARVIK_WINDOWLESS_EXE, "60");
  ASSERT_TRUE(idle.Started());
  {
    SCOPED_TRACE("started on its own thread");
    LevelAtRead source;
    auto status = std::make_shared<WorkerStatus>();
    const int starter = ::GetThreadPriority(::GetCurrentThread());
    JoinableThread thread = StartThrottleWorker(idle.Pid(), ProcessCreationTime(idle.Pid()), source, Live(), NoMarks(), signal, status);
    ASSERT_TRUE(thread);
    const bool read = source.WaitRead(5000);
    signal.Stop();
    ASSERT_TRUE(thread.Join(3000));
    ASSERT_TRUE(read) << "no cycle began";
    EXPECT_EQ(source.Level(), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), starter);
    EXPECT_TRUE(status->ended.load());
  }
  {
    SCOPED_TRACE("run on a thread of the caller's");
    signal.RunFlag() = true;
    LevelAtRead source;
    std::atomic<int> after{THREAD_PRIORITY_ERROR_RETURN};
    std::thread caller([&] {
      ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
      ThrottleWorker(idle.Pid(), ProcessCreationTime(idle.Pid()), source, Live(), NoMarks(), signal);
      after = ::GetThreadPriority(::GetCurrentThread());
    });
    const bool read = source.WaitRead(5000);
    signal.RunFlag() = false;
    caller.join();
    ASSERT_TRUE(read) << "no cycle began";
    EXPECT_EQ(source.Level(), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(after.load(), THREAD_PRIORITY_BELOW_NORMAL);
  }
}

// Two busy threads: the figure is the whole process's, every thread
// counted, and may pass (100 - position) % when the machine has the cores.
TEST_F(ThrottleWorkerTest, CpuFigureCountsEveryThread) {
  ::SetEnvironmentVariableA("ZARVIK_BUSY_THREADS", "2");
  HelperProcess busy(ZARVIK_BUSY_EXE, "30");
  ::SetEnvironmentVariableA("ZARVIK_BUSY_THREADS", nullptr);
  ASSERT_TRUE(busy.Started());
  FixedPosition source(50);
  WorkerStatus status;
  WorkerThread worker(signal, busy.Pid(), source, &status);
  const FigureAndCount figures = FiguresOverCycles(status, busy, 3);
  ASSERT_GE(figures.figure, 0.0) << "no cycle ended";
  const double figure = figures.figure, cpu = figures.cpu;
  EXPECT_NEAR(figure, cpu, 10.0);
  // One thread alone could not reach this on any machine.
  if (cpu > 70.0) {
    EXPECT_GT(figure, 55.0);
  }
  ExpectEndsLeavingItRunning(worker, busy, 2500, 500);
}

TEST_F(ThrottleWorkerTest, EndsWhenTheProcessEndsDuringTheSuspendedHalf) {
  InSuspendedHalf held{signal};
  ASSERT_TRUE(held.busy.Started());
  EXPECT_LE(held.busy.CpuShareOver(300), 5.0) << "not in the suspended half";
  held.busy.KillAndRelease();
  // Rest of the 900 ms half, the 100 ms running half, then the alive check.
  EXPECT_TRUE(held.worker.WaitDone(2500));
  EXPECT_TRUE(signal.Running());
}

TEST_F(ThrottleWorkerTest, RunFlagDroppedDuringTheSuspendedHalfLeavesItRunning) {
  InSuspendedHalf held{signal};
  ASSERT_TRUE(held.busy.Started());
  EXPECT_LE(held.busy.CpuShareOver(300), 5.0) << "not in the suspended half";
  ExpectEndsLeavingItRunning(held.worker, held.busy, 2000, 600);
}

TEST_F(ThrottleWorkerTest, StartedDuringShutdownNeverSuspends) {
  HelperProcess busy(ZARVIK_BUSY_EXE, "60");
  ASSERT_TRUE(busy.Started());
  signal.RunFlag() = false;
  FixedPosition source(99);  // a cycle would stop it for 990 ms
  const int64_t start = MonotonicMs();
  ThrottleWorker(busy.Pid(), ProcessCreationTime(busy.Pid()), source, Live(), NoMarks(), signal);
  EXPECT_LT(MonotonicMs() - start, 500);
  EXPECT_GE(busy.CpuShareOver(600), 10.0);
}

// On its own thread until the stop, which it answers at once, whatever half
// it is in: the process runs again and the thread can be joined within
// moments (the close waits for it, bounded).
TEST_F(ThrottleWorkerTest, StartedOnItsOwnThreadThrottlesUntilTheStopEndsIt) {
  HelperProcess busy(ZARVIK_BUSY_EXE, "60");
  ASSERT_TRUE(busy.Started());
  ASSERT_GE(busy.RunnableMs(), 0.0);
  FixedPosition source(90);
  signal.Start();
  JoinableThread thread = StartThrottleWorker(busy.Pid(), ProcessCreationTime(busy.Pid()), source, Live(), NoMarks(), signal);
  ASSERT_TRUE(thread);
  ::Sleep(300);
  // Measures two whole cycles.
  const double r0 = busy.RunnableMs();
  const int64_t w0 = MonotonicMs();
  ::Sleep(2000);
  const double runnable = 100.0 * (busy.RunnableMs() - r0) / static_cast<double>(MonotonicMs() - w0);
  EXPECT_NEAR(runnable, 10.0, 8.0);
  // 2.3 s in: inside the suspended half.
  const int64_t stopped = MonotonicMs();
  signal.Stop();
  ASSERT_TRUE(thread.Join(2000)) << "the worker did not end within the close's bound";
  std::printf("worker ended %lld ms after the stop\n", static_cast<long long>(MonotonicMs() - stopped));
  EXPECT_GE(busy.CpuShareOver(300), 10.0) << "left suspended";
}

// Another program holds the process suspended as often as the system allows
// (127 holds): the worker's suspends fail. Its resumes must then not release
// the other program's holds, nor may the ledger show the process as held by
// the tool, or a guardian would release one too.
TEST_F(ThrottleWorkerTest, FailedSuspendNeverReleasesAnotherProgramsHold) {
  HelperProcess busy(ZARVIK_BUSY_EXE, "60");
  ASSERT_TRUE(busy.Started());
  int holds = 0;
  while (holds < 200 && Suspend(busy.Pid())) ++holds;
  ASSERT_GT(holds, 0);
  ASSERT_LT(holds, 200) << "no limit to the suspend count: the condition cannot be made here";

  static LedgerTable ledger;  // zero-filled; outlives nothing but this test
  LedgerInit(ledger, ::GetCurrentProcessId());
  LedgerMarks marks;
  marks.ledger = &ledger;
  {
    FixedPosition source(50);
    WorkerThread worker(signal, busy.Pid(), source, nullptr, marks);
    bool marked = false;
    const int64_t end = MonotonicMs() + 2600;  // three suspended halves
    while (MonotonicMs() < end) {
      marked = marked || !LedgerSuspendedEntries(ledger).empty();
      ::Sleep(10);
    }
    EXPECT_FALSE(marked) << "a failed suspend left the process marked as held";
    signal.RunFlag() = false;
    ASSERT_TRUE(worker.WaitDone(2500));
  }

  // Every hold but one released by its owner: the process must still be stopped.
  for (int i = 0; i < holds - 1; ++i) Resume(busy.Pid());
  ::Sleep(50);
  EXPECT_LE(busy.CpuShareOver(500), 3.0) << "the worker released a hold it did not own";
  Resume(busy.Pid());
  EXPECT_GE(busy.CpuShareOver(500), 10.0);
}

bool WaitForWindow(const HelperProcess& child) {
  for (int i = 0; i < 100; ++i) {
    if (FindProcessWindow(child.Pid()) != nullptr) return true;
    ::Sleep(50);
  }
  return false;
}

TEST_F(ThrottleWorkerTest, GuardReleasesAProcessLeftSuspended) {
  HelperProcess windowed(ZARVIK_WINDOWED_EXE, "60");
  ASSERT_TRUE(windowed.Started());
  ASSERT_TRUE(WaitForWindow(windowed));
  Suspend(windowed.Pid());
  Suspend(windowed.Pid());
  ASSERT_TRUE(IsProcessHung(windowed.Pid()));

  FixedPosition source(1);  // 10 ms suspended halves: the window answers between them
  WorkerThread worker(signal, windowed.Pid(), source);
  EXPECT_FALSE(IsProcessHung(windowed.Pid(), 1000));
}

// Records when the worker first reads the slider: its first cycle, after the guard.
class FirstRead : public StrengthSource {
 public:
  int32_t Strength() override {
    int64_t none = 0;
    at_.compare_exchange_strong(none, MonotonicMs());
    return 50;
  }
  int64_t At() const { return at_.load(); }

 private:
  std::atomic<int64_t> at_{0};
};

TEST_F(ThrottleWorkerTest, GuardWaitsForABlockedWindow) {
  HelperProcess windowed(ZARVIK_WINDOWED_EXE, "60");
  ASSERT_TRUE(windowed.Started());
  ASSERT_TRUE(WaitForWindow(windowed));
  // To the helper's own window: the first top-level window of the process
  // may be one the system made for it, whose procedure would not block.
  // That window may come after the process's first one.
  HWND own = nullptr;
  std::vector<WindowRecord> windows;
  for (int i = 0; own == nullptr && i < 100; ++i) {
    if (i > 0) ::Sleep(50);
    EnumTopLevelWindows(windows);
    for (const WindowRecord& r : windows) {
      if (r.processId == windowed.Pid() && r.className == "ZarvikWindowed") own = r.window;
    }
  }
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(::PostMessageW(own, kBlockMessage, 800, 0));
  // Until the helper's window thread has taken the message: on a loaded
  // machine that can take longer than any fixed pause.
  const int64_t posted = MonotonicMs();
  bool blocked = false;
  while (!blocked && MonotonicMs() - posted < 2000) blocked = IsProcessHung(windowed.Pid(), 20);
  ASSERT_TRUE(blocked) << "the window never blocked";

  FirstRead source;
  const int64_t start = MonotonicMs();
  WorkerThread worker(signal, windowed.Pid(), source);
  while (source.At() == 0 && MonotonicMs() - start < 5000) ::Sleep(10);
  ASSERT_NE(source.At(), 0) << "no cycle began";
  const int64_t took = source.At() - start;
  EXPECT_GE(took, 600) << "the guard did not wait for the window";
  EXPECT_LT(took, 3000);
}

// A window that stays hung (another program holds the process suspended
// many times over): shutdown ends the guard at once, and the other
// program's holds stay.
TEST_F(ThrottleWorkerTest, GuardEndsWithRunFlagAndLeavesOthersHolds) {
  HelperProcess windowed(ZARVIK_WINDOWED_EXE, "60");
  ASSERT_TRUE(windowed.Started());
  ASSERT_TRUE(WaitForWindow(windowed));
  constexpr int kHolds = 40;
  for (int i = 0; i < kHolds; ++i) ASSERT_TRUE(Suspend(windowed.Pid()));
  ASSERT_TRUE(IsProcessHung(windowed.Pid()));

  FixedPosition source(50);
  {
    WorkerThread worker(signal, windowed.Pid(), source);
    signal.RunFlag() = false;
    // One release a turn of about 100 ms would take four seconds.
    EXPECT_TRUE(worker.WaitDone(1500)) << "the guard ran on past shutdown";
  }
  EXPECT_TRUE(IsProcessHung(windowed.Pid(), 300)) << "the other program's holds were released";
  for (int i = 0; i < kHolds; ++i) Resume(windowed.Pid());
}

// The notice tells the watch loop that the PID has no worker any more: when
// the process ends, and at once when it cannot be opened at all.
TEST_F(ThrottleWorkerTest, WorkerOnItsOwnThreadRaisesItsEndNotice) {
  FixedPosition source(50);
  auto waitRaised = [](const WorkerStatus& notice, int timeoutMs) {
    const int64_t start = MonotonicMs();
    while (!notice.ended.load() && MonotonicMs() - start < timeoutMs) ::Sleep(10);
    return notice.ended.load() ? MonotonicMs() - start : int64_t{-1};
  };

  auto unopenable = std::make_shared<WorkerStatus>();
  JoinableThread ended = StartThrottleWorker(0x7FFFFFF0u, ProcessCreationTime(0x7FFFFFF0u), source, Live(), NoMarks(), signal, unopenable);  // no such process
  ASSERT_TRUE(ended);
  const int64_t took = waitRaised(*unopenable, 2000);
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 500) << "a worker that cannot open its process must end at once";

  HelperProcess busy(ZARVIK_BUSY_EXE, "60");
  ASSERT_TRUE(busy.Started());
  auto notice = std::make_shared<WorkerStatus>();
  JoinableThread thread = StartThrottleWorker(busy.Pid(), ProcessCreationTime(busy.Pid()), source, Live(), NoMarks(), signal, notice);
  ASSERT_TRUE(thread);
  ::Sleep(1200);
  EXPECT_FALSE(notice->ended.load()) << "raised while the worker still throttles";
  ASSERT_TRUE(::TerminateProcess(busy.Handle(), 0));
  EXPECT_GE(waitRaised(*notice, 3000), 0) << "not raised after the process ended";
}

}  // namespace
}  // namespace zarvik
