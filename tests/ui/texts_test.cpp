// The texts by language: which language a UI language gets, the Chinese
// texts unchanged from those the tool has always shown, and the texts made
// from the tables.
#include "ui/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvik {
namespace {

// A Windows language identifier keeps the language in its low ten bits and the region above them.
// 0x0804 and 0x7C04 both leave 0x04 there, which is Chinese, while 0x0C0A leaves 0x0A even though
// its upper bits equal those of 0x0C04. Comparing whole values or only the upper byte would fail
// some of these cases.
TEST(Texts, ChineseForEveryChineseUiLanguageEnglishForTheRest) {
  struct Case {
    uint16_t id;
    Language want;
  } cases[] = {
      {0x0804, Language::kChinese},  // zh-CN
      {0x0404, Language::kChinese},  // zh-TW
      {0x0C04, Language::kChinese},  // zh-HK
      {0x1004, Language::kChinese},  // zh-SG
      {0x7C04, Language::kChinese},  // zh-Hant
      {0x0004, Language::kChinese},  // zh-Hans
      {0x0409, Language::kEnglish},  // en-US
      {0x0809, Language::kEnglish},  // en-GB
      {0x0411, Language::kEnglish},  // ja-JP: its own script, but not Chinese
      {0x0412, Language::kEnglish},  // ko-KR
      {0x0407, Language::kEnglish},  // de-DE
      {0x0000, Language::kEnglish},  // neutral
      {0x0C0A, Language::kEnglish},  // es-ES, sublanguage bits only look like Chinese's
  };
  for (const Case& c : cases) {
    // Printed in decimal when a case fails: 0x0804 shows as 2052.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LanguageOfUiLanguage(c.id), c.want);
  }
}

// The window's Chinese texts are those of every earlier version.
TEST(Texts, ChineseTextsAreTheToolsOwn) {
  // The expected texts are written out here and not taken from the tables, so a change to a table
  // can't go unnoticed.
  const UiTexts& zh = TextsOf(Language::kChinese);
  EXPECT_EQ(zh.title, "Zarvik进程优化工具");
  EXPECT_EQ(zh.processNameLabel, "进程名称");
  EXPECT_EQ(zh.memoryTrim, "内存优化");
  EXPECT_EQ(zh.strength, "优化强度");
  EXPECT_EQ(zh.columnName, "进程名称");
  EXPECT_EQ(zh.columnPid, "PID");
  EXPECT_EQ(zh.columnCpu, "CPU");
  EXPECT_EQ(zh.minimise, "-");
  EXPECT_EQ(zh.close, "×");
  EXPECT_EQ(StrengthLabelText(zh, 5), "优化强度:5%");
  EXPECT_EQ(TitleText(zh, false), "Zarvik进程优化工具");
}

// The settings notice takes the title's place; pause still shows.
TEST(Texts, SettingsNoticeInTheTitlesPlace) {
  const UiTexts& en = TextsOf(Language::kEnglish);
  const UiTexts& zh = TextsOf(Language::kChinese);
  EXPECT_EQ(TitleText(en, false, true), "Settings too large: kept aside");
  EXPECT_EQ(TitleText(zh, false, true), "设置文件过大：已另存");
  // Both flags are set, and the pause wins over the notice.
  EXPECT_EQ(TitleText(en, true, true), "Zarvik process limiter (paused)");
  EXPECT_EQ(TitleText(zh, false, false), "Zarvik进程优化工具");
}

TEST(Texts, EnglishTextsDifferInEveryWordButTheColumnsCodes) {
  const UiTexts& en = TextsOf(Language::kEnglish);
  const UiTexts& zh = TextsOf(Language::kChinese);
  EXPECT_EQ(StrengthLabelText(en, 40), "Strength:40%");
  // With a cycle given, the label drops its word and shows the share and the cycle. The escaped
  // bytes are the middle dot in UTF-8.
  EXPECT_EQ(StrengthLabelText(en, 40, 100), "40% \xC2\xB7 100 ms");
  EXPECT_EQ(StrengthLabelText(zh, 40, 20), "40% \xC2\xB7 20毫秒");
  // A full 1000 ms is shown in seconds, shorter cycles in milliseconds.
  EXPECT_EQ(CycleMenuText(en, 1000), "1 s cycle");
  EXPECT_EQ(CycleMenuText(en, 100), "100 ms cycle (smooth)");
  EXPECT_EQ(CycleMenuText(zh, 50), "周期 50 毫秒");
  EXPECT_EQ(TitleText(en, true), "Zarvik process limiter (paused)");
  EXPECT_EQ(TitleText(zh, true), "Zarvik进程优化工具（已暂停）");
  // Walks over the fields through member pointers, so the same checks run on both tables. A new
  // text is covered only once its field is in this list.
  for (std::string_view UiTexts::*field :
       {&UiTexts::title, &UiTexts::processNameLabel, &UiTexts::memoryTrim, &UiTexts::frontFree,
        &UiTexts::strength, &UiTexts::columnName, &UiTexts::menuShow, &UiTexts::menuPause,
        &UiTexts::menuResume, &UiTexts::menuQuit, &UiTexts::tipPaused, &UiTexts::settingsSetAside}) {
    EXPECT_NE(en.*field, zh.*field);
    // English texts are plain ASCII: they show under every code page.
    for (char c : en.*field) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << en.*field;
    // The cast matters where char is signed: a byte such as 0xC2 would be negative there and pass
    // as below 0x80.
    for (char c : en.*field) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << en.*field;
  }
}

TEST(Texts, TooltipSaysWhatTheToolDoesNow) {
  const UiTexts& en = TextsOf(Language::kEnglish);
  const UiTexts& zh = TextsOf(Language::kChinese);
  struct Case {
    const UiTexts* texts;
    std::string name;
    int32_t strength;
    int32_t processes;
    bool paused;
    std::string want;
    // Last and with a default, so only the cases about processes that are not held need to give
    // it.
    int32_t notHeld = 0;
  } cases[] = {
      {&en, "notepad.exe", 40, 3, false, "Zarvik: notepad.exe at 40%, 3 processes"},
      {&en, "notepad.exe", 40, 1, false, "Zarvik: notepad.exe at 40%, 1 process"},
      {&en, "notepad.exe", 99, 0, true, "Zarvik: notepad.exe at 99%, 0 processes, paused"},
      {&en, "", 5, 0, false, "Zarvik: no process name at 5%, 0 processes"},
      {&zh, "记事本.exe", 40, 2, false, "Zarvik：记事本.exe，强度 40%，2 个进程"},
      {&zh, "a.exe", 1, 1, true, "Zarvik：a.exe，强度 1%，1 个进程，已暂停"},
      {&en, "svchost.exe", 40, 3, true, "Zarvik: svchost.exe at 40%, 3 processes, 3 not held, paused", 3},
      {&zh, "a.exe", 40, 2, false, "Zarvik：a.exe，强度 40%，2 个进程，1 个未限制", 1},
  };
  // English has the singular for exactly 1 and the plural for 0 as well. The count of those not
  // held is left out when it is 0, and stands in front of the pause when both apply. An empty name
  // is replaced by words and not left as a gap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TrayTipText(*c.texts, c.name, c.strength, c.processes, c.paused, c.notHeld), c.want);
  }
}

