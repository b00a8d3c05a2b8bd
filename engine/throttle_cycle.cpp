// The throttle worker's guard, start-up trim and duty cycle.
#include "engine/throttle_cycle.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zarvik {

int32_t ClampStrength(int32_t strength) {
  if (strength < kStrengthMin) return kStrengthMin;
  if (strength > kStrengthMax) return kStrengthMax;
  return strength;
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

bool ThreadBefore(const ThreadTime& a, const ThreadTime& b) {
  return a.threadId != b.threadId ? a.threadId < b.threadId : a.created < b.created;
}

}  // namespace

uint64_t ThreadCpuTotal::Add(const std::vector<ThreadTime>& threads) {
  next_.assign(threads.begin(), threads.end());
  std::sort(next_.begin(), next_.end(), ThreadBefore);
  for (ThreadTime& thread : next_) {
    const auto before = std::lower_bound(seen_.begin(), seen_.end(), thread, ThreadBefore);
    const bool known = before != seen_.end() && before->threadId == thread.threadId && before->created == thread.created;
    if (!known) {
      total_ += thread.cpuTime;
    } else if (thread.cpuTime > before->cpuTime) {
      total_ += thread.cpuTime - before->cpuTime;
    } else {
      thread.cpuTime = before->cpuTime;  // a reading that went back counts nothing twice
    }
  }
  seen_.swap(next_);
  return total_;
}

namespace {

// Once a cycle: the share since the last figure, measured over the actual
// time in between. A read that failed, or a pause in wanting figures,
// breaks the chain rather than spanning cycles.
void TakeCpuFigure(ThrottleEnvironment& env, CpuShareMeter& meter, bool& figureGiven) {
  const std::optional<CpuSample> sample =
      env.CpuShareWanted() ? env.CheckedCpuTime() : std::optional<CpuSample>();
  if (sample) {
    // The clock of the read itself: the figure is taken a suspend or a
    // resume later, at a point that moves with the strength.
    const int32_t share = meter.Sample(sample->cpuTime, sample->at);
    if (share >= 0) env.ReportCpuShare(share);
    figureGiven = figureGiven || share >= 0;
  } else {
    meter.Reset();
    // An old figure would pass for a new one.
    if (std::exchange(figureGiven, false)) env.ReportCpuShare(-1);
  }
}

HoldState HoldStateOf(SuspendOutcome outcome) {
  switch (outcome) {
    case SuspendOutcome::kHeld:
    case SuspendOutcome::kClosing:
      return HoldState::kHeld;
    case SuspendOutcome::kLedgerFull:
      return HoldState::kLedgerFull;
    case SuspendOutcome::kAccessDenied:
      return HoldState::kNeedsAdmin;
    case SuspendOutcome::kFailed:
      break;
  }
  return HoldState::kCannotSuspend;
}

// Releases the cycle's hold, trying up to kResumeAttempts times. The
// ledger mark goes only once no hold is left: while the process stays held,
// a guardian must still know of it. False when it is still held.
bool ReleaseHold(ThrottleEnvironment& env, uint32_t pid, uint64_t identity) {
  for (int attempt = 0; attempt < kResumeAttempts; ++attempt) {
    if (env.ResumeAfterCycle(pid, identity) != ResumeOutcome::kFailed) {
      env.ForgetHold(pid);
      return true;
    }
  }
  return false;
}

}  // namespace

