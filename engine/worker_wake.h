// Waking every throttle worker at once: each worker owns an event for its
// life, waited on together with its deadline; whoever changes what lets a
// process run free (pause, the process in front) sets them all, and each
// worker asks again whether its own process runs free.
#pragma once

#include <windows.h>

#include "platform/handles.h"

namespace zarvik {

class WorkerWake {
 public:
  WorkerWake();  // registered at once; without an event it never wakes
  ~WorkerWake();
  WorkerWake(const WorkerWake&) = delete;
  WorkerWake& operator=(const WorkerWake&) = delete;
  // An auto-reset event; null when none could be made.
  HANDLE get() const { return event_.get(); }

 private:
  UniqueHandle event_;
};

// Sets the event of every worker alive.
void WakeWorkers();

}  // namespace zarvik
