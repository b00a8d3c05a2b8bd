// The watch loop thread over the real system: snapshot, liveness test,
// throttle workers and the 500 ms pause.
#include "watch/watch_loop.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ledger_host.h"
#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "engine/run_state.h"
#include "engine/stop_signal.h"
#include "engine/throttle_worker.h"
#include "platform/runtime.h"
#include "watch/process_snapshot.h"
#include "watch/watch_pass.h"

namespace zarvik {

namespace {

constexpr int64_t kPassIntervalMs = 500;

class SystemWatchEnvironment final : public WatchEnvironment {
 public:
  explicit SystemWatchEnvironment(StrengthSource& position) : position_(position) {}
  bool WalkProcesses(ProcessVisitor& visitor) override { return WalkProcessSnapshot(visitor); }
  bool IsAlive(uint32_t pid) override { return IsProcessAlive(pid); }
  std::optional<uint64_t> IdentifyNamed(uint32_t pid, std::string_view name) override {
    return CreationTimeIfNamed(pid, name);
  }
  bool StartWorker(uint32_t pid, uint64_t identity) override {
    auto status = std::make_shared<WorkerStatus>();
    if (!StartThrottleWorker(pid, identity, position_, status)) return false;
    roster_.Add(pid, std::move(status));
    return true;
  }
  std::vector<uint32_t> TakeEndedWorkers() override { return roster_.TakeEnded(); }
  int32_t CpuShareOf(uint32_t pid) override { return roster_.CpuShareOf(pid); }
  void WantCpuShares(bool wanted) override { CpuSharesWanted.store(wanted, std::memory_order_relaxed); }
  bool IsToolProcess(uint32_t pid) override { return zarvik::IsToolProcess(pid); }
  bool RunsFreeInFront(uint32_t pid) override { return pid != 0 && FrontProcessId.load() == pid; }
  // Ends at once when shutdown sets the stop event; the loop then finds
  // RunFlag down and leaves without another pass.
  void Pause() override {
    const int64_t deadline = MonotonicNow() + kPassIntervalMs * 10000;
    // A stop event still set while RunFlag is up again must not make the loop spin.
    if (!timer_.WaitUntil(deadline, StopEvent()) && RunFlag.load()) timer_.WaitUntil(deadline);
    PumpEvents();
  }

 private:
  StrengthSource& position_;
  // Workers still running when the loop ends keep their statuses alive.
  WorkerRoster roster_;
  // One timer for every pause of the loop.
  DeadlineTimer timer_;
};

// What the thread works on; set before the thread starts, which orders the
// writes before its reads.
WatchControls* gControls = nullptr;
HashTable* gWatched = nullptr;
StrengthSource* gPosition = nullptr;
std::atomic<bool> gRunning{false};

void WatchLoopThread(uint32_t) {
  SystemWatchEnvironment env(*gPosition);
  RunWatchLoop(env, *gControls, *gWatched);
  gRunning.store(false);
}

}  // namespace

bool StartWatchLoop(WatchControls& controls, HashTable& watched, StrengthSource& position) {
  bool idle = false;
  if (!gRunning.compare_exchange_strong(idle, true)) return false;
  gControls = &controls;
  gWatched = &watched;
  gPosition = &position;
  if (!StartThread(WatchLoopThread)) {
    gRunning.store(false);
    return false;
  }
  return true;
}

bool IsWatchLoopRunning() { return gRunning.load(); }

}  // namespace zarvik
