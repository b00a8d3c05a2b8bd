// The two tables of texts and the texts made from them.
#include "ui/texts.h"

#include <iterator>

#include "watch/never_held.h"

namespace zarvik {

namespace {

// The mask in LanguageOfUiLanguage leaves a bare primary language number, so this must hold no
// sublanguage bits.
constexpr uint16_t kPrimaryChinese = 0x04;  // LANG_CHINESE

// The initialisers must stand in the order UiTexts declares its members, or the table does not
// compile. A member left out compiles quietly: minimise, close, pause and resume keep their
// defaults that way, but one without a default would show as empty text.
constexpr UiTexts kChineseTexts{
    .title = "Zarvik进程优化工具",
    .pausedSuffix = "（已暂停）",
    .processNameLabel = "进程名称",
    .memoryTrim = "内存优化",
    .frontFree = "前台放行",
    .strength = "优化强度",
    .strengthPrefix = "优化强度:",
    .columnName = "进程名称",
    .columnPid = "PID",
    .columnCpu = "CPU",
    .columnRule = "规则",
    .newRule = "+ 新建规则",
    .rulesColumnTarget = "程序",
    .rulesColumnStrength = "强度",
    .menuRemoveRule = "删除规则(&D)",
    .tipRules = " 条规则",
    .cycleSecond = "周期 1 秒",
    .cycleMs = " 毫秒",
    .cycleSmooth = "（平滑）",
    .labelMs = "毫秒",
    .menuShow = "显示窗口(&S)",
    .menuPause = "暂停优化(&P)",
    .menuResume = "恢复优化(&R)",
    .menuQuit = "退出(&Q)",
    .menuAutostart = "随 Windows 启动(&W)",
    .menuAbout = "关于 Zarvik(&A)",
    .aboutTitle = "关于 Zarvik",
    .aboutVersion = "版本 ",
    .aboutLicence = "按 MIT 许可证发布。",
    .aboutSettings = "设置文件：",
    .tipLead = "Zarvik：",
    .tipNoName = "未设进程名称",
    .tipStrength = "，强度 ",
    .tipOneProcess = "1 个进程",
    .tipProcesses = " 个进程",
    .tipSeparator = "，",
    .tipPaused = "已暂停",
    .tipNotHeld = " 个未限制",
    .holdNeverHeld = "不限制",
    .holdNeedsAdmin = "需要管理员权限",
    .holdCannotOpen = "无法打开",
    .holdCannotSuspend = "无法挂起",
    .holdLedgerFull = "挂起数已满",
    .holdOtherSession = "其他会话",
    .whyDesktop = " 运行桌面",
    .whyWindowManager = " 绘制桌面窗口",
    .whySession = " 维持登录会话",
    .whyServices = " 承载系统服务",
    .whySecurity = " 负责登录与权限检查",
    .whyTextInput = " 负责文字输入",
    .whyFonts = " 负责字体绘制",
    .whyConsole = " 承载控制台窗口",
    .whyTaskManager = " 是结束卡死程序的出路",
    .whyKernel = " 属于系统内核",
    .whySeparator = "：",
    .settingsSetAside = "设置文件过大：已另存",
};

// The pieces are joined with no space added, so each carries its own: " ms cycle" follows a bare
// number. Where the word order differs between the languages, as for the cycle, CycleMenuText
// handles it.
constexpr UiTexts kEnglishTexts{
    .title = "Zarvik process limiter",
    .pausedSuffix = " (paused)",
    .processNameLabel = "Process",
    .memoryTrim = "Trim memory",
    .frontFree = "Front runs free",
    .strength = "Strength",
    .strengthPrefix = "Strength:",
    .columnName = "Process name",
    .columnPid = "PID",
    .columnCpu = "CPU",
    .columnRule = "Rule",
    .newRule = "+ New rule",
    .rulesColumnTarget = "Program",
    .rulesColumnStrength = "Strength",
    .menuRemoveRule = "&Delete rule",
    .tipRules = " rules",
    .cycleSecond = "1 s cycle",
    .cycleMs = " ms cycle",
    .cycleSmooth = " (smooth)",
    .labelMs = " ms",
    .menuShow = "&Show window",
    .menuPause = "&Pause throttling",
    .menuResume = "&Resume throttling",
    .menuQuit = "&Quit",
    .menuAutostart = "Start with &Windows",
    .menuAbout = "&About Zarvik",
    .aboutTitle = "About Zarvik",
    .aboutVersion = "Version ",
    .aboutLicence = "Released under the MIT licence.",
    .aboutSettings = "Settings file: ",
    .tipLead = "Zarvik: ",
    .tipNoName = "no process name",
    .tipStrength = " at ",
    .tipOneProcess = "1 process",
    .tipProcesses = " processes",
    .tipSeparator = ", ",
    .tipPaused = "paused",
    .tipNotHeld = " not held",
    .holdNeverHeld = "not throttled",
    .holdNeedsAdmin = "needs administrator",
    .holdCannotOpen = "cannot open",
    .holdCannotSuspend = "cannot suspend",
    .holdLedgerFull = "too many held",
    .holdOtherSession = "other session",
    .whyDesktop = " runs the desktop",
    .whyWindowManager = " draws the desktop's windows",
    .whySession = " keeps the session signed in",
    .whyServices = " hosts Windows services",
    .whySecurity = " checks sign-ins and access",
    .whyTextInput = " runs text input",
    .whyFonts = " draws the fonts",
    .whyConsole = " hosts console windows",
    .whyTaskManager = " is the way out of a hung program",
    .whyKernel = " belongs to the kernel",
    .whySeparator = ": ",
    .settingsSetAside = "Settings too large: kept aside",
};

// The first count code points of UTF-8 text (its bytes taken as they are).
std::string_view FirstChars(std::string_view text, size_t count, bool& cut) {
  // Ends on the first byte of the character after the last one kept, so a cut never splits a
  // character. With a count of 2, the four bytes of "née" less its last letter and plus "x" stop
  // at offset 3, where "x" begins, and cut is true.
  size_t at = 0;
  for (size_t chars = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (chars++ == count) break;
  }
  // Text of exactly count characters runs the loop to its end, so it is not reported as cut.
  cut = at < text.size();
  return text.substr(0, at);
}

}  // namespace

// The low ten bits of a language ID are the primary language, the upper six the sublanguage:
// 0x0804 and 0x0404 both leave 0x04, while 0x0409 leaves 0x09 and gets English.
Language LanguageOfUiLanguage(uint16_t languageId) {
  return (languageId & 0x3FF) == kPrimaryChinese ? Language::kChinese : Language::kEnglish;
}

// The reference is to a static table and stays good for the whole run. Pass it on as it is:
// CycleMenuText tells the language by the table's address.
const UiTexts& TextsOf(Language language) {
  return language == Language::kChinese ? kChineseTexts : kEnglishTexts;
}

std::string StrengthLabelText(const UiTexts& texts, int32_t strength, int32_t cycleMs) {
  // The escapes are the UTF-8 bytes of a middle dot. The space after them also ends the second
  // escape, which would otherwise swallow a following hex digit.
  if (cycleMs != 1000) return std::to_string(strength) + "% \xC2\xB7 " + std::to_string(cycleMs) + std::string(texts.labelMs);
  return std::string(texts.strengthPrefix) + std::to_string(strength) + "%";
}

// Unlike StrengthLabelText it never puts strengthPrefix in front: 40 at 1000 ms gives just "40%".
std::string RuleStrengthText(const UiTexts& texts, int32_t strength, int32_t cycleMs) {
  std::string text = std::to_string(strength) + "%";
  if (cycleMs != 1000) text += " \xC2\xB7 " + std::to_string(cycleMs) + std::string(texts.labelMs);
  return text;
}

std::string CycleMenuText(const UiTexts& texts, int32_t cycleMs) {
  if (cycleMs == 1000) return std::string(texts.cycleSecond);
  // Chinese needs a word before the number as well as after it, which the one cycleMs text cannot
  // give. The test compares addresses, so a copy of the Chinese table would lose the leading word.
  // For 250 the results are "周期 250 毫秒" and "250 ms cycle".
  std::string text = &texts == &kChineseTexts ? "周期 " + std::to_string(cycleMs) + std::string(texts.cycleMs)
                                              : std::to_string(cycleMs) + std::string(texts.cycleMs);
  if (cycleMs == kSmoothCycleMs) text += texts.cycleSmooth;
  return text;
}

std::string TitleText(const UiTexts& texts, bool paused, bool settingsNotice) {
  // Paused wins over the notice, so the title never hides that throttling is off; the notice shows
  // again on resuming if the caller still passes it.
  if (settingsNotice && !paused) return std::string(texts.settingsSetAside);
  std::string text(texts.title);
  if (paused) text += texts.pausedSuffix;
  return text;
}

std::string TrayTipText(const UiTexts& texts, std::string_view name, int32_t strength, int32_t processes,
                        bool paused, int32_t notHeld, int32_t rules) {
  // For "game.exe" at 40 with two processes, one not held, while paused, the English tip is
  // "Zarvik: game.exe at 40%, 2 processes, 1 not held, paused". With three rules it begins
  // "Zarvik: 3 rules, 2 processes".
  std::string tip(texts.tipLead);
  if (rules > 1) {
    tip += std::to_string(rules) + std::string(texts.tipRules);
  } else if (name.empty()) {
    tip += texts.tipNoName;
  } else {
    bool cut = false;
    // The limit counts code points, and one can take two UTF-16 units, so 40 of them fill at most
    // 80 units of the tooltip.
    tip += FirstChars(name, kTipNameChars, cut);
    if (cut) tip += "...";
  }
  if (rules <= 1) {
    tip += texts.tipStrength;
    tip += std::to_string(strength) + "%";
  }
  tip += texts.tipSeparator;
  // Only exactly one has a text of its own; none gives "0 processes".
  tip += processes == 1 ? std::string(texts.tipOneProcess) : std::to_string(processes) + std::string(texts.tipProcesses);
  if (notHeld > 0) {
    tip += texts.tipSeparator;
    tip += std::to_string(notHeld) + std::string(texts.tipNotHeld);
  }
  if (paused) {
    tip += texts.tipSeparator;
    tip += texts.tipPaused;
  }
  return tip;
}

namespace {

// By the enumerations' order: what each state and reason says.
constexpr std::string_view UiTexts::*kHoldTexts[] = {
    nullptr,  // kHeld
    &UiTexts::holdNeedsAdmin, &UiTexts::holdCannotOpen, &UiTexts::holdCannotSuspend,
    &UiTexts::holdLedgerFull, &UiTexts::holdNeverHeld,  &UiTexts::holdOtherSession,
};
// Catches a state added at the end only if kOtherSession is replaced here as the last one. It
// checks the size, not the order: a reordered enumeration would still compile and show the wrong
// texts.
static_assert(std::size(kHoldTexts) == static_cast<size_t>(HoldState::kOtherSession) + 1);
// Pointers to members rather than texts, so one table serves both languages. The entries must
// follow the order of NeverHeldWhy.
constexpr std::string_view UiTexts::*kWhyTexts[] = {
    nullptr,  // kNone
    &UiTexts::whyDesktop,   &UiTexts::whyWindowManager, &UiTexts::whySession,     &UiTexts::whyServices,
    &UiTexts::whySecurity,  &UiTexts::whyTextInput,     &UiTexts::whyFonts,       &UiTexts::whyConsole,
    &UiTexts::whyTaskManager, &UiTexts::whyKernel,
};
static_assert(std::size(kWhyTexts) == static_cast<size_t>(NeverHeldWhy::kKernel) + 1);

}  // namespace

std::string HoldStateText(const UiTexts& texts, HoldState hold) {
  const auto at = static_cast<size_t>(hold);
  // A value past the table gives empty text, as kHeld does, instead of reading beyond the array.
  if (at >= std::size(kHoldTexts) || kHoldTexts[at] == nullptr) return {};
  return std::string(texts.*kHoldTexts[at]);
}

std::string NeverHeldTipText(const UiTexts& texts, std::string_view name) {
  const auto at = static_cast<size_t>(NeverHeldReason(name));
  if (at >= std::size(kWhyTexts) || kWhyTexts[at] == nullptr) return {};
  // The why texts begin with their own space, so none is added after the name.
  return std::string(name) + std::string(texts.*kWhyTexts[at]) + std::string(texts.whySeparator) +
         std::string(texts.holdNeverHeld);
}

std::string VersionText(uint32_t versionMs, uint32_t versionLs) {
  // Each number packs two 16-bit parts, high part first: 0x00010002 and 0x00030000 give "1.2.3".
  // The low half of versionLs is dropped.
  return std::to_string(versionMs >> 16) + "." + std::to_string(versionMs & 0xFFFF) + "." +
         std::to_string(versionLs >> 16);
}

std::string AboutText(const UiTexts& texts, std::string_view version, std::string_view settingsPath) {
  // The name is the same in both languages, so it is not taken from the tables.
  std::string text = "Zarvik\n";
  text += texts.aboutVersion;
  text += version;
  text += "\n\n";
  text += texts.aboutLicence;
  text += "\n\n";
  text += texts.aboutSettings;
  // A long path on a line of its own, so the box breaks it no worse.
  text += "\n";
  text += settingsPath;
  return text;
}

}  // namespace zarvik
