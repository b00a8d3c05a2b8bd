// The front option's choice of the process that runs free.
#include "ui/front_logic.h"

namespace zarvik {

void FrontTracker::SetEnabled(bool enabled, uint32_t foregroundPid) {
  enabled_ = enabled;
  foreground_ = foregroundPid;
  Update();
}

void FrontTracker::OnForeground(uint32_t foregroundPid) {
  foreground_ = foregroundPid;
  Update();
}

void FrontTracker::Update() {
  const uint32_t now = enabled_ && foreground_ != ownPid_ ? foreground_ : 0;
  if (now == free_) return;
  free_ = now;
  // Published first: a woken worker reads the new process.
  sink_.Publish(now);
  sink_.WakeWorkers();
}

}  // namespace zarvik
