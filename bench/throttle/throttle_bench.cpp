// Throttle benchmark: runs the real throttle worker on a busy helper process
// at a range of positions and reports the share of time it let the process
// run and the CPU share the process got, against the ideal (100 - position) %,
// the longest stop the helper saw and the CPU it got inside the stopped
// parts, then the worker's own CPU cost per watched process per minute, with
// its CPU figures wanted (the window shown) and not.
//   throttle_bench [seconds per position = 12] [csv output path]
//                  [wineserver Linux PID] [token unique to this run]
//                  [positions, comma-separated = 1,10,30,50,70,90,99]
//                  [cost seconds | nocost = 30] [cycle ms = 1000]
//                  [watched counts for the cost = 0,1,10,50]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/ledger_marks.h"
#include "engine/process_control.h"
#include "engine/live_settings.h"
#include "engine/run_signal.h"
#include "engine/throttle_cycle.h"
#include "engine/throttle_worker.h"
#include "tools/gap_record.h"
#include "tools/helper_process.h"

namespace {

using zarvik::tools::HelperProcess;
using zarvik::tools::Monotonic100ns;

constexpr const char* kPositions = "1,10,30,50,70,90,99";
// 0: what this program and the wineserver cost with no worker at all.
constexpr const char* kCostCounts = "0,1,10,50";

std::vector<int> ParseList(const char* text, int low, int high) {
  std::vector<int> values;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p) break;
    if (value >= low && value <= high) values.push_back(static_cast<int>(value));
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

std::unique_ptr<HelperProcess> Launch(const char* exe, int lifetimeSeconds) {
  auto child = std::make_unique<HelperProcess>(exe, std::to_string(lifetimeSeconds));
  if (!child->Started()) {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", exe, ::GetLastError());
    std::exit(2);
  }
  return child;
}

// Fixed position; notes the time of every read, which is once per cycle
// just before its suspend. Only the time, as cheap as the tool's own read of
// the slider's mirror: reading the process's times here (files of /proc
// through Wine's Z: drive, some server calls each) would put every suspend
// off by that long, and on a loaded machine by milliseconds.
class SamplingPosition : public zarvik::StrengthSource {
 public:
  SamplingPosition(int32_t position, int32_t cycleMs) : position_(position), cycleMs_(cycleMs) {}
  int32_t CycleMs() override { return cycleMs_; }
  int32_t Strength() override {
    const int i = reads_.load(std::memory_order_relaxed);
    if (i < kMaxReads) times_[i].store(Monotonic100ns(), std::memory_order_relaxed);
    reads_.store(i + 1, std::memory_order_release);
    return position_;
  }
  int Reads() const { return reads_.load(std::memory_order_acquire); }
  // Time of read i (100 ns), once Reads() > i.
  int64_t ReadAt(int i) const { return times_[i < kMaxReads ? i : kMaxReads - 1].load(std::memory_order_relaxed); }
  static constexpr int kMaxReads = 8192;

