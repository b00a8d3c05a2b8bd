// Settings parsing, clamping and the load and save orders.
#include "ui/settings_logic.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/number_text.h"
#include "ui/texts.h"

namespace zarvik {

int32_t StrengthFromText(std::string_view text) {
  return std::clamp(TextToInteger(text), kStrengthMin, kStrengthMax);
}

int32_t MemoryTrimFromText(std::string_view text) { return text == kTrueGbk ? 1 : 0; }

std::string_view MemoryTrimText(int32_t state) { return state != 0 ? kTrueGbk : kFalseGbk; }

namespace {

// A value no read of a line can give: the key is absent.
constexpr std::string_view kAbsent = "\n";

// The file's new place beside it; empty when it could not be moved.
std::filesystem::path SetAside(const std::filesystem::path& file) {
  for (int n = 1; n <= kSetAsideNames; ++n) {
    const std::filesystem::path aside = SetAsidePath(file, n);
    switch (RenameIfFree(file, aside)) {
      case Renamed::kDone:
        return aside;
      case Renamed::kTaken:
        break;
      case Renamed::kFailed:
        return {};
    }
  }
  return {};
}

// Whether a save may write file: not while it holds more than a load reads.
bool ReadyForSave(const std::filesystem::path& file) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  return error || size <= kSettingsFileMaxBytes || !SetAside(file).empty();
}

bool FrontKeyWanted(const std::filesystem::path& file, SettingsControls& controls) {
  return controls.FrontState() != 0 || ReadProfileString(file, kSectionGbk, kFrontKeyGbk, kAbsent) != kAbsent;
}

}  // namespace

std::filesystem::path SetAsidePath(const std::filesystem::path& file, int n) {
  std::filesystem::path name = file.stem();
  name += "-too-large-" + std::to_string(n);
  name += file.extension();
  return file.parent_path() / name;
}

SettingsLoad LoadSettingsFrom(const SettingsPathFn& file, SettingsControls& controls) {
  const std::filesystem::path path = file();
  SettingsLoad load;
  const ProfileFile read = ReadProfileFile(path, kSettingsFileMaxBytes);
  if (read.state == ProfileFile::State::kTooLarge) {
    load.tooLarge = true;
    load.setAsideAs = SetAside(path);
  }
  constexpr std::string_view keys[] = {kStrengthKeyGbk, kProcessKeyGbk, kTrimKeyGbk, kFrontKeyGbk};
  const std::vector<std::optional<std::string>> values = ProfileGetStrings(read.content, kSectionGbk, keys);
  const auto value = [&values](size_t i, std::string_view fallback) {
    return values[i] ? *values[i] : std::string(fallback);
  };
  controls.SetSliderPosition(StrengthFromText(value(0, kStrengthDefault)));
  controls.SetComboText(value(1, ""));
  controls.RefreshStrengthLabel();
  controls.SetCheckState(MemoryTrimFromText(value(2, kFalseGbk)));
  controls.SetFrontState(MemoryTrimFromText(value(3, kFalseGbk)));
  return load;
}

void SaveSettingsTo(FileLayer& files, const SettingsPathFn& file, SettingsControls& controls) {
  const std::filesystem::path path = file();
  if (!ReadyForSave(path)) return;
  const std::string strength = std::to_string(controls.SliderPosition());
  const std::string process = controls.ComboText();
  // This order decides where missing keys land in the file.
  const ProfileEntry entries[] = {
      {kStrengthKeyGbk, strength},
      {kProcessKeyGbk, process},
      {kTrimKeyGbk, MemoryTrimText(controls.CheckState())},
      {kFrontKeyGbk, MemoryTrimText(controls.FrontState())},
  };
  const size_t count = FrontKeyWanted(path, controls) ? 4 : 3;
  WriteProfileStrings(files, path, kSectionGbk, std::span<const ProfileEntry>(entries, count));
}

void SaveSettingsTo(const SettingsPathFn& file, SettingsControls& controls) {
  SystemFileLayer files;
  SaveSettingsTo(files, file, controls);
}

void SaveMemoryTrimSettingTo(const SettingsPathFn& file, SettingsControls& controls) {
  const std::filesystem::path path = file();
  if (!ReadyForSave(path)) return;
  WriteProfileString(path, kSectionGbk, kTrimKeyGbk, MemoryTrimText(controls.CheckState()));
}

void SaveFrontSettingTo(const SettingsPathFn& file, SettingsControls& controls) {
  const std::filesystem::path path = file();
  if (!ReadyForSave(path) || !FrontKeyWanted(path, controls)) return;
  WriteProfileString(path, kSectionGbk, kFrontKeyGbk, MemoryTrimText(controls.FrontState()));
}

}  // namespace zarvik
