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

// Turns settings text into control values and back, and decides which file holds it. A load reads
// the file once, then sets the controls from that content, with a default for each missing key of
// the main section. Each save first passes ReadyForSave, which moves an oversized file aside, and
// then writes what the controls show. ChooseSettingsFile picks the place by asking only which
// files exist; ResolveSettingsFile acts on that choice by making the folder and copying an older
// file into it.
int32_t StrengthFromText(std::string_view text) {
  return std::clamp(TextToInteger(text), kStrengthMin, kStrengthMax);
}

// Only an exact match counts as on; empty or unknown text reads as off. The front option is stored
// in the same form.
int32_t MemoryTrimFromText(std::string_view text) { return text == kTrueGbk ? 1 : 0; }

std::string_view MemoryTrimText(int32_t state) { return state != 0 ? kTrueGbk : kFalseGbk; }

// The target goes last because it may itself hold commas: strength 30, enabled, cycle 100 and
// target a,b.exe give "30,1,100,a,b.exe".
std::string StoredRuleText(const StoredRule& rule) {
  return std::to_string(rule.strength) + "," + (rule.enabled ? "1" : "0") + "," + std::to_string(rule.cycleMs) + "," +
         rule.target;
}

// Cuts at the first three commas and keeps the rest whole as the target, so "30,1,100,a,b.exe"
// gives back a,b.exe. Fewer than three commas means no rule; an empty target is accepted, as the
// first rule's line has none.
std::optional<StoredRule> StoredRuleFromText(std::string_view text) {
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    field = text.substr(0, comma);
    text.remove_prefix(comma + 1);
  }
  StoredRule rule;
  rule.strength = StrengthFromText(fields[0]);
  // Anything but a plain "0", even an empty field, leaves the rule enabled.
  rule.enabled = fields[1] != "0";
  rule.cycleMs = std::clamp(TextToInteger(fields[2]), kCycleMinMs, kCycleMaxMs);
  rule.target = std::string(text);
  return rule;
}

namespace {

// A value no read of a line can give: the key is absent.
constexpr std::string_view kAbsent = "\n";

// The file's new place beside it; empty when it could not be moved.
std::filesystem::path SetAside(const std::filesystem::path& file) {
  // A taken name moves on to the next number, while any other failure ends the search at once.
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
  // A size that cannot be read, as for a file not made yet, does not stop the save. A file over
  // the limit must be moved first; if that fails the save is dropped, so the large file is not
  // overwritten.
  return error || size <= kSettingsFileMaxBytes || !SetAside(file).empty();
}

bool FrontKeyWanted(const std::filesystem::path& file, SettingsControls& controls) {
  // Once the key is in the file it keeps being written, or switching the option off would leave
  // the old value standing.
  return controls.FrontState() != 0 || ReadProfileString(file, kSectionGbk, kFrontKeyGbk, kAbsent) != kAbsent;
}

}  // namespace

