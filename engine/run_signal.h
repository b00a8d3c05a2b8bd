// The tool's run state, owned by the running tool and handed to whoever
// starts, stops or wakes its threads: the flag they read, a stop event that
// ends a waiting thread's pause at once, and the wake events of the workers
// alive. Every thread handed it must end before it goes (the tool is kept
// to the process's end when one does not).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/handles.h"

namespace zarvik {

class RunSignal {
 public:
  RunSignal();
  RunSignal(const RunSignal&) = delete;
  RunSignal& operator=(const RunSignal&) = delete;

  // The flag up with the event cleared (as the tool starts).
  void Start();
  // The flag down, the event set and every worker woken (the start of
  // shutdown).
  void Stop();
  bool Running() const { return runFlag_.load(); }
  // What the loop and the workers read each turn. Changed alone, without
  // the event, only where a test wants the flag's own effect.
  std::atomic<bool>& RunFlag() { return runFlag_; }
  const std::atomic<bool>& RunFlag() const { return runFlag_; }
  // Manual-reset, set from Stop until the next Start; null when none could
  // be made.
  HANDLE StopEvent() const { return stopEvent_.get(); }
  // Sets the event of every worker alive.
  void WakeWorkers();

 private:
  friend class WorkerWake;
  void Register(HANDLE event);
  void Unregister(HANDLE event);

  std::atomic<bool> runFlag_{false};
  UniqueHandle stopEvent_;
  std::mutex lock_;
  std::vector<HANDLE> wakes_;  // under lock_
};

// A worker's wake: an auto-reset event it owns for its life, waited on
// together with its deadline; whoever changes what lets a process run free
// (pause, the process in front) wakes them all, and each worker asks again
// whether its own process runs free.
class WorkerWake {
 public:
  // Registered with signal at once, which must outlive it; without an
  // event it never wakes.
  explicit WorkerWake(RunSignal& signal);
  ~WorkerWake();
  WorkerWake(const WorkerWake&) = delete;
  WorkerWake& operator=(const WorkerWake&) = delete;
  // Null when none could be made.
  HANDLE get() const { return event_.get(); }

 private:
  RunSignal& signal_;
  UniqueHandle event_;
};

}  // namespace zarvik
