// Throttle benchmark: runs the real throttle worker on a busy helper process
// at a range of positions and reports the share of time it let the process
// run and the CPU share the process got, against the ideal (100 - position) %,
// then the worker's own CPU cost per watched process per minute, with its
// CPU figures wanted (the window shown) and not.
//   throttle_bench [seconds per position = 12] [csv output path]
//                  [wineserver Linux PID] [token unique to this run]
//                  [positions, comma-separated = 1,10,30,50,70,90,99]
//                  [cost | nocost = cost]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/process_control.h"
#include "engine/live_settings.h"
#include "engine/run_state.h"
#include "engine/throttle_worker.h"
#include "tools/helper_process.h"

namespace {

using zarvik::tools::HelperProcess;
using zarvik::tools::Monotonic100ns;

constexpr const char* kPositions = "1,10,30,50,70,90,99";

std::vector<int> ParsePositions(const char* text) {
  std::vector<int> positions;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p) break;
    if (value >= 1 && value <= 99) positions.push_back(static_cast<int>(value));
    p = *end == ',' ? end + 1 : end;
  }
  return positions;
}
// 0: what this program and the wineserver cost with no worker at all.
constexpr int kCostCounts[] = {0, 1, 10, 50};
constexpr int kCostSeconds = 30;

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
  explicit SamplingPosition(int32_t position) : position_(position) {}
  int32_t Strength() override {
    const int i = reads_.load(std::memory_order_relaxed);
    if (i < kMaxReads) times_[i].store(Monotonic100ns(), std::memory_order_relaxed);
    reads_.store(i + 1, std::memory_order_release);
    return position_;
  }
  int Reads() const { return reads_.load(std::memory_order_acquire); }
  // Time of read i (100 ns), once Reads() > i.
  int64_t ReadAt(int i) const { return times_[i < kMaxReads ? i : kMaxReads - 1].load(std::memory_order_relaxed); }
  static constexpr int kMaxReads = 256;

 private:
  int32_t position_;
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
  // Until the worker has ended (RunFlag is down).
  void Wait() { thread.Join(INFINITE); }
};

// What the tool's window would set; the workers read it live.
zarvik::LiveSettings live;

