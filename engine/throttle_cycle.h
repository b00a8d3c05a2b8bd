// The throttle worker's decisions, apart from the system calls they lead to:
// the responsiveness guard, the start-up trim and the duty cycle.
// What the cycle touches goes through a few small interfaces (the process
// it holds, its clock, its reports) and the live switches, so the same code
// runs against Win32 and against fakes with a simulated clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/hold_state.h"
#include "engine/live_settings.h"
#include "engine/worker_status.h"
#include "platform/limits.h"

namespace zarvik {

inline constexpr uint32_t kTrimIntervalMs = 180000;
// The duty cycle's length, chosen per rule: a short one stops a game or a
// video for short moments rather than half a second at a time.
// The CPU figure spans whole cycles of at least this long, whatever their
// length: a row's figure moves once a second, and a read of processor time
// at every 20 ms cycle would cost more than the cycle itself.
inline constexpr int32_t kCpuFigureMs = 1000;
// The worker's clock counts 100 ns units, as Windows timers do.
inline constexpr int64_t kClockUnitsPerMs = 10000;

// What a PID names at the check of a cycle.
enum class ProcessState {
  kSame,   // still the process of the recorded identity
  kGone,   // no process has the PID any more, or it has ended
  kOther,       // the PID names another process: a creation time was read, and differs
  kUnreadable,  // the PID names a live process whose identity cannot be read now
};

// What became of one try to put the cycle's hold on the process.
enum class SuspendOutcome {
  kHeld,          // suspended, and marked in the ledger
  kClosing,       // the tool has finished: no suspend may begin now
  kLedgerFull,    // no ledger slot free: not suspended, since nothing could undo it
  kAccessDenied,  // the system refused the right (an elevated or protected process)
  kFailed,        // the suspend failed otherwise
};

// A reading of processor time (100 ns units) and the worker's clock at the
// moment it was read: a figure pairs the two as they were taken together.
struct CpuSample {
  uint64_t cpuTime = 0;
  int64_t at = 0;
};

// One try to release the cycle's hold on the process.
enum class ResumeOutcome {
  kResumed,   // released
  kFailed,    // still the same process, still held
  kNotThere,  // the process has ended, or another one has its PID: no hold left
};
// An identity that cannot be read is neither: a hold owed stays owed.

// The process a worker holds: every act on it and every question about it.
// Identity 0 means "unknown": the identity-checked actions then do nothing.
class ProcessHold {
 public:
  virtual ~ProcessHold() = default;

  // Creation time of the process pid names now; 0 when it cannot be read.
  virtual uint64_t Identify(uint32_t pid) = 0;
  // True while the process's top-level window does not answer.
  virtual bool IsHung(uint32_t pid) = 0;
  // The alive check and the identity check of one cycle, answered together.
  // Gone comes before other: a PID that is gone reads as gone.
  virtual ProcessState Check(uint32_t pid, uint64_t identity) = 0;
  // The processor time (user + kernel, every thread, in 100 ns units) of
  // the process the cycle's check found the same, through the check's
  // handle, with the clock at the moment of that read; nullopt when it
  // cannot be read. Called only within a cycle, after the check, at most
  // once per kCpuFigureMs.
  virtual std::optional<CpuSample> CheckedCpuTime() = 0;

  // Each acts only while pid still names the process of that identity.
  // Resume serves the guard and the exit paths.
  virtual void Resume(uint32_t pid, uint64_t identity) = 0;
  // The two ends of the suspended half: every suspend of the worker goes
  // through SuspendForCycle, which marks the ledger first and says whether
  // the process is held (no mark is left when it is not). A hold is
  // released by ResumeAfterCycle, one try
  // each call: the first through the check's handle, a later one opening
  // the process again by identity, so only the same process is resumed. It
  // never clears the mark; ForgetHold does, once no hold is left.
  virtual SuspendOutcome SuspendForCycle(uint32_t pid, uint64_t identity) = 0;
  virtual ResumeOutcome ResumeAfterCycle(uint32_t pid, uint64_t identity) = 0;
  virtual void ForgetHold(uint32_t pid) = 0;
  virtual void Trim(uint32_t pid, uint64_t identity) = 0;
};

// The worker's time: its clock, its waits and the tick count of the trim.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;

  // Monotonic clock in kClockUnitsPerMs units per millisecond.
  virtual int64_t Now() = 0;
  // True once Now() has reached deadline (at once if it has already); false
  // as soon as the worker is woken first (throttling paused or resumed,
  // another process in front, the tool stopping): the worker then reads
  // its switches again.
  virtual bool WaitUntilWoken(int64_t deadline) = 0;
  // Millisecond tick count; wraps.
  virtual uint32_t Tick() = 0;
};

// What the worker says of its process, as its row shows it.
class WorkerReport {
 public:
  virtual ~WorkerReport() = default;

