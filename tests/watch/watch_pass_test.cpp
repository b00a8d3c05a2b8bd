// The watch pass and loop against fake processes and fake controls, with a
// real HashTable as the watched set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "hashtable/hashtable.h"
#include "tests/watch/watch_fakes.h"
#include "watch/watch_pass.h"

namespace zarvik::test {
namespace {

using Row = FakeControls::Row;

// What one watch loop works with: its fakes, the watched set and the state
// it keeps from pass to pass.
struct PassRun {
  PassRun() { EXPECT_NE(watched.Init(kKeyInt32, kValueInt32), 0); }
  // The fake name box is the first rule's target, as the window's is.
  void Pass() {
    Rule first = rules.Get(0);
    if (first.target != controls.combo) {
      first.target = controls.combo;
      rules.Set(0, first);
    }
    RunWatchPass(env, controls, watched, rules, scratch);
  }
  bool Watched(uint32_t pid) {
    int32_t key = static_cast<int32_t>(pid);
    return watched.Contains(&key) != 0;
  }

  FakeEnvironment env;
  FakeControls controls;
  HashTable watched;
  LiveSettings live;
  RuleBook rules{live};
  WatchPassState scratch;
};

class WatchPassTest : public ::testing::Test, protected PassRun {
 protected:
  // Every edit of a pass names the row it changes as the list then stands.
  void TearDown() override { EXPECT_EQ(controls.astray, expectedAstray); }

  int expectedAstray = 0;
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

// The pass reads the rules the window keeps, never the name box: the
// window thread is left alone.
TEST_F(WatchPassTest, TheNameBoxIsNeverReadFromTheWatchThread) {
  env.processes = {{1, "a.exe"}, {2, "busy.exe"}, {3, "b.exe"}, {4, "busy.exe"}};
  controls.combo = "busy.exe";
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(controls.comboReads, 0);
}

// A name changed while its processes are held lets them go at once, in the
// same pass: their workers resume them and end, their rows go; the new
// name's processes are held. Named again, they are held again.
TEST_F(WatchPassTest, NameChangedLetsTheOldNamesProcessesGoAtOnce) {
  env.processes = {{10, "old.exe"}, {11, "new.exe"}, {12, "old.exe"}};
  controls.combo = "old.exe";
  Pass();
  controls.combo = "new.exe";
  Pass();
  EXPECT_EQ(env.released, (std::vector<uint32_t>{10, 12}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"new.exe", "11"}}));
  EXPECT_EQ(env.running.count(10) + env.running.count(12), 0u);
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{10, 12, 11}));

  controls.combo = "old.exe";
  Pass();
  EXPECT_EQ(env.released, (std::vector<uint32_t>{10, 12, 11}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"old.exe", "10"}, {"old.exe", "12"}}));
  EXPECT_EQ(env.started, (std::vector<uint32_t>{10, 12, 11, 10, 12}));
}

TEST_F(WatchPassTest, EndedProcessLeavesTheListButStaysWatchedWhileItsWorkerRuns) {
  env.processes = {{20, "busy.exe"}, {21, "busy.exe"}, {22, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  env.End(21);
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "20"}, {"busy.exe", "22"}}));
  EXPECT_TRUE(Watched(21));

  // A new process that receives the ended one's PID waits until the old
  // worker has ended: never two workers on one PID.
  env.processes.push_back({21, "busy.exe"});
  controls.comboReads = 0;
  Pass();
  EXPECT_EQ(controls.rows.size(), 2u);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{20, 21, 22}));
  EXPECT_EQ(controls.comboReads, 0);

  env.EndWorker(21);
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{20, 21, 22, 21}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "20"}, {"busy.exe", "22"}, {"busy.exe", "21"}}));
  EXPECT_EQ(env.doubleStarts, 0);
}

// Scripted runs of PIDs handed out again and workers that end early. Before
// each pass the snapshot is set and the listed workers end; after it the
// rows and every worker started so far are checked, and at every point a
// live process of the name has one worker and one row.
struct ReuseStep {
  std::vector<FakeProcess> processes;
  std::vector<uint32_t> workersEnd;
  std::vector<Row> rows;
  std::vector<uint32_t> started;
};
struct ReuseScript {
  const char* what;
  std::set<uint32_t> unopenable;
  std::set<uint32_t> startFails;
  std::vector<ReuseStep> steps;
};

