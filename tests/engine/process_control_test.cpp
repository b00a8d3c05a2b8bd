// Process control on real processes under Wine: suspend nesting, the default
// argument, dead PIDs, trimming and the identity-checked variants.
#include "engine/process_control.h"

#include <gtest/gtest.h>

#include "tools/helper_process.h"

namespace zarvik {
namespace {

using tools::HelperProcess;

constexpr int kWindowMs = 600;
// A stopped process gains no CPU; a running busy one gets well above this
// even on a loaded two-core machine.
constexpr double kStoppedMax = 3.0;
constexpr double kRunningMin = 10.0;

bool IsStopped(HelperProcess& child) {
  ::Sleep(50);  // let the suspension take hold
  return child.CpuShareOver(kWindowMs) <= kStoppedMax;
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

}  // namespace
}  // namespace zarvik
