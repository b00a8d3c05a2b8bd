// The watch pass and loop against fake processes and fake controls, with a
// real HashTable as the watched set.
#include <gtest/gtest.h>

#include "engine/run_state.h"
#include "hashtable/hashtable.h"
#include "tests/watch/watch_fakes.h"
#include "watch/watch_pass.h"

namespace zarvik::test {
namespace {

using Row = FakeControls::Row;

class WatchPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(watched.Init(kKeyInt32, kValueInt32), 0); }

  void Pass() { RunWatchPass(env, controls, watched, scratch); }
  bool Watched(uint32_t pid) {
    int32_t key = static_cast<int32_t>(pid);
    return watched.Contains(&key) != 0;
  }

  FakeEnvironment env;
  FakeControls controls;
  HashTable watched;
  std::vector<WatchMatch> scratch;
};

TEST_F(WatchPassTest, ThreeProcessesOfTheNameListedInSnapshotOrderOnce) {
  env.processes = {{8, "svchost.exe"}, {412, "busy.exe"}, {96, "other.exe"},
                   {120, "busy.exe"}, {7000, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  const std::vector<Row> expected = {{"busy.exe", "412"}, {"busy.exe", "120"}, {"busy.exe", "7000"}};
  EXPECT_EQ(controls.rows, expected);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{412, 120, 7000}));
  EXPECT_TRUE(Watched(412) && Watched(120) && Watched(7000));
  EXPECT_FALSE(Watched(8) || Watched(96));

  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(controls.rows, expected);
  EXPECT_EQ(env.started.size(), 3u);
  EXPECT_TRUE(controls.deleted.empty());
}

TEST_F(WatchPassTest, WatchedProcessesCostNoComboReadsAndUnwatchedAtMostTwo) {
  env.processes = {{1, "a.exe"}, {2, "busy.exe"}, {3, "b.exe"}, {4, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  EXPECT_GE(controls.comboReads, 4);
  EXPECT_LE(controls.comboReads, 2 * 4);

  controls.comboReads = 0;
  Pass();  // 2 and 4 are watched now, 1 and 3 are not
  EXPECT_GE(controls.comboReads, 2);
  EXPECT_LE(controls.comboReads, 2 * 2);
}

TEST_F(WatchPassTest, NameChangedWhileWatchedKeepsOldRowsAndAddsNewOnes) {
  env.processes = {{10, "old.exe"}, {11, "new.exe"}, {12, "old.exe"}};
  controls.combo = "old.exe";
  Pass();
  controls.combo = "new.exe";
  Pass();
  Pass();
  const std::vector<Row> expected = {{"old.exe", "10"}, {"old.exe", "12"}, {"new.exe", "11"}};
  EXPECT_EQ(controls.rows, expected);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{10, 12, 11}));

  env.End(10);  // old-name rows go only when their process ends
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"old.exe", "12"}, {"new.exe", "11"}}));
}

TEST_F(WatchPassTest, EndedProcessLeavesTheListButStaysWatched) {
  env.processes = {{20, "busy.exe"}, {21, "busy.exe"}, {22, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  env.End(21);
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "20"}, {"busy.exe", "22"}}));
  EXPECT_TRUE(Watched(21));

  // A new process that receives the ended one's PID is not added this run.
  env.processes.push_back({21, "busy.exe"});
  controls.comboReads = 0;
  Pass();
  EXPECT_EQ(controls.rows.size(), 2u);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{20, 21, 22}));
  EXPECT_EQ(controls.comboReads, 0);
}

TEST_F(WatchPassTest, PidAlreadyWatchedGetsNoRowNoWorkerAndNoComboRead) {
  int32_t key = 31;
  int32_t one = 1;
  ASSERT_EQ(watched.Insert(&key, &one), 1);
  env.processes = {{31, "busy.exe"}, {32, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "32"}}));
  EXPECT_EQ(env.started, (std::vector<uint32_t>{32}));
  EXPECT_LE(controls.comboReads, 2);
}

TEST_F(WatchPassTest, NameMatchIsExactByteForByte) {
  struct Case {
    const char* combo;
    const char* process;
    bool matches;
  } const cases[] = {
      {"notepad.exe", "notepad.exe", true},
      {"Notepad.exe", "notepad.exe", false},
      {"NOTEPAD.EXE", "notepad.exe", false},
      {"notepad", "notepad.exe", false},
      {"notepad.exe ", "notepad.exe", false},
      {" notepad.exe", "notepad.exe", false},
      {"notepad.ex", "notepad.exe", false},
      {"", "notepad.exe", false},
      {"\xBC\xC7\xCA\xC2\xB1\xBE.exe", "\xBC\xC7\xCA\xC2\xB1\xBE.exe", true},  // GBK bytes
      {"\xBC\xC7\xCA\xC2\xB1\xBE.exe", "\xBC\xC7\xCA\xC2\xB1\xBF.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("combo '") + c.combo + "' process '" + c.process + "'");
    FakeEnvironment caseEnv;
    FakeControls caseControls;
    HashTable caseSet;
    ASSERT_NE(caseSet.Init(kKeyInt32, kValueInt32), 0);
    caseEnv.processes = {{500, c.process}};
    caseControls.combo = c.combo;
    RunWatchPass(caseEnv, caseControls, caseSet, scratch);
    EXPECT_EQ(caseControls.rows.size(), c.matches ? 1u : 0u);
    EXPECT_EQ(caseEnv.started.size(), c.matches ? 1u : 0u);
    int32_t key = 500;
    EXPECT_EQ(caseSet.Contains(&key), c.matches ? 1 : 0);
  }
}

TEST_F(WatchPassTest, EmptyNameWatchesNothingButStillPrunes) {
  env.processes = {{40, "busy.exe"}, {41, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  controls.combo = "";
  env.processes.push_back({42, "busy.exe"});
  env.End(40);
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "41"}}));
  EXPECT_EQ(env.started, (std::vector<uint32_t>{40, 41}));
  EXPECT_FALSE(Watched(42));
}