TEST_F(WatchPassTest, EveryLiveProcessOfTheNameHasOneWorkerAndOneRowWhateverItsPid) {
  const FakeProcess b7{7, "busy.exe"}, b9{9, "busy.exe"}, o5{5, "other.exe"}, o7{7, "other.exe"};
  const Row r7{"busy.exe", "7"}, r9{"busy.exe", "9"};
  const ReuseScript scripts[] = {
      {"PID reused after the old worker ended", {}, {},
       {{{b7}, {}, {r7}, {7}},
        {{}, {7}, {}, {7}},
        {{b7}, {}, {r7}, {7, 7}},
        {{b7}, {}, {r7}, {7, 7}}}},
      {"PID reused before the old worker saw its process end: the row is kept", {}, {},
       {{{b7, b9}, {}, {r7, r9}, {7, 9}},
        {{b7, b9}, {}, {r7, r9}, {7, 9}},
        {{b7, b9}, {7}, {r7, r9}, {7, 9, 7}},
        {{b7, b9}, {}, {r7, r9}, {7, 9, 7}}}},
      {"PID reused by a process of another name first: its row goes at once", {}, {},
       {{{b7}, {}, {r7}, {7}},
        {{o7}, {7}, {}, {7}},
        {{}, {}, {}, {7}},
        {{b7}, {}, {r7}, {7, 7}}}},
      {"worker ended while its process lives", {}, {},
       {{{o5, b7, b9}, {}, {r7, r9}, {7, 9}},
        {{o5, b7, b9}, {7}, {r7, r9}, {7, 9, 7}},
        {{o5, b7, b9}, {9, 7}, {r7, r9}, {7, 9, 7, 7, 9}},
        {{o5, b7, b9}, {}, {r7, r9}, {7, 9, 7, 7, 9}}}},
      {"worker that cannot start: one attempt per pass", {}, {9},
       {{{b7, b9}, {}, {r7, r9}, {7, 9}},
        {{b7, b9}, {}, {r7, r9}, {7, 9, 9}},
        {{b7}, {}, {r7}, {7, 9, 9}}}},
  };
  for (const ReuseScript& script : scripts) {
    SCOPED_TRACE(script.what);
    PassRun run;
    run.env.unopenable = script.unopenable;
    run.env.startFails = script.startFails;
    run.controls.combo = "busy.exe";
    int pass = 0;
    for (const ReuseStep& step : script.steps) {
      SCOPED_TRACE("pass " + std::to_string(++pass));
      run.env.processes = step.processes;
      for (uint32_t pid : step.workersEnd) run.env.EndWorker(pid);
      run.Pass();
      EXPECT_EQ(run.controls.rows, step.rows);
      EXPECT_EQ(run.env.started, step.started);
      EXPECT_EQ(run.env.doubleStarts, 0);
      EXPECT_EQ(run.controls.astray, 0);
      for (const FakeProcess& p : step.processes) {
        if (p.name != "busy.exe") continue;
        const Row row{p.name, std::to_string(p.pid)};
        EXPECT_EQ(std::count(run.controls.rows.begin(), run.controls.rows.end(), row), 1) << p.pid;
        const bool canRun = script.unopenable.count(p.pid) == 0 && script.startFails.count(p.pid) == 0;
        EXPECT_EQ(run.env.running.count(p.pid), canRun ? 1u : 0u) << p.pid;
      }
    }
  }
}

// Processes that must not be held get their row, saying why, and no worker;
// they are not opened, and not tried again while they live. Once one ends
// its PID is free for the next process.
TEST_F(WatchPassTest, ProcessesThatMustNotBeHeldAreListedWithWhyAndNoWorker) {
  struct Case {
    const char* what;
    std::string name;
    bool otherSession;
    bool allowed;
    std::string cell;  // "" when a worker holds it
  };
  const Case cases[] = {
      {"the desktop", "explorer.exe", false, false, HoldText(HoldState::kNeverHeld)},
      {"any letter case", "EXPLORER.EXE", false, false, HoldText(HoldState::kNeverHeld)},
      {"text input", "ctfmon.exe", false, false, HoldText(HoldState::kNeverHeld)},
      {"a service host the user allows", "svchost.exe", false, true, ""},
      {"another session's process", "busy.exe", true, false, HoldText(HoldState::kOtherSession)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRun run;
    run.controls.combo = c.name;
    run.env.processes = {{7, c.name}, {9, "other.exe"}};
    if (c.otherSession) run.env.otherSession = {7};
    if (c.allowed) run.env.allowed = {c.name};
    for (int pass = 0; pass < 3; ++pass) run.Pass();
    EXPECT_EQ(run.controls.rows, (std::vector<Row>{{c.name, "7", c.cell}}));
    EXPECT_EQ(run.env.started.size(), c.cell.empty() ? 1u : 0u);
    // A never-held process is not even opened; another session's is, once.
    const bool never = !c.allowed && !c.otherSession;
    EXPECT_EQ(run.env.identifies, never ? 0 : 1);
    // Ended: the row goes, and a new process on its PID is found anew.
    run.env.processes = {{9, "other.exe"}};
    if (c.cell.empty()) run.env.EndWorker(7);
    run.Pass();
    EXPECT_TRUE(run.controls.rows.empty());
    run.env.otherSession.clear();
    run.env.processes = {{7, c.name}};
    run.Pass();
    EXPECT_EQ(run.controls.rows.size(), 1u);
    EXPECT_EQ(run.env.started.size(), never ? 0u : (c.cell.empty() ? 2u : 1u));
  }
}

// A process that cannot be opened gets no worker (none started to find out),
// its row says why, and it is tried again after 1, 2, 4 ... passes, at most
// kUnheldRetryMaxPasses apart; once it opens, it is held.
TEST_F(WatchPassTest, ProcessThatCannotBeOpenedIsSaidAndTriedLessOften) {
  controls.combo = "busy.exe";
  env.processes = {{7, "busy.exe"}, {9, "busy.exe"}};
  env.unopenable = {7};
  env.elevated = {7};
  std::vector<int> tries;
  for (int pass = 1; pass <= 300; ++pass) {
    const int before = env.identifies;
    Pass();
    if (env.identifies - before > (pass == 1 ? 1 : 0)) tries.push_back(pass);
  }
  const std::vector<int> expected{1, 2, 4, 8, 16, 32, 64, 128, 248};
  EXPECT_EQ(tries, expected);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{9}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "7", HoldText(HoldState::kNeedsAdmin)}, {"busy.exe", "9", ""}}));
  // Not elevated any more (the user restarted it): held at the next try.
  env.unopenable.clear();
  for (int pass = 0; pass < kUnheldRetryMaxPasses && env.started.size() < 2; ++pass) Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{9, 7}));
  EXPECT_EQ(controls.rows[0][kCpuColumn], "");
}

