// Shutdown's one signal: RunFlag and a stop event change together, so that a
// thread waiting for its next pass wakes at once when the tool closes.
#pragma once

#include <windows.h>

namespace zarvik {

// Manual-reset event, set from the start of shutdown; lives as long as the
// process, since threads may still wait on it while the exit routine runs.
HANDLE StopEvent();

// RunFlag up with the event cleared (the created handler).
void StartRunning();

// RunFlag down and the event set (the start of shutdown).
void SignalStop();

}  // namespace zarvik
