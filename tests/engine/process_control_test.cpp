// Process control on real processes under Wine: suspend nesting, the default
// argument, dead PIDs, trimming and the identity-checked variants.
#include "engine/process_control.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/helper_process.h"

namespace zarvik {
namespace {

using tools::HelperProcess;

constexpr int kWindowMs = 600;
// A stopped process gains no CPU; a running busy one gets well above this
// even on a loaded two-core machine.
constexpr double kStoppedMax = 3.0;
constexpr double kRunningMin = 10.0;

// A suspension takes hold within moments, later on a loaded machine: the
// process is stopped once a whole window shows it gaining nothing (asked
// for up to 5 s, never after a fixed wait).
bool IsStopped(HelperProcess& child) {
  for (int window = 0; window < 5000 / kWindowMs; ++window) {
    if (child.CpuShareOver(kWindowMs) <= kStoppedMax) return true;
  }
  return false;
}

bool IsRunning(HelperProcess& child) { return child.CpuShareOver(kWindowMs) >= kRunningMin; }

class ProcessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(busy_.Started());
    ASSERT_TRUE(IsRunning(busy_));
  }
  HelperProcess busy_{ZARVIK_BUSY_EXE, "60"};
};

TEST_F(ProcessControlTest, SuspensionNests) {
  const uint32_t pid = busy_.Pid();
  EXPECT_TRUE(Suspend(pid));
  EXPECT_TRUE(Suspend(pid));
  EXPECT_TRUE(IsStopped(busy_));
  EXPECT_TRUE(Resume(pid));
  EXPECT_TRUE(IsStopped(busy_)) << "one resume after two suspends must leave it stopped";
  EXPECT_TRUE(Resume(pid));
  EXPECT_TRUE(IsRunning(busy_));
}

TEST_F(ProcessControlTest, OmittedArgumentSuspends) {
  EXPECT_TRUE(Suspend(busy_.Pid()));
  EXPECT_TRUE(IsStopped(busy_));
  Resume(busy_.Pid());
  EXPECT_TRUE(IsRunning(busy_));
}

TEST_F(ProcessControlTest, ResumingARunningProcessLeavesItRunning) {
  Resume(busy_.Pid());
  EXPECT_TRUE(IsRunning(busy_));
  // The count never goes below zero: one suspend still stops it.
  EXPECT_TRUE(Suspend(busy_.Pid()));
  EXPECT_TRUE(IsStopped(busy_));
  Resume(busy_.Pid());
}

TEST_F(ProcessControlTest, LiveProcessIsAliveAndTrims) {
  EXPECT_TRUE(IsProcessAlive(busy_.Pid()));
  EXPECT_TRUE(IsProcessAlive(::GetCurrentProcessId()));
  EXPECT_TRUE(TrimWorkingSet(busy_.Pid()));
  EXPECT_TRUE(IsRunning(busy_));
}

TEST(ProcessControlDeadTest, DeadPidAndPidZeroDoNothing) {
  HelperProcess child(ZARVIK_WINDOWLESS_EXE, "60");
  ASSERT_TRUE(child.Started());
  const uint32_t dead = child.Pid();
  ASSERT_TRUE(IsProcessAlive(dead));
  child.KillAndRelease();

  for (uint32_t pid : {dead, 0u}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(IsProcessAlive(pid));
    EXPECT_FALSE(Suspend(pid));
    EXPECT_FALSE(Resume(pid));
    EXPECT_FALSE(TrimWorkingSet(pid));
    EXPECT_EQ(ProcessCreationTime(pid), 0u);
  }
}

TEST_F(ProcessControlTest, IdentityCheckedActionsSpareAnotherProcess) {
  const uint32_t pid = busy_.Pid();
  FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(::GetProcessTimes(busy_.Handle(), &creation, &exit, &kernel, &user));
  const uint64_t created = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  ASSERT_EQ(ProcessCreationTime(pid), created);

  // What a worker would hold for an earlier process of the same PID.
  for (uint64_t stale : {created - 10000000ULL, uint64_t{0}}) {
    SCOPED_TRACE(stale);
    EXPECT_FALSE(SuspendIfSame(pid, stale));
    EXPECT_FALSE(TrimWorkingSetIfSame(pid, stale));
    EXPECT_TRUE(IsRunning(busy_));
  }

  EXPECT_TRUE(SuspendIfSame(pid, created));
  EXPECT_TRUE(IsStopped(busy_));
  EXPECT_FALSE(ResumeIfSame(pid, created + 1));
  EXPECT_TRUE(IsStopped(busy_));
  EXPECT_TRUE(ResumeIfSame(pid, created));
  EXPECT_TRUE(IsRunning(busy_));
  EXPECT_TRUE(TrimWorkingSetIfSame(pid, created));
}