// What a worker meets (a suspend refused, a full ledger) shows in its row,
// whether or not the list is seen, and gives way to the figure once held.
TEST_F(WatchPassTest, WorkersHoldStateShowsInItsRow) {
  controls.combo = "busy.exe";
  env.processes = {{7, "busy.exe"}};
  Pass();
  controls.shown = false;
  env.holds[7] = HoldState::kNeedsAdmin;
  Pass();
  EXPECT_EQ(controls.rows[0][kCpuColumn], HoldText(HoldState::kNeedsAdmin));
  env.holds[7] = HoldState::kLedgerFull;
  Pass();
  EXPECT_EQ(controls.rows[0][kCpuColumn], HoldText(HoldState::kLedgerFull));
  controls.shown = true;
  env.holds[7] = HoldState::kHeld;
  env.cpuShares[7] = 412;
  Pass();
  EXPECT_EQ(controls.rows[0][kCpuColumn], "41.2%");
  EXPECT_EQ(env.started.size(), 1u);
}

// Three PIDs handed out again and again to short-lived processes of the
// name, their workers ending a pass after their processes, as on a machine
// running a build tool: each new process is picked up within two passes.
TEST_F(WatchPassTest, ShortLivedProcessesCyclingThroughFewPidsAreEachThrottled) {
  controls.combo = "busy.exe";
  const uint32_t pids[] = {12, 16, 20};
  for (uint32_t pid : pids) env.processes.push_back({pid, "busy.exe"});
  Pass();
  size_t expectedStarts = 3;
  for (int generation = 0; generation < 20; ++generation) {
    // New processes on the same PIDs; the old workers have not noticed yet.
    Pass();
    ASSERT_EQ(env.started.size(), expectedStarts);
    for (uint32_t pid : pids) env.EndWorker(pid);
    Pass();
    expectedStarts += 3;
    ASSERT_EQ(env.started.size(), expectedStarts) << "generation " << generation;
    ASSERT_EQ(controls.rows.size(), 3u);
    ASSERT_EQ(env.doubleStarts, 0);
  }
}

// A row whose PID the snapshot now gives to a process of another name goes
// in that pass, while the stranger lives and whether or not the old worker
// has seen it yet; rows whose PIDs keep their names stay.
TEST_F(WatchPassTest, RowWhosePidNowNamesAnotherProgramIsPruned) {
  struct Case {
    const char* what;
    bool workerEnded;  // the old worker has seen its process go
    bool listHidden;
  };
  const Case cases[] = {{"worker still running", false, false},
                        {"worker ended", true, false},
                        {"window minimised", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRun run;
    run.controls.combo = "busy.exe";
    run.env.processes = {{7, "busy.exe"}, {9, "busy.exe"}, {11, "busy.exe"}};
    run.Pass();
    ASSERT_EQ(run.controls.rows.size(), 3u);

    run.controls.shown = !c.listHidden;
    run.env.processes = {{7, "other.exe"}, {9, "busy.exe"}, {11, "busy.exe"}};
    if (c.workerEnded) run.env.EndWorker(7);
    run.Pass();
    EXPECT_EQ(run.controls.rows, (std::vector<Row>{{"busy.exe", "9"}, {"busy.exe", "11"}}));
    run.Pass();
    EXPECT_EQ(run.controls.rows.size(), 2u);
    EXPECT_EQ(run.env.started, (std::vector<uint32_t>{7, 9, 11}));
  }

  // Rows the pass did not write (read from the list once) hold nothing of
  // ours: they go, and a process a rule names gets its own.
  controls.combo = "a.exe";
  controls.rows = {{"a.exe", "3"}, {"b.exe", "4"}};
  env.processes = {{3, "a.exe"}, {4, "c.exe"}};
  Pass();
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"a.exe", "3"}}));
}

// The worker acts on the identity read when the name matched, on a handle
// that still shows that name: a PID that passed to another program between
// the snapshot and the start gets no row and no worker.
TEST_F(WatchPassTest, WorkerIsBoundToTheProcessTheSnapshotMatched) {
  controls.combo = "busy.exe";
  env.processes = {{7, "busy.exe"}, {9, "busy.exe"}};
  env.afterWalk = [this] {
    env.afterWalk = nullptr;
    env.processes = {{7, "other.exe"}, {9, "busy.exe"}};
  };
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{9}));
  EXPECT_EQ(env.startedIdentities, (std::vector<uint64_t>{FakeEnvironment::IdentityOf(9)}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "9"}}));
  EXPECT_FALSE(Watched(7));

  // A new process of the name on the PID is taken up with its own identity.
  env.processes = {{7, "busy.exe"}, {9, "busy.exe"}};
  Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{9, 7}));
  EXPECT_EQ(env.startedIdentities.back(), FakeEnvironment::IdentityOf(7));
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
}