  // The process's share of one logical processor over its last whole
  // cycles (kCpuFigureMs or more), in tenths of a percent (may pass 1000
  // when it runs on several); -1 when there is no figure now.
  virtual void CpuShare(int32_t tenths) = 0;
  // Whether the process is held, or why not.
  virtual void Hold(HoldState state) = 0;
};

// The reports kept in the worker's status, where its starter reads them.
class StatusReport final : public WorkerReport {
 public:
  explicit StatusReport(WorkerStatus& status) : status_(status) {}
  void CpuShare(int32_t tenths) override { status_.cpuShare.store(tenths, std::memory_order_relaxed); }
  void Hold(HoldState state) override { status_.hold.store(state, std::memory_order_relaxed); }

 private:
  WorkerStatus& status_;
};

// Everything a worker acts on and reads. The switches are the atomics the
// window, the watch loop and the shutdown set, read where they are kept:
// the pause, the process in front, the trim switch and whether figures are
// wanted in live; the strength and the cycle's length, once per cycle, in
// rule; running is the tool's run flag, and release its status's.
struct WorkerParts {
  ProcessHold& process;
  WorkerClock& clock;
  WorkerReport& report;
  StrengthSource& rule;
  const LiveSettings& live;
  const std::atomic<bool>& running;
  const std::atomic<bool>& release;
};

enum class WorkerEnd {
  kProcessGone,      // the alive check failed; the process was resumed
  kProcessReplaced,  // the PID names another process now; nothing resumed
  kStopped,          // the run flag dropped; the process was left running
  kNotIdentified,    // the process could not be opened; nothing done
};

// Tries to release one hold within a cycle before the worker leaves it for
// the next cycle (and, at its end, for the guardian).
inline constexpr int kResumeAttempts = 3;
// The guard before the first cycle asks the window this many times at most
// (each ask waits up to 100 ms for an answer), and resumes the process at
// most kGuardResumes times: what workers of ours killed in their suspended
// halves may have left; beyond that it would release others' holds.
inline constexpr int kGuardTurns = 50;
inline constexpr int kGuardResumes = 4;
// A suspend that fails is tried again after 1, 2, 4 ... seconds, at most
// this long, whatever the cycle's length: the cause may go away (the user
// ends the other program's holds, say) at the cost of one failed call a
// minute, at 20 ms cycles as at 1000 ms.
inline constexpr int64_t kSuspendRetryFirstMs = 1000;
inline constexpr int64_t kSuspendRetryMaxMs = 64000;

// A slider read that fails once the window is gone may give 0 or worse; the
// cycle must never wait a zero or negative half, so strengths are held to
// the slider's range.
int32_t ClampStrength(int32_t strength);
// A cycle length held to kCycleMinMs..kCycleMaxMs.
int32_t ClampCycleMs(int32_t ms);

// The share of one logical processor that a process took between two
// samples of its processor time, in tenths of a percent.
class CpuShareMeter {
 public:
  // cpuTime and now in 100 ns units. The share since the previous sample,
  // or -1 when there is none to give: the first sample, a clock that has
  // not moved, or processor time that went backwards.
  int32_t Sample(uint64_t cpuTime, int64_t now);
  // Forgets the last sample: the next one starts a new interval.
  void Reset() { have_ = false; }

 private:
  bool have_ = false;
  uint64_t cpuTime_ = 0;
  int64_t at_ = 0;
};

// The processor time of a process from walks over its live threads. Each
// walk adds what each thread used since the last walk that saw it (all of
// it for a thread not seen before), so a thread that ends takes nothing out
// of the total; only what it used after the last walk goes uncounted. A
// thread is known by its ID and its creation time, so a reused thread ID is
// a new thread.
struct ThreadTime {
  uint32_t threadId = 0;
  uint64_t created = 0;
  uint64_t cpuTime = 0;
};

class ThreadCpuTotal {
 public:
  // One walk's threads, in any order; returns the total so far.
  uint64_t Add(const std::vector<ThreadTime>& threads);

 private:
  std::vector<ThreadTime> seen_;  // the last walk, sorted by thread
  std::vector<ThreadTime> next_;
  uint64_t total_ = 0;
};

// Runs one worker for pid to its end. Each cycle is anchored to its start:
// its length L (CycleMs, read at its start) and the strength give the
// suspended part, which ends at start + strength % of L, and the cycle
// ends at start + L, so the time the cycle's own work takes, and late
// wake-ups, never make it longer than L. While figures are wanted, the
// first cycle that ends kCpuFigureMs or more after the last figure's
// reports, within its longer part, the process's share since that figure;
// while they are not, the worker reports none and measures nothing. While the process runs free, no
// suspended half begins; one that has begun ends as soon as the worker is
// woken and finds it free, and a process that stops running free is
// throttled again from a cycle that starts at that moment. identity is the process's creation
// time as read when the process was matched; 0 ends the worker at once.
WorkerEnd RunThrottleWorker(uint32_t pid, uint64_t identity, const WorkerParts& parts);

}  // namespace zarvik
