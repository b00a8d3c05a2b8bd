// The settings file bound to the main window's controls.
#include "ui/settings.h"

#include <shlobj.h>

#include "platform/runtime.h"
#include "platform/temp_dir.h"
#include "ui/settings_logic.h"
#include "ui/texts.h"

namespace zarvik {

// Gathers the folders a settings file may live in and binds the load and save routines of
// settings_logic.cpp to the file chosen among them. SettingsFilePath is handed on as a function,
// not as a path, so each load or save works out the place afresh when it runs.
SettingsFolders SettingsFoldersOfThisUser() {
  SettingsFolders folders;
  const std::filesystem::path self(OwnExecutablePath());
  if (!self.empty()) folders.executable = self.parent_path();
  wchar_t appData[MAX_PATH] = {};
  // On failure appData stays empty, and ChooseSettingsFile then falls back to the temporary folder
  // unless a portable file exists.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
    folders.appData = appData;
  }
  const std::wstring temp = TempFilesDirectory();
  if (!temp.empty()) folders.temp = temp;
  return folders;
}

std::filesystem::path SettingsFilePath() { return ResolveSettingsFile(SettingsFoldersOfThisUser()); }

SettingsLoad LoadSettings(SettingsControls& controls) { return LoadSettingsFrom(SettingsFilePath, controls); }
void SaveMemoryTrimSetting(SettingsControls& controls) { SaveMemoryTrimSettingTo(SettingsFilePath, controls); }
void SaveFrontSetting(SettingsControls& controls) { SaveFrontSettingTo(SettingsFilePath, controls); }
void SaveSettings(SettingsControls& controls) { SaveSettingsTo(SettingsFilePath, controls); }

}  // namespace zarvik
