// The main window's control handles: plain data, filled once on the window
// thread before any other thread starts, read from any thread afterwards.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <type_traits>

namespace zarvik {

struct MainWindowControls {
  HWND window = nullptr;
  HWND title = nullptr;          // 标签_标题
  HWND minimise = nullptr;       // 超级按钮2
  HWND close = nullptr;          // 超级按钮1
  HWND pause = nullptr;          // pause and resume, on the title bar
  HWND nameLabel = nullptr;      // 透明标签2
  HWND combo = nullptr;          // 组合框1
  HWND memoryTrim = nullptr;     // 选择框1
  HWND frontFree = nullptr;      // the front option's check box
  HWND list = nullptr;           // 超级列表框1
  HWND strengthLabel = nullptr;  // 透明标签1
  HWND slider = nullptr;         // 滑块条1
  HWND rules = nullptr;          // the rules, shown while there are several
};
// Workers read the handles through the adapters after exit has begun.
static_assert(std::is_trivially_destructible_v<MainWindowControls>);

}  // namespace zarvik
#endif  // _WIN32
