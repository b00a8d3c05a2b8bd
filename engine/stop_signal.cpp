// The stop event beside RunFlag.
#include "engine/stop_signal.h"

#include "engine/run_state.h"
#include "engine/worker_wake.h"
#include "platform/handles.h"

namespace zarvik {

HANDLE StopEvent() {
  // Never destroyed: a waiter may outlive every static destructor.
  static UniqueHandle* const event = new UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return event->get();
}

void StartRunning() {
  if (HANDLE event = StopEvent()) ::ResetEvent(event);
  RunFlag = true;
}

void SignalStop() {
  // RunFlag first: whoever the event wakes finds it down.
  RunFlag = false;
  if (HANDLE event = StopEvent()) ::SetEvent(event);
  // Each worker resumes its process and ends now, whatever half it is in.
  WakeWorkers();
}

}  // namespace zarvik
