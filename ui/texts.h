// The tool's own texts. Shown through the UTF-16 window functions, so they
// are kept here as UTF-8, one table per language: Chinese where the user's
// UI language is Chinese (the texts the tool has always shown), English
// elsewhere. The settings file's section and key names and its switch
// values are always the GBK bytes of the Chinese names, whatever the
// language or the system's code page, so one file serves every user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/hold_state.h"

namespace zarvik {

enum class Language { kChinese, kEnglish };

// The language of the texts for a Windows language ID (as
// GetUserDefaultUILanguage gives it): Chinese for every Chinese sublanguage.
Language LanguageOfUiLanguage(uint16_t languageId);

// Shown on the window, the icon's menu and its tooltip (UTF-8).
struct UiTexts {
  std::string_view title;
  std::string_view pausedSuffix;  // after the title while throttling is paused
  std::string_view processNameLabel;
  std::string_view memoryTrim;
  std::string_view frontFree;
  std::string_view strength;
  std::string_view strengthPrefix;
  std::string_view columnName;
  std::string_view columnPid;
  std::string_view columnCpu;
  std::string_view columnRule;
  // The rules: the drop-down's first item, the rules' columns, their menu.
  std::string_view newRule;
  std::string_view rulesColumnTarget;
  std::string_view rulesColumnStrength;
  std::string_view menuRemoveRule;
  std::string_view tipRules;  // after the count of rules
  // The slider's menu: the rule's cycle length.
  std::string_view cycleSecond;   // the 1000 ms item
  std::string_view cycleMs;       // after a count of milliseconds
  std::string_view cycleSmooth;   // after the 100 ms item
  std::string_view labelMs;       // after the cycle in the label
  // The icon's menu (& marks the access key).
  std::string_view menuShow;
  std::string_view menuPause;
  std::string_view menuResume;
  std::string_view menuQuit;
  std::string_view menuAutostart;
  std::string_view menuAbout;  // also in the window's system menu
  // The About box: its title, then lines after the name and version.
  std::string_view aboutTitle;
  std::string_view aboutVersion;  // before the version
  std::string_view aboutLicence;
  std::string_view aboutSettings;  // before the settings file's path
  // The icon's tooltip.
  std::string_view tipLead;
  std::string_view tipNoName;
  std::string_view tipStrength;  // between the name and the figure
  std::string_view tipOneProcess;
  std::string_view tipProcesses;  // after the count
  std::string_view tipSeparator;
  std::string_view tipPaused;
  std::string_view tipNotHeld;  // after the count of rows not held
  // The CPU cell of a process that is not held, by why.
  std::string_view holdNeverHeld;
  std::string_view holdNeedsAdmin;
  std::string_view holdCannotOpen;
  std::string_view holdCannotSuspend;
  std::string_view holdLedgerFull;
  std::string_view holdOtherSession;
  // What a never-held process does, between its name and holdNeverHeld in
  // the row's tip ("explorer.exe runs the desktop: not throttled").
  std::string_view whyDesktop;
  std::string_view whyWindowManager;
  std::string_view whySession;
  std::string_view whyServices;
  std::string_view whySecurity;
  std::string_view whyTextInput;
  std::string_view whyFonts;
  std::string_view whyConsole;
  std::string_view whyTaskManager;
  std::string_view whyKernel;
  std::string_view whySeparator;  // between what it does and holdNeverHeld
  // In the title's place until the user first clicks the window: the
  // settings file was too large to read, so it was kept aside and the
  // defaults are in use. Short enough to end before the title's buttons.
  std::string_view settingsSetAside;
  // The title bar's buttons: the same in every language.
  std::string_view minimise = "-";
  std::string_view close = "×";
  // Pause and resume, at the title bar's left: what a click does (the
  // button draws its own sign).
  std::string_view pause = "Pause";
  std::string_view resume = "Resume";
};

const UiTexts& TextsOf(Language language);

inline constexpr std::string_view kTitleFontFace = "微软雅黑";

// The strength label for a slider position, e.g. "优化强度:40%".
// With a cycle other than a second, the label gives the strength and the
// cycle instead ("40% · 100 ms"): the label has no room for both words.
std::string StrengthLabelText(const UiTexts& texts, int32_t strength, int32_t cycleMs = 1000);
// A rule's strength in the rules' list: with its cycle when that is not a
// second ("40% · 100 ms").
std::string RuleStrengthText(const UiTexts& texts, int32_t strength, int32_t cycleMs);
// The cycle menu's item for a length ("100 ms cycle (smooth)").
std::string CycleMenuText(const UiTexts& texts, int32_t cycleMs);
// The lengths the slider's menu offers, longest first.
inline constexpr int32_t kCycleChoicesMs[] = {1000, 500, 250, 100, 50, 20};
inline constexpr int32_t kSmoothCycleMs = 100;
// The title, with the paused mark while throttling is paused; the settings
// notice in its place while there is one, unless paused.
std::string TitleText(const UiTexts& texts, bool paused, bool settingsNotice = false);
// The notification icon's tooltip: what the tool does now. Kept within the
// 127 UTF-16 units a tooltip holds (a long name is cut, whole characters).
inline constexpr size_t kTipNameChars = 40;
// With several rules, their count stands for the name and the strength.
std::string TrayTipText(const UiTexts& texts, std::string_view name, int32_t strength, int32_t processes,
                        bool paused, int32_t notHeld = 0, int32_t rules = 1);

// The CPU cell of a process that is not held: why (empty for kHeld).
std::string HoldStateText(const UiTexts& texts, HoldState hold);
// The tip of a never-held process's row: its name, what it does, and that
// it is not throttled; empty when the name is not on the never-held list.
std::string NeverHeldTipText(const UiTexts& texts, std::string_view name);

// The settings file (GBK bytes).
inline constexpr std::string_view kSettingsFileName = "ROVarurizurconfig.ini";
inline constexpr std::string_view kSectionGbk = "\xBB\xF9\xB1\xBE\xC9\xE8\xD6\xC3";     // 基本设置
inline constexpr std::string_view kStrengthKeyGbk = "\xD3\xC5\xBB\xAF\xC7\xBF\xB6\xC8";  // 优化强度
inline constexpr std::string_view kProcessKeyGbk = "\xBD\xF8\xB3\xCC\xC3\xFB\xB3\xC6";   // 进程名称
inline constexpr std::string_view kTrimKeyGbk = "\xC4\xDA\xB4\xE6\xD3\xC5\xBB\xAF";      // 内存优化
inline constexpr std::string_view kFrontKeyGbk = "\xC7\xB0\xCC\xA8\xB7\xC5\xD0\xD0";     // 前台放行
// The rules after the first: their count, then one key each ("2", "3", ...);
// key "1" holds the first rule's switch and cycle when they are not the
// defaults.
inline constexpr std::string_view kRulesSectionGbk = "\xB8\xFC\xB6\xE0\xB9\xE6\xD4\xF2";  // 更多规则
inline constexpr std::string_view kRuleCountKeyGbk = "\xCA\xFD\xC1\xBF";                  // 数量
// Never-held names the user allows to be held after all (written by hand).
inline constexpr std::string_view kAllowHoldingKey = "AllowHolding";
inline constexpr std::string_view kTrueGbk = "\xD5\xE6";                                 // 真
inline constexpr std::string_view kFalseGbk = "\xBC\xD9";                                // 假

// A version resource's numbers as shown: "1.2.3" (the build number, always
// 0, is left out).
std::string VersionText(uint32_t versionMs, uint32_t versionLs);

// The About box: name and version, licence, the settings file in use (UTF-8).
std::string AboutText(const UiTexts& texts, std::string_view version, std::string_view settingsPath);

}  // namespace zarvik