WorkerEnd RunThrottleWorker(uint32_t pid, uint64_t identity, ThrottleEnvironment& env) {
  // The identity comes from where the process was matched: read here, it
  // could be that of another program given the PID meanwhile. Every action
  // needs it: a worker without one could only idle. Ending at once lets the
  // watch loop try the process again next pass.
  if (identity == 0) return WorkerEnd::kNotIdentified;

  // Release a process whose window does not answer (it may have been left
  // suspended) before throttling it. No pause: the test waits itself.
  // Bounded, and never past shutdown: a window that stays hung must not
  // keep the worker, nor release one hold after another.
  int resumes = 0;
  for (int turn = 0; env.IsHung(pid); ++turn) {
    if (!env.Running()) return WorkerEnd::kStopped;
    if (turn == kGuardTurns) break;
    // An identity that cannot be read this turn proves nothing either way.
    const uint64_t now = env.Identify(pid);
    if (now != 0 && now != identity) return WorkerEnd::kProcessReplaced;
    if (now == identity && resumes < kGuardResumes) {
      env.Resume(pid, identity);
      ++resumes;
    }
  }

  uint32_t lastTrim = env.Tick();
  if (env.TrimEnabled()) env.Trim(pid, identity);

  constexpr int64_t kCycle = kCycleMs * kClockUnitsPerMs;
  CpuShareMeter meter;
  bool figureGiven = false;
  // A hold of ours that no resume has released yet (its ledger mark kept):
  // no new suspend goes on top of it; each cycle tries again to release it.
  bool owed = false;
  // Suspends that failed in a row, and the cycles to let pass before the
  // next try.
  int failures = 0;
  int retryIn = 0;
  HoldState reported = HoldState::kHeld;
  auto report = [&](HoldState state) {
    if (std::exchange(reported, state) != state) env.ReportHold(state);
  };
  int64_t start = env.Now();
  for (;;) {
    // Unsigned difference: right across the tick counter's wrap.
    if (env.TrimEnabled() && env.Tick() - lastTrim >= kTrimIntervalMs) {
      env.Trim(pid, identity);
      lastTrim = env.Tick();
    }
    switch (env.Check(pid, identity)) {
      case ProcessState::kGone:
        // An owed hold ended with its process.
        if (owed) env.ForgetHold(pid);
        env.Resume(pid, identity);
        return WorkerEnd::kProcessGone;
      case ProcessState::kOther:
        if (owed) env.ForgetHold(pid);
        return WorkerEnd::kProcessReplaced;
      case ProcessState::kUnreadable: {
        // Neither gone nor proven another: a hold owed keeps its mark, so a
        // guardian still knows of it, and its release is tried again.
        if (owed) owed = !ReleaseHold(env, pid, identity);
        report(HoldState::kCannotOpen);
        TakeCpuFigure(env, meter, figureGiven);
        while (env.Running() && !env.WaitUntilWoken(start + kCycle)) {
        }
        if (!env.Running()) {
          if (owed) ReleaseHold(env, pid, identity);
          return WorkerEnd::kStopped;
        }
        const int64_t now = env.Now();
        start = now - start >= 2 * kCycle ? now : start + kCycle;
        continue;
      }
      case ProcessState::kSame:
        break;
    }
    const int32_t strength = ClampStrength(env.Strength());
    // No suspended half begins during shutdown: nothing can be left stopped
    // (a hold still owed is left to the guardian if it cannot be released).
    if (!env.Running()) {
      if (owed) ReleaseHold(env, pid, identity);
      return WorkerEnd::kStopped;
    }

    if (env.RunsFree(pid)) {
      // A whole cycle unsuspended, an owed hold released first. Woken and
      // no longer free, it is throttled again from now.
      if (owed) owed = !ReleaseHold(env, pid, identity);
      const int64_t now = env.Now();
      if (now - start >= kCycle) start = now;  // no burst of late free cycles
      TakeCpuFigure(env, meter, figureGiven);
      // A stop wakes the worker too: it ends now, not at the cycle's end.
      bool stillFree = true;
      while (stillFree && !env.WaitUntilWoken(start + kCycle)) stillFree = env.Running() && env.RunsFree(pid);
      if (!env.Running()) {
        if (owed) ReleaseHold(env, pid, identity);
        return WorkerEnd::kStopped;
      }
      start = stillFree ? start + kCycle : env.Now();
      continue;
    }

    const int64_t suspended = static_cast<int64_t>(strength) * (kCycleMs / 100) * kClockUnitsPerMs;
    // A cycle so late that its whole suspended half has passed (the machine
    // stalled) starts afresh now: catching up would run a burst of cycles
    // with no suspended half at all.
    const int64_t now = env.Now();
    if (now - start >= suspended) start = now;

    // The figure is taken inside the longer half, whose anchored wait
    // absorbs a read that takes time (Wine) without moving the suspend or
    // the resume; a read before the suspend would delay every suspend.
    const bool readWhileSuspended = strength >= 50;
    bool held = owed;
    if (!held && retryIn > 0) {
      --retryIn;
    } else if (!held) {
      const SuspendOutcome outcome = env.SuspendForCycle(pid, identity);
      held = outcome == SuspendOutcome::kHeld;
      if (held) {
        failures = 0;
        report(HoldState::kHeld);
      } else if (outcome != SuspendOutcome::kClosing) {
        report(HoldStateOf(outcome));
        ++failures;
        retryIn = std::min(1 << std::min(failures - 1, 6), kSuspendRetryMaxCycles) - 1;
      }
    }
    if (readWhileSuspended) TakeCpuFigure(env, meter, figureGiven);
    // Paused, brought to the front or stopped: the half ends now.
    while (!env.WaitUntilWoken(start + suspended) && env.Running() && !env.RunsFree(pid)) {
    }
    if (held) owed = !ReleaseHold(env, pid, identity);
    if (!readWhileSuspended) TakeCpuFigure(env, meter, figureGiven);
    // The running half; a stop ends it, anything else that wakes it does not.
    while (env.Running() && !env.WaitUntilWoken(start + kCycle)) {
    }

    if (!env.Running()) {
      if (owed) ReleaseHold(env, pid, identity);
      return WorkerEnd::kStopped;
    }
    start += kCycle;
  }
}

}  // namespace zarvik
