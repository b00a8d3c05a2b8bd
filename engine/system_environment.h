// The throttle worker's environment on Win32: real process control, window
// test, PreciseWait, uptime and the process-wide switches.
#pragma once

#include <optional>
#include <vector>

#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "engine/throttle_cycle.h"
#include "engine/worker_status.h"
#include "engine/worker_wake.h"
#include "platform/handles.h"

namespace zarvik {

class SystemThrottleEnvironment : public ThrottleEnvironment {
 public:
  SystemThrottleEnvironment(StrengthSource& strength, LiveSettings& live, WorkerStatus* status)
      : strength_(strength), live_(live), status_(status) {}

  uint64_t Identify(uint32_t pid) override;
  bool IsHung(uint32_t pid) override;
  ProcessState Check(uint32_t pid, uint64_t identity) override;
  bool CpuShareWanted() override;
  std::optional<CpuSample> CheckedCpuTime() override;
  void ReportCpuShare(int32_t tenths) override;
  void ReportHold(HoldState state) override;
  void Resume(uint32_t pid, uint64_t identity) override;
  SuspendOutcome SuspendForCycle(uint32_t pid, uint64_t identity) override;
  ResumeOutcome ResumeAfterCycle(uint32_t pid, uint64_t identity) override;
  void ForgetHold(uint32_t pid) override;
  void Trim(uint32_t pid, uint64_t identity) override;
  int64_t Now() override;
  bool WaitUntilWoken(int64_t deadline) override;
  bool RunsFree(uint32_t pid) override;
  uint32_t Tick() override;
  int32_t Strength() override;
  int32_t CycleMs() override;
  bool Running() override;
  bool TrimEnabled() override;

 private:
  StrengthSource& strength_;
  LiveSettings& live_;
  WorkerStatus* status_;  // may be null
  // The access the check asks for beyond the cycle's own.
  DWORD ExtraAccess();

  // Where process times leave the processor time out, the threads' times
  // are summed instead, through the check's handle.
  bool sumThreads_ = !ProcessTimesHoldCpuTime();
  ThreadCpuTotal threadTotal_;
  std::vector<ThreadTime> threads_;  // one walk, kept for its storage
  // The process, opened by the first check that proved its identity and
  // kept for its life: the handle pins it (its PID cannot be given to
  // another process while it is held), so each later check only asks
  // whether it has ended. Suspends, resumes and the CPU figure act through
  // it. A failed resume drops it, so a retry opens it again by identity.
  UniqueProcessHandle process_;
  // One timer for every wait of the worker.
  DeadlineTimer timer_;
  // Set when what lets a process run free changes.
  WorkerWake wake_;
};

}  // namespace zarvik
