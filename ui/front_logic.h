// Who runs free in front: with the front option on, the process that owns
// the foreground window (never the tool itself); with it off, none. The
// window thread feeds it the option and every foreground change; it
// publishes the process and wakes the workers only when that changes, so a
// switch between two windows of one process costs the workers nothing.
#pragma once

#include <cstdint>

namespace zarvik {

class FrontSink {
 public:
  virtual ~FrontSink() = default;
  // The process that runs free now (0: none), then the workers' wake.
  virtual void Publish(uint32_t pid) = 0;
  virtual void WakeWorkers() = 0;
};

class FrontTracker {
 public:
  FrontTracker(uint32_t ownPid, FrontSink& sink) : ownPid_(ownPid), sink_(sink) {}
  // The check box or /front.
  void SetEnabled(bool enabled, uint32_t foregroundPid);
  // The system's foreground-change notification: the new foreground
  // window's process (0 when no window is in front).
  void OnForeground(uint32_t foregroundPid);
  uint32_t FreePid() const { return free_; }
  bool Enabled() const { return enabled_; }

 private:
  void Update();
  uint32_t ownPid_;
  FrontSink& sink_;
  bool enabled_ = false;
  uint32_t foreground_ = 0;
  uint32_t free_ = 0;
};

}  // namespace zarvik
