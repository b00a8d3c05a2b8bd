// The real zarvik-guard.exe under Wine: a stand-in "tool" process is killed
// while the ledger marks processes suspended; the guardian must resume
// exactly those still naming the same process, at once, and nothing after a
// clean finish.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/ledger_host.h"
#include "engine/process_control.h"
#include "tools/helper_process.h"
#include "tools/suspend_state.h"

namespace zarvik {
namespace {

using tools::HelperProcess;
using tools::MonotonicMs;

std::wstring WindowsPath(const char* unixPath) {
  std::string path = unixPath;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return std::wstring(path.begin(), path.end());
}

bool IsSuspended(uint32_t pid) { return tools::ProcessLooksSuspended(pid); }

class GuardianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger = LedgerMapping::Create();
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(tool.Started());
    HANDLE toolHandle = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), tool.Handle(), ::GetCurrentProcess(), &toolHandle,
                                  SYNCHRONIZE, TRUE, 0));
    toolForGuardian.reset(toolHandle);
    const std::wstring path = WindowsPath(ZARVIK_GUARD_EXE);
    DWORD pid = 0;
    guardian = LaunchGuardian(path.c_str(), toolForGuardian.get(), ledger.handle(), &pid);
    ASSERT_TRUE(guardian);
    // It reports in once it waits on the tool.
    const int64_t t0 = MonotonicMs();
    while (ledger.table()->guardianPid.load() != pid && MonotonicMs() - t0 < 5000) ::Sleep(5);
    ASSERT_EQ(ledger.table()->guardianPid.load(), pid);
  }

  // Ends the stand-in tool; returns ms until pid runs again, or -1 within 2 s.
  int64_t KillToolAndTimeResume(uint32_t pid) {
    const int64_t t0 = MonotonicMs();
    ::TerminateProcess(tool.Handle(), 1);
    while (MonotonicMs() - t0 < 2000) {
      if (!IsSuspended(pid)) return MonotonicMs() - t0;
      ::Sleep(2);
    }
    return -1;
  }

  void ExpectGuardianEnds() {
    EXPECT_EQ(::WaitForSingleObject(guardian.get(), 3000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(guardian.get(), &code);
    EXPECT_EQ(code, 0u);
  }

  LedgerMapping ledger;
  HelperProcess tool{ZARVIK_BUSY_EXE, "60"};
  UniqueHandle toolForGuardian;
  UniqueProcessHandle guardian;
};

TEST_F(GuardianTest, KilledToolLeavesOnlyItsOwnHoldsResumed) {
  HelperProcess held(ZARVIK_BUSY_EXE, "60");
  HelperProcess reused(ZARVIK_BUSY_EXE, "60");     // marked with another process's identity
  HelperProcess unmarked(ZARVIK_BUSY_EXE, "60");   // suspended by someone else
  for (HelperProcess* p : {&held, &reused, &unmarked}) {
    ASSERT_TRUE(p->Started());
    ASSERT_TRUE(SuspendOrResume(p->Pid()));
  }
  const uint64_t heldIdentity = ProcessCreationTime(held.Pid());
  ASSERT_NE(heldIdentity, 0u);
  ASSERT_EQ(LedgerMarkSuspended(*ledger.table(), held.Pid(), heldIdentity), LedgerMark::kMarked);
  // As if the tool's process had ended and its PID gone to a newer one.
  ASSERT_EQ(LedgerMarkSuspended(*ledger.table(), reused.Pid(), ProcessCreationTime(reused.Pid()) - 10000),
            LedgerMark::kMarked);

  const int64_t ms = KillToolAndTimeResume(held.Pid());
  ASSERT_GE(ms, 0) << "the held process was never resumed";
  RecordProperty("resume_ms", std::to_string(ms));
  std::printf("resumed %lld ms after the kill\n", static_cast<long long>(ms));
  EXPECT_LE(ms, 100);
  ExpectGuardianEnds();
  EXPECT_TRUE(IsSuspended(reused.Pid())) << "a reused PID was resumed";
  EXPECT_TRUE(IsSuspended(unmarked.Pid())) << "a process the tool did not hold was resumed";
  for (HelperProcess* p : {&reused, &unmarked}) SuspendOrResume(p->Pid(), false);
}

TEST_F(GuardianTest, CleanFinishResumesNothing) {
  HelperProcess other(ZARVIK_BUSY_EXE, "60");
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(SuspendOrResume(other.Pid()));
  // Held once and released again before the clean finish.
  ASSERT_EQ(LedgerMarkSuspended(*ledger.table(), other.Pid(), ProcessCreationTime(other.Pid())),
            LedgerMark::kMarked);
  LedgerMarkResumed(*ledger.table(), other.Pid());
  ASSERT_TRUE(LedgerFinish(*ledger.table()));
  ::TerminateProcess(tool.Handle(), 0);
  ExpectGuardianEnds();
  EXPECT_TRUE(IsSuspended(other.Pid()));
  SuspendOrResume(other.Pid(), false);
}

TEST_F(GuardianTest, WaitsWithoutEndingWhileTheToolRuns) {
  EXPECT_EQ(::WaitForSingleObject(guardian.get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(tool.Handle(), 0);
  ExpectGuardianEnds();
}

TEST(GuardianArguments, RefusesToRunWithoutItsHandles) {
  const std::wstring path = WindowsPath(ZARVIK_GUARD_EXE);
  for (const wchar_t* args : {L"", L" 12", L" x y", L" 0 0", L" 4 8 12"}) {
    std::wstring command = L"\"" + path + L"\"" + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi));
    UniqueHandle thread(pi.hThread);
    UniqueProcessHandle process(pi.hProcess);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0) << "args:" << std::string(args, args + wcslen(args));
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_NE(code, 0u);
  }
}

}  // namespace
}  // namespace zarvik
