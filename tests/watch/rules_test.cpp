// Rule targets matched as Windows compares file names, the rule book, and
// the watch pass holding the processes of several rules at once.
#include <gtest/gtest.h>

#include "hashtable/hashtable.h"
#include "tests/watch/watch_fakes.h"
#include "watch/rule_target.h"
#include "watch/rules.h"
#include "watch/watch_pass.h"

namespace zarvik::test {
namespace {

using Row = FakeControls::Row;

TEST(RuleTargetTest, MatchesAsWindowsComparesFileNames) {
  struct Case {
    const char* target;
    const char* file;  // the image's file name
    bool matches;
  };
  const Case cases[] = {
      {"game.exe", "game.exe", true},
      {"GAME.EXE", "game.exe", true},
      {"game", "Game.exe", true},  // ".exe" optional without an extension
      {"game", "game", true},
      {"game", "game.com", false},
      {"game.bin", "game.bin.exe", false},
      {"  game.exe ", "game.exe", true},  // blanks around are not part of it
      {"game.ex", "game.exe", false},
      {"gam", "game.exe", false},
      {"", "game.exe", false},
      {"chrome*.exe", "chrome.exe", true},
      {"chrome*.exe", "Chrome_Helper.EXE", true},
      {"chrome*.exe", "chromium.dll", false},
      {"chrome*", "chrome_helper.exe", true},
      {"?ame.exe", "game.exe", true},
      {"?ame.exe", "ame.exe", false},
      {"*", "anything.exe", true},
      {"*.exe", "a.exe", true},
      {"a*b*c.exe", "aXbYc.exe", true},
      {"a*b*c.exe", "aXcYb.exe", false},
      // Non-ASCII: letters of other scripts in any case, CJK as it is.
      {"记事本.exe", "记事本.EXE", true},
      {"记事本", "记事本.exe", true},
      {"记事本.exe", "记事木.exe", false},
      {"ÉDITEUR.exe", "éditeur.exe", true},
      {"ИГРА.exe", "игра.exe", true},
      {"ΠΑΙΧΝΙΔΙ.exe", "παιχνιδι.exe", true},
      {"ﾃｽﾄ.exe", "テスト.exe", false},  // half- and full-width kana differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " / " + c.file);
    const RuleTarget target(c.target);
    EXPECT_FALSE(target.NeedsImagePath());
    EXPECT_EQ(target.MatchesFileName(FoldForCompare(c.file)), c.matches);
  }
}

// Names reach the matcher in UTF-8, converted from the code page they came
// in (GBK's second bytes fall among the ASCII letters: compared as bytes
// with letters folded, two Chinese names would be one). A byte that is not
// UTF-8 stands for itself, never for a character.
TEST(RuleTargetTest, BytesThatAreNotUtf8StayThemselves) {
  EXPECT_NE(FoldForCompare("\xE9.exe"), FoldForCompare("\xC3\xA9.exe"));  // é in Latin-1 and in UTF-8
  EXPECT_NE(FoldForCompare("\xC9"), FoldForCompare("\xE9"));
  EXPECT_TRUE(RuleTarget("\xE9.exe").MatchesFileName(FoldForCompare("\xE9.EXE")));
  EXPECT_FALSE(RuleTarget("\xC3\xA9.exe").MatchesFileName(FoldForCompare("\xC3\x89\x80.exe")));
  // 丂 (GBK 81 40) and 乀 (GBK 81 60) differ as characters.
  EXPECT_FALSE(RuleTarget("丂.exe").MatchesFileName(FoldForCompare("乀.exe")));
}

TEST(RuleTargetTest, FullPathsMatchOnlyThatFile) {
  struct Case {
    const char* target;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"C:\\Games\\Foo\\game.exe", "C:\\Games\\Foo\\game.exe", true},
      {"C:\\Games\\Foo\\game.exe", "c:\\games\\foo\\GAME.EXE", true},
      {"C:/Games/Foo/game.exe", "C:\\Games\\Foo\\game.exe", true},
      {"C:\\Games\\Foo\\game", "C:\\Games\\Foo\\game.exe", true},
      {"C:\\Games\\Foo\\game.exe", "C:\\Games\\Bar\\game.exe", false},
      {"C:\\Games\\Foo\\game.exe", "C:\\Games\\Foo\\Sub\\game.exe", false},
      {"C:\\Games\\Foo\\game.exe", "D:\\C:\\Games\\Foo\\game.exe", false},
      {"C:\\Tools\\*.exe", "C:\\Tools\\zip.exe", true},
      {"C:\\Tools\\*.exe", "C:\\Tools\\Old\\zip.exe", false},
      {"C:\\Games\\Foo\\game.exe", "", false},  // the path could not be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " / " + c.path);
    const RuleTarget target(c.target);
    EXPECT_TRUE(target.NeedsImagePath());
    EXPECT_EQ(target.MatchesImagePath(FoldForCompare(c.path)), c.matches);
  }
  // The file name alone says whether the path is worth reading.
  EXPECT_TRUE(RuleTarget("C:\\Games\\Foo\\game.exe").MatchesFileName(FoldForCompare("GAME.exe")));
  EXPECT_FALSE(RuleTarget("C:\\Games\\Foo\\game.exe").MatchesFileName(FoldForCompare("other.exe")));
}

TEST(RuleBookTest, KeepsTheFirstRuleAndGivesEachItsOwnSlot) {
  LiveSettings live;
  RuleBook book(live);
  EXPECT_EQ(book.Count(), 1);
  EXPECT_EQ(book.Get(0), Rule{});
  const int32_t a = book.Add({.target = "a.exe", .strength = 30});
  const int32_t b = book.Add({.target = "b.exe", .strength = 150});  // held to the slider's range
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(book.Get(2).strength, 99);
  EXPECT_EQ(book.StrengthOfSlot(book.SlotOf(1)), 30);
  EXPECT_NE(book.SlotOf(1), book.SlotOf(2));
  EXPECT_EQ(book.Find("A.EXE"), 1);
  EXPECT_EQ(book.Find("c.exe"), -1);

  // A removed rule's slot is not the next one given: a worker still
  // holding for it never reads a new rule's strength.
  const int32_t removedSlot = book.SlotOf(1);
  book.Remove(1);
  EXPECT_EQ(book.Count(), 2);
  EXPECT_EQ(book.Get(1).target, "b.exe");
  book.Add({.target = "c.exe", .strength = 10});
  EXPECT_NE(book.SlotOf(2), removedSlot);

  book.Remove(0);  // the first rule is emptied, never removed
  EXPECT_EQ(book.Count(), 3);
  EXPECT_EQ(book.Get(0).target, "");

  for (int32_t i = book.Count(); i < kMaxRules; ++i) EXPECT_GE(book.Add({.target = "x.exe"}), 0);
  EXPECT_EQ(book.Add({.target = "full.exe"}), -1);
}

TEST(RuleBookTest, RefreshGivesTheEnabledRulesOnlyWhenTheyChanged) {
  LiveSettings live;
  RuleBook book(live);
  book.Set(0, {.target = "a.exe"});
  book.Add({.target = "b.exe", .enabled = false});
  book.Add({.target = "c.exe"});
  uint32_t generation = 0;
  std::vector<CompiledRule> rules;
  std::vector<int32_t> indices;
  ASSERT_TRUE(book.Refresh(generation, rules, indices));
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2}));
  EXPECT_FALSE(book.Refresh(generation, rules, indices));
  // A strength reaches the workers through the slot; the rules themselves
  // are not read again for it.
  Rule a = book.Get(0);
  a.strength = 70;
  book.Set(0, a);
  EXPECT_FALSE(book.Refresh(generation, rules, indices));
  EXPECT_EQ(live.Slot(rules[0].slot).strength.load(), 70);
  Rule b = book.Get(1);
  b.enabled = true;
  book.Set(1, b);
  ASSERT_TRUE(book.Refresh(generation, rules, indices));
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2}));
}

