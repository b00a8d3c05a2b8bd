// The settings file bound to the main window's controls.
#include "ui/settings.h"

#include "platform/temp_dir.h"
#include "ui/settings_logic.h"
#include "ui/texts.h"

namespace zarvik {

std::filesystem::path SettingsFilePath() {
  return std::filesystem::path(TempFilesDirectory()) / std::filesystem::path(kSettingsFileName);
}

SettingsLoad LoadSettings(SettingsControls& controls) { return LoadSettingsFrom(SettingsFilePath, controls); }
void SaveMemoryTrimSetting(SettingsControls& controls) { SaveMemoryTrimSettingTo(SettingsFilePath, controls); }
void SaveFrontSetting(SettingsControls& controls) { SaveFrontSettingTo(SettingsFilePath, controls); }
void SaveSettings(SettingsControls& controls) { SaveSettingsTo(SettingsFilePath, controls); }

}  // namespace zarvik
