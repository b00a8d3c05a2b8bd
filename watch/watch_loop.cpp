// The watch loop thread over the real system: snapshot, liveness test,
// throttle workers and the 500 ms pause.
#include "watch/watch_loop.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ledger_marks.h"
#include "engine/precise_wait.h"
#include "engine/process_control.h"
#include "engine/run_signal.h"
#include "engine/throttle_worker.h"
#include "platform/runtime.h"
#include "watch/process_snapshot.h"
#include "platform/text_encoding.h"
#include "watch/watch_pass.h"

namespace zarvik {

namespace {

constexpr int64_t kPassIntervalMs = 500;

// A worker's strength: its rule's, from the slot the loop assigns it.
class RuleStrength final : public StrengthSource {
 public:
  RuleStrength(LiveSettings& live, std::shared_ptr<WorkerStatus> status) : live_(live), status_(std::move(status)) {}
  int32_t Strength() override { return live_.Slot(status_->ruleSlot.load()).strength.load(); }
  int32_t CycleMs() override { return live_.Slot(status_->ruleSlot.load()).cycleMs.load(); }

 private:
  LiveSettings& live_;
  std::shared_ptr<WorkerStatus> status_;
};

class SystemWatchEnvironment final : public WatchEnvironment {
 public:
  SystemWatchEnvironment(LiveSettings& live, const RuleBook& rules, const LedgerMarks& marks, RunSignal& signal)
      : live_(live), rules_(rules), marks_(marks), signal_(signal) {}
  bool WalkProcesses(ProcessVisitor& visitor) override { return WalkProcessSnapshot(visitor); }
  bool IsAlive(uint32_t pid) override { return IsProcessAlive(pid); }
  std::optional<uint64_t> IdentifyNamed(uint32_t pid, std::string_view name, HoldState& whyNot) override {
    bool denied = false;
    const std::optional<uint64_t> identity = CreationTimeIfNamed(pid, name, &denied);
    whyNot = denied ? HoldState::kNeedsAdmin : HoldState::kCannotOpen;
    return identity;
  }
  bool InOtherSession(uint32_t pid) override { return InSessionOtherThanOurs(pid); }
  bool AllowsHolding(std::string_view name) override { return rules_.AllowsHolding(name); }
  HoldState HoldOf(uint32_t pid) override { return roster_.HoldOf(pid); }
  bool StartWorker(uint32_t pid, uint64_t identity, int32_t ruleSlot) override {
    // Threads of workers that have ended are joined as new ones start.
    std::erase_if(workers_, [](Worker& worker) { return worker.thread.Join(0); });
    auto status = std::make_shared<WorkerStatus>();
    status->ruleSlot.store(ruleSlot);
    auto strength = std::make_unique<RuleStrength>(live_, status);
    JoinableThread thread = StartThrottleWorker(pid, identity, *strength, live_, marks_, signal_, status);
    if (!thread) return false;
    workers_.push_back({std::move(thread), std::move(strength)});
    roster_.Add(pid, std::move(status));
    return true;
  }
  void AssignWorker(uint32_t pid, int32_t ruleSlot) override {
    if (WorkerStatus* status = roster_.StatusOf(pid)) status->ruleSlot.store(ruleSlot);
  }
  void ReleaseWorker(uint32_t pid) override {
    WorkerStatus* status = roster_.StatusOf(pid);
    if (status == nullptr) return;
    status->release.store(true, std::memory_order_release);
    // The worker may be in its suspended part: it ends that at once.
    signal_.WakeWorkers();
  }
  std::string NameToUtf8(std::string_view name) override { return ToUtf8(FromAnsi(name)); }
  std::string ImagePathOf(uint32_t pid) override { return ToUtf8(ImagePathOfProcess(pid)); }
  std::vector<uint32_t> TakeEndedWorkers() override { return roster_.TakeEnded(); }
  int32_t CpuShareOf(uint32_t pid) override { return roster_.CpuShareOf(pid); }
  void WantCpuShares(bool wanted) override { live_.cpuSharesWanted.store(wanted, std::memory_order_relaxed); }
  bool IsToolProcess(uint32_t pid) override { return marks_.IsToolProcess(pid); }
  bool RunsFreeInFront(uint32_t pid) override { return pid != 0 && live_.frontPid.load() == pid; }
  // Ends at once when shutdown sets the stop event; the loop then finds
  // the flag down and leaves without another pass.
  void Pause() override {
    const int64_t deadline = MonotonicNow() + kPassIntervalMs * 10000;
    // A stop event still set while the flag is up again must not make the loop spin.
    if (!timer_.WaitUntil(deadline, signal_.StopEvent()) && signal_.Running()) timer_.WaitUntil(deadline);
    PumpEvents();
  }

  // After the loop: waits for every worker, all within one bound. Those
  // still running after it run on unowned; false if there were any.
  bool JoinWorkers(uint32_t timeoutMs) {
    const uint32_t start = Uptime();
    bool all = true;
    for (Worker& worker : workers_) {
      const uint32_t spent = Uptime() - start;
      if (worker.thread.Join(spent >= timeoutMs ? 0 : timeoutMs - spent)) continue;
      // A thread left running keeps reading its strength source.
      worker.thread.Abandon();
      static_cast<void>(worker.strength.release());
      all = false;
    }
    workers_.clear();
    return all;
  }

 private:
  struct Worker {
    JoinableThread thread;
    std::unique_ptr<RuleStrength> strength;  // read by the thread until it ends
  };
  LiveSettings& live_;
  const RuleBook& rules_;
  const LedgerMarks& marks_;
  RunSignal& signal_;
  WorkerRoster roster_;
  std::vector<Worker> workers_;
  // One timer for every pause of the loop.
  DeadlineTimer timer_;
};

}  // namespace

WatchLoop::WatchLoop(WatchControls& controls, HashTable& watched, LiveSettings& live, const RuleBook& rules,
                     const LedgerMarks& marks, RunSignal& signal)
    : controls_(controls), watched_(watched), live_(live), rules_(rules), marks_(marks), signal_(signal) {}

WatchLoop::~WatchLoop() { thread_.Join(INFINITE); }

bool WatchLoop::Start(std::function<void()> ended) {
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) return false;
  // The last loop's thread has made its last act; its handle goes here.
  thread_.Join(INFINITE);
  workersEnded_.store(false);
  thread_ = JoinableThread::Start([this, ended = std::move(ended)] { Run(ended); });
  if (!thread_) {
    running_.store(false);
    return false;
  }
  return true;
}

void WatchLoop::Run(const std::function<void()>& ended) {
  {
    SystemWatchEnvironment env(live_, rules_, marks_, signal_);
    RunWatchLoop(env, controls_, watched_, rules_, signal_.RunFlag());
    workersEnded_.store(env.JoinWorkers(kWorkerEndWaitMs));
  }
  running_.store(false);
  if (ended) ended();
}

bool WatchLoop::Join(uint32_t timeoutMs) { return thread_.Join(timeoutMs) && workersEnded_.load(); }

}  // namespace zarvik
