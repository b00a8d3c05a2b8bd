// What the window sets and the watch loop and the workers read while they
// run: the tool's switches and each rule's strength. One object, owned by
// the running tool and handed to each of them, as is its RunSignal.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/limits.h"

namespace zarvik {

// Rules a tool holds at most; each has a slot of its own for as long as it
// exists, so a worker reads its rule's strength wherever the rule moves in
// the list.
inline constexpr int32_t kMaxRules = 32;

struct RuleSlot {
  std::atomic<int32_t> strength{5};
  std::atomic<int32_t> cycleMs{kCycleDefaultMs};
};

class LiveSettings {
 public:
  // The memory-trim switch.
  std::atomic<bool> trim{false};
  // Throttling paused from the window, its icon or a start's /pause: every
  // worker lets its process run until it drops. Never saved.
  std::atomic<bool> paused{false};
  // The process in front while the front option is on (its Windows PID), 0
  // otherwise: its worker lets it run while it stays there.
  std::atomic<uint32_t> frontPid{0};
  // Whether anyone can see the workers' CPU figures (the window shown, not
  // minimised); set by the watch loop each pass. While down, workers measure
  // nothing: where a figure costs calls (Wine), a hidden tool pays none.
  std::atomic<bool> cpuSharesWanted{true};

  // Whether a worker lets pid run now, unsuspended: throttling paused, or
  // the process in front. Asked at every cycle and at every wake.
  bool RunsFree(uint32_t pid) const { return paused.load() || (pid != 0 && frontPid.load() == pid); }

  RuleSlot& Slot(int32_t id) { return slots_[static_cast<size_t>(InRange(id))]; }
  const RuleSlot& Slot(int32_t id) const { return slots_[static_cast<size_t>(InRange(id))]; }

 private:
  static int32_t InRange(int32_t id) { return id < 0 || id >= kMaxRules ? 0 : id; }
  std::array<RuleSlot, kMaxRules> slots_;
};

}  // namespace zarvik
