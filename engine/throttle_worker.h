// The throttle worker: keeps one process on a one-second duty cycle,
// suspended for position % of every second, until it ends or RunFlag drops.
#pragma once

#include <cstdint>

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

// Runs ThrottleWorker on a new detached thread. False when none could start.
bool StartThrottleWorker(uint32_t pid, PositionSource& position);

}  // namespace zarvik