// The watch pass over several rules at once.
class RulesPassTest : public ::testing::Test {
 protected:
  RulesPassTest() { EXPECT_NE(watched.Init(kKeyInt32, kValueInt32), 0); }
  void Pass() { RunWatchPass(env, controls, watched, book, state); }
  int32_t StrengthOf(uint32_t pid) { return live.Slot(env.slots.at(pid)).strength.load(); }

  FakeEnvironment env;
  FakeControls controls;
  HashTable watched;
  LiveSettings live;
  RuleBook book{live};
  WatchPassState state;
};

TEST_F(RulesPassTest, EachRuleHoldsItsProcessesAtItsOwnStrength) {
  book.Set(0, {.target = "a.exe", .strength = 30});
  book.Add({.target = "b", .strength = 60});
  book.Add({.target = "C*.EXE", .strength = 90});
  env.processes = {{1, "a.exe"}, {2, "b.exe"}, {3, "c1.exe"}, {4, "c2.exe"}, {5, "other.exe"}};
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(StrengthOf(1), 30);
  EXPECT_EQ(StrengthOf(2), 60);
  EXPECT_EQ(StrengthOf(3), 90);
  EXPECT_EQ(controls.ruleCells[1], "#1 30%");
  EXPECT_EQ(controls.ruleCells[4], "#3 90%");

  // A strength change reaches only its rule's processes, and their rows.
  Rule b = book.Get(1);
  b.strength = 45;
  book.Set(1, b);
  Pass();
  EXPECT_EQ(StrengthOf(1), 30);
  EXPECT_EQ(StrengthOf(2), 45);
  EXPECT_EQ(StrengthOf(3), 90);
  EXPECT_EQ(controls.ruleCells[2], "#2 45%");
  EXPECT_TRUE(env.released.empty());
}

