// The program's message loop: dialog navigation for one window, and the exit
// routine that runs once the loop has ended.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace zarvik {

// Called once, after the message loop has ended.
void RegisterExitRoutine(void (*routine)());

// The window whose controls take Tab and arrow navigation in the loop.
void SetNavigationWindow(HWND window);

// Dispatches messages until WM_QUIT, then runs the exit routine. Returns the
// quit code.
int RunMessageLoop();

}  // namespace zarvik
#endif  // _WIN32
