// The throttle worker's environment on Win32: real process control, window
// test, PreciseWait, uptime and the process-wide switches.
#pragma once

#include "engine/throttle_cycle.h"
#include "engine/throttle_worker.h"

namespace zarvik {

class SystemThrottleEnvironment : public ThrottleEnvironment {
 public:
  explicit SystemThrottleEnvironment(PositionSource& position) : position_(position) {}

  uint64_t Identify(uint32_t pid) override;
  bool IsHung(uint32_t pid) override;
  bool IsAlive(uint32_t pid) override;
  void Resume(uint32_t pid, uint64_t identity) override;
  void SuspendForCycle(uint32_t pid, uint64_t identity) override;
  void ResumeAfterCycle(uint32_t pid, uint64_t identity) override;
  void Trim(uint32_t pid, uint64_t identity) override;
  void Wait(int64_t milliseconds) override;
  uint32_t Tick() override;
  int32_t Position() override;
  bool Running() override;
  bool TrimEnabled() override;

 private:
  PositionSource& position_;
  // Whether this worker's last SuspendForCycle really suspended, so that
  // ResumeAfterCycle never resumes what it did not suspend.
  bool held_ = false;
};

}  // namespace zarvik