// The pass matches as Windows compares file names (the matcher's own table
// covers the cases; these show the pass uses it).
TEST_F(WatchPassTest, NameMatchIgnoresCaseAndAMissingExtension) {
  struct Case {
    const char* combo;
    const char* process;
    bool matches;
  } const cases[] = {
      {"notepad.exe", "notepad.exe", true},
      {"NOTEPAD.EXE", "notepad.exe", true},
      {"notepad", "Notepad.exe", true},
      {"notepad.exe ", "notepad.exe", true},
      {"notepad.ex", "notepad.exe", false},
      {"", "notepad.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("combo '") + c.combo + "' process '" + c.process + "'");
    PassRun each;
    each.env.processes = {{500, c.process}};
    each.controls.combo = c.combo;
    each.Pass();
    EXPECT_EQ(each.controls.rows.size(), c.matches ? 1u : 0u);
    EXPECT_EQ(each.env.started.size(), c.matches ? 1u : 0u);
    int32_t key = 500;
    EXPECT_EQ(each.watched.Contains(&key), c.matches ? 1 : 0);
  }
}

// The name box cleared: every process is let go in that pass, and nothing
// new is held.
TEST_F(WatchPassTest, EmptyNameLetsEveryProcessGo) {
  env.processes = {{40, "busy.exe"}, {41, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  controls.combo = "";
  env.processes.push_back({42, "busy.exe"});
  Pass();
  EXPECT_TRUE(controls.rows.empty());
  EXPECT_EQ(env.released, (std::vector<uint32_t>{40, 41}));
  EXPECT_EQ(env.started, (std::vector<uint32_t>{40, 41}));
  EXPECT_FALSE(Watched(42));
}

// The snapshot decides which rows stay; the system is asked row by row only
// when there is no snapshot to go by.
TEST_F(WatchPassTest, PruningGoesFromTheLastRowToTheFirst) {
  for (const bool snapshotFails : {false, true}) {
    SCOPED_TRACE(snapshotFails ? "no snapshot" : "snapshot");
    PassRun each;
    each.controls.combo = "x.exe";
    for (uint32_t pid = 1; pid <= 5; ++pid) each.env.processes.push_back({pid, "x.exe"});
    each.Pass();
    each.env.processes = {{2, "x.exe"}, {4, "x.exe"}};
    each.env.snapshotFails = snapshotFails;
    each.env.aliveAsked.clear();
    each.Pass();
    EXPECT_EQ(each.env.aliveAsked, snapshotFails ? (std::vector<uint32_t>{5, 4, 3, 2, 1}) : std::vector<uint32_t>{});
    EXPECT_EQ(each.controls.deleted, (std::vector<int32_t>{4, 2, 0}));
    EXPECT_EQ(each.controls.rows, (std::vector<Row>{{"x.exe", "2"}, {"x.exe", "4"}}));
  }
}

TEST_F(WatchPassTest, FailedSnapshotAddsNothingAndStillPrunes) {
  env.processes = {{60, "busy.exe"}, {61, "busy.exe"}};
  controls.combo = "busy.exe";
  Pass();
  env.processes = {{61, "busy.exe"}, {62, "busy.exe"}};
  env.snapshotFails = true;
  env.started.clear();
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "61"}}));
  EXPECT_TRUE(env.started.empty());
  EXPECT_FALSE(Watched(62));
}

TEST_F(WatchPassTest, RowThatCannotBeAddedStillGetsAWorker) {
  env.processes = {{70, "busy.exe"}};
  controls.combo = "busy.exe";
  controls.appendFails = true;
  expectedAstray = 2;  // the row, and its rule cell
  Pass();
  EXPECT_TRUE(controls.badCells.empty());
  EXPECT_EQ(env.started, (std::vector<uint32_t>{70}));
  EXPECT_TRUE(Watched(70));
  Pass();
  EXPECT_EQ(env.started.size(), 1u);
  EXPECT_EQ(controls.rowReads, 2) << "the failed append makes the pass read the list again, once";
}

