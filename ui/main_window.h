// The main window: its class, the identifiers by which its controls are
// found, and its loading. Its state, handlers and window procedure live in
// main_window.cpp; the title bar in title_bar.h; the adapters through which
// other threads reach its controls in control_adapters.h.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>

namespace zarvik {

class HashTable;
class SettingsControls;
struct CommandLineOptions;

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
  kIdFrontFree = 110,
};

// Makes the window and its controls, runs its created handler and shows the
// window. watchedSet is initialised by the created handler and must live for
// the whole run. The command line's options are applied over the loaded
// settings as the user's own changes would be; /minimized shows the window
// minimised. False when the window could not be made.
// senderCheck decides whether a later start's hand-over, naming its
// sender's process ID, may be obeyed.
using HandOverSenderCheck = bool (*)(uint32_t senderPid);
bool CreateMainWindow(HINSTANCE instance, HashTable& watchedSet, const CommandLineOptions& options,
                    HandOverSenderCheck senderCheck);

// The settings' view of the controls; static lifetime, usable from any thread.
SettingsControls& MainSettingsControls();

}  // namespace zarvik
#endif  // _WIN32
