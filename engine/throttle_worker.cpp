// The throttle worker on Win32: the cycle logic run against the real system.
#include "engine/throttle_worker.h"

#include <memory>
#include <new>
#include <utility>

#include "engine/ledger_host.h"
#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "engine/run_state.h"
#include "engine/system_environment.h"
#include "platform/runtime.h"
#include "windows/window_enum.h"

namespace zarvik {

uint64_t SystemThrottleEnvironment::Identify(uint32_t pid) { return ProcessCreationTime(pid); }
bool SystemThrottleEnvironment::IsHung(uint32_t pid) { return IsProcessHung(pid); }
ProcessState SystemThrottleEnvironment::Check(uint32_t pid, uint64_t identity) {
  // The thread walk needs the right to query the process in full.
  const DWORD extra = sumThreads_ && CpuShareWanted() ? PROCESS_QUERY_INFORMATION : 0;
  checkedCpuTime_ = 0;
  return OpenIfSame(pid, identity, cycleProcess_, &checkedCpuTime_, extra);
}

bool SystemThrottleEnvironment::CpuShareWanted() { return CpuSharesWanted.load(std::memory_order_relaxed); }

std::optional<uint64_t> SystemThrottleEnvironment::CheckedCpuTime() {
  if (sumThreads_) return ThreadsCpuTimeOf(cycleProcess_.get());
  return checkedCpuTime_;
}

void SystemThrottleEnvironment::ReportCpuShare(int32_t tenths) {
  if (status_ != nullptr) status_->cpuShare.store(tenths, std::memory_order_relaxed);
}

void SystemThrottleEnvironment::Resume(uint32_t pid, uint64_t identity) {
  ResumeIfSame(pid, identity);
}

// The one place where a worker stops its process, and the matching resume.
// The ledger is marked first, so a guardian that finds the tool dead at any
// moment of the suspended half knows to resume the process. Only a suspend
// that succeeded is paired with a resume: after a failed one (another
// program's holds at their limit, the right refused) the resume would release
// a hold that is not ours, and so would a guardian reading the mark.
void SystemThrottleEnvironment::SuspendForCycle(uint32_t pid, uint64_t identity) {
  held_ = false;
  // No handle: this cycle's check did not find the process.
  if (!cycleProcess_) return;
  LedgerTable* ledger = ActiveLedger.load();
  if (ledger != nullptr && LedgerMarkSuspended(*ledger, pid, identity) == LedgerMark::kClosing) return;
  held_ = SuspendProcess(cycleProcess_.get());
  if (!held_ && ledger != nullptr) LedgerMarkResumed(*ledger, pid);
}

void SystemThrottleEnvironment::ResumeAfterCycle(uint32_t pid, uint64_t) {
  if (held_) {
    // The handle of the check pins the process: no identity test needed.
    ResumeProcess(cycleProcess_.get());
    held_ = false;
    if (LedgerTable* ledger = ActiveLedger.load()) LedgerMarkResumed(*ledger, pid);
  }
  // The handle stays for the running half's CPU figure; the next check
  // closes it, or the worker's end.
}

void SystemThrottleEnvironment::Trim(uint32_t pid, uint64_t identity) { TrimWorkingSetIfSame(pid, identity); }
int64_t SystemThrottleEnvironment::Now() { return MonotonicNow(); }
void SystemThrottleEnvironment::WaitUntil(int64_t deadline) { timer_.WaitUntil(deadline); }
uint32_t SystemThrottleEnvironment::Tick() { return Uptime(); }
int32_t SystemThrottleEnvironment::Position() { return position_.Position(); }
bool SystemThrottleEnvironment::Running() { return RunFlag.load(); }
bool SystemThrottleEnvironment::TrimEnabled() { return MemoryTrimEnabled.load(); }

void ThrottleWorker(uint32_t pid, PositionSource& position, WorkerStatus* status) {
  SystemThrottleEnvironment env(position, status);
  RunThrottleWorker(pid, env);
}

namespace {

struct WorkerStart {
  uint32_t pid;
  PositionSource* position;
  std::shared_ptr<WorkerStatus> status;
};

void WorkerEntry(void* context) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(context));
  ThrottleWorker(start->pid, *start->position, start->status.get());
  if (start->status) start->status->ended.store(true, std::memory_order_release);
}

}  // namespace

bool StartThrottleWorker(uint32_t pid, PositionSource& position,
                         std::shared_ptr<WorkerStatus> status) {
  std::unique_ptr<WorkerStart> start(new (std::nothrow) WorkerStart{pid, &position, std::move(status)});
  if (!start) return false;
  if (!StartThreadWithContext(WorkerEntry, start.get())) return false;
  start.release();  // the thread owns it now
  return true;
}

}  // namespace zarvik
