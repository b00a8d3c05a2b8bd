// The throttle worker: keeps one process on a duty cycle (20..1000 ms,
// one second unless its rule says otherwise), suspended for strength % of
// every cycle, until it ends or RunFlag drops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/hold_state.h"
#include "engine/live_settings.h"

#ifdef _WIN32
#include "platform/runtime.h"
#endif

namespace zarvik {

// Where a worker reads its strength (1..99) and its cycle's length each
// cycle. Called from the worker's own thread; the object must outlive every
// worker using it.
class StrengthSource {
 public:
  virtual ~StrengthSource() = default;
  virtual int32_t Strength() = 0;
  // In ms; the worker holds it to kCycleMinMs..kCycleMaxMs.
  virtual int32_t CycleMs() { return 1000; }
};

// What a worker tells whoever started it. Shared by the worker's thread and
// its starter; whichever lets go last frees it.
struct WorkerStatus {
  // The process's share of one logical processor over its last whole
  // cycles (a second or more), in tenths of a percent; -1 until the first
  // figure.
  std::atomic<int32_t> cpuShare{-1};
  // Whether the worker holds its process, or why it cannot.
  std::atomic<HoldState> hold{HoldState::kHeld};
  // The rule the process is held for (its slot in LiveSettings), set by the
  // watch loop; the worker's strength source may read it.
  std::atomic<int32_t> ruleSlot{0};
  // Set by the watch loop when no rule names the process any more: the
  // worker resumes it at once and ends, as at a stop.
  std::atomic<bool> release{false};
  // Raised by the worker's thread as the last thing it does, once the
  // worker will never touch its process again.
  std::atomic<bool> ended{false};
};

// The level a worker thread runs at (THREAD_PRIORITY_TIME_CRITICAL): the top
// of the normal range, so that a suspend or a resume is made when its
// deadline comes rather than when a core is free. Below every real-time
// thread; not below any thread of the normal classes however boosted
// (boosts stop at 15), and above the threads of a program its user put in
// the high class (13), which at THREAD_PRIORITY_HIGHEST (10 in the normal
// class) a worker would not be. It costs others next to nothing: a worker
// is on a core for some tens of microseconds twice a second. The window
// thread and the watch loop keep their normal level.
inline constexpr int kWorkerThreadPriority = 15;

// Runs the worker for pid on the calling thread until it ends, reporting
// to status when one is given. The thread runs at kWorkerThreadPriority
// meanwhile and gets its own level back at the end. identity is the
// process's creation time as read when it was found (0: the worker ends at
// once); the worker acts only on the process of that identity. Its waits do
// not dispatch messages: the calling thread must own no window.
void ThrottleWorker(uint32_t pid, uint64_t identity, StrengthSource& strength, LiveSettings& live,
                    WorkerStatus* status = nullptr);

#ifdef _WIN32
// Runs ThrottleWorker on a new thread, raising status->ended (if given) when
// it ends; strength must outlive the thread. Empty when none could start;
// ended then stays down. The stop (SignalStop) ends it within moments, and
// so does status->release followed by WakeWorkers. live must outlive it too.
JoinableThread StartThrottleWorker(uint32_t pid, uint64_t identity, StrengthSource& strength, LiveSettings& live,
                                   std::shared_ptr<WorkerStatus> status = nullptr);
#endif

}  // namespace zarvik