TEST(Texts, RowsSayWhyTheirProcessIsNotHeld) {
  const UiTexts& en = TextsOf(Language::kEnglish);
  const UiTexts& zh = TextsOf(Language::kChinese);
  EXPECT_EQ(HoldStateText(en, HoldState::kNeedsAdmin), "needs administrator");
  EXPECT_EQ(HoldStateText(zh, HoldState::kNeedsAdmin), "需要管理员权限");
  EXPECT_EQ(HoldStateText(en, HoldState::kHeld), "");
  EXPECT_EQ(NeverHeldTipText(en, "explorer.exe"), "explorer.exe runs the desktop: not throttled");
  // The name is matched without regard to case but shown as the caller wrote it. A name that is
  // not one of the desktop's gives an empty text.
  EXPECT_EQ(NeverHeldTipText(zh, "Explorer.exe"), "Explorer.exe 运行桌面：不限制");
  EXPECT_EQ(NeverHeldTipText(en, "busy.exe"), "");
  // Every state but kHeld has a text in both languages, and English stays ASCII.
  for (int32_t state = 1; state <= static_cast<int32_t>(HoldState::kOtherSession); ++state) {
    for (const UiTexts* texts : {&en, &zh}) {
      EXPECT_FALSE(HoldStateText(*texts, static_cast<HoldState>(state)).empty()) << state;
    }
    for (char c : HoldStateText(en, static_cast<HoldState>(state))) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
}

// A tooltip holds 127 UTF-16 units: a long name is cut on a character
// boundary, whatever its script.
TEST(Texts, TooltipCutsALongNameOnWholeCharacters) {
  // Characters of one, three and four bytes, so a cut made by bytes would split the last two
  // kinds.
  for (const std::string& unit : {std::string("a"), std::string("记"), std::string("\xF0\x9F\x98\x80")}) {
    std::string name;
    for (int i = 0; i < 300; ++i) name += unit;
    for (Language language : {Language::kEnglish, Language::kChinese}) {
      // Four digits of processes and the pause make the rest of the tip long too, so the name's
      // limit has to leave room for that.
      const std::string tip = TrayTipText(TextsOf(language), name, 99, 1000, true);
      std::string expected;
      for (size_t i = 0; i < kTipNameChars; ++i) expected += unit;
      // The name must end after exactly kTipNameChars characters, followed by the dots; one
      // character more, checked next, must not be there.
      EXPECT_NE(tip.find(expected + "..."), std::string::npos) << tip;
      EXPECT_EQ(tip.find(expected + unit), std::string::npos) << tip;
      // UTF-16 units: two for a character beyond the basic plane.
      size_t units = 0;
      for (unsigned char c : tip) {
        // Bytes of the form 10xxxxxx only continue a character and are skipped. A first byte of
        // 0xF0 or more begins a four-byte character, which takes two units, so the four bytes of
        // the third kind count as 2 and the three of the second as 1.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
      }
      EXPECT_LE(units, 127u) << tip;
    }
  }
}

}  // namespace
}  // namespace zarvik

