// The throttle worker: keeps one process on a one-second duty cycle,
// suspended for position % of every second, until it ends or RunFlag drops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zarvik {

// Where a worker reads the strength slider (1..99) each cycle. Called from
// the worker's own thread; the object must outlive every worker using it.
class PositionSource {
 public:
  virtual ~PositionSource() = default;
  virtual int32_t Position() = 0;
};

// Runs the worker for pid on the calling thread until it ends.
void ThrottleWorker(uint32_t pid, PositionSource& position);

// Raised by a worker's thread as the last thing it does, once the worker
// will never touch its process again. Shared by the thread and whoever
// started it; whichever lets go last frees it.
struct WorkerEndNotice {
  std::atomic<bool> ended{false};
};

// Runs ThrottleWorker on a new detached thread, raising notice (if any) when
// it ends. False when none could start; the notice is then left lowered.
bool StartThrottleWorker(uint32_t pid, PositionSource& position,
                         std::shared_ptr<WorkerEndNotice> notice = nullptr);

}  // namespace zarvik
