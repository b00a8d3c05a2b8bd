// The watch loop: every 500 ms it finds the running processes whose
// executable name equals the combo box text, lists each new one with its PID
// and starts one throttle worker for it; rows of ended processes, and of
// PIDs that now name a process of another name, are pruned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/runtime.h"
#include "watch/watch_controls.h"

namespace zarvik {

class HashTable;
class LedgerMarks;
class LiveSettings;
class RuleBook;
class RunSignal;

// The loop's thread and the throttle workers it starts, owned together.
// The loop runs while the signal's flag is up and ends at the first pass
// boundary after it drops (its Stop ends the pause at once); it then waits
// for its workers, which the same stop ends within moments, for at most
// kWorkerEndWaitMs. The objects given must outlive the loop and every
// worker (see Join).
class WatchLoop {
 public:
  WatchLoop(WatchControls& controls, HashTable& watched, LiveSettings& live, const RuleBook& rules,
            const LedgerMarks& marks, RunSignal& signal);
  // Waits for the thread: stop it first, and Join with a bound.
  ~WatchLoop();
  WatchLoop(const WatchLoop&) = delete;
  WatchLoop& operator=(const WatchLoop&) = delete;

  // Starts the loop thread; ended, if given, runs on it as its last act,
  // after the workers. False when a loop is running or none could start.
  bool Start(std::function<void()> ended = {});
  // From a successful Start until the thread's last act.
  bool Running() const { return running_.load(); }
  // Waits at most timeoutMs for the loop thread to end; true once it has,
  // with every worker it started ended too. False leaves a thread running
  // (stuck in a system call): what the loop was given must then stay alive
  // until the process ends.
  bool Join(uint32_t timeoutMs);

 private:
  void Run(const std::function<void()>& ended);

  WatchControls& controls_;
  HashTable& watched_;
  LiveSettings& live_;
  const RuleBook& rules_;
  const LedgerMarks& marks_;
  RunSignal& signal_;
  std::atomic<bool> running_{false};
  std::atomic<bool> workersEnded_{false};
  JoinableThread thread_;
};

// How long the loop's end waits for its workers: each ends within moments
// of the stop, but a system call (a thread walk on a loaded machine) may
// hold one a while.
inline constexpr uint32_t kWorkerEndWaitMs = 1500;

}  // namespace zarvik