// For settings.ini and 2 this gives settings-too-large-2.ini in the same folder.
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
  // The value(i) calls below go by position in this array, so its order and their indexes must
  // change together.
  constexpr std::string_view keys[] = {kStrengthKeyGbk, kProcessKeyGbk, kTrimKeyGbk, kFrontKeyGbk, kAllowHoldingKey};
  const std::vector<std::optional<std::string>> values = ProfileGetStrings(read.content, kSectionGbk, keys);
  const auto value = [&values](size_t i, std::string_view fallback) {
    return values[i] ? *values[i] : std::string(fallback);
  };
  controls.SetSliderPosition(StrengthFromText(value(0, kStrengthDefault)));
  controls.SetComboText(value(1, ""));
  controls.RefreshStrengthLabel();
  controls.SetCheckState(MemoryTrimFromText(value(2, kFalseGbk)));
  controls.SetFrontState(MemoryTrimFromText(value(3, kFalseGbk)));
  controls.SetHoldAllowList(value(4, ""));
  // The rules after the first, in their own section.
  const int32_t count = std::clamp(
      TextToInteger(ProfileGetString(read.content, kRulesSectionGbk, kRuleCountKeyGbk, "0")), 0, kStoredRulesMax - 1);
  // Key "1" is asked for whatever the count, since it holds the first rule's extras; further rules
  // start at "2". A count of 2 therefore asks for "1", "2" and "3".
  std::vector<std::string> ruleKeys{"1"};
  for (int32_t i = 0; i < count; ++i) ruleKeys.push_back(std::to_string(i + 2));
  std::vector<std::string_view> keyViews(ruleKeys.begin(), ruleKeys.end());
  const std::vector<std::optional<std::string>> stored = ProfileGetStrings(read.content, kRulesSectionGbk, keyViews);
  if (stored[0]) {
    // A plain first rule is saved as empty text, which does not parse, so its extras are then left
    // alone. Only the switch and cycle are taken here; name and strength came from the main
    // section.
    if (const std::optional<StoredRule> first = StoredRuleFromText(*stored[0])) {
      controls.SetFirstRuleExtras(first->enabled, first->cycleMs);
    }
  }
  std::vector<StoredRule> more;
  for (size_t i = 1; i < stored.size(); ++i) {
    // Missing or malformed rules are skipped and the later ones close up.
    if (!stored[i]) continue;
    if (std::optional<StoredRule> rule = StoredRuleFromText(*stored[i])) more.push_back(std::move(*rule));
  }
  controls.SetMoreRules(more);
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
  // Dropping the front key works by cutting the array short, so it must stay the last entry.
  const size_t count = FrontKeyWanted(path, controls) ? 4 : 3;
  // The rules' own section only for a user who has more than today's one
  // (or switched it off, or gave it another cycle); its keys are rewritten
  // whole, in the same replace of the file.
  const StoredRule first = controls.FirstRuleExtras();
  const std::vector<StoredRule> more = controls.MoreRules();
  std::vector<std::string> texts;
  std::vector<ProfileEntry> ruleEntries;
  const bool firstPlain = first.enabled && first.cycleMs == kCycleDefaultMs;
  // A stored count of "0" still counts as having the section. Removing the last extra rule thus
  // writes a new count of 0 instead of leaving the old one to bring rules back at the next load.
  const bool hadSection = !ReadProfileString(path, kRulesSectionGbk, kRuleCountKeyGbk, kAbsent).empty() &&
                          ReadProfileString(path, kRulesSectionGbk, kRuleCountKeyGbk, kAbsent) != kAbsent;
  if (!more.empty() || !firstPlain || hadSection) {
    texts.push_back(std::to_string(more.size()));
    StoredRule firstExtras = first;
    // The first rule's name is already kept under the main section's process key.
    firstExtras.target.clear();
    texts.push_back(firstPlain ? std::string() : StoredRuleText(firstExtras));
    for (const StoredRule& rule : more) texts.push_back(StoredRuleText(rule));
  }
  std::vector<std::string> ruleKeys;
  // Text 0 is the count and text i goes under key i, matching the load: two further rules give the
  // count key, "1", "2" and "3".
  for (size_t i = 0; i < texts.size(); ++i) ruleKeys.push_back(i == 0 ? std::string(kRuleCountKeyGbk) : std::to_string(i));
  for (size_t i = 0; i < texts.size(); ++i) ruleEntries.push_back({ruleKeys[i], texts[i]});
  const ProfileSection sections[] = {
      {kSectionGbk, std::span<const ProfileEntry>(entries, count)},
      {kRulesSectionGbk, ruleEntries},
  };
  WriteProfileSections(files, path, std::span<const ProfileSection>(sections, ruleEntries.empty() ? 1 : 2));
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
  // ReadyForSave comes first, so the key is looked for only after an oversized file has been moved
  // away.
  if (!ReadyForSave(path) || !FrontKeyWanted(path, controls)) return;
  WriteProfileString(path, kSectionGbk, kFrontKeyGbk, MemoryTrimText(controls.FrontState()));
}

// A file beside the executable wins over all others. The temporary folder is the place itself only
// without an application data folder; otherwise its file is merely a source to migrate from, and
// only while the new place has none.
SettingsPlace ChooseSettingsFile(const SettingsFolders& folders, const FileExistsFn& exists) {
  const std::filesystem::path name{std::string(kSettingsFileName)};
  if (!folders.executable.empty() && exists(folders.executable / name)) {
    return {folders.executable / name, {}, true};
  }
  if (folders.appData.empty()) return {folders.temp / name, {}, false};
  SettingsPlace place{folders.appData / std::string(kSettingsFolderName) / name, {}, false};
  if (!exists(place.file) && !folders.temp.empty() && exists(folders.temp / name)) {
    place.migrateFrom = folders.temp / name;
  }
  return place;
}

std::filesystem::path ResolveSettingsFile(const SettingsFolders& folders) {
  const SettingsPlace place = ChooseSettingsFile(folders, [](const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
  });
  if (place.portable) return place.file;
  std::error_code error;
  std::filesystem::create_directories(place.file.parent_path(), error);
  // The folder is checked itself because create_directories also returns false when it already
  // existed.
  if (!std::filesystem::is_directory(place.file.parent_path(), error)) {
    return folders.temp / std::string(kSettingsFileName);
  }
  if (!place.migrateFrom.empty()) {
    // skip_existing: a file another start made meanwhile stays as it is.
    std::filesystem::copy_file(place.migrateFrom, place.file, std::filesystem::copy_options::skip_existing, error);
    // If the copy did not arrive, the old file stays in use, so its settings are not lost. A copy
    // that worked leaves the old file behind, but later calls find the new one and ignore it.
    if (!std::filesystem::is_regular_file(place.file, error)) return place.migrateFrom;
  }
  return place.file;
}

}  // namespace zarvik
