// The throttle worker's guard, start-up trim and duty cycle.
#include "engine/throttle_cycle.h"

#include <cstdint>
#include <utility>

namespace zarvik {

int32_t ClampPosition(int32_t position) {
  if (position < kMinPosition) return kMinPosition;
  if (position > kMaxPosition) return kMaxPosition;
  return position;
}

int32_t CpuShareMeter::Sample(uint64_t cpuTime, int64_t now) {
  const bool had = have_;
  const uint64_t cpuBefore = std::exchange(cpuTime_, cpuTime);
  const int64_t before = std::exchange(at_, now);
  have_ = true;
  if (!had || now <= before || cpuTime < cpuBefore) return -1;
  const uint64_t wall = static_cast<uint64_t>(now - before);
  const uint64_t used = cpuTime - cpuBefore;
  // Rounded to the nearest tenth; a share beyond any real machine (a clock
  // read wrong) is held rather than wrapped.
  if (used > UINT64_MAX / 2000) return INT32_MAX;
  const uint64_t tenths = (used * 2000 + wall) / (2 * wall);
  return tenths > INT32_MAX ? INT32_MAX : static_cast<int32_t>(tenths);
}

namespace {

// Once a cycle: the share since the last figure, measured over the actual
// time in between. A read that failed, or a pause in wanting figures,
// breaks the chain rather than spanning cycles.
void TakeCpuFigure(ThrottleEnvironment& env, CpuShareMeter& meter, bool& figureGiven) {
  const std::optional<uint64_t> cpuTime =
      env.CpuShareWanted() ? env.CheckedCpuTime() : std::optional<uint64_t>();
  if (cpuTime) {
    const int32_t share = meter.Sample(*cpuTime, env.Now());
    if (share >= 0) env.ReportCpuShare(share);
    figureGiven = figureGiven || share >= 0;
  } else {
    meter.Reset();
    // An old figure would pass for a new one.
    if (std::exchange(figureGiven, false)) env.ReportCpuShare(-1);
  }
}

}  // namespace

WorkerEnd RunThrottleWorker(uint32_t pid, ThrottleEnvironment& env) {
  // Recorded once: a PID that later names another process is not ours.
  const uint64_t identity = env.Identify(pid);
  // Every action needs the identity: a worker without one could only idle.
  // Ending at once lets the watch loop try the process again next pass.
  if (identity == 0) return WorkerEnd::kNotIdentified;

  // Release a process whose window does not answer (it may have been left
  // suspended) before throttling it. No pause: the test waits itself.
  while (env.IsHung(pid)) {
    if (env.Identify(pid) != identity) return WorkerEnd::kProcessReplaced;
    env.Resume(pid, identity);
  }

  uint32_t lastTrim = env.Tick();
  if (env.TrimEnabled()) env.Trim(pid, identity);

  constexpr int64_t kCycle = kCycleMs * kClockUnitsPerMs;
  CpuShareMeter meter;
  bool figureGiven = false;
  int64_t start = env.Now();
  for (;;) {
    // Unsigned difference: right across the tick counter's wrap.
    if (env.TrimEnabled() && env.Tick() - lastTrim >= kTrimIntervalMs) {
      env.Trim(pid, identity);
      lastTrim = env.Tick();
    }
    switch (env.Check(pid, identity)) {
      case ProcessState::kGone:
        env.Resume(pid, identity);
        return WorkerEnd::kProcessGone;
      case ProcessState::kOther:
        return WorkerEnd::kProcessReplaced;
      case ProcessState::kSame:
        break;
    }
    const int32_t position = ClampPosition(env.Position());
    // No suspended half begins during shutdown: nothing can be left stopped.
    if (!env.Running()) return WorkerEnd::kStopped;

    const int64_t suspended = static_cast<int64_t>(position) * (kCycleMs / 100) * kClockUnitsPerMs;
    // A cycle so late that its whole suspended half has passed (the machine
    // stalled) starts afresh now: catching up would run a burst of cycles
    // with no suspended half at all.
    const int64_t now = env.Now();
    if (now - start >= suspended) start = now;

    // The figure is taken inside the longer half, whose anchored wait
    // absorbs a read that takes time (Wine) without moving the suspend or
    // the resume; a read before the suspend would delay every suspend.
    const bool readWhileSuspended = position >= 50;
    env.SuspendForCycle(pid, identity);
    if (readWhileSuspended) TakeCpuFigure(env, meter, figureGiven);
    env.WaitUntil(start + suspended);
    env.ResumeAfterCycle(pid, identity);
    if (!readWhileSuspended) TakeCpuFigure(env, meter, figureGiven);
    env.WaitUntil(start + kCycle);

    if (!env.Running()) return WorkerEnd::kStopped;
    start += kCycle;
  }
}

}  // namespace zarvik
