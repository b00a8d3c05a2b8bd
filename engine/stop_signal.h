// Shutdown's one signal: RunFlag and a stop event change together, so that a
// thread waiting for its next pass wakes at once when the tool closes.
#pragma once

#include <windows.h>

namespace zarvik {

// Manual-reset event, set from the start of shutdown; lives as long as the
// process, since a thread let go past the close's bound may still wait on it.
HANDLE StopEvent();

// RunFlag up with the event cleared (as the tool starts).
void StartRunning();

// RunFlag down and the event set (the start of shutdown).
void SignalStop();

}  // namespace zarvik
