// The stop event beside RunFlag.
#include "engine/stop_signal.h"

#include "engine/run_state.h"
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
}

}  // namespace zarvik
