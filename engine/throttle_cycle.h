// The throttle worker's decisions, apart from the system calls they lead to:
// the responsiveness guard, the start-up trim and the one-second duty cycle.
// Everything the cycle touches goes through ThrottleEnvironment, so the same
// code runs against Win32 and against fakes with a simulated clock.
#pragma once

#include <cstdint>
#include <optional>

namespace zarvik {

inline constexpr uint32_t kTrimIntervalMs = 180000;
inline constexpr int32_t kCycleMs = 1000;
inline constexpr int32_t kMinPosition = 1;
inline constexpr int32_t kMaxPosition = 99;
// The worker's clock counts 100 ns units, as Windows timers do.
inline constexpr int64_t kClockUnitsPerMs = 10000;

// What a PID names at the check of a cycle.
enum class ProcessState {
  kSame,   // still the process of the recorded identity
  kGone,   // no process has the PID any more, or it has ended
  kOther,  // the PID names another process, or one whose identity cannot be read
};

// Identity 0 means "unknown": the identity-checked actions then do nothing.
class ThrottleEnvironment {
 public:
  virtual ~ThrottleEnvironment() = default;

  // Creation time of the process pid names now; 0 when it cannot be read.
  virtual uint64_t Identify(uint32_t pid) = 0;
  // True while the process's top-level window does not answer.
  virtual bool IsHung(uint32_t pid) = 0;
  // The alive check and the identity check of one cycle, answered together.
  // Gone comes before other: a PID that is gone reads as gone.
  virtual ProcessState Check(uint32_t pid, uint64_t identity) = 0;

  // CpuSharesWanted: whether the figure below is measured at all.
  virtual bool CpuShareWanted() = 0;
  // The processor time (user + kernel, every thread, in 100 ns units) of
  // the process the cycle's check found the same, through the check's
  // handle or its read; nullopt when it cannot be read. Called only within
  // a cycle, after SuspendForCycle (and perhaps after ResumeAfterCycle).
  virtual std::optional<uint64_t> CheckedCpuTime() = 0;
  // The process's share of one logical processor over its last whole cycle,
  // in tenths of a percent (may pass 1000 when it runs on several); -1 when
  // there is no figure now.
  virtual void ReportCpuShare(int32_t tenths) = 0;

  // Each acts only while pid still names the process of that identity.
  // Resume serves the guard and the exit paths.
  virtual void Resume(uint32_t pid, uint64_t identity) = 0;
  // The two ends of the suspended half: every suspend of the worker goes
  // through SuspendForCycle and is followed by one ResumeAfterCycle.
  virtual void SuspendForCycle(uint32_t pid, uint64_t identity) = 0;
  virtual void ResumeAfterCycle(uint32_t pid, uint64_t identity) = 0;
  virtual void Trim(uint32_t pid, uint64_t identity) = 0;

  // Monotonic clock in kClockUnitsPerMs units per millisecond.
  virtual int64_t Now() = 0;
  // Returns once Now() has reached deadline (at once if it has already).
  virtual void WaitUntil(int64_t deadline) = 0;
  // Millisecond tick count; wraps.
  virtual uint32_t Tick() = 0;
  // Strength slider, read once per cycle.
  virtual int32_t Position() = 0;
  // RunFlag and MemoryTrimEnabled.
  virtual bool Running() = 0;
  virtual bool TrimEnabled() = 0;
};

enum class WorkerEnd {
  kProcessGone,      // the alive check failed; the process was resumed
  kProcessReplaced,  // the PID names another process now; nothing resumed
  kStopped,          // RunFlag dropped; the process was left running
  kNotIdentified,    // the process could not be opened; nothing done
};

// A slider read that fails once the window is gone may give 0 or worse; the
// cycle must never wait a zero or negative half, so positions are held to
// the slider's range.
int32_t ClampPosition(int32_t position);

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

// Runs one worker for pid to its end. Each cycle is anchored to its start:
// the suspended half ends at start + 10 x position ms and the cycle at
// start + 1000 ms, so the time the cycle's own work takes, and late
// wake-ups, never make it longer than 1000 ms. While figures are wanted,
// each cycle from the second on reports, within its longer half, the
// process's share since the last figure; while they are not, the worker
// reports none and measures nothing.
WorkerEnd RunThrottleWorker(uint32_t pid, ThrottleEnvironment& env);

}  // namespace zarvik
