// The main window: its controls, their handlers, and the control adapters
// through which the watch loop, the picker, the workers and the settings
// reach them from any thread.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

namespace zarvik {

class HashTable;
class PickerList;
class PositionSource;
class SettingsControls;
class WatchControls;

inline constexpr wchar_t kMainWindowClass[] = L"ZarvikMainWindow";

// Control identifiers (GetDlgItem on the main window finds each control).
enum MainControlId : int {
  kIdTitle = 101,
  kIdMinimise = 102,
  kIdClose = 103,
  kIdNameLabel = 104,
  kIdProcessCombo = 105,
  kIdMemoryTrim = 106,
  kIdProcessList = 107,
  kIdStrengthLabel = 108,
  kIdStrengthSlider = 109,
};

// The icon resource of the program.
inline constexpr int kAppIconId = 1;

struct MainWindowControls {
  HWND window = nullptr;
  HWND title = nullptr;          // 标签_标题
  HWND minimise = nullptr;       // 超级按钮2
  HWND close = nullptr;          // 超级按钮1
  HWND nameLabel = nullptr;      // 透明标签2
  HWND combo = nullptr;          // 组合框1
  HWND memoryTrim = nullptr;     // 选择框1
  HWND list = nullptr;           // 超级列表框1
  HWND strengthLabel = nullptr;  // 透明标签1
  HWND slider = nullptr;         // 滑块条1
};

// Set once by LoadMainWindow, before any other thread starts.
const MainWindowControls& MainControls();

// Makes the window and its controls, runs OnMainWindowCreated and shows the
// window. watchedSet is initialised by the created handler and must live for
// the whole run. False when the window could not be made.
bool LoadMainWindow(HINSTANCE instance, HashTable& watchedSet);

void OnMainWindowCreated();
void OnMainWindowDestroying();
void OnStrengthChanged();
void OnMemoryTrimClicked();
void OnMinimiseClicked();
void OnCloseClicked();

// Adapters over the controls; static lifetime, usable from any thread.
SettingsControls& MainSettingsControls();
WatchControls& MainWatchControls();
PickerList& MainPickerList();
PositionSource& MainPositionSource();

}  // namespace zarvik
#endif  // _WIN32
