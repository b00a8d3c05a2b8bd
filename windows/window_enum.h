// windows/ holds window discovery, not Windows at large: the top-level
// windows of the desktop with their owner processes, and the test whether a
// process's window still answers messages.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarvik {

// Code page that window titles are converted to: GBK unless a caller
// chooses another before listing.
inline std::atomic<uint32_t> TitleCodePage{936};

}  // namespace zarvik

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zarvik {

struct WindowRecord {
  HWND window = nullptr;
  uint32_t processId = 0;
  uint32_t threadId = 0;   // the thread that created the window
  std::string title;       // in TitleCodePage
  std::string className;
};

// Empties list, then appends one record per top-level window, top of the
// Z order first. Returns the number of records.
std::size_t EnumTopLevelWindows(std::vector<WindowRecord>& list);

// The first top-level window of pid in Z order, climbed to its root owner;
// nullptr when the process has no top-level window. Reads no titles.
HWND FindProcessWindow(uint32_t pid);

// True when the process's window does not answer WM_GETTEXTLENGTH within
// timeoutMs. A process without a top-level window counts as answering.
bool IsProcessHung(uint32_t pid, uint32_t timeoutMs = 100);

}  // namespace zarvik
#endif  // _WIN32
