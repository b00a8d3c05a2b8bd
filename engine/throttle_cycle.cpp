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

int32_t ClampCycleMs(int32_t ms) {
  if (ms < kCycleMinMs) return kCycleMinMs;
  if (ms > kCycleMaxMs) return kCycleMaxMs;
  return ms;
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

// The CPU figure of the cycles since the last one, each cycle counted by
// its length: a figure is due once they make kCpuFigureMs.
struct CpuFigure {
  CpuShareMeter meter;
  bool given = false;
  // Clock units of the cycles since the last figure; the first cycle
  // takes the first sample.
  int64_t cycles = kCpuFigureMs * kClockUnitsPerMs;
};

// Once a figure is due: the share since the last figure, measured over the
// actual time in between. A read that failed, or a pause in wanting
// figures, breaks the chain rather than spanning cycles.
void TakeCpuFigure(const WorkerParts& w, CpuFigure& figure, int64_t cycle) {
  if (figure.cycles < kCpuFigureMs * kClockUnitsPerMs) {
    figure.cycles += cycle;
    if (figure.cycles < kCpuFigureMs * kClockUnitsPerMs) return;
  }
  figure.cycles = 0;
  const bool wanted = w.live.cpuSharesWanted.load(std::memory_order_relaxed);
  const std::optional<CpuSample> sample = wanted ? w.process.CheckedCpuTime() : std::optional<CpuSample>();
  if (sample) {
    // The clock of the read itself: the figure is taken a suspend or a
    // resume later, at a point that moves with the strength.
    const int32_t share = figure.meter.Sample(sample->cpuTime, sample->at);
    if (share >= 0) w.report.CpuShare(share);
    figure.given = figure.given || share >= 0;
  } else {
    figure.meter.Reset();
    // An old figure would pass for a new one.
    if (std::exchange(figure.given, false)) w.report.CpuShare(-1);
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

// Up while the tool runs and the watch loop has not let the process go: let
// go, the worker ends as at a stop, its process resumed at once.
bool Running(const WorkerParts& w) { return w.running.load() && !w.release.load(std::memory_order_acquire); }

// Releases the cycle's hold, trying up to kResumeAttempts times. The
// ledger mark goes only once no hold is left: while the process stays held,
// a guardian must still know of it. False when it is still held.
bool ReleaseHold(ProcessHold& process, uint32_t pid, uint64_t identity) {
  for (int attempt = 0; attempt < kResumeAttempts; ++attempt) {
    if (process.ResumeAfterCycle(pid, identity) != ResumeOutcome::kFailed) {
      process.ForgetHold(pid);
      return true;
    }
  }
  return false;
}

}  // namespace

WorkerEnd RunThrottleWorker(uint32_t pid, uint64_t identity, const WorkerParts& parts) {
  // The identity comes from where the process was matched: read here, it
  // could be that of another program given the PID meanwhile. Every action
  // needs it: a worker without one could only idle. Ending at once lets the
  // watch loop try the process again next pass.
  if (identity == 0) return WorkerEnd::kNotIdentified;
  ProcessHold& process = parts.process;
  WorkerClock& clock = parts.clock;

  // Release a process whose window does not answer (it may have been left
  // suspended) before throttling it. No pause: the test waits itself.
  // Bounded, and never past shutdown: a window that stays hung must not
  // keep the worker, nor release one hold after another.
  int resumes = 0;
  for (int turn = 0; process.IsHung(pid); ++turn) {
    if (!Running(parts)) return WorkerEnd::kStopped;
    if (turn == kGuardTurns) break;
    // An identity that cannot be read this turn proves nothing either way.
    const uint64_t now = process.Identify(pid);
    if (now != 0 && now != identity) return WorkerEnd::kProcessReplaced;
    if (now == identity && resumes < kGuardResumes) {
      process.Resume(pid, identity);
      ++resumes;
    }
  }

  uint32_t lastTrim = clock.Tick();
  if (parts.live.trim.load()) process.Trim(pid, identity);

  CpuFigure figure;
  // A hold of ours that no resume has released yet (its ledger mark kept):
  // no new suspend goes on top of it; each cycle tries again to release it.
  bool owed = false;
  // Suspends that failed in a row, and the cycle start from which the next
  // try may come.
  int failures = 0;
  int64_t retryAt = 0;
  HoldState reported = HoldState::kHeld;
  auto report = [&](HoldState state) {
    if (std::exchange(reported, state) != state) parts.report.Hold(state);
  };
  // Every way out at a stop: a hold still owed is released if it can be
  // (else left to the guardian).
  auto stopped = [&] {
    if (owed) ReleaseHold(process, pid, identity);
    return WorkerEnd::kStopped;
  };
  int64_t start = clock.Now();
  for (;;) {
    // The length may change from one cycle to the next; each is anchored
    // to its own start.
    const int64_t cycle = static_cast<int64_t>(ClampCycleMs(parts.rule.CycleMs())) * kClockUnitsPerMs;
    // Unsigned difference: right across the tick counter's wrap.
    if (parts.live.trim.load() && clock.Tick() - lastTrim >= kTrimIntervalMs) {
      process.Trim(pid, identity);
      lastTrim = clock.Tick();
    }
    switch (process.Check(pid, identity)) {
      case ProcessState::kGone:
        // An owed hold ended with its process.
        if (owed) process.ForgetHold(pid);
        process.Resume(pid, identity);
        return WorkerEnd::kProcessGone;
      case ProcessState::kOther:
        if (owed) process.ForgetHold(pid);
        return WorkerEnd::kProcessReplaced;
      case ProcessState::kUnreadable: {
        // Neither gone nor proven another: a hold owed keeps its mark, so a
        // guardian still knows of it, and its release is tried again.
        if (owed) owed = !ReleaseHold(process, pid, identity);
        report(HoldState::kCannotOpen);
        TakeCpuFigure(parts, figure, cycle);
        while (Running(parts) && !clock.WaitUntilWoken(start + cycle)) {
        }
        if (!Running(parts)) return stopped();
        const int64_t now = clock.Now();
        start = now - start >= 2 * cycle ? now : start + cycle;
        continue;
      }
      case ProcessState::kSame:
        break;
    }
    const int32_t strength = ClampStrength(parts.rule.Strength());
    // No suspended half begins during shutdown: nothing can be left stopped
    // (a hold still owed is left to the guardian if it cannot be released).
    if (!Running(parts)) return stopped();

    if (parts.live.RunsFree(pid)) {
      // A whole cycle unsuspended, an owed hold released first. Woken and
      // no longer free, it is throttled again from now.
      if (owed) owed = !ReleaseHold(process, pid, identity);
      const int64_t now = clock.Now();
      if (now - start >= cycle) start = now;  // no burst of late free cycles
      TakeCpuFigure(parts, figure, cycle);
      // A stop wakes the worker too: it ends now, not at the cycle's end.
      bool stillFree = true;
      while (stillFree && !clock.WaitUntilWoken(start + cycle)) stillFree = Running(parts) && parts.live.RunsFree(pid);
      if (!Running(parts)) return stopped();
      start = stillFree ? start + cycle : clock.Now();
      continue;
    }

    // strength % of the cycle, exact in clock units (100 ns) for every
    // length in whole ms.
    const int64_t suspended = cycle / 100 * strength;
    // A suspend so late that the suspended part's end has passed (a
    // wake-up late by more than a short part, a stall) gets its whole part
    // from now, and the cycle keeps its place while that part fits in it;
    // a cycle that cannot hold it any more starts afresh now. Catching up
    // would run cycles with no suspended part at all; starting afresh at
    // every late wake-up would let short cycles drift.
    const int64_t now = clock.Now();
    int64_t resumeAt = start + suspended;
    if (now >= resumeAt) {
      resumeAt = now + suspended;
      if (resumeAt > start + cycle) start = now;
    }

    // The figure is taken inside the longer half, whose anchored wait
    // absorbs a read that takes time (Wine) without moving the suspend or
    // the resume; a read before the suspend would delay every suspend.
    const bool readWhileSuspended = strength >= 50;
    bool held = owed;
    if (!held && failures > 0 && start < retryAt) {
      // Not yet: the last failure's wait has not passed.
    } else if (!held) {
      const SuspendOutcome outcome = process.SuspendForCycle(pid, identity);
      held = outcome == SuspendOutcome::kHeld;
      if (held) {
        failures = 0;
        report(HoldState::kHeld);
      } else if (outcome != SuspendOutcome::kClosing) {
        report(HoldStateOf(outcome));
        ++failures;
        retryAt = start + std::min(kSuspendRetryFirstMs << std::min(failures - 1, 6), kSuspendRetryMaxMs) *
                              kClockUnitsPerMs;
      }
    }
    if (readWhileSuspended) TakeCpuFigure(parts, figure, cycle);
    // Paused, brought to the front or stopped: the half ends now.
    while (!clock.WaitUntilWoken(resumeAt) && Running(parts) && !parts.live.RunsFree(pid)) {
    }
    if (held) owed = !ReleaseHold(process, pid, identity);
    if (!readWhileSuspended) TakeCpuFigure(parts, figure, cycle);
    // The running half; a stop ends it, anything else that wakes it does not.
    while (Running(parts) && !clock.WaitUntilWoken(start + cycle)) {
    }

    if (!Running(parts)) return stopped();
    start += cycle;
  }
}

}  // namespace zarvik