 private:
  int32_t position_;
  int32_t cycleMs_;
  std::atomic<int64_t> times_[kMaxReads] = {};
  std::atomic<int> reads_{0};
};

// The throttled process's times, read from this program's main thread.
struct Sample {
  double wall;  // 100 ns, the middle of the read
  int64_t cpuMs;
  double runnableMs;
};

Sample TakeSample(HelperProcess& process) {
  const int64_t before = Monotonic100ns();
  const int64_t cpuMs = process.CpuMs();
  const double runnableMs = process.RunnableMs();
  return {static_cast<double>(before + Monotonic100ns()) / 2.0, cpuMs, runnableMs};
}

// A worker started as the tool starts one, on its own thread.
struct WorkerRun {
  std::shared_ptr<zarvik::WorkerStatus> status = std::make_shared<zarvik::WorkerStatus>();
  zarvik::JoinableThread thread;
  // Until the worker has ended (the run flag is down).
  void Wait() { thread.Join(INFINITE); }
};

// What the tool's window would set; the workers read it live.
zarvik::LiveSettings live;
// No ledger, no guardian: the bench measures the cycle alone.
const zarvik::LedgerMarks marks;
// The tool's run state; the bench raises and drops the flag alone.
zarvik::RunSignal runSignal;

void StartWorker(WorkerRun& run, uint32_t pid, zarvik::StrengthSource& source) {
  run.thread = zarvik::StartThrottleWorker(pid, zarvik::ProcessCreationTime(pid), source, live, marks, runSignal, run.status);
  if (!run.thread) {
    std::fprintf(stderr, "cannot start a worker\n");
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 12;
  const std::string server = argc > 3 ? std::string("Z:\\proc\\") + argv[3] + "\\schedstat" : std::string();
  auto ServerNs = [&server] { return server.empty() ? 0 : zarvik::tools::ReadSchedstat(server).onCpuNs; };
  // This program's own Linux process: the one whose command line carries the token.
  const uint32_t self = argc > 4 ? zarvik::tools::FindLinuxPid(argv[4]) : 0;
  const std::string token = argc > 4 ? argv[4] : "throttle-bench";
  const std::vector<int> positions = ParseList(argc > 5 ? argv[5] : kPositions, 1, 99);
  const bool cost = !(argc > 6 && std::string(argv[6]) == "nocost");
  const int costSeconds = argc > 6 && std::atoi(argv[6]) > 0 ? std::atoi(argv[6]) : 30;
  const int cycleMs = zarvik::ClampCycleMs(argc > 7 ? std::atoi(argv[7]) : 1000);
  const std::vector<int> costCounts = ParseList(argc > 8 ? argv[8] : kCostCounts, 0, 500);
  const int64_t cycle = cycleMs * 10000LL;  // 100 ns
  // Cycles measured: `seconds` of them.
  const int cycles = static_cast<int>(std::min<int64_t>(seconds * 1000LL / cycleMs, SamplingPosition::kMaxReads - 4));
  FILE* csv = argc > 2 && argv[2][0] != '\0' ? std::fopen(argv[2], "w") : nullptr;
  if (csv) {
    std::fprintf(csv,
                 "# position,ideal,runnable,runnable_error_pp,cpu,cpu_error_pp,cpu_of_runnable,cycle_ms,"
                 "late_median_ms,late_max_ms,longest_stop_ms,stopped_cpu_pp,stop_after_read_ms,resume_late_ms\n");
    std::fprintf(csv, "# cycle_ms,%d\n", cycleMs);
  }
  std::printf("cycle: %d ms, %d cycles measured per position\n", cycleMs, cycles);

  // runnable: share of the time the process was allowed to run (on a core or
  // queued for one), what the throttle decides; cpu: share of one core it
  // got; cpu/runnable: how much of its allowed time the machine's load left
  // it (100 % on a quiet machine, where the two shares agree).
  // cycle: mean time from one cycle's slider read to the next (ideal: the
  // cycle's length), the slope of the read times.
  // late: how late each read came after the least late one, on the
  // anchored grid it keeps (median and largest): the worker's wake-up at
  // the end of the running half, plus the check.
  // stop: the longest time the helper's clock loop saw no read (its longest
  // stop, what a user feels as a stutter); in stop: the time the helper ran
  // inside the stopped parts (from each slider read, just before the
  // suspend, to the end of the stopped part on the grid), in percentage
  // points of a core: what the process got while it should have been held.
  // stop at, resume: means over the cycles of the longest gap in each
  // stopped part, its start after the read and its end after the grid's end
  // of the part (ms).
  std::printf("%8s %7s %10s %9s %7s %9s %13s %9s %8s %8s %8s %8s %8s %8s\n", "position", "ideal%", "runnable%",
              "error pp", "cpu%", "error pp", "cpu/runnable%", "cycle ms", "late ms", "max ms", "stop ms", "in stop",
              "stop at", "resume");
  live.trim = false;
  double worstRunnable = 0, worstCpu = 0, worstStopped = 0;
  for (int position : positions) {
    const std::string tag = token + "-" + std::to_string(position);
    auto busy = std::make_unique<HelperProcess>(ZARVIK_GAP_EXE, std::to_string(seconds + 60) + " " + tag + " 20");
    if (!busy->Started()) {
      std::fprintf(stderr, "cannot start %s (error %lu)\n", ZARVIK_GAP_EXE, ::GetLastError());
      return 2;
    }
    const zarvik::tools::GapView gaps(tag);
    if (!gaps.Open()) {
      std::fprintf(stderr, "no gap record from the helper\n");
      return 2;
    }
    busy->CpuMs();  // finds its Linux process before the clock starts
    SamplingPosition source(position, cycleMs);
    runSignal.RunFlag() = true;
    WorkerRun run;
    StartWorker(run, busy->Pid(), source);
    // A second to settle, then `cycles` whole cycles measured: a sample a
    // fixed time after the first and the last read, in the middle of the
    // suspended half where that is 100 ms or more at the 1 s cycle (the
    // process is stopped then, so the sample's own time moves nothing),
    // else of the running half.
    const int64_t offset = (position >= 10 ? 5 * position : 10 * position + 5 * (100 - position)) * cycle / 1000;
    const int first = static_cast<int>(1000 / cycleMs) + 1, last = first + cycles;
    std::vector<Sample> samples;
    for (int k : {first, last}) {
      while (source.Reads() <= k) ::Sleep(1);
      const int64_t left = source.ReadAt(k) + offset - Monotonic100ns();
      if (left > 0) ::Sleep(static_cast<DWORD>(left / 10000));
      samples.push_back(TakeSample(*busy));
    }
    runSignal.RunFlag() = false;
    run.Wait();

    const Sample& s0 = samples.front();
    const Sample& s1 = samples.back();
    const double wallMs = (s1.wall - s0.wall) / 1.0e4;
    const double runnable = 100.0 * (s1.runnableMs - s0.runnableMs) / wallMs;
    const double cpu = 100.0 * static_cast<double>(s1.cpuMs - s0.cpuMs) / wallMs;
    const double ideal = 100.0 - position;
    const double runnableError = runnable - ideal;
    const double cpuError = cpu - ideal;
    const double cpuOfRunnable = runnable > 0 ? 100.0 * cpu / runnable : 0;
    if (std::abs(runnableError) > std::abs(worstRunnable)) worstRunnable = runnableError;
    if (std::abs(cpuError) > std::abs(worstCpu)) worstCpu = cpuError;
    // Least-squares slope of the read times: a late first or last read (a
    // busy machine) would otherwise shift the mean by its lateness / cycles.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = cycles + 1;
    for (int i = 0; i < n; ++i) {
      const double x = i, y = static_cast<double>(source.ReadAt(first + i) - source.ReadAt(first)) / 1.0e4;
      sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double cycleOut = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    // A cycle restarted after a stall leaves the grid: the lateness is
    // then that of the reads after it, which the largest shows.
    std::vector<int64_t> late;
    for (int i = 0; i < n; ++i) late.push_back(source.ReadAt(first + i) - source.ReadAt(first) - cycle * i);
    const int64_t earliest = *std::min_element(late.begin(), late.end());
    // The stopped parts: from each read to the grid's end of its stopped
    // part; the helper's run time in them is what its gaps leave of them.
    const int64_t stopped = cycle / 100 * position;
    // Of each cycle's longest gap, the stop: how long after the read it
    // began, and how long after the grid's end of the stopped part it ended
    // (the resume, late).
    int64_t inStop = 0;
    std::vector<double> stopAfter, resumeLate;
    for (int i = 0; i < n - 1; ++i) {
      const int64_t from = source.ReadAt(first + i);
      const int64_t gridEnd = source.ReadAt(first) + earliest + cycle * i + stopped;
      int64_t to = gridEnd;
      if (to <= from) continue;
      int64_t a = 0, b = 0;
      gaps.ForEachWhole(from, to, [&a, &b](int64_t start, int64_t end) {
        if (end - start > b - a) a = start, b = end;
      });
      // The grid lies after the worker's own anchor by the least lateness
      // (under load some milliseconds), so its end of the part may come
      // after the real resume; the worker never resumes before its
      // deadline, so a stop that ends first ends the part there.
      if (b > a && b < to) to = b;
      int64_t held = 0;
      gaps.ForEachIn(from, to, [&held](int64_t x, int64_t y) { held += y - x; });
      inStop += (to - from) - held;
      if (b > a) {
        stopAfter.push_back(static_cast<double>(a - from) / 1.0e4);
        resumeLate.push_back(static_cast<double>(b - gridEnd) / 1.0e4);
      }
    }
    if (std::getenv("ZARVIK_BENCH_DEBUG") != nullptr) {
      for (int i = 0; i < 40 && i < n - 1; ++i) {
        const int64_t g = source.ReadAt(first) + earliest + cycle * i;
        std::printf("  cycle %d: read +%.3f", i, static_cast<double>(source.ReadAt(first + i) - g) / 1e4);
        gaps.ForEachWhole(g, g + cycle, [g](int64_t a, int64_t b) {
          if (b - a > 1000) std::printf("  gap [%+.3f, %+.3f]", static_cast<double>(a - g) / 1e4, static_cast<double>(b - g) / 1e4);
        });
        std::printf("\n");
      }
    }
    auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    const double stopAfterMs = mean(stopAfter), resumeLateMs = mean(resumeLate);
    const double wallWindow = static_cast<double>(source.ReadAt(last) - source.ReadAt(first));
    const double stoppedCpu = 100.0 * static_cast<double>(inStop) / wallWindow;
    if (std::abs(stoppedCpu) > std::abs(worstStopped)) worstStopped = stoppedCpu;
    const double longestStop =
        static_cast<double>(gaps.LongestIn(source.ReadAt(first), source.ReadAt(last))) / 1.0e4;
    std::vector<double> lateMs;
    for (int64_t l : late) lateMs.push_back(static_cast<double>(l - earliest) / 1.0e4);
    std::sort(lateMs.begin(), lateMs.end());
    const double lateMedian = lateMs[lateMs.size() / 2], lateMax = lateMs.back();
    std::printf("%8d %7.1f %10.2f %+9.2f %7.2f %+9.2f %13.1f %9.3f %8.2f %8.2f %8.1f %8.3f %8.3f %+8.3f\n",
                position, ideal, runnable, runnableError, cpu, cpuError, cpuOfRunnable, cycleOut, lateMedian, lateMax,
                longestStop, stoppedCpu, stopAfterMs, resumeLateMs);
    std::fflush(stdout);
    if (csv) {
      std::fprintf(csv, "%d,%.1f,%.3f,%.3f,%.3f,%.3f,%.2f,%.3f,%.3f,%.3f,%.2f,%.4f,%.4f,%.4f\n", position, ideal,
                   runnable, runnableError, cpu, cpuError, cpuOfRunnable, cycleOut, lateMedian, lateMax, longestStop,
                   stoppedCpu, stopAfterMs, resumeLateMs);
    }
  }
  std::printf("largest: runnable share error %+.2f pp, cpu share error %+.2f pp, cpu in stopped parts %.3f pp\n",
              worstRunnable, worstCpu, worstStopped);
  if (!cost) {
    if (csv) std::fclose(csv);
    return 0;
  }

  // Own cost: workers on idle processes, 0, 1, 10 and 50 of them, each
  // count for a stretch. Counted on a core (schedstat, in ns): every thread
  // of this program (the workers; the main thread sleeps) and the wineserver,
  // which carries out most of each process call under Wine.
  // Twice: with CPU figures wanted (the window shown), as the workers of a
  // visible tool run, and not wanted (minimised or hidden).
  double serverIdleMsPerMin = 0;
  for (const bool wanted : {true, false}) {
    live.cpuSharesWanted = wanted;
    std::printf(
        "own cost (position 50, %d ms cycle, idle processes, CPU figures %s, CPU on a core per watched process per "
        "minute):\n",
        cycleMs, wanted ? "wanted" : "not wanted");
    // server ms: the wineserver's CPU beyond what it spent with no worker
    // (Wine's own service processes keep it a little busy), shared out.
    std::printf("%9s %9s %12s %12s %12s %10s\n", "processes", "seconds", "tool ms", "server ms", "total ms",
                "% of core");
    for (int count : costCounts) {
      if (count == 0 && !wanted) continue;  // the idle figure is the machine's, taken once
      std::vector<std::unique_ptr<HelperProcess>> idle;
      std::vector<std::unique_ptr<SamplingPosition>> sources;
      std::vector<WorkerRun> runs(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) idle.push_back(Launch(ZARVIK_WINDOWLESS_EXE, costSeconds + 120));
      runSignal.RunFlag() = true;
      for (int i = 0; i < count; ++i) {
        sources.push_back(std::make_unique<SamplingPosition>(50, cycleMs));
        StartWorker(runs[static_cast<std::size_t>(i)], idle[static_cast<std::size_t>(i)]->Pid(), *sources.back());
      }
      ::Sleep(1500);  // past the workers' start and first cycle
      const int64_t start = Monotonic100ns();
      const int64_t tool0 = zarvik::tools::LinuxSchedTimes(self).onCpuNs, server0 = ServerNs();
      ::Sleep(static_cast<DWORD>(costSeconds) * 1000);
      const int64_t tool1 = zarvik::tools::LinuxSchedTimes(self).onCpuNs, server1 = ServerNs();
      const double minutes = static_cast<double>(Monotonic100ns() - start) / 6.0e8;
      runSignal.RunFlag() = false;
      for (auto& run : runs) run.Wait();
      idle.clear();
      const double per = count > 0 ? count : 1;
      const double toolMs = static_cast<double>(tool1 - tool0) / 1.0e6 / minutes / per;
      const double serverAll = static_cast<double>(server1 - server0) / 1.0e6 / minutes;
      if (count == 0) serverIdleMsPerMin = serverAll;
      const double serverMs = count == 0 ? serverAll : (serverAll - serverIdleMsPerMin) / per;
      std::printf("%9d %9.1f %12.2f %12.2f %12.2f %10.4f\n", count, minutes * 60.0, toolMs, serverMs, toolMs + serverMs,
                  (toolMs + serverMs) / 600.0);
      std::fflush(stdout);
      if (csv) std::fprintf(csv, "# own_cost%s,%d,%.3f,%.3f\n", wanted ? "" : "_unwanted", count, toolMs, serverMs);
    }
  }
  if (csv) std::fclose(csv);
  return 0;
}
