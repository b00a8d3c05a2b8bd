// The program-level services of the window toolkit: start-up, the message
// loop, the exit routine, the temporary-files directory and registry reads.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <string>

namespace zarvik {

// Common controls (version 6 through the manifest) and anything else the
// controls need before the first window is made.
void ToolkitStartUp();

// Called once, after the message loop has ended.
void RegisterExitRoutine(void (*routine)());

// The window whose controls take Tab and arrow navigation in the loop.
void SetNavigationWindow(HWND window);

// Dispatches messages until WM_QUIT, then runs the exit routine. Returns the
// quit code.
int RunMessageLoop();

// The temporary-files directory, ending in a backslash; empty on failure.
std::wstring TempFilesDirectory();

// A font face of the given character set that draws every character of
// sample: preferred when it does, else the first installed family that does
// (some CJK fallback fonts lack Latin letters); preferred when none does.
std::wstring FaceWithGlyphs(const std::wstring& preferred, BYTE charset, const std::wstring& sample);

// A REG_DWORD value under HKEY_CURRENT_USER; 0 when absent or of another type.
uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName);

}  // namespace zarvik
#endif  // _WIN32
