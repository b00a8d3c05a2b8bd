// Program start-up and shutdown order, in one place.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace zarvik {

// Runs the program: the process-wide objects, the main window, the message
// loop. Returns the exit code once the loop has ended and the exit routine
// has run.
int ProgramMain(HINSTANCE instance);

}  // namespace zarvik
#endif  // _WIN32