// The cycle's one open answers both checks; the cycle then suspends and
// resumes through the handle it hands back.
TEST_F(ProcessControlTest, OneOpenTellsSameOtherAndGone) {
  const uint32_t pid = busy_.Pid();
  const uint64_t created = CreationTimeOf(busy_.Handle());
  ASSERT_NE(created, 0u);

  UniqueProcessHandle process;
  for (uint64_t stale : {created - 10000000ULL, uint64_t{0}}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(OpenIfSame(pid, stale, process), ProcessState::kOther);
    EXPECT_FALSE(process);
  }
  ASSERT_EQ(OpenIfSame(pid, created, process), ProcessState::kSame);
  ASSERT_TRUE(process);
  EXPECT_TRUE(SuspendProcess(process.get()));
  EXPECT_TRUE(IsStopped(busy_));
  EXPECT_TRUE(ResumeProcess(process.get()));
  EXPECT_TRUE(IsRunning(busy_));

  // Ended while someone (here the test) still holds a handle to it: gone,
  // although the process object and its PID are still there.
  busy_.Kill();
  EXPECT_EQ(OpenIfSame(pid, created, process), ProcessState::kGone);
  EXPECT_FALSE(process);
  busy_.KillAndRelease();
  EXPECT_EQ(OpenIfSame(pid, created, process), ProcessState::kGone);
  EXPECT_EQ(OpenIfSame(0, 0, process), ProcessState::kGone);
}

// The identity the watch pass hands a worker is read only on a handle whose
// image is the name the snapshot matched.
TEST_F(ProcessControlTest, CreationTimeIsReadOnlyForTheMatchedName) {
  const uint32_t pid = busy_.Pid();
  const uint64_t created = ProcessCreationTime(pid);
  ASSERT_NE(created, 0u);
  struct Case {
    const char* name;
    std::optional<uint64_t> identity;
  };
  const Case cases[] = {{"busy.exe", created}, {"BUSY.EXE", created}, {"other.exe", std::nullopt},
                        {"busy", std::nullopt}, {"usy.exe", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreationTimeIfNamed(pid, c.name), c.identity);
  }
  busy_.KillAndRelease();
  EXPECT_EQ(CreationTimeIfNamed(pid, "busy.exe"), std::nullopt) << "no process has the PID";
}

// A suspend the system refuses for want of the right says so, apart from
// other failures: the row then reads "needs administrator". (Under Wine
// the right is checked on the handle, as Windows does for an elevated or
// protected process that a normal tool can open only to query.)
TEST_F(ProcessControlTest, ASuspendRefusedTheRightSaysAccessDenied) {
  UniqueProcessHandle queryOnly(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, busy_.Pid()));
  ASSERT_TRUE(queryOnly);
  EXPECT_EQ(SuspendProcessStatus(queryOnly.get()), kStatusAccessDenied);
  EXPECT_TRUE(IsRunning(busy_));
  UniqueProcessHandle full(::OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, busy_.Pid()));
  ASSERT_TRUE(full);
  EXPECT_EQ(SuspendProcessStatus(full.get()), 0);
  EXPECT_TRUE(IsStopped(busy_));
  EXPECT_TRUE(ResumeProcess(full.get()));
  EXPECT_NE(SuspendProcessStatus(nullptr), 0);
}

// Live threads of a process, as the toolhelp snapshot lists them.
int ThreadCount(uint32_t pid) {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    count += entry.th32OwnerProcessID == pid;
  }
  return count;
}

// Under Wine the figure comes from the live threads' times. A thread that
// ends must take nothing out of the total: it keeps growing, and comes near
// what Linux counted for the whole process (less only what the thread used
// after the last walk that saw it).
TEST(ThreadTimesTest, ThreadThatEndsLeavesItsTimeInTheTotal) {
  ::SetEnvironmentVariableA("ZARVIK_BUSY_THREADS", "2");
  ::SetEnvironmentVariableA("ZARVIK_BUSY_END_MS", "1500");
  HelperProcess busy(ZARVIK_BUSY_EXE, "30");
  ::SetEnvironmentVariableA("ZARVIK_BUSY_THREADS", nullptr);
  ::SetEnvironmentVariableA("ZARVIK_BUSY_END_MS", nullptr);
  ASSERT_TRUE(busy.Started());
  UniqueProcessHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                            busy.Pid()));
  ASSERT_TRUE(process);

  ThreadCpuTotal total;
  std::vector<ThreadTime> threads;
  uint64_t last = 0;
  size_t mostThreads = 0;
  // Walk every 20 ms until the second thread has ended, then once more.
  const int64_t start = tools::MonotonicMs();
  bool ended = false;
  for (int after = 0; after < 2 && tools::MonotonicMs() - start < 20000;) {
    ASSERT_TRUE(ThreadTimesOf(process.get(), threads));
    mostThreads = std::max(mostThreads, threads.size());
    const uint64_t now = total.Add(threads);
    EXPECT_GE(now, last) << "the total went back after " << tools::MonotonicMs() - start << " ms";
    last = now;
    ended = ended || (mostThreads >= 2 && ThreadCount(busy.Pid()) == 1);
    if (ended) ++after;
    ::Sleep(20);
  }
  ASSERT_TRUE(ended) << "the second thread never ended";
  ASSERT_GE(mostThreads, 2u);
  ASSERT_TRUE(ThreadTimesOf(process.get(), threads));
  const int64_t counted = static_cast<int64_t>(total.Add(threads) / 10000);
  const int64_t linuxMs = busy.CpuMs();
  ASSERT_GE(linuxMs, 0);
  EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(linuxMs), 250.0)
      << "the ended thread's time is missing from the total";
}

}  // namespace
}  // namespace zarvik
