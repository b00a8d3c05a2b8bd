// The watch loop and the picker on real processes under Wine. The processes
// are copies of this test program started in a busy mode; they end by
// themselves when the test program is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ledger_marks.h"
#include "engine/run_signal.h"
#include "engine/throttle_worker.h"
#include "hashtable/hashtable.h"
#include "platform/handles.h"
#include "tools/helper_process.h"
#include "watch/never_held.h"
#include "watch/process_picker.h"
#include "watch/rules.h"
#include "watch/watch_loop.h"

namespace zarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kBusyName = "zkwatchbusy.exe";
constexpr const char* kOtherName = "zkwatchother.exe";

// The busy mode: spin, and leave once the parent is gone.
int RunBusyChild(DWORD parentPid) {
  UniqueProcessHandle parent(::OpenProcess(SYNCHRONIZE, FALSE, parentPid));
  if (!parent) return 1;
  volatile uint64_t sink = 0;
  const ULONGLONG deadline = ::GetTickCount64() + 180000;
  for (uint64_t rounds = 1; ::GetTickCount64() < deadline; ++rounds) {
    for (int i = 0; i < 100000; ++i) sink = sink + 1;
    if ((rounds & 63) == 0 && ::WaitForSingleObject(parent.get(), 0) != WAIT_TIMEOUT) break;
  }
  return 0;
}

// Thread-safe controls: the loop writes from its thread, the test reads.
class LockedControls : public WatchControls {
 public:
  struct Row {
    std::string name;
    std::string pid;
    std::string cpu;
  };

  void Reset() {
    std::lock_guard lock(mutex_);
    combo_.clear();
    rows_.clear();
  }
  // The name box as the window keeps it: the first rule's target.
  void SetCombo(const std::string& text);
  std::vector<Row> Rows() {
    std::lock_guard lock(mutex_);
    return rows_;
  }

  std::string ComboText() override {
    std::lock_guard lock(mutex_);
    return combo_;
  }
  std::vector<ListRowTexts> ReadRows() override {
    std::lock_guard lock(mutex_);
    std::vector<ListRowTexts> rows;
    for (const Row& row : rows_) rows.push_back({row.name, row.pid, row.cpu});
    return rows;
  }
  bool ApplyEdits(const ListEdits& edits) override {
    std::lock_guard lock(mutex_);
    Sink sink(rows_);
    return ApplyListEdits(sink, edits) == 0;
  }
  // Asked once each pass.
  std::atomic<int> passes{0};
  bool ListShown() override {
    passes.fetch_add(1);
    return true;
  }

 private:
  class Sink : public ListRows {
   public:
    explicit Sink(std::vector<Row>& rows) : rows_(rows) {}
    int32_t RowCount() override { return static_cast<int32_t>(rows_.size()); }
    uint32_t PidOfRow(int32_t row) override { return PidFromText(rows_[row].pid); }
    int32_t AppendRow(const std::string& name, const std::string& pid) override {
      rows_.push_back({name, pid, ""});
      return RowCount() - 1;
    }
    void SetCell(int32_t row, int32_t column, const std::string& text) override {
      (column == 0 ? rows_[row].name : column == 1 ? rows_[row].pid : rows_[row].cpu) = text;
    }
    void SetHold(int32_t row, HoldState hold) override { rows_[row].cpu = "<not held " + std::to_string(static_cast<int>(hold)) + ">"; }
    void DeleteRow(int32_t row) override { rows_.erase(rows_.begin() + row); }

   private:
    std::vector<Row>& rows_;
  };

  std::mutex mutex_;
  std::string combo_;
  std::vector<Row> rows_;
};

class CollectingList : public PickerList {
 public:
  std::vector<std::string> items;
  int32_t AppendItem(const std::string& name) override {
    items.push_back(name);
    return static_cast<int32_t>(items.size()) - 1;
  }
  void Clear() override { items.clear(); }
};

LockedControls gControls;
HashTable gWatched;
LiveSettings gLive;
RuleBook gRules{gLive};

void LockedControls::SetCombo(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    combo_ = text;
  }
  gRules.Set(0, Rule{.target = text, .strength = 90});
}