TEST_F(WatchPassTest, PidTheSetCannotRememberGetsNoWorker) {
  // An uninitialised set remembers nothing: starting a worker would start
  // another one on every pass.
  HashTable unusable;
  env.processes = {{80, "busy.exe"}};
  controls.combo = "busy.exe";
  rules.Set(0, Rule{.target = "busy.exe"});
  for (int i = 0; i < 3; ++i) RunWatchPass(env, controls, unusable, rules, scratch);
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
// A guardian not yet published (a relaunch's stand-in, or one just started)
// is known by its name.
TEST_F(WatchPassTest, ToolsOwnProcessesAreNeverWatched) {
  env.processes = {{50, "zarvik.exe"}, {60, "zarvik-guard.exe"}, {70, "zarvik.exe"}, {80, "zarvik-guard.exe"},
                   {90, "Zarvik-Guard.EXE"}};
  env.toolPids = {50, 60};
  for (const char* name : {"zarvik.exe", "zarvik-guard.exe", "Zarvik-Guard.EXE"}) {
    controls.combo = name;
    Pass();
  }
  EXPECT_EQ(env.started, (std::vector<uint32_t>{70}));
  EXPECT_FALSE(Watched(50) || Watched(60) || Watched(80) || Watched(90));
}

std::vector<std::string> CpuCells(const FakeControls& controls) {
  std::vector<std::string> cells;
  for (const Row& row : controls.rows) cells.push_back(row[2]);
  return cells;
}

// Each row shows its worker's last figure; a cell is written only when the
// figure it shows changes, since each change costs the window a repaint.
TEST_F(WatchPassTest, RowsShowTheirWorkersCpuFiguresWrittenOnlyWhenTheyChange) {
  controls.combo = "a.exe";
  env.processes = {{10, "a.exe"}, {11, "a.exe"}};
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(controls.cpuWrites, 0) << "a new row is empty already";

  env.cpuShares[10] = 198;
  Pass();
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"19.8%", ""}));
  EXPECT_EQ(controls.cpuWrites, 1);

  env.cpuShares[10] = 1234;  // several processors
  env.cpuShares[11] = 0;
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"123.4%", "0.0%"}));
  EXPECT_EQ(controls.cpuWrites, 3);

  env.cpuShares.erase(11);  // its worker has ended
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"123.4%", ""}));
  EXPECT_EQ(controls.cpuWrites, 4);
  EXPECT_TRUE(controls.badCells.empty());

  // Minimised or hidden, nothing is written, but ended processes still go;
  // shown again, the next pass brings every cell up to date.
  controls.shown = false;
  env.cpuShares = {{10, 300}, {11, 400}};
  env.processes.push_back({12, "a.exe"});
  env.cpuShares[12] = 500;
  Pass();
  Pass();
  EXPECT_EQ(controls.cpuWrites, 4);
  env.End(10);
  Pass();
  ASSERT_EQ(controls.rows.size(), 2u);
  controls.shown = true;
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"40.0%", "50.0%"}));
  EXPECT_EQ(controls.cpuWrites, 6);
  // The workers were told each pass whether anyone looks.
  EXPECT_EQ(env.sharesWanted, (std::vector<bool>{true, true, true, true, true, false, false, false, true}));
}

// The process in front carries the mark after its figure, also before it
// has one; a switch rewrites only the two cells whose mark moved.
TEST_F(WatchPassTest, TheProcessInFrontIsMarked) {
  controls.combo = "a.exe";
  env.processes = {{10, "a.exe"}, {11, "a.exe"}};
  env.frontPid = 11;
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"", "*"}));
  EXPECT_EQ(controls.cpuWrites, 1);
  env.cpuShares = {{10, 100}, {11, 995}};
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"10.0%", "99.5% *"}));
  EXPECT_EQ(controls.cpuWrites, 3);
  Pass();
  EXPECT_EQ(controls.cpuWrites, 3) << "nothing changed, nothing written";
  env.frontPid = 10;
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"10.0% *", "99.5%"}));
  EXPECT_EQ(controls.cpuWrites, 5);
  env.frontPid = 0;  // the option turned off
  Pass();
  EXPECT_EQ(CpuCells(controls), (std::vector<std::string>{"10.0%", "99.5%"}));
  EXPECT_EQ(controls.cpuWrites, 6);
}

// A PID handed to a new process of the name: whether its old row is reused
// or pruned and a new one appended, the row shows the new worker's figure,
// also when it equals the old one, and never the old process's.
TEST_F(WatchPassTest, PidOfANewProcessShowsOnlyTheNewWorkersFigure) {
  for (bool prunedFirst : {false, true}) {
    SCOPED_TRACE(prunedFirst);
    PassRun run;
    auto pass = [&] { run.Pass(); };
    run.controls.combo = "a.exe";
    run.env.processes = {{10, "a.exe"}, {20, "a.exe"}};
    run.env.cpuShares = {{10, 500}, {20, 250}};
    pass();
    pass();
    ASSERT_EQ(CpuCells(run.controls), (std::vector<std::string>{"50.0%", "25.0%"}));

    // Process 10 ends; its worker sees it and a new process gets the PID.
    run.env.End(10);
    if (prunedFirst) pass();
    run.env.EndWorker(10);
    run.env.cpuShares.erase(10);
    run.env.processes.push_back({10, "a.exe"});
    pass();
    ASSERT_EQ(run.controls.rows.size(), 2u);
    const size_t row10 = run.controls.rows[0][1] == "10" ? 0 : 1;
    EXPECT_EQ(run.controls.rows[row10][2], "");
    run.env.cpuShares[10] = 500;  // the new worker's first figure
    pass();
    EXPECT_EQ(run.controls.rows[row10][2], "50.0%");
    EXPECT_EQ(run.controls.rows[1 - row10][2], "25.0%");
  }
}

