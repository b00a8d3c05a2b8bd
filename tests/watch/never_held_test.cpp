// The never-held list and the user's allow list.
#include "watch/never_held.h"

#include <gtest/gtest.h>

namespace zarvik {
namespace {

// The whole name has to match, with only letter case ignored. A trailing blank is kept as part of
// the name, so "explorer.exe " gives kNone, whereas the allow list below trims the blanks around
// its entries.
TEST(NeverHeldTest, NamesCompareAsWindowsFileNames) {
  struct Case {
    const char* name;
    NeverHeldWhy why;
  };
  const Case cases[] = {
      {"explorer.exe", NeverHeldWhy::kDesktop},   {"Explorer.EXE", NeverHeldWhy::kDesktop},
      {"dwm.exe", NeverHeldWhy::kWindowManager},  {"csrss.exe", NeverHeldWhy::kSession},
      {"svchost.exe", NeverHeldWhy::kServices},   {"lsass.exe", NeverHeldWhy::kSecurity},
      {"ctfmon.exe", NeverHeldWhy::kTextInput},   {"fontdrvhost.exe", NeverHeldWhy::kFonts},
      {"conhost.exe", NeverHeldWhy::kConsole},    {"Taskmgr.exe", NeverHeldWhy::kTaskManager},
      {"System", NeverHeldWhy::kKernel},
      // Not the same file: another extension, a prefix, a blank, a program
      // that is merely busy.
      {"explorer", NeverHeldWhy::kNone},          {"explorer.exe ", NeverHeldWhy::kNone},
      {"myexplorer.exe", NeverHeldWhy::kNone},    {"chrome.exe", NeverHeldWhy::kNone},
      {"", NeverHeldWhy::kNone},
  };
  for (const Case& c : cases) {
    // Names the table row in a failure message, since the expectation below is the same line for
    // every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeverHeldReason(c.name), c.why);
  }
}

TEST(NeverHeldTest, AllowListLetsTheNamedOnesBeHeld) {
  // Both ';' and ',' separate entries. This text splits into four pieces; the empty one and the
  // blank one are dropped, and the two names left keep the spelling they were given.
  const HoldAllowList allowed(" svchost.exe ;DWM.EXE,, ");
  EXPECT_EQ(allowed.Names(), (std::vector<std::string>{"svchost.exe", "DWM.EXE"}));
  // The spelling differs from the list's, so the lookup ignores case too. An entry lifts the ban
  // only for its own name: explorer.exe keeps its reason.
  EXPECT_EQ(NotHeldBecause("SvcHost.exe", allowed), NeverHeldWhy::kNone);
  EXPECT_EQ(NotHeldBecause("dwm.exe", allowed), NeverHeldWhy::kNone);
  EXPECT_EQ(NotHeldBecause("explorer.exe", allowed), NeverHeldWhy::kDesktop);
  EXPECT_EQ(NotHeldBecause("explorer.exe", HoldAllowList()), NeverHeldWhy::kDesktop);
  EXPECT_TRUE(HoldAllowList("").Names().empty());
}

TEST(NeverHeldTest, TheToolsOwnImagesWhateverTheirCase) {
  EXPECT_TRUE(IsToolImageName("zarvik-guard.exe", "zarvik.exe"));
  EXPECT_TRUE(IsToolImageName("ZARVIK.EXE", "zarvik.exe"));
  EXPECT_TRUE(IsToolImageName("limiter.exe", "Limiter.exe"));  // a renamed copy
  // The main executable is known only through the second argument, so with that empty even
  // "zarvik.exe" is not matched.
  EXPECT_FALSE(IsToolImageName("zarvik.exe", ""));
  EXPECT_FALSE(IsToolImageName("busy.exe", "zarvik.exe"));
}

}  // namespace
}  // namespace zarvik
