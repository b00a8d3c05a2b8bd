// The settings file of the main window: where it is, and loading and saving
// the three settings between it and the controls.
#pragma once

#ifdef _WIN32
#include <filesystem>

#include "ui/settings_logic.h"

namespace zarvik {

// The temporary-files directory followed by the settings file's name; the
// bare name when the directory cannot be determined.
std::filesystem::path SettingsFilePath();

SettingsLoad LoadSettings(SettingsControls& controls);   // file → controls, on the window thread
void SaveMemoryTrimSetting(SettingsControls& controls);  // the check box → its key
void SaveFrontSetting(SettingsControls& controls);       // the front option's check box → its key
void SaveSettings(SettingsControls& controls);           // all three controls → the file

}  // namespace zarvik
#endif  // _WIN32
