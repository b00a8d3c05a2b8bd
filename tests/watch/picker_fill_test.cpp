// The picker's fill against fake snapshots, with a real Text-keyed HashTable.
#include <gtest/gtest.h>

#include "tests/watch/watch_fakes.h"
#include "watch/picker_fill.h"

namespace zarvik::test {
namespace {

using Items = std::vector<std::string>;

// A name takes the place of its first process, and later ones add nothing: busy.exe runs as 1, 3,
// 4, 6 and 8 but is listed once, ahead of game.exe.
TEST(PickerFillTest, EachNameOnceInSnapshotOrder) {
  FakeSource source;
  source.processes = {{1, "busy.exe"}, {2, "game.exe"}, {3, "busy.exe"}, {4, "busy.exe"},
                      {5, "notepad.exe"}, {6, "busy.exe"}, {7, "game.exe"}, {8, "busy.exe"}};
  FakePickerList list;
  FillPickerFrom(source, list);
  EXPECT_EQ(list.items, (Items{"busy.exe", "game.exe", "notepad.exe"}));
}

// Picking one would hold nothing: the desktop's and the session's processes,
// in any letter case, and the tool's own two executables.
TEST(PickerFillTest, NeverHeldAndTheToolsOwnAreNotOffered) {
  FakeSource source;
  source.processes = {{1, "explorer.exe"}, {2, "busy.exe"}, {3, "SVCHOST.EXE"}, {4, "dwm.exe"},
                      {5, "zarvik.exe"},   {6, "Zarvik-Guard.exe"}, {7, "ctfmon.exe"}, {8, "game.exe"}};
  FakePickerList list;
  // The third argument is the tool's own image name, which drops process 5. The guard, process 6,
  // is dropped although its name is not passed.
  FillPickerFrom(source, list, "zarvik.exe");
  EXPECT_EQ(list.items, (Items{"busy.exe", "game.exe"}));
}

// Duplicates are found by exact spelling, unlike the never-held check, which ignores case. Only
// process 3 repeats an earlier name, so five processes give four items.
TEST(PickerFillTest, NamesDifferingInCaseAreBothListed) {
  FakeSource source;
  source.processes = {{1, "notepad.exe"}, {2, "Notepad.exe"}, {3, "notepad.exe"}, {4, "NOTEPAD.EXE"},
                      {5, "notepad"}};
  FakePickerList list;
  FillPickerFrom(source, list);
  EXPECT_EQ(list.items, (Items{"notepad.exe", "Notepad.exe", "NOTEPAD.EXE", "notepad"}));
}

TEST(PickerFillTest, EachDropDownShowsTheNamesRunningNow) {
  FakeSource source;
  source.processes = {{1, "a.exe"}, {2, "b.exe"}};
  FakePickerList list;
  FillPickerFrom(source, list);
  source.processes = {{2, "b.exe"}, {3, "c.exe"}, {4, "c.exe"}};
  // The second fill must start with no memory of the first. If the names already seen carried
  // over, b.exe would be skipped here; if the list were not cleared, a.exe would remain.
  FillPickerFrom(source, list);
  EXPECT_EQ(list.items, (Items{"b.exe", "c.exe"}));
  EXPECT_EQ(list.clears, 2);
}

// The two names differ in one byte, BE against BF, just before the extension. Both are listed, and
// process 3 is a duplicate of process 1.
TEST(PickerFillTest, GbkNamesCompareByBytes) {
  FakeSource source;
  const std::string name = "\xBC\xC7\xCA\xC2\xB1\xBE.exe";
  const std::string other = "\xBC\xC7\xCA\xC2\xB1\xBF.exe";
  source.processes = {{1, name}, {2, other}, {3, name}};
  FakePickerList list;
  FillPickerFrom(source, list);
  EXPECT_EQ(list.items, (Items{name, other}));
}

TEST(PickerFillTest, EmptyNamesAreNotOffered) {
  FakeSource source;
  source.processes = {{1, ""}, {2, "a.exe"}, {3, ""}};
  FakePickerList list;
  FillPickerFrom(source, list);
  EXPECT_EQ(list.items, (Items{"a.exe"}));
}

TEST(PickerFillTest, FailedSnapshotOffersNothing) {
  FakeSource source;
  source.processes = {{1, "a.exe"}};
  source.fails = true;
  FakePickerList list;
  // Put in directly to stand for an earlier fill. The walk fails before it visits a process, so
  // the list ends up empty only if it is cleared even when the snapshot fails.
  list.items = {"stale.exe"};
  FillPickerFrom(source, list);
  EXPECT_TRUE(list.items.empty());
}

TEST(NameFromFieldTest, StopsAtTheFirstZeroOrTheFieldEnd) {
  const char terminated[8] = {'a', '.', 'e', 'x', 'e', '\0', 'z', 'z'};
  EXPECT_EQ(NameFromField(terminated, sizeof(terminated)), "a.exe");
  // No terminator here: the size alone ends the name, and reading on for a zero would leave the
  // array.
  const char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(NameFromField(full, sizeof(full)), "abcd");
  const char empty[4] = {};
  EXPECT_EQ(NameFromField(empty, sizeof(empty)), "");
}

}  // namespace
}  // namespace zarvik::test
