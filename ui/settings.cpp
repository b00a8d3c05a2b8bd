// The settings file bound to the main window's controls.
#include "ui/settings.h"

#include "platform/temp_dir.h"
#include "ui/main_window.h"
#include "ui/settings_logic.h"
#include "ui/texts.h"

namespace zarvik {

std::filesystem::path SettingsFilePath() {
  return std::filesystem::path(TempFilesDirectory()) / std::filesystem::path(kSettingsFileName);
}

void LoadSettings() { LoadSettingsFrom(SettingsFilePath, MainSettingsControls()); }

void SaveMemoryTrimSetting() { SaveMemoryTrimSettingTo(SettingsFilePath, MainSettingsControls()); }

void SaveFrontSetting() { SaveFrontSettingTo(SettingsFilePath, MainSettingsControls()); }
void SaveSettings() { SaveSettingsTo(SettingsFilePath, MainSettingsControls()); }

}  // namespace zarvik