TEST_F(WatchPassTest, PruningGoesFromTheLastRowToTheFirst) {
  controls.rows = {{"x.exe", "1"}, {"x.exe", "2"}, {"x.exe", "3"}, {"x.exe", "4"}, {"x.exe", "5"}};
  env.processes = {{2, "x.exe"}, {4, "x.exe"}};
  controls.combo = "";
  Pass();
  EXPECT_EQ(env.aliveAsked, (std::vector<uint32_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(controls.deleted, (std::vector<int32_t>{4, 2, 0}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"x.exe", "2"}, {"x.exe", "4"}}));
}

TEST_F(WatchPassTest, FailedSnapshotAddsNothingAndStillPrunes) {
  controls.rows = {{"busy.exe", "60"}, {"busy.exe", "61"}};
  env.processes = {{61, "busy.exe"}, {62, "busy.exe"}};
  env.snapshotFails = true;
  controls.combo = "busy.exe";
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "61"}}));
  EXPECT_TRUE(env.started.empty());
  EXPECT_FALSE(Watched(62));
}

TEST_F(WatchPassTest, RowThatCannotBeAddedStillGetsAWorker) {
  env.processes = {{70, "busy.exe"}};
  controls.combo = "busy.exe";
  controls.appendFails = true;
  Pass();
  EXPECT_TRUE(controls.badCells.empty());
  EXPECT_EQ(env.started, (std::vector<uint32_t>{70}));
  EXPECT_TRUE(Watched(70));
  Pass();
  EXPECT_EQ(env.started.size(), 1u);
}

TEST_F(WatchPassTest, PidTheSetCannotRememberGetsNoWorker) {
  // An uninitialised set remembers nothing: starting a worker would start
  // another one on every pass.
  HashTable unusable;
  env.processes = {{80, "busy.exe"}};
  controls.combo = "busy.exe";
  for (int i = 0; i < 3; ++i) RunWatchPass(env, controls, unusable, scratch);
  EXPECT_TRUE(env.started.empty());
  EXPECT_TRUE(controls.rows.empty());
}

TEST_F(WatchPassTest, PidListedTwiceInOneSnapshotGetsOneWorker) {
  env.processes = {{90, "busy.exe"}, {90, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{90}));
  EXPECT_EQ(controls.rows.size(), 1u);
}

// Throttling the tool itself would suspend the thread that has to resume it.
TEST_F(WatchPassTest, ToolsOwnProcessesAreNeverWatched) {
  env.processes = {{50, "zarvik.exe"}, {60, "zarvik-guard.exe"}, {70, "zarvik.exe"}};
  env.toolPids = {50, 60};
  for (const char* name : {"zarvik.exe", "zarvik-guard.exe"}) {
    controls.combo = name;
    Pass();
  }
  EXPECT_EQ(env.started, (std::vector<uint32_t>{70}));
  EXPECT_FALSE(Watched(50) || Watched(60));
}

TEST(PidFromTextTest, ReadsDecimalPids) {
  struct Case {
    const char* text;
    uint32_t pid;
  } const cases[] = {
      {"0", 0},          {"4", 4},       {"1234", 1234},  {"4294967295", 4294967295u},
      {"4294967296", 0}, {"  77", 77},   {"+12", 12},     {"", 0},
      {"abc", 0},        {"12abc", 12},  {"-5", 0},       {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PidFromText(c.text), c.pid);
  }
}

class WatchLoopTest : public WatchPassTest {
 protected:
  void TearDown() override { RunFlag.store(0); }
};

TEST_F(WatchLoopTest, DoesNotPassWhenRunFlagIsZero) {
  RunFlag.store(0);
  env.processes = {{1, "busy.exe"}};
  controls.combo = "busy.exe";
  RunWatchLoop(env, controls, watched);
  EXPECT_EQ(env.pauses, 0);
  EXPECT_TRUE(env.started.empty());
}

TEST_F(WatchLoopTest, StopsAtThePassBoundaryAfterRunFlagDrops) {
  RunFlag.store(1);
  controls.combo = "busy.exe";
  env.onPause = [&] {
    // A process appears before each of the first passes; the flag drops
    // during the third pause.
    if (env.pauses == 3) RunFlag.store(0);
    env.processes.push_back({static_cast<uint32_t>(100 + env.pauses), "busy.exe"});
  };
  env.processes = {{100, "busy.exe"}};
  RunWatchLoop(env, controls, watched);
  EXPECT_EQ(env.pauses, 3);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{100, 101, 102}));
}

TEST_F(WatchLoopTest, PassUnderWayWhenRunFlagDropsRunsToItsEnd) {
  RunFlag.store(1);
  controls.combo = "busy.exe";
  env.processes = {{1, "busy.exe"}, {2, "busy.exe"}};
  controls.rows = {{"busy.exe", "999"}};
  env.onVisit = [](uint32_t pid) {
    if (pid == 1) RunFlag.store(0);
  };
  RunWatchLoop(env, controls, watched);
  EXPECT_EQ(env.pauses, 1);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "1"}, {"busy.exe", "2"}}));
}

}  // namespace
}  // namespace zarvik::test
