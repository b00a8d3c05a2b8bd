// The throttle worker on Win32: the cycle logic run against the real system.
#include "engine/throttle_worker.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "engine/ledger_marks.h"
#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "engine/run_signal.h"
#include "engine/system_environment.h"
#include "platform/runtime.h"
#include "windows/window_enum.h"

namespace zarvik {

uint64_t SystemProcessHold::Identify(uint32_t pid) { return ProcessCreationTime(pid); }
bool SystemProcessHold::IsHung(uint32_t pid) { return IsProcessHung(pid); }
// The thread walk needs the right to query the process in full; asked for
// whenever the walk serves, since the handle outlives a change of whether
// figures are wanted.
DWORD SystemProcessHold::ExtraAccess() { return sumThreads_ ? PROCESS_QUERY_INFORMATION : 0; }

ProcessState SystemProcessHold::Check(uint32_t pid, uint64_t identity) {
  if (process_) {
    // Kept since its identity was proven: it pins the process, so the PID
    // names no other; only whether it still runs is left to ask.
    switch (::WaitForSingleObject(process_.get(), 0)) {
      case WAIT_OBJECT_0:
        return ProcessState::kGone;
      case WAIT_TIMEOUT:
        return ProcessState::kSame;
      default:
        break;  // opened again below, by identity
    }
  }
  return OpenIfSame(pid, identity, process_, nullptr, ExtraAccess());
}

std::optional<CpuSample> SystemProcessHold::CheckedCpuTime() {
  if (!process_) return std::nullopt;
  if (!sumThreads_) {
    const ProcessTimes times = TimesOf(process_.get());
    if (times.creation == 0) return std::nullopt;
    return CpuSample{times.cpu, MonotonicNow()};
  }
  if (!ThreadTimesOf(process_.get(), threads_)) return std::nullopt;
  return CpuSample{threadTotal_.Add(threads_), MonotonicNow()};
}

void SystemProcessHold::Resume(uint32_t pid, uint64_t identity) {
  ResumeIfSame(pid, identity);
}

// The one place where a worker stops its process, and the matching resume.
// The ledger is marked first, so a guardian that finds the tool dead at any
// moment of the suspended half knows to resume the process. Only a suspend
// that succeeded is a hold: after a failed one (another program's holds at
// their limit, the right refused) a resume would release a hold that is not
// ours, and so would a guardian reading the mark.
SuspendOutcome SystemProcessHold::SuspendForCycle(uint32_t pid, uint64_t identity) {
  // No handle: this cycle's check did not find the process.
  if (!process_) return SuspendOutcome::kFailed;
  LedgerTable* ledger = marks_.ledger.load();
  if (ledger != nullptr) {
    switch (LedgerMarkSuspended(*ledger, pid, identity)) {
      case LedgerMark::kMarked:
        break;
      case LedgerMark::kClosing:
        return SuspendOutcome::kClosing;
      case LedgerMark::kFull:
        // A hold no guardian could undo is not taken.
        return SuspendOutcome::kLedgerFull;
    }
  }
  const long status = SuspendProcessStatus(process_.get());
  if (status == 0) return SuspendOutcome::kHeld;
  if (ledger != nullptr) LedgerMarkResumed(*ledger, pid);
  return status == kStatusAccessDenied ? SuspendOutcome::kAccessDenied : SuspendOutcome::kFailed;
}

ResumeOutcome SystemProcessHold::ResumeAfterCycle(uint32_t pid, uint64_t identity) {
  // The kept handle pins the process; without it (a try failed, or a
  // cycle that owes its resume) the process is opened again by identity.
  if (!process_) {
    switch (OpenIfSame(pid, identity, process_, nullptr, ExtraAccess())) {
      case ProcessState::kSame:
        break;
      case ProcessState::kUnreadable:
        // Perhaps still ours, still held: the mark stays.
        return ResumeOutcome::kFailed;
      case ProcessState::kGone:
      case ProcessState::kOther:
        return ResumeOutcome::kNotThere;
    }
  }
  // Resumed, or ended (whatever the call said): no hold is left either way,
  // and the next check finds an ended process gone.
  if (ResumeProcess(process_.get())) return ResumeOutcome::kResumed;
  if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return ResumeOutcome::kNotThere;
  // The next try opens the process again by identity.
  process_.reset();
  return ResumeOutcome::kFailed;
}

void SystemProcessHold::ForgetHold(uint32_t pid) {
  if (LedgerTable* ledger = marks_.ledger.load()) LedgerMarkResumed(*ledger, pid);
}

void SystemProcessHold::Trim(uint32_t pid, uint64_t identity) { TrimWorkingSetIfSame(pid, identity); }

int64_t SystemWorkerClock::Now() { return MonotonicNow(); }
// The worker's thread owns no window: its waits leave the message queue out.
bool SystemWorkerClock::WaitUntilWoken(int64_t deadline) {
  return timer_.WaitQuietly(deadline, wake_.get()) == DeadlineTimer::End::kDeadline;
}
uint32_t SystemWorkerClock::Tick() { return Uptime(); }

static_assert(kWorkerThreadPriority == THREAD_PRIORITY_TIME_CRITICAL);

namespace {

// The calling thread at the worker's level while it lives; its own level
// back after. A level that cannot be set leaves the worker as it was.
class RaisedPriority {
 public:
  RaisedPriority() : previous_(::GetThreadPriority(::GetCurrentThread())) {
    raised_ = previous_ != THREAD_PRIORITY_ERROR_RETURN &&
              ::SetThreadPriority(::GetCurrentThread(), kWorkerThreadPriority) != FALSE;
  }
  ~RaisedPriority() {
    if (raised_) ::SetThreadPriority(::GetCurrentThread(), previous_);
  }
  RaisedPriority(const RaisedPriority&) = delete;
  RaisedPriority& operator=(const RaisedPriority&) = delete;

 private:
  int previous_;
  bool raised_ = false;
};

using SetThreadDescriptionRoutine = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// A name for debuggers and thread lists (Windows 10 1607 and later; under
// Wine it becomes the Linux thread's name, which the benchmark looks for).
void NameWorkerThread() {
  static const auto describe =
      LoadedRoutine<SetThreadDescriptionRoutine>(L"kernel32.dll", "SetThreadDescription");
  if (describe != nullptr) describe(::GetCurrentThread(), L"zarvik worker");
}

}  // namespace

void ThrottleWorker(uint32_t pid, uint64_t identity, StrengthSource& strength, LiveSettings& live,
                    const LedgerMarks& marks, RunSignal& signal, WorkerStatus* status) {
  const RaisedPriority priority;
  // Without a status of its starter's, the reports go where no one reads
  // them and nothing lets the process go.
  WorkerStatus unwatched;
  WorkerStatus& kept = status != nullptr ? *status : unwatched;
  SystemProcessHold process(marks);
  SystemWorkerClock clock(signal);
  StatusReport report(kept);
  RunThrottleWorker(pid, identity, {process, clock, report, strength, live, signal.RunFlag(), kept.release});
}

JoinableThread StartThrottleWorker(uint32_t pid, uint64_t identity, StrengthSource& strength, LiveSettings& live,
                                   const LedgerMarks& marks, RunSignal& signal,
                                   std::shared_ptr<WorkerStatus> status) {
  return JoinableThread::Start([pid, identity, &strength, &live, &marks, &signal, status = std::move(status)] {
    NameWorkerThread();
    ThrottleWorker(pid, identity, strength, live, marks, signal, status.get());
    if (status) status->ended.store(true, std::memory_order_release);
  });
}

}  // namespace zarvik
