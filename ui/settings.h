// The settings file of the main window: where it is, and loading and saving
// the three settings between it and the controls.
#pragma once

#ifdef _WIN32
#include <filesystem>

#include "ui/settings_logic.h"

namespace zarvik {

// The folders the settings file may be in, for this executable and user.
SettingsFolders SettingsFoldersOfThisUser();
// The settings file in use (see ResolveSettingsFile): beside the executable
// when one is there, else in %APPDATA%\Zarvik\, made and migrated to as needed.
std::filesystem::path SettingsFilePath();

SettingsLoad LoadSettings(SettingsControls& controls);   // file → controls, on the window thread
void SaveMemoryTrimSetting(SettingsControls& controls);  // the check box → its key
void SaveFrontSetting(SettingsControls& controls);       // the front option's check box → its key
void SaveSettings(SettingsControls& controls);           // all three controls → the file

}  // namespace zarvik
#endif  // _WIN32
