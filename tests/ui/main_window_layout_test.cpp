// The main window's layout table: the Chinese places are the tool's own,
// and every control of every language lies inside the window, clear of
// the controls beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ui/main_window_layout.h"

namespace zarvik {
namespace {

bool Overlap(const LayoutRect& a, const LayoutRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(MainWindowLayout, ChinesePlacesAreTheToolsOwn) {
  struct Case {
    MainControlId id;
    LayoutRect want;
  };
  const Case cases[] = {
      {kIdProcessCombo, {62, 32, 178, 160}}, {kIdMemoryTrim, {248, 32, 88, 16}},
      {kIdFrontFree, {248, 55, 94, 16}},     {kIdProcessList, {6, 75, 334, 356}},
      {kIdStrengthSlider, {96, 432, 235, 39}}, {kIdClose, {312, 0, 32, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LayoutOf(c.id).name));
    const LayoutRect got = PlaceOf(LayoutOf(c.id), Language::kChinese);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
}

// The English check boxes' labels take their room from the name box: the
// box ends where it did less their gain, and the rows stay.
TEST(MainWindowLayout, EnglishCheckBoxesTakeRoomFromTheNameBox) {
  const ControlLayout& combo = LayoutOf(kIdProcessCombo);
  for (const MainControlId id : {kIdMemoryTrim, kIdFrontFree}) {
    const ControlLayout& box = LayoutOf(id);
    SCOPED_TRACE(std::string(box.name));
    const LayoutRect zh = PlaceOf(box, Language::kChinese);
    const LayoutRect en = PlaceOf(box, Language::kEnglish);
    EXPECT_LT(en.x, zh.x);
    EXPECT_EQ(en.x + en.width, zh.x + zh.width) << "the right edge stays";
    EXPECT_EQ(en.y, zh.y);
    EXPECT_EQ(en.height, zh.height);
    const LayoutRect comboEn = PlaceOf(combo, Language::kEnglish);
    const LayoutRect comboZh = PlaceOf(combo, Language::kChinese);
    EXPECT_EQ(en.x - (comboEn.x + comboEn.width), zh.x - (comboZh.x + comboZh.width)) << "the same gap";
  }
}

// Inside the window, and no two controls on one another but those meant
// to be: the title lies under its buttons, the combo box's height is its
// dropped list's, the rules' list lies in the process list's foot.
TEST(MainWindowLayout, EveryControlInsideTheWindowAndClearOfTheOthers) {
  const auto meant = [](MainControlId a, MainControlId b) {
    const auto pair = [&](MainControlId x, MainControlId y) { return (a == x && b == y) || (a == y && b == x); };
    return a == kIdTitle || b == kIdTitle || a == kIdProcessCombo || b == kIdProcessCombo ||
           pair(kIdProcessList, kIdRulesList);
  };
  for (const Language language : {Language::kChinese, Language::kEnglish}) {
    for (const ControlLayout& a : kMainLayout) {
      SCOPED_TRACE(std::string(a.name) + (language == Language::kEnglish ? " (English)" : " (Chinese)"));
      const LayoutRect at = PlaceOf(a, language);
      EXPECT_GE(at.x, 0);
      EXPECT_GE(at.y, 0);
      // The title's last column lies under the frame's edge.
      EXPECT_LE(at.x + at.width, kWindowWidth + (a.id == kIdTitle || a.id == kIdClose ? 1 : 0));
      EXPECT_LE(at.y + at.height, kWindowHeight);
      for (const ControlLayout& b : kMainLayout) {
        if (&a == &b || meant(a.id, b.id)) continue;
        EXPECT_FALSE(Overlap(at, PlaceOf(b, language))) << "over " << b.name;
      }
    }
  }
}

}  // namespace
}  // namespace zarvik
