// Program start-up and shutdown order, in one place.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace zarvik {

// Runs the program: the instance lock, the tool's objects, the message loop.
// Returns the exit code once the loop has ended and the tool is taken down.
int ProgramMain(HINSTANCE instance);

}  // namespace zarvik
#endif  // _WIN32