std::string ModulePath() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Copies of this program under chosen names, in a directory of this run.
class ChildProcesses {
 public:
  ChildProcesses() {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    dir_ = std::string(temp) + "zkwatch" + std::to_string(::GetCurrentProcessId()) + "\\";
    ::CreateDirectoryA(dir_.c_str(), nullptr);
  }
  ~ChildProcesses() {
    for (auto& child : children_) {
      ::TerminateProcess(child.get(), 0);
      ::WaitForSingleObject(child.get(), 5000);
    }
    children_.clear();
    for (const std::string& file : files_) ::DeleteFileA(file.c_str());
    ::RemoveDirectoryA(dir_.c_str());
  }

  // Starts a busy copy named name; its PID, or 0.
  uint32_t Start(const char* name) {
    const std::string exe = dir_ + name;
    if (std::find(files_.begin(), files_.end(), exe) == files_.end()) {
      if (!::CopyFileA(ModulePath().c_str(), exe.c_str(), FALSE)) return 0;
      files_.push_back(exe);
    }
    // The token (ended by x, so that child 1 is not found as child 10) finds
    // its Linux process under Wine.
    const std::string token = "zkwatchchild-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(tokens_.size()) + "x";
    std::string command =
        "\"" + exe + "\" --busy-child " + std::to_string(::GetCurrentProcessId()) + " " + token;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
      return 0;
    }
    UniqueProcessHandle thread(info.hThread);
    children_.emplace_back(info.hProcess);
    tokens_.push_back({info.dwProcessId, token, 0});
    return info.dwProcessId;
  }

  // User plus kernel time of a child in milliseconds; -1 when unknown.
  int64_t CpuMs(uint32_t pid) {
    if (!tools::RunningUnderWine()) return tools::ProcessCpuMs(Handle(pid));
    for (Token& t : tokens_) {
      if (t.pid != pid) continue;
      if (t.linuxPid == 0) t.linuxPid = tools::FindLinuxPid(t.token);
      return t.linuxPid == 0 ? -1 : tools::LinuxCpuMs(t.linuxPid);
    }
    return -1;
  }

  HANDLE Handle(uint32_t pid) {
    for (auto& child : children_) {
      if (::GetProcessId(child.get()) == pid) return child.get();
    }
    return nullptr;
  }

  void End(uint32_t pid) {
    HANDLE h = Handle(pid);
    ::TerminateProcess(h, 0);
    ::WaitForSingleObject(h, 5000);
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<UniqueProcessHandle> children_;
  struct Token {
    uint32_t pid;
    std::string token;
    uint32_t linuxPid;
  };
  std::vector<Token> tokens_;
};

