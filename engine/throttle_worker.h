// The throttle worker: keeps one process on a duty cycle (20..1000 ms,
// one second unless its rule says otherwise), suspended for strength % of
// every cycle, until it ends or the run flag drops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/live_settings.h"
#include "engine/worker_status.h"

#ifdef _WIN32
#include "platform/runtime.h"
#endif

namespace zarvik {

class LedgerMarks;
class RunSignal;

// The level a worker thread runs at (THREAD_PRIORITY_TIME_CRITICAL): the top
// of the normal range, so that a suspend or a resume is made when its
// deadline comes rather than when a core is free. Below every real-time
// thread; not below any thread of the normal classes however boosted
// (boosts stop at 15), and above the threads of a program its user put in
// the high class (13), which at THREAD_PRIORITY_HIGHEST (10 in the normal
// class) a worker would not be. It costs others next to nothing: a worker
// is on a core for some tens of microseconds twice a second. The window
// thread and the watch loop keep their normal level.
inline constexpr int kWorkerThreadPriority = 15;

// Runs the worker for pid on the calling thread until it ends, reporting
// to status when one is given. The thread runs at kWorkerThreadPriority
// meanwhile and gets its own level back at the end. identity is the
// process's creation time as read when it was found (0: the worker ends at
// once); the worker acts only on the process of that identity. It marks
// the ledger marks names around each suspended half, runs while signal's
// flag is up and is woken through it. Its waits do not dispatch messages:
// the calling thread must own no window.
void ThrottleWorker(uint32_t pid, uint64_t identity, StrengthSource& strength, LiveSettings& live,
                    const LedgerMarks& marks, RunSignal& signal, WorkerStatus* status = nullptr);

#ifdef _WIN32
// Runs ThrottleWorker on a new thread, raising status->ended (if given) when
// it ends; strength must outlive the thread. Empty when none could start;
// ended then stays down. signal.Stop() ends it within moments, and so does
// status->release followed by signal.WakeWorkers(). live, marks and signal
// must outlive it too.
JoinableThread StartThrottleWorker(uint32_t pid, uint64_t identity, StrengthSource& strength, LiveSettings& live,
                                   const LedgerMarks& marks, RunSignal& signal,
                                   std::shared_ptr<WorkerStatus> status = nullptr);
#endif

}  // namespace zarvik