TEST_F(RulesPassTest, TheFirstRuleInTheListWins) {
  book.Set(0, {.target = "game*.exe", .strength = 20});
  book.Add({.target = "game.exe", .strength = 80});
  env.processes = {{1, "game.exe"}};
  Pass();
  EXPECT_EQ(StrengthOf(1), 20);
  EXPECT_EQ(controls.ruleCells[1], "#1 20%");
  // The first rule switched off: the second takes the process over at its
  // own strength, without letting it go.
  Rule first = book.Get(0);
  first.enabled = false;
  book.Set(0, first);
  Pass();
  EXPECT_EQ(StrengthOf(1), 80);
  EXPECT_EQ(controls.ruleCells[1], "#2 80%");
  EXPECT_TRUE(env.released.empty());
  EXPECT_EQ(env.started.size(), 1u);
}

TEST_F(RulesPassTest, ARuleSwitchedOffOrRemovedLetsItsProcessesGoAtOnce) {
  book.Set(0, {.target = "a.exe", .strength = 30});
  book.Add({.target = "b.exe", .strength = 60});
  book.Add({.target = "c.exe", .strength = 90});
  env.processes = {{1, "a.exe"}, {2, "b.exe"}, {3, "c.exe"}};
  Pass();
  Rule b = book.Get(1);
  b.enabled = false;
  book.Set(1, b);
  Pass();
  EXPECT_EQ(env.released, (std::vector<uint32_t>{2}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"a.exe", "1"}, {"c.exe", "3"}}));
  // Switched on again: held again in the next pass.
  b.enabled = true;
  book.Set(1, b);
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{1, 2, 3, 2}));
  book.Remove(2);
  Pass();
  EXPECT_EQ(env.released, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(controls.rows.size(), 2u);
  // A worker still ending when its rule comes back is not doubled.
  env.releaseEnds = false;
  book.Remove(1);
  Pass();
  book.Add({.target = "b.exe"});
  Pass();
  EXPECT_EQ(env.doubleStarts, 0);
  env.EndWorker(2);
  Pass();
  EXPECT_EQ(env.running.count(2), 1u);
}

TEST_F(RulesPassTest, AFullPathHoldsOnlyThatFileAndReadsPathsOnlyWhenTheNameCouldMatch) {
  book.Set(0, {.target = "C:\\Games\\Foo\\game.exe", .strength = 50});
  env.processes = {{1, "game.exe"}, {2, "GAME.EXE"}, {3, "other.exe"}};
  env.imagePaths = {{1, "C:\\Games\\Bar\\game.exe"}, {2, "C:\\Games\\Foo\\GAME.EXE"}, {3, "C:\\Games\\Foo\\other.exe"}};
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{2}));
  EXPECT_EQ(env.pathsAsked, (std::vector<uint32_t>{1, 2}));
  Pass();
  // Process 1 is asked again each pass (it may be named later); 2 is held.
  EXPECT_EQ(env.pathsAsked, (std::vector<uint32_t>{1, 2, 1}));
}

TEST_F(RulesPassTest, NeverHeldAndCannotOpenRowsFollowTheirRulesToo) {
  book.Set(0, {.target = "explorer.exe"});
  env.processes = {{1, "explorer.exe"}};
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"explorer.exe", "1", HoldText(HoldState::kNeverHeld)}}));
  book.Set(0, {.target = ""});
  Pass();
  EXPECT_TRUE(controls.rows.empty());
}

}  // namespace
}  // namespace zarvik::test
