// The program's message loop, with dialog navigation for one window.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace zarvik {

// Dispatches messages until WM_QUIT; returns the quit code. The controls of
// navigation (if any, while it exists) take Tab and arrow keys.
int RunMessageLoop(HWND navigation);

}  // namespace zarvik
#endif  // _WIN32
