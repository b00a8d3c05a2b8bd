// The program's message loop, with dialog navigation for one window.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace zarvik {

// The window whose controls take Tab and arrow navigation in the loop.
void SetNavigationWindow(HWND window);

// Dispatches messages until WM_QUIT; returns the quit code.
int RunMessageLoop();

}  // namespace zarvik
#endif  // _WIN32
