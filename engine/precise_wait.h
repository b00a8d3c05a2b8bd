// The one timed pause of the system: blocks the calling thread on a kernel
// timer while its window messages keep being dispatched.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace zarvik {

// Unit codes of PreciseWait.
inline constexpr int32_t kWaitMilliseconds = 0;
inline constexpr int32_t kWaitSeconds = 1;
inline constexpr int32_t kWaitMinutes = 2;
inline constexpr int32_t kWaitHours = 3;

// Waits duration units (0 ms, 1 s, 2 min, 3 h; other codes count as
// milliseconds), dispatching the thread's messages as they arrive. A duration
// of 0 or less returns at once. Always ends and always returns true.
bool PreciseWait(int64_t duration, int32_t unit = kWaitMilliseconds);

// Performance-counter time in 100 ns units: the clock of DeadlineTimer.
int64_t MonotonicNow();

// One waitable timer (high resolution where the system offers one), created
// once and armed again for every wait of its owner's thread.
class DeadlineTimer {
 public:
  DeadlineTimer();
  // Waits until MonotonicNow() reaches deadline, dispatching the thread's
  // messages as they arrive; returns at once for a deadline already passed.
  // Always ends, even when the timer cannot be created or armed. With a stop
  // event, returns false as soon as it is set.
  bool WaitUntil(int64_t deadline, HANDLE stop = nullptr);

  // What ended a WaitQuietly.
  enum class End { kDeadline, kStop };
  // For a thread that owns no window (a worker): the timer and the stop
  // event (may be null), not the message queue, through which such a thread
  // gets nothing. Under Wine a wait on the queue costs a third more CPU, and
  // a worker of a 20 ms cycle waits 100 times a second.
  End WaitQuietly(int64_t deadline, HANDLE stop);

 private:
  UniqueHandle timer_;
};

}  // namespace zarvik