std::set<uint32_t> ListedPids(const char* name) {
  std::set<uint32_t> pids;
  for (const auto& row : gControls.Rows()) {
    if (row.name == name) pids.insert(static_cast<uint32_t>(std::stoul(row.pid)));
  }
  return pids;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

bool Watched(uint32_t pid) {
  int32_t key = static_cast<int32_t>(pid);
  return gWatched.Contains(&key) != 0;
}

class WatchLoopWin32Test : public ::testing::Test {
 protected:
  // Each test starts from an empty list and set (the loop is stopped), so a
  // PID that Wine hands out again is not taken for an earlier child.
  void SetUp() override {
    gControls.Reset();
    gWatched.Clear();  // Clear leaves the table uninitialised
    ASSERT_NE(gWatched.Init(kKeyInt32, kValueInt32), 0);
  }
  void TearDown() override { StopLoop(); }

  void StartLoop() {
    signal.RunFlag().store(true);
    ASSERT_TRUE(loop.Start());
  }
  void StopLoop() {
    signal.RunFlag().store(false);
    EXPECT_TRUE(loop.Join(3000));
  }

  // No ledger, no guardian: only this process is the tool's.
  LedgerMarks marks;
  // Before the loop: it outlives the loop's thread and workers.
  RunSignal signal;
  WatchLoop loop{gControls, gWatched, gLive, gRules, marks, signal};
};

TEST_F(WatchLoopWin32Test, FindsListsAndThrottlesProcessesOfTheName) {
  ChildProcesses children;
  std::set<uint32_t> busy;
  for (int i = 0; i < 3; ++i) busy.insert(children.Start(kBusyName));
  const uint32_t other = children.Start(kOtherName);
  ASSERT_EQ(busy.size(), 3u);
  ASSERT_FALSE(busy.count(0));
  ASSERT_NE(other, 0u);

  gControls.SetCombo(kBusyName);
  StartLoop();
  ASSERT_TRUE(WaitUntil([&] { return ListedPids(kBusyName) == busy; }, 5000ms));
  EXPECT_EQ(gControls.Rows().size(), 3u);
  for (uint32_t pid : busy) EXPECT_TRUE(Watched(pid)) << pid;
  EXPECT_FALSE(Watched(other));

  // Workers hold each listed process suspended for 90% of every second; the
  // unlisted one runs freely beside them.
  for (uint32_t pid : busy) ASSERT_GE(children.CpuMs(pid), 0) << pid;
  ASSERT_GE(children.CpuMs(other), 0);
  std::this_thread::sleep_for(1500ms);  // past the workers' start
  std::vector<int64_t> before;
  for (uint32_t pid : busy) before.push_back(children.CpuMs(pid));
  const int64_t otherBefore = children.CpuMs(other);
  std::this_thread::sleep_for(3000ms);
  const int64_t otherDone = children.CpuMs(other) - otherBefore;
  size_t i = 0;
  for (uint32_t pid : busy) {
    const int64_t done = children.CpuMs(pid) - before[i];
    std::printf("listed child %zu got %.0f%% of the unlisted one's CPU time\n", i,
                otherDone > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(otherDone) : -1.0);
    EXPECT_LT(done, otherDone / 2) << i;
    ++i;
  }

  // Later passes add nothing for them.
  EXPECT_EQ(gControls.Rows().size(), 3u);
}

TEST_F(WatchLoopWin32Test, EndedProcessLeavesTheListWithinAboutASecond) {
  ChildProcesses children;
  const uint32_t first = children.Start(kBusyName);
  const uint32_t second = children.Start(kBusyName);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  gControls.SetCombo(kBusyName);
  StartLoop();
  ASSERT_TRUE(WaitUntil([&] { return ListedPids(kBusyName).count(first) && ListedPids(kBusyName).count(second); },
                        5000ms));

  children.End(first);
  const auto ended = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return !ListedPids(kBusyName).count(first); }, 3000ms));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
  std::printf("row of the ended process left after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(ListedPids(kBusyName).count(second));
  // Once its worker has seen the end (within a cycle), the PID leaves the
  // set, free for a new process that Wine may hand it to.
  std::this_thread::sleep_for(2500ms);
  StopLoop();
  EXPECT_FALSE(Watched(first));
  EXPECT_TRUE(Watched(second));
}

// Shutdown's stop signal ends the loop's pause at once, not at its 500 ms.
TEST_F(WatchLoopWin32Test, StopSignalEndsTheLoopAtOnce) {
  gControls.SetCombo("");
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    signal.Start();
    ASSERT_TRUE(loop.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * trial));  // somewhere in a pause
    const auto stopped = Clock::now();
    signal.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !loop.Running(); }, 3000ms));
    EXPECT_LT(Clock::now() - stopped, 150ms);
  }
  // Raised again by the flag alone, with the event still set: the loop must
  // pause its 500 ms, not spin.
  signal.RunFlag().store(true);
  const int before = gControls.passes.load();
  ASSERT_TRUE(loop.Start());
  std::this_thread::sleep_for(1200ms);
  const int passes = gControls.passes.load() - before;
  EXPECT_GE(passes, 2);
  EXPECT_LE(passes, 4);
  StopLoop();
}

