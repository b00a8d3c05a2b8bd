// Settings parsing, clamping and the load and save orders.
#include "ui/settings_logic.h"

#include <algorithm>
#include <string>

#include "platform/profile.h"
#include "platform/number_text.h"
#include "ui/texts.h"

namespace zarvik {

int32_t StrengthFromText(std::string_view text) {
  return std::clamp(TextToInteger(text), kStrengthMin, kStrengthMax);
}

int32_t MemoryTrimFromText(std::string_view text) { return text == kTrueGbk ? 1 : 0; }

std::string_view MemoryTrimText(int32_t state) { return state != 0 ? kTrueGbk : kFalseGbk; }

void LoadSettingsFrom(const SettingsPathFn& file, SettingsControls& controls) {
  std::string strength = ReadProfileString(file(), kSectionGbk, kStrengthKeyGbk, kStrengthDefault);
  controls.SetSliderPosition(StrengthFromText(strength));
  controls.SetComboText(ReadProfileString(file(), kSectionGbk, kProcessKeyGbk, ""));
  controls.RefreshStrengthLabel();
  std::string trim = ReadProfileString(file(), kSectionGbk, kTrimKeyGbk, kFalseGbk);
  controls.SetCheckState(MemoryTrimFromText(trim));
  controls.SetFrontState(MemoryTrimFromText(ReadProfileString(file(), kSectionGbk, kFrontKeyGbk, kFalseGbk)));
}

namespace {

// A value no read of a line can give: the key is absent.
constexpr std::string_view kAbsent = "\n";

bool FrontKeyWanted(const SettingsPathFn& file, SettingsControls& controls) {
  return controls.FrontState() != 0 || ReadProfileString(file(), kSectionGbk, kFrontKeyGbk, kAbsent) != kAbsent;
}

}  // namespace

void SaveSettingsTo(FileLayer& files, const SettingsPathFn& file, SettingsControls& controls) {
  const std::string strength = std::to_string(controls.SliderPosition());
  const std::string process = controls.ComboText();
  // This order decides where missing keys land in the file.
  const ProfileEntry entries[] = {
      {kStrengthKeyGbk, strength},
      {kProcessKeyGbk, process},
      {kTrimKeyGbk, MemoryTrimText(controls.CheckState())},
      {kFrontKeyGbk, MemoryTrimText(controls.FrontState())},
  };
  const size_t count = FrontKeyWanted(file, controls) ? 4 : 3;
  WriteProfileStrings(files, file(), kSectionGbk, std::span<const ProfileEntry>(entries, count));
}

void SaveSettingsTo(const SettingsPathFn& file, SettingsControls& controls) {
  SystemFileLayer files;
  SaveSettingsTo(files, file, controls);
}

void SaveMemoryTrimSettingTo(const SettingsPathFn& file, SettingsControls& controls) {
  WriteProfileString(file(), kSectionGbk, kTrimKeyGbk, MemoryTrimText(controls.CheckState()));
}

void SaveFrontSettingTo(const SettingsPathFn& file, SettingsControls& controls) {
  if (!FrontKeyWanted(file, controls)) return;
  WriteProfileString(file(), kSectionGbk, kFrontKeyGbk, MemoryTrimText(controls.FrontState()));
}

}  // namespace zarvik
