// The throttle worker's guard, start-up trim and duty cycle.
#include "engine/throttle_cycle.h"

namespace zarvik {

int32_t ClampPosition(int32_t position) {
  if (position < kMinPosition) return kMinPosition;
  if (position > kMaxPosition) return kMaxPosition;
  return position;
}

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

  for (;;) {
    // Unsigned difference: right across the tick counter's wrap.
    if (env.TrimEnabled() && env.Tick() - lastTrim >= kTrimIntervalMs) {
      env.Trim(pid, identity);
      lastTrim = env.Tick();
    }
    if (!env.IsAlive(pid)) {
      env.Resume(pid, identity);
      return WorkerEnd::kProcessGone;
    }
    if (env.Identify(pid) != identity) return WorkerEnd::kProcessReplaced;

    const int32_t position = ClampPosition(env.Position());
    // No suspended half begins during shutdown: nothing can be left stopped.
    if (!env.Running()) return WorkerEnd::kStopped;

    const int64_t suspendedMs = static_cast<int64_t>(position) * (kCycleMs / 100);
    env.SuspendForCycle(pid, identity);
    env.Wait(suspendedMs);
    env.ResumeAfterCycle(pid, identity);
    env.Wait(kCycleMs - suspendedMs);

    if (!env.Running()) return WorkerEnd::kStopped;
  }
}

}  // namespace zarvik