namespace zarvik {
namespace {

TEST(Texts, AboutSaysNameVersionLicenceAndTheSettingsFile) {
  // Each number packs two parts of 16 bits, the higher one first: 0x00010002 is 1 and 2, and the
  // upper half of 0x00030000 is the 3. The parts are shown in decimal, so 0x000A becomes 10.
  EXPECT_EQ(VersionText(0x00010002, 0x00030000), "1.2.3");
  EXPECT_EQ(VersionText(0x000A0000, 0x00000004), "10.0.0") << "the build number is not shown";
  for (Language language : {Language::kEnglish, Language::kChinese}) {
    const UiTexts& texts = TextsOf(language);
    const std::string about = AboutText(texts, "1.0.0", "C:\\Users\\u\\AppData\\Roaming\\Zarvik\\a.ini");
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the name on a line of its own.
    EXPECT_EQ(about.rfind("Zarvik\n", 0), 0u) << about;
    EXPECT_NE(about.find(std::string(texts.aboutVersion) + "1.0.0"), std::string::npos) << about;
    EXPECT_NE(about.find("MIT"), std::string::npos) << about;
    // The line break in front is part of the search: the path has to begin a new line.
    EXPECT_NE(about.find("\nC:\\Users\\u\\AppData\\Roaming\\Zarvik\\a.ini"), std::string::npos) << about;
  }
}

}  // namespace
}  // namespace zarvik
