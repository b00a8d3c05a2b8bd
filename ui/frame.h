// The borderless frame: set-up and the window procedure it installs.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

#include "ui/frame_logic.h"

namespace zarvik {

// Makes window borderless (shadowed where a compositor runs), draggable by
// any free point, with the system menu on a right-click, and centres it on
// the primary screen (its size is already in the pixels of its DPI), kept whole inside the work
// area of the monitor it opens on. False on failure.
// On the window's own thread, once per window.
bool ApplyBorderlessFrame(HWND window, const FrameOptions& options);

LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

}  // namespace zarvik
#endif  // _WIN32