// The close's stop ends the loop and every worker it started within moments,
// in whatever half each is: every process runs again, the loop's last act
// comes after its workers, and the whole loop is joined within the bound.
TEST_F(WatchLoopWin32Test, StopEndsTheLoopAndItsWorkersAtOnce) {
  ChildProcesses children;
  std::set<uint32_t> busy;
  for (int i = 0; i < 4; ++i) busy.insert(children.Start(kBusyName));
  ASSERT_EQ(busy.size(), 4u);
  ASSERT_FALSE(busy.count(0));
  for (uint32_t pid : busy) ASSERT_GE(children.CpuMs(pid), 0) << pid;
  gControls.SetCombo(kBusyName);
  signal.Start();
  std::atomic<bool> lastActDone{false};
  ASSERT_TRUE(loop.Start([&] { lastActDone = true; }));
  ASSERT_TRUE(WaitUntil([&] { return ListedPids(kBusyName) == busy; }, 5000ms));
  // Every worker past its start and throttling.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto rows = gControls.Rows();
        return std::all_of(rows.begin(), rows.end(), [](const auto& row) { return !row.cpu.empty(); });
      },
      8000ms));

  const auto stopped = Clock::now();
  signal.Stop();
  ASSERT_TRUE(loop.Join(kWorkerEndWaitMs + 500)) << "a worker outlived the close's bound";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
  std::printf("loop and %zu workers joined %lld ms after the stop\n", busy.size(),
              static_cast<long long>(took.count()));
  EXPECT_TRUE(lastActDone.load());
  // Each runs again: a held process gains no CPU time at all, a running one
  // gains some however loaded the machine.
  std::vector<int64_t> before;
  for (uint32_t pid : busy) before.push_back(children.CpuMs(pid));
  size_t i = 0;
  for (uint32_t pid : busy) {
    const int64_t from = before[i++];
    EXPECT_TRUE(WaitUntil([&] { return children.CpuMs(pid) - from >= 50; }, 10000ms)) << "left suspended: " << pid;
  }
}

TEST_F(WatchLoopWin32Test, LoopEndsWhenRunFlagDropsAndCanBeStartedAgain) {
  gControls.SetCombo("");
  StartLoop();
  EXPECT_TRUE(loop.Running());
  EXPECT_FALSE(loop.Start());  // one loop at a time
  std::this_thread::sleep_for(200ms);
  const auto dropped = Clock::now();
  signal.RunFlag().store(false);
  ASSERT_TRUE(WaitUntil([&] { return !loop.Running(); }, 3000ms));
  EXPECT_LT(Clock::now() - dropped, 1500ms);

  // No pass after the drop: a new process of the name stays unlisted.
  ChildProcesses children;
  const uint32_t late = children.Start(kBusyName);
  gControls.SetCombo(kBusyName);
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(ListedPids(kBusyName).count(late));

  StartLoop();
  EXPECT_TRUE(WaitUntil([&] { return ListedPids(kBusyName).count(late) == 1; }, 5000ms));
}

TEST(ProcessPickerWin32Test, ListsEachRunningNameOnce) {
  ChildProcesses children;
  for (int i = 0; i < 5; ++i) ASSERT_NE(children.Start(kBusyName), 0u);
  ASSERT_NE(children.Start(kOtherName), 0u);

  CollectingList list;
  list.items = {"stale.exe"};
  FillProcessPicker(list);
  auto count = [&](const std::string& name) { return std::count(list.items.begin(), list.items.end(), name); };
  EXPECT_EQ(count(kBusyName), 1);
  EXPECT_EQ(count(kOtherName), 1);
  EXPECT_EQ(count("stale.exe"), 0);
  std::string self = ModulePath();
  self = self.substr(self.find_last_of('\\') + 1);
  // The tool's own executable, and Wine's service processes (which the
  // snapshot lists beside ours), are never offered.
  EXPECT_EQ(count(self), 0) << self;
  for (const std::string& item : list.items) EXPECT_EQ(NeverHeldReason(item), NeverHeldWhy::kNone) << item;
  const std::set<std::string> distinct(list.items.begin(), list.items.end());
  EXPECT_EQ(distinct.size(), list.items.size());

  // A name started after the last drop-down appears at the next one.
  ASSERT_NE(children.Start("zkwatchlate.exe"), 0u);
  FillProcessPicker(list);
  EXPECT_EQ(count("zkwatchlate.exe"), 1);
  EXPECT_EQ(count(kBusyName), 1);
}

}  // namespace
}  // namespace zarvik::test

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--busy-child") == 0) {
    return zarvik::test::RunBusyChild(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
