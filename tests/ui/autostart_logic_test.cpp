// The Run value's text and whether a value names this executable.
#include "ui/autostart_logic.h"

#include <gtest/gtest.h>

namespace zarvik {
namespace {

// Pins the command line that RunValueText builds for an executable and how RunValueNamesThis
// recognises such a value again. The first row of the table feeds the output of one into the
// other, so a change to the written form must keep both in step.
TEST(Autostart, RunValueQuotesThePathAndStartsMinimized) {
  EXPECT_EQ(RunValueText(L"C:\\Program Files\\Zarvik\\zarvik.exe"),
            L"\"C:\\Program Files\\Zarvik\\zarvik.exe\" /minimized");
  EXPECT_EQ(RunValueText(L"D:\\z.exe"), L"\"D:\\z.exe\" /minimized");
}

TEST(Autostart, ValueNamesThisExecutableOnlyWhenItsProgramIsThisPath) {
  // The path contains a blank on purpose: cutting an unquoted value at its first blank would leave
  // C:\Program and miss the match.
  const std::wstring self = L"C:\\Program Files\\Zarvik\\zarvik.exe";
  struct Case {
    const char* what;
    std::wstring value;
    bool namesThis;
  } const cases[] = {
      {"as written", RunValueText(self), true},
      {"quoted, no argument", L"\"" + self + L"\"", true},
      {"other case", L"\"c:\\program files\\ZARVIK\\Zarvik.EXE\" /minimized", true},
      {"leading blanks", L"  \"" + self + L"\"", true},
      {"unquoted with blanks", self + L" /minimized", true},
      {"unquoted alone", self, true},
      {"another copy", L"\"C:\\Tools\\zarvik.exe\" /minimized", false},
      {"a longer name", L"\"" + self + L"x\" /minimized", false},
      {"a shorter name", L"\"C:\\Program Files\\Zarvik\\zarvik.ex\"", false},
      {"quote never closed", L"\"" + self, false},
      {"text glued after the quote", L"\"" + self + L"\"x", false},
      {"unquoted, glued", self + L"x /minimized", false},
      {"empty", L"", false},
      {"only quotes", L"\"\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunValueNamesThis(c.value, self), c.namesThis);
  }
  // The quoted program and the path are both empty and so equal, yet the answer must be false.
  EXPECT_FALSE(RunValueNamesThis(L"\"\" /minimized", L"")) << "no path of its own names nothing";
}

}  // namespace
}  // namespace zarvik
