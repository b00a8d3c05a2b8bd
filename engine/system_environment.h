// The throttle worker's parts on Win32: the process hold over process
// control and the window test, and the clock over PreciseWait and uptime.
#pragma once

#include <optional>
#include <vector>

#include "engine/ledger_marks.h"
#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "engine/run_signal.h"
#include "engine/throttle_cycle.h"
#include "platform/handles.h"

namespace zarvik {

class SystemProcessHold final : public ProcessHold {
 public:
  // marks must outlive the hold.
  explicit SystemProcessHold(const LedgerMarks& marks) : marks_(marks) {}
  uint64_t Identify(uint32_t pid) override;
  bool IsHung(uint32_t pid) override;
  ProcessState Check(uint32_t pid, uint64_t identity) override;
  std::optional<CpuSample> CheckedCpuTime() override;
  void Resume(uint32_t pid, uint64_t identity) override;
  SuspendOutcome SuspendForCycle(uint32_t pid, uint64_t identity) override;
  ResumeOutcome ResumeAfterCycle(uint32_t pid, uint64_t identity) override;
  void ForgetHold(uint32_t pid) override;
  void Trim(uint32_t pid, uint64_t identity) override;

 private:
  // The access the check asks for beyond the cycle's own.
  DWORD ExtraAccess();

  // The ledger each suspended half is marked in, as the keeper publishes it.
  const LedgerMarks& marks_;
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
};

class SystemWorkerClock final : public WorkerClock {
 public:
  // signal must outlive the clock.
  explicit SystemWorkerClock(RunSignal& signal) : wake_(signal) {}
  int64_t Now() override;
  bool WaitUntilWoken(int64_t deadline) override;
  uint32_t Tick() override;

 private:
  // One timer for every wait of the worker.
  DeadlineTimer timer_;
  // Set when what lets a process run free changes.
  WorkerWake wake_;
};

}  // namespace zarvik
