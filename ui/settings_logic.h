// The three settings and how they move between the INI file and the window's
// controls, apart from any window: the controls are an interface, so the
// logic runs against fakes and real files natively.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_layer.h"
#include "platform/limits.h"

namespace zarvik {

inline constexpr std::string_view kStrengthDefault = "5";

// A rule as the settings file keeps it. The first rule is the three keys
// the file always had; further rules (and the first rule's switch and cycle,
// when they differ from the defaults) go in a section of their own, which
// an older version leaves alone. Targets are ANSI-code-page bytes.
struct StoredRule {
  std::string target;
  int32_t strength = 5;
  bool enabled = true;
  int32_t cycleMs = 1000;

  bool operator==(const StoredRule&) const = default;
};
// One rule's value in its section: "<strength>,<1|0>,<cycle ms>,<target>".
std::string StoredRuleText(const StoredRule& rule);
std::optional<StoredRule> StoredRuleFromText(std::string_view text);

// The controls that hold the live settings. Texts are ANSI-code-page bytes.
class SettingsControls {
 public:
  virtual ~SettingsControls() = default;
  // The first rule's switch and cycle, and the rules after it.
  virtual StoredRule FirstRuleExtras() { return {}; }
  virtual void SetFirstRuleExtras(bool /*enabled*/, int32_t /*cycleMs*/) {}
  virtual std::vector<StoredRule> MoreRules() { return {}; }
  virtual void SetMoreRules(const std::vector<StoredRule>& /*rules*/) {}
  // The never-held names the user allows to be held after all, as the file
  // says them (read only: the tool never writes the key).
  virtual void SetHoldAllowList(const std::string& /*names*/) {}
  virtual int32_t SliderPosition() = 0;
  virtual void SetSliderPosition(int32_t position) = 0;
  virtual std::string ComboText() = 0;
  virtual void SetComboText(const std::string& text) = 0;
  virtual int32_t CheckState() = 0;  // 1 checked, 0 not
  virtual void SetCheckState(int32_t state) = 0;
  // The front option's check box, stored as the trim's is.
  virtual int32_t FrontState() = 0;
  virtual void SetFrontState(int32_t state) = 0;
  // Runs the slider's handler, which refreshes the strength label.
  virtual void RefreshStrengthLabel() = 0;
};

// A stored strength brought into the slider's range 1..99.
int32_t StrengthFromText(std::string_view text);

// Checked exactly when the stored text is the GBK bytes of "真".
int32_t MemoryTrimFromText(std::string_view text);
std::string_view MemoryTrimText(int32_t state);

// ---- where the file lives ---------------------------------------------------
// In the user's application-data folder, in a folder of the tool's own; or
// beside the executable when a settings file is already there (a copy run
// from a stick takes its settings with it). Earlier versions kept it in the
// temporary-files folder, which clean-ups empty: such a file is copied to
// the new place once, while there is no file there yet, and left where it is.
inline constexpr std::string_view kSettingsFolderName = "Zarvik";

struct SettingsFolders {
  std::filesystem::path executable;  // the folder of zarvik.exe; empty when unknown
  std::filesystem::path appData;     // the user's roaming application data; empty when unknown
  std::filesystem::path temp;        // the temporary-files folder; empty when unknown
};

struct SettingsPlace {
  std::filesystem::path file;         // the file read and written
  std::filesystem::path migrateFrom;  // an earlier version's file to copy there first; empty when none
  bool portable = false;              // the file beside the executable
};

using FileExistsFn = std::function<bool(const std::filesystem::path&)>;
SettingsPlace ChooseSettingsFile(const SettingsFolders& folders, const FileExistsFn& exists);

// The choice made on the disk: the tool's folder created and an earlier
// file copied in (never over a file there). Where the folder cannot be
// made, the earlier place is used as before, so that nothing is lost.
std::filesystem::path ResolveSettingsFile(const SettingsFolders& folders);

// Where the settings file is; asked once per load and once per save.
using SettingsPathFn = std::function<std::filesystem::path()>;

// What a load found. A file of over kSettingsFileMaxBytes is not read: the
// defaults are loaded and the file is set aside under a name of its own
// (SetAsidePath), so that the next save makes a fresh file and nothing the
// user wrote is lost. Where it cannot be moved it stays, and no save writes
// over it.
struct SettingsLoad {
  bool tooLarge = false;
  std::filesystem::path setAsideAs;  // empty unless it was moved
};

// One read of the file, one pass over its bytes for all the keys.
SettingsLoad LoadSettingsFrom(const SettingsPathFn& file, SettingsControls& controls);

// The nth name (from 1) for a settings file set aside, in its folder:
// "ROVarurizurconfig.ini" becomes "ROVarurizurconfig-too-large-1.ini". The
// first free one of kSetAsideNames is taken; an earlier one is never
// replaced.
inline constexpr int kSetAsideNames = 100;
std::filesystem::path SetAsidePath(const std::filesystem::path& file, int n);

// All three keys in one replace of the file, so that a kill halfway never
// leaves some of them new and some old. Every save first sets aside a file
// too large to read, as a load does.
void SaveSettingsTo(const SettingsPathFn& file, SettingsControls& controls);
void SaveSettingsTo(FileLayer& files, const SettingsPathFn& file, SettingsControls& controls);
void SaveMemoryTrimSettingTo(const SettingsPathFn& file, SettingsControls& controls);
// The front option's key is written only once the option has been on: a
// file of a user who never turns it on keeps the three keys it always had.
void SaveFrontSettingTo(const SettingsPathFn& file, SettingsControls& controls);

}  // namespace zarvik