// The window thread is reached once a pass at most: the pass's appends,
// deletions and changed cells travel together, and a pass that changes
// nothing sends nothing. The list is read once, when the loop begins.
TEST_F(WatchPassTest, OnePassChangesTheListInOneMessageAndNoneWhenNothingChanges) {
  controls.combo = "a.exe";
  for (uint32_t pid = 100; pid < 150; ++pid) env.processes.push_back({pid, "a.exe"});
  Pass();
  EXPECT_EQ(controls.rows.size(), 50u);
  EXPECT_EQ(controls.batchSizes, (std::vector<size_t>{100}));  // each row and its rule cell
  Pass();  // no figures yet: nothing to change
  EXPECT_EQ(controls.batches, 1);

  for (uint32_t pid = 100; pid < 150; ++pid) env.cpuShares[pid] = static_cast<int32_t>(pid);
  Pass();
  Pass();
  EXPECT_EQ(controls.batchSizes, (std::vector<size_t>{100, 50}));
  EXPECT_EQ(controls.cpuWrites, 50);

  // Minimised: changed figures send nothing; ended processes still go, in one message.
  controls.shown = false;
  for (auto& [pid, share] : env.cpuShares) share += 1;
  Pass();
  EXPECT_EQ(controls.batches, 2);
  for (uint32_t pid : {101u, 120u, 149u}) env.End(pid);
  Pass();
  EXPECT_EQ(controls.batchSizes, (std::vector<size_t>{100, 50, 3}));
  EXPECT_EQ(controls.rows.size(), 47u);
  EXPECT_EQ(controls.rowReads, 1);
}

// Rows deleted, rows added and cells changed in one pass, in every order the
// pass can meet them: each edit names the row as the list stands after the
// edits before it (the fake applies them strictly, so a wrong index counts
// as astray), and the list ends as the processes are.
TEST_F(WatchPassTest, RowsDeletedInAPassLeaveTheOtherEditsOnTheirRows) {
  struct Case {
    const char* what;
    std::vector<uint32_t> ended;    // processes that end
    std::vector<uint32_t> renamed;  // PIDs that pass to another program
    std::vector<uint32_t> added;    // new processes of the name
    bool reused;                    // an ended PID comes back as a new process at once
  };
  const Case cases[] = {
      {"the last row ends", {6}, {}, {}, false},
      {"the first row ends", {1}, {}, {}, false},
      {"every other row ends", {1, 3, 5}, {}, {}, false},
      {"every row ends", {1, 2, 3, 4, 5, 6}, {}, {}, false},
      {"rows end and one passes to another program", {2, 5}, {4}, {}, false},
      {"rows end and new ones come", {2, 5}, {}, {7, 8}, false},
      {"the first rows end, new ones come, one is renamed", {1, 2}, {6}, {9}, false},
      {"an ended PID is taken by a new process of the name", {3}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRun run;
    run.controls.combo = "a.exe";
    for (uint32_t pid = 1; pid <= 6; ++pid) {
      run.env.processes.push_back({pid, "a.exe"});
      run.env.cpuShares[pid] = static_cast<int32_t>(10 * pid);
    }
    run.Pass();
    run.Pass();
    ASSERT_EQ(run.controls.rows.size(), 6u);
    ASSERT_EQ(run.controls.rows[5][2], "6.0%");

    // One pass meets all of it, and every surviving figure changes.
    for (uint32_t pid : c.ended) run.env.End(pid);
    for (uint32_t pid : c.renamed) {
      run.env.End(pid);
      run.env.processes.push_back({pid, "other.exe"});
    }
    for (uint32_t pid : c.added) run.env.processes.push_back({pid, "a.exe"});
    for (auto& [pid, share] : run.env.cpuShares) share += 1;
    if (c.reused) {
      // Its row is reused and cleared: the new worker has no figure yet.
      for (uint32_t pid : c.ended) {
        run.env.EndWorker(pid);
        run.env.cpuShares.erase(pid);
        run.env.processes.push_back({pid, "a.exe"});
      }
    }
    for (uint32_t pid : c.added) run.env.cpuShares[pid] = 500;
    const int before = run.controls.batches;
    run.Pass();
    EXPECT_EQ(run.controls.batches, before + 1);
    EXPECT_EQ(run.controls.astray, 0);
    EXPECT_TRUE(run.controls.badCells.empty());

    // What the list must show: the rows that stay, in their order, then the
    // new ones; each with the figure of its worker now.
    std::vector<Row> expected;
    auto listed = [&](uint32_t pid) {
      for (const FakeProcess& p : run.env.processes) {
        if (p.pid == pid) return p.name == "a.exe";
      }
      return false;
    };
    for (uint32_t pid = 1; pid <= 6; ++pid) {
      if (!listed(pid)) continue;
      expected.push_back({"a.exe", std::to_string(pid), CpuShareText(run.env.CpuShareOf(pid))});
    }
    for (uint32_t pid : c.added) expected.push_back({"a.exe", std::to_string(pid), "50.0%"});
    EXPECT_EQ(run.controls.rows, expected);
    run.Pass();
    EXPECT_EQ(run.controls.rows, expected);
    EXPECT_EQ(run.controls.rowReads, 1);
  }
}

// Shutdown: the window may go while the loop still passes. Its edits are
// dropped, each pass reads the (gone, empty) list afresh at most once, and
// throttling goes on to the loop's end.
TEST_F(WatchPassTest, WindowGoneDropsTheEditsAndTheLoopGoesOn) {
  controls.combo = "a.exe";
  env.processes = {{1, "a.exe"}, {2, "a.exe"}};
  env.cpuShares = {{1, 100}, {2, 200}};
  Pass();
  controls.gone = true;
  env.End(1);
  env.processes.push_back({3, "a.exe"});
  env.cpuShares[2] = 250;
  for (int pass = 0; pass < 3; ++pass) Pass();
  EXPECT_EQ(env.started, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(Watched(3));
  EXPECT_LE(controls.rowReads, 4);
  EXPECT_TRUE(controls.badCells.empty());
  // The list as it was when the window went.
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"a.exe", "1", "10.0%"}, {"a.exe", "2", "20.0%"}}));
}

