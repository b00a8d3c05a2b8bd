// The two tables of texts and the texts made from them.
#include "ui/texts.h"

namespace zarvik {

namespace {

constexpr uint16_t kPrimaryChinese = 0x04;  // LANG_CHINESE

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
    .menuShow = "显示窗口(&S)",
    .menuPause = "暂停优化(&P)",
    .menuResume = "恢复优化(&R)",
    .menuQuit = "退出(&Q)",
    .tipLead = "Zarvik：",
    .tipNoName = "未设进程名称",
    .tipStrength = "，强度 ",
    .tipOneProcess = "1 个进程",
    .tipProcesses = " 个进程",
    .tipSeparator = "，",
    .tipPaused = "已暂停",
    .settingsSetAside = "设置文件过大：已另存",
};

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
    .menuShow = "&Show window",
    .menuPause = "&Pause throttling",
    .menuResume = "&Resume throttling",
    .menuQuit = "&Quit",
    .tipLead = "Zarvik: ",
    .tipNoName = "no process name",
    .tipStrength = " at ",
    .tipOneProcess = "1 process",
    .tipProcesses = " processes",
    .tipSeparator = ", ",
    .tipPaused = "paused",
    .settingsSetAside = "Settings too large: kept aside",
    .checkBoxLeft = 226,
};

// The first count code points of UTF-8 text (its bytes taken as they are).
std::string_view FirstChars(std::string_view text, size_t count, bool& cut) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (chars++ == count) break;
  }
  cut = at < text.size();
  return text.substr(0, at);
}

}  // namespace

Language LanguageOfUiLanguage(uint16_t languageId) {
  return (languageId & 0x3FF) == kPrimaryChinese ? Language::kChinese : Language::kEnglish;
}

const UiTexts& TextsOf(Language language) {
  return language == Language::kChinese ? kChineseTexts : kEnglishTexts;
}

std::string StrengthLabelText(const UiTexts& texts, int32_t strength) {
  return std::string(texts.strengthPrefix) + std::to_string(strength) + "%";
}

std::string TitleText(const UiTexts& texts, bool paused, bool settingsNotice) {
  if (settingsNotice && !paused) return std::string(texts.settingsSetAside);
  std::string text(texts.title);
  if (paused) text += texts.pausedSuffix;
  return text;
}

std::string TrayTipText(const UiTexts& texts, std::string_view name, int32_t strength, int32_t processes,
                        bool paused) {
  std::string tip(texts.tipLead);
  if (name.empty()) {
    tip += texts.tipNoName;
  } else {
    bool cut = false;
    tip += FirstChars(name, kTipNameChars, cut);
    if (cut) tip += "...";
  }
  tip += texts.tipStrength;
  tip += std::to_string(strength) + "%";
  tip += texts.tipSeparator;
  tip += processes == 1 ? std::string(texts.tipOneProcess) : std::to_string(processes) + std::string(texts.tipProcesses);
  if (paused) {
    tip += texts.tipSeparator;
    tip += texts.tipPaused;
  }
  return tip;
}

}  // namespace zarvik
