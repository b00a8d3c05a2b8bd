// What a worker reads of its rule each cycle, and what it tells whoever
// started it: the two sides of a worker that the portable watch pass and the
// Win32 worker both see.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/hold_state.h"
#include "platform/limits.h"

namespace zarvik {

// Where a worker reads its strength (1..99) and its cycle's length each
// cycle. Called from the worker's own thread; the object must outlive every
// worker using it.
class StrengthSource {
 public:
  virtual ~StrengthSource() = default;
  virtual int32_t Strength() = 0;
  // In ms; the worker holds it to kCycleMinMs..kCycleMaxMs.
  virtual int32_t CycleMs() { return kCycleDefaultMs; }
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

}  // namespace zarvik
