// One pass of the watch loop and the loop around it, free of Win32: the
// system is reached through WatchEnvironment, so fakes can stand in for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/throttle_worker.h"
#include "watch/process_source.h"
#include "watch/watch_loop.h"

namespace zarvik {

class WatchEnvironment : public ProcessSource {
 public:
  virtual bool IsAlive(uint32_t pid) = 0;
  // Starts one throttle worker for pid; the thread is not kept. False when
  // none started.
  virtual bool StartWorker(uint32_t pid) = 0;
  // The PIDs whose workers have ended since the last call, once for each
  // worker that StartWorker started. An ended worker never acts again.
  virtual std::vector<uint32_t> TakeEndedWorkers() = 0;
  // The break between passes (500 ms with the thread's messages flowing).
  virtual void Pause() = 0;
  // The tool's own processes, which are never watched whatever their name.
  virtual bool IsToolProcess(uint32_t pid) { return false; }
};

struct WatchMatch {
  uint32_t pid = 0;
  std::string name;
};

// The workers started and not yet seen to end, each with its end notice.
class WorkerRoster {
 public:
  void Add(uint32_t pid, std::shared_ptr<WorkerEndNotice> notice);
  // Removes and returns the PIDs whose workers have raised their notice.
  std::vector<uint32_t> TakeEnded();
  size_t Size() const { return workers_.size(); }

 private:
  std::vector<std::pair<uint32_t, std::shared_ptr<WorkerEndNotice>>> workers_;
};

// One pass: forgets the PIDs whose workers have ended, so that a process
// still or again on such a PID is found anew; adds every unwatched process
// named like the combo box text to `watched`, the list (reusing a row that
// already shows its PID) and a worker; then prunes rows of ended processes.
// newMatches is the pass's scratch list, kept by the caller for reuse.
void RunWatchPass(WatchEnvironment& env, WatchControls& controls, HashTable& watched,
                  std::vector<WatchMatch>& newMatches);

// Passes while RunFlag is up, each followed by env.Pause(). A pass that
// has begun runs to its end.
void RunWatchLoop(WatchEnvironment& env, WatchControls& controls, HashTable& watched);

// The PID in a list cell (decimal, leading blanks allowed); 0 when none.
uint32_t PidFromText(const std::string& text);

}  // namespace zarvik