// Someone else changed the list behind the pass (or an edit failed): the
// edits still land on the rows that show their PIDs, and the next pass
// reads the list again and is right from then on.
TEST_F(WatchPassTest, EditsThatMissTheirRowMakeTheNextPassReadTheList) {
  controls.combo = "a.exe";
  env.processes = {{1, "a.exe"}, {2, "a.exe"}, {3, "a.exe"}};
  Pass();
  controls.rows.erase(controls.rows.begin());  // row of PID 1 gone behind the pass
  env.cpuShares = {{1, 100}, {2, 200}, {3, 300}};
  expectedAstray = 3;  // each edit named a row one too far down
  Pass();
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"a.exe", "2", "20.0%"}, {"a.exe", "3", "30.0%"}}));
  EXPECT_EQ(controls.rowReads, 1);
  for (int32_t step : {1, 2}) {
    env.cpuShares = {{1, 100 + step}, {2, 200 + step}, {3, 300 + step}};
    Pass();
    const std::string last = std::to_string(step) + "%";
    EXPECT_EQ(controls.rows, (std::vector<Row>{{"a.exe", "2", "20." + last}, {"a.exe", "3", "30." + last}}));
    EXPECT_EQ(controls.rowReads, 2);
    EXPECT_EQ(controls.astray, 3);
  }
}