void StartWorker(WorkerRun& run, uint32_t pid, zarvik::StrengthSource& source) {
  run.thread = zarvik::StartThrottleWorker(pid, zarvik::ProcessCreationTime(pid), source, live, run.status);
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
  const std::vector<int> positions = ParsePositions(argc > 5 ? argv[5] : kPositions);
  const bool cost = !(argc > 6 && std::string(argv[6]) == "nocost");
  FILE* csv = argc > 2 && argv[2][0] != '\0' ? std::fopen(argv[2], "w") : nullptr;
  if (csv) {
    std::fprintf(csv,
                 "# position,ideal,runnable,runnable_error_pp,cpu,cpu_error_pp,cpu_of_runnable,cycle_ms,"
                 "late_median_ms,late_max_ms\n");
  }

  // runnable: share of the time the process was allowed to run (on a core or
  // queued for one), what the throttle decides; cpu: share of one core it
  // got; cpu/runnable: how much of its allowed time the machine's load left
  // it (100 % on a quiet machine, where the two shares agree).
  // cycle: mean time from one cycle's slider read to the next (ideal 1000),
  // the slope of the read times.
  // late: how late each read came after the least late one, on the
  // anchored grid of whole seconds it keeps (median and largest): the
  // worker's wake-up at the end of the running half, plus the check.
  std::printf("%8s %7s %10s %9s %7s %9s %13s %9s %8s %8s\n", "position", "ideal%", "runnable%", "error pp", "cpu%",
              "error pp", "cpu/runnable%", "cycle ms", "late ms", "max ms");
  live.trim = false;
  double worstRunnable = 0, worstCpu = 0;
  for (int position : positions) {
    auto busy = Launch(ZARVIK_BUSY_EXE, seconds + 60);
    busy->CpuMs();  // finds its Linux process before the clock starts
    SamplingPosition source(position);
    zarvik::RunFlag = true;
    WorkerRun run;
    StartWorker(run, busy->Pid(), source);
    // One cycle to settle, then `seconds` whole cycles measured: a sample
    // a fixed time after each read, in the middle of the suspended half
    // where that is 100 ms or more (the process is stopped then, so the
    // sample's own time moves nothing), else of the running half.
    const int64_t offset = (position >= 10 ? 5 * position : 10 * position + 5 * (100 - position)) * 10000LL;
    std::vector<Sample> samples;
    for (int k = 1; k <= seconds + 1; ++k) {
      while (source.Reads() <= k) ::Sleep(1);
      const int64_t left = source.ReadAt(k) + offset - Monotonic100ns();
      if (left > 0) ::Sleep(static_cast<DWORD>(left / 10000));
      samples.push_back(TakeSample(*busy));
    }
    zarvik::RunFlag = false;
    run.Wait();

    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const double wallMs = (last.wall - first.wall) / 1.0e4;
    const double runnable = 100.0 * (last.runnableMs - first.runnableMs) / wallMs;
    const double cpu = 100.0 * static_cast<double>(last.cpuMs - first.cpuMs) / wallMs;
    const double ideal = 100.0 - position;
    const double runnableError = runnable - ideal;
    const double cpuError = cpu - ideal;
    const double cpuOfRunnable = runnable > 0 ? 100.0 * cpu / runnable : 0;
    if (std::abs(runnableError) > std::abs(worstRunnable)) worstRunnable = runnableError;
    if (std::abs(cpuError) > std::abs(worstCpu)) worstCpu = cpuError;
    // Least-squares slope of the read times: a late first or last read (a
    // busy machine) would otherwise shift the mean by its lateness / seconds.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = seconds + 1;
    for (int i = 0; i < n; ++i) {
      const double x = i, y = static_cast<double>(source.ReadAt(i + 1) - source.ReadAt(1)) / 1.0e4;
      sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double cycleMs = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    // A cycle restarted after a stall leaves the grid: the lateness is
    // then that of the reads after it, which the largest shows.
    std::vector<double> late;
    for (int i = 0; i < n; ++i) {
      late.push_back(static_cast<double>(source.ReadAt(i + 1) - source.ReadAt(1)) / 1.0e4 - 1000.0 * i);
    }
    const double earliest = *std::min_element(late.begin(), late.end());
    for (double& l : late) l -= earliest;
    std::sort(late.begin(), late.end());
    const double lateMedian = late[late.size() / 2], lateMax = late.back();
    std::printf("%8d %7.1f %10.2f %+9.2f %7.2f %+9.2f %13.1f %9.2f %8.2f %8.2f\n", position, ideal, runnable,
                runnableError, cpu, cpuError, cpuOfRunnable, cycleMs, lateMedian, lateMax);
    std::fflush(stdout);
    if (csv) {
      std::fprintf(csv, "%d,%.1f,%.3f,%.3f,%.3f,%.3f,%.2f,%.2f,%.3f,%.3f\n", position, ideal, runnable, runnableError,
                   cpu, cpuError, cpuOfRunnable, cycleMs, lateMedian, lateMax);
    }
  }
  std::printf("largest error: runnable share %+.2f pp, cpu share %+.2f pp\n", worstRunnable, worstCpu);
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
        "own cost (position 50, idle processes, CPU figures %s, CPU on a core per watched process per minute):\n",
        wanted ? "wanted" : "not wanted");
    // server ms: the wineserver's CPU beyond what it spent with no worker
    // (Wine's own service processes keep it a little busy), shared out.
    std::printf("%9s %9s %12s %12s %12s %10s\n", "processes", "seconds", "tool ms", "server ms", "total ms",
                "% of core");
    for (int count : kCostCounts) {
      if (count == 0 && !wanted) continue;  // the idle figure is the machine's, taken once
      std::vector<std::unique_ptr<HelperProcess>> idle;
      std::vector<std::unique_ptr<SamplingPosition>> sources;
      std::vector<WorkerRun> runs(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) idle.push_back(Launch(ZARVIK_WINDOWLESS_EXE, kCostSeconds + 120));
      zarvik::RunFlag = true;
      for (int i = 0; i < count; ++i) {
        sources.push_back(std::make_unique<SamplingPosition>(50));
        StartWorker(runs[static_cast<std::size_t>(i)], idle[static_cast<std::size_t>(i)]->Pid(), *sources.back());
      }
      ::Sleep(1500);  // past the workers' start and first cycle
      const int64_t start = Monotonic100ns();
      const int64_t tool0 = zarvik::tools::LinuxSchedTimes(self).onCpuNs, server0 = ServerNs();
      ::Sleep(kCostSeconds * 1000);
      const int64_t tool1 = zarvik::tools::LinuxSchedTimes(self).onCpuNs, server1 = ServerNs();
      const double minutes = static_cast<double>(Monotonic100ns() - start) / 6.0e8;
      zarvik::RunFlag = false;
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