// The window thread's side: edits in order, each acting only on the row that
// shows its PID.
TEST(ApplyListEditsTest, EachEditActsOnTheRowShowingItsPidAsTheListThenStands) {
  using Kind = ListEdit::Kind;
  auto set = [](int32_t row, uint32_t pid, std::string text) {
    return ListEdit{Kind::kSetCell, row, pid, kCpuColumn, std::move(text)};
  };
  auto del = [](int32_t row, uint32_t pid) { return ListEdit{Kind::kDelete, row, pid, 0, {}}; };
  auto add = [](int32_t row, uint32_t pid) { return ListEdit{Kind::kAppend, row, pid, 0, "b.exe"}; };
  struct Case {
    const char* what;
    ListEdits edits;
    bool appendFails;
    std::vector<std::string> pidsAfter;
    std::vector<std::string> cpuAfter;
    int astray;
  };
  const Case cases[] = {
      {"a cell after a deletion names the row as it stands then",
       {del(1, 20), set(2, 40, "x")}, false, {"10", "30", "40"}, {"", "", "x"}, 0},
      {"deletions from the last row to the first",
       {del(3, 40), set(2, 30, "c"), del(1, 20), set(0, 10, "a")}, false, {"10", "30"}, {"a", "c"}, 0},
      {"an append takes the next index and can be edited and outlive a deletion",
       {add(4, 50), set(4, 50, "n"), del(0, 10), set(3, 50, "m")}, false, {"20", "30", "40", "50"},
       {"", "", "", "m"}, 0},
      {"a stale index finds the row of its PID", {set(0, 30, "y")}, false, {"10", "20", "30", "40"},
       {"", "", "y", ""}, 1},
      {"a stale deletion removes its PID's row, not the one it named", {del(0, 40)}, false,
       {"10", "20", "30"}, {"", "", ""}, 1},
      {"a PID no row shows is dropped", {set(1, 99, "z"), del(2, 99), set(9, 10, "w")}, false,
       {"10", "20", "30", "40"}, {"w", "", "", ""}, 3},
      {"an append that fails, and the edits of its row", {add(4, 50), set(4, 50, "n"), set(3, 40, "d")}, true,
       {"10", "20", "30", "40"}, {"", "", "", "d"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeControls list;
    list.rows = {{"a.exe", "10", ""}, {"a.exe", "20", ""}, {"a.exe", "30", ""}, {"a.exe", "40", ""}};
    list.appendFails = c.appendFails;
    EXPECT_EQ(list.ApplyEdits(c.edits), c.astray == 0);
    EXPECT_EQ(list.astray, c.astray);
    std::vector<std::string> pids, cpu;
    for (const auto& row : list.rows) {
      pids.push_back(row[1]);
      cpu.push_back(row[2]);
    }
    EXPECT_EQ(pids, c.pidsAfter);
    EXPECT_EQ(cpu, c.cpuAfter);
    EXPECT_TRUE(list.badCells.empty());
  }
}

TEST(CpuShareTextTest, TenthsOfAPercent) {
  struct Case {
    int32_t tenths;
    const char* text;
  };
  const Case cases[] = {{-1, ""}, {0, "0.0%"}, {5, "0.5%"}, {198, "19.8%"}, {1000, "100.0%"}, {1999, "199.9%"}};
  for (const Case& c : cases) EXPECT_EQ(CpuShareText(c.tenths), c.text) << c.tenths;
}

TEST(WorkerRosterTest, ReportsEachEndedWorkerOnceAndOnlyOnceItHasEnded) {
  WorkerRoster roster;
  std::vector<std::shared_ptr<WorkerStatus>> statuses;
  for (uint32_t pid : {4u, 8u, 12u, 8u}) {
    statuses.push_back(std::make_shared<WorkerStatus>());
    roster.Add(pid, statuses.back());
  }
  EXPECT_TRUE(roster.TakeEnded().empty());
  statuses[1]->ended = true;
  statuses[2]->ended = true;
  EXPECT_EQ(roster.TakeEnded(), (std::vector<uint32_t>{8, 12}));
  EXPECT_TRUE(roster.TakeEnded().empty());
  EXPECT_EQ(roster.Size(), 2u);
  statuses[3]->ended = true;
  statuses[0]->ended = true;
  EXPECT_EQ(roster.TakeEnded(), (std::vector<uint32_t>{4, 8}));
  EXPECT_EQ(roster.Size(), 0u);
}

TEST(WorkerRosterTest, GivesTheFigureOfTheWorkerStillOnThePid) {
  WorkerRoster roster;
  auto first = std::make_shared<WorkerStatus>();
  auto second = std::make_shared<WorkerStatus>();
  roster.Add(7, first);
  roster.Add(9, second);
  EXPECT_EQ(roster.CpuShareOf(7), -1) << "no whole cycle yet";
  first->cpuShare = 412;
  second->cpuShare = 5;
  EXPECT_EQ(roster.CpuShareOf(7), 412);
  EXPECT_EQ(roster.CpuShareOf(9), 5);
  EXPECT_EQ(roster.CpuShareOf(8), -1);
  first->ended = true;
  roster.TakeEnded();
  EXPECT_EQ(roster.CpuShareOf(7), -1) << "an ended worker's figure goes with it";
}

// Workers on their own threads raise their ends while the roster is read,
// and some outlive the roster (as at the loop's end): every end is seen
// once, and a status never dies under a worker.
TEST(WorkerRosterTest, WorkersOnThreadsEndingWhileTheRosterIsReadAndAfterItIsGone) {
  constexpr uint32_t kWorkers = 64;
  std::vector<std::thread> threads;
  std::atomic<bool> release{false};
  std::set<uint32_t> seen;
  {
    WorkerRoster roster;
    for (uint32_t pid = 1; pid <= kWorkers; ++pid) {
      auto status = std::make_shared<WorkerStatus>();
      roster.Add(pid, status);
      threads.emplace_back([pid, status = std::move(status), &release]() mutable {
        // The first half ends at once, the rest after the roster is gone.
        if (pid > kWorkers / 2) {
          while (!release.load()) std::this_thread::yield();
        }
        status->ended.store(true, std::memory_order_release);
        status.reset();
      });
    }
    while (seen.size() < kWorkers / 2) {
      for (uint32_t pid : roster.TakeEnded()) EXPECT_TRUE(seen.insert(pid).second) << pid;
      std::this_thread::yield();
    }
    for (uint32_t pid : seen) EXPECT_LE(pid, kWorkers / 2);
    EXPECT_EQ(roster.Size(), kWorkers / 2);
  }
  release = true;
  for (std::thread& t : threads) t.join();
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
  std::atomic<bool> running{false};  // the tool's run flag
};

TEST_F(WatchLoopTest, DoesNotPassWhenRunFlagIsDown) {
  running.store(false);
  env.processes = {{1, "busy.exe"}};
  rules.Set(0, Rule{.target = "busy.exe"});
  RunWatchLoop(env, controls, watched, rules, running);
  EXPECT_EQ(env.pauses, 0);
  EXPECT_TRUE(env.started.empty());
}

TEST_F(WatchLoopTest, StopsAtThePassBoundaryAfterRunFlagDrops) {
  running.store(true);
  controls.combo = "busy.exe";
  env.onPause = [&] {
    // A process appears before each of the first passes; the flag drops
    // during the third pause.
    if (env.pauses == 3) running.store(false);
    env.processes.push_back({static_cast<uint32_t>(100 + env.pauses), "busy.exe"});
  };
  env.processes = {{100, "busy.exe"}};
  rules.Set(0, Rule{.target = "busy.exe"});
  RunWatchLoop(env, controls, watched, rules, running);
  EXPECT_EQ(env.pauses, 3);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{100, 101, 102}));
}

TEST_F(WatchLoopTest, PassUnderWayWhenRunFlagDropsRunsToItsEnd) {
  running.store(true);
  controls.combo = "busy.exe";
  env.processes = {{1, "busy.exe"}, {2, "busy.exe"}};
  controls.rows = {{"busy.exe", "999"}};
  env.onVisit = [this](uint32_t pid) {
    if (pid == 1) running.store(false);
  };
  rules.Set(0, Rule{.target = "busy.exe"});
  RunWatchLoop(env, controls, watched, rules, running);
  EXPECT_EQ(env.pauses, 1);
  EXPECT_EQ(env.started, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(controls.rows, (std::vector<Row>{{"busy.exe", "1"}, {"busy.exe", "2"}}));
}

}  // namespace
}  // namespace zarvik::test
