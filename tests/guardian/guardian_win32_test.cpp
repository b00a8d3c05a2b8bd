// The real zarvik-guard.exe under Wine: a stand-in "tool" process is killed
// while the ledger marks processes suspended; the guardian must resume
// exactly those still naming the same process, at once, and nothing after a
// clean finish. It takes its handles from the stand-in, started outside the
// caller's process tree when the system allows.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/ledger_marks.h"
#include "engine/process_control.h"
#include "guardian/ledger_host.h"
#include "tools/helper_process.h"
#include "tools/suspend_state.h"

namespace zarvik {
namespace {

using tools::WindowsPath;

using tools::HelperProcess;
using tools::MonotonicMs;

bool IsSuspended(uint32_t pid) { return tools::ProcessLooksSuspended(pid); }

// Parent PID that a process snapshot reports for pid; 0 when not listed.
DWORD ReportedParent(DWORD pid) {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return 0;
}

// A handle of ours placed into another process; its value there.
HANDLE PlaceInto(HANDLE process, HANDLE handle) {
  HANDLE placed = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, process, &placed, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return placed;
}

class GuardianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger = LedgerMapping::Create();
    ASSERT_TRUE(ledger);
    // The stand-in holds the ledger as the tool would.
    LedgerInit(*ledger.table(), tool.Pid());
    ASSERT_TRUE(tool.Started());
    ready.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(ready);
    handoff.toolPid = tool.Pid();
    handoff.toolCreated = CreationTimeOf(tool.Handle());
    handoff.mapping = PlaceInto(tool.Handle(), ledger.handle());
    handoff.ready = PlaceInto(tool.Handle(), ready.get());
    ASSERT_NE(handoff.toolCreated, 0u);
    ASSERT_NE(handoff.mapping, nullptr);
    ASSERT_NE(handoff.ready, nullptr);
    path = WindowsPath(ZARVIK_GUARD_EXE);
    const int64_t t0 = MonotonicMs();
    {
      StandInParent standIn(path.c_str(), handoff);
      ASSERT_TRUE(standIn);
      guardian = LaunchGuardian(path.c_str(), handoff, standIn.get(), &guardianPid, &firstThread);
    }
    ASSERT_TRUE(guardian);
    // Started suspended, so that its PID is known before it runs at all.
    ASSERT_TRUE(IsSuspended(guardianPid));
    ASSERT_NE(::ResumeThread(firstThread.get()), static_cast<DWORD>(-1));
    // It reports in once it waits on the tool.
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 5000), WAIT_OBJECT_0);
    std::printf("guardian ready %lld ms after the launch began\n", static_cast<long long>(MonotonicMs() - t0));
    ASSERT_EQ(ledger.table()->guardianPid.load(), guardianPid);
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
  UniqueHandle ready;
  GuardianHandoff handoff;
  std::wstring path;
  UniqueProcessHandle guardian;
  DWORD guardianPid = 0;
  UniqueHandle firstThread;
};

// Ending the caller's process tree must leave the guardian running: its
// parent is the stand-in, which has ended (or its PID names a later process).
TEST_F(GuardianTest, RunsOutsideTheCallersTree) {
  const DWORD parent = ReportedParent(guardianPid);
  ASSERT_NE(parent, 0u) << "the guardian is not listed";
  EXPECT_NE(parent, ::GetCurrentProcessId());
  UniqueProcessHandle listed(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, parent));
  if (listed && ::WaitForSingleObject(listed.get(), 0) == WAIT_TIMEOUT) {
    EXPECT_GT(CreationTimeOf(listed.get()), CreationTimeOf(guardian.get()))
        << "the guardian's parent still runs";
  }
}

TEST_F(GuardianTest, KilledToolLeavesOnlyItsOwnHoldsResumed) {
  HelperProcess held(ZARVIK_BUSY_EXE, "60");
  HelperProcess reused(ZARVIK_BUSY_EXE, "60");     // marked with another process's identity
  HelperProcess unmarked(ZARVIK_BUSY_EXE, "60");   // suspended by someone else
  for (HelperProcess* p : {&held, &reused, &unmarked}) {
    ASSERT_TRUE(p->Started());
    ASSERT_TRUE(Suspend(p->Pid()));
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
  for (HelperProcess* p : {&reused, &unmarked}) Resume(p->Pid());
}

TEST_F(GuardianTest, CleanFinishResumesNothing) {
  HelperProcess other(ZARVIK_BUSY_EXE, "60");
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(Suspend(other.Pid()));
  // Held once and released again before the clean finish.
  ASSERT_EQ(LedgerMarkSuspended(*ledger.table(), other.Pid(), ProcessCreationTime(other.Pid())),
            LedgerMark::kMarked);
  LedgerMarkResumed(*ledger.table(), other.Pid());
  ASSERT_TRUE(LedgerFinish(*ledger.table()));
  ::TerminateProcess(tool.Handle(), 0);
  ExpectGuardianEnds();
  EXPECT_TRUE(IsSuspended(other.Pid()));
  Resume(other.Pid());
}

TEST_F(GuardianTest, WaitsWithoutEndingWhileTheToolRuns) {
  EXPECT_EQ(::WaitForSingleObject(guardian.get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(tool.Handle(), 0);
  ExpectGuardianEnds();
}

int ThreadCount() {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL ok = ::Thread32First(snapshot.get(), &entry); ok; ok = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  return count;
}

// No zarvik-guard.exe beside this test: the keeper runs all the same,
// waiting to try again, and the clean finish ends it at once.
TEST(GuardianKeeperTest, RunsWithoutAGuardianAndEndsAtOnce) {
  const int before = ThreadCount();
  // Static: should an assertion end the test before the clean finish, the
  // keeper thread runs on with it.
  static LedgerMarks marks;
  GuardianKeeper* keeper = GuardianKeeper::Start(marks);
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(marks.ledger.load()->toolPid.load(), ::GetCurrentProcessId());
  EXPECT_EQ(marks.guardianPid.load(), 0u);
  ::Sleep(200);
  ASSERT_EQ(ThreadCount(), before + 1) << "no keeper thread";
  const int64_t t0 = MonotonicMs();
  // The marks may go once it says so.
  EXPECT_TRUE(keeper->FinishCleanly()) << "the keeper thread outlived the clean finish";
  while (ThreadCount() > before && MonotonicMs() - t0 < 3000) ::Sleep(1);
  const int64_t ms = MonotonicMs() - t0;
  std::printf("keeper ended %lld ms after the clean finish\n", static_cast<long long>(ms));
  EXPECT_EQ(ThreadCount(), before);
  // A poll would take up to its period (5 s while no guardian can start).
  EXPECT_LE(ms, 1000);
  EXPECT_EQ(marks.ledger.load()->cleanExit.load(), 1u);
}

int32_t GuardianExitCode(const std::wstring& args) {
  const std::wstring path = WindowsPath(ZARVIK_GUARD_EXE);
  std::wstring command = L"\"" + path + L"\"" + args;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  UniqueHandle thread(pi.hThread);
  UniqueProcessHandle process(pi.hProcess);
  if (::WaitForSingleObject(process.get(), 5000) != WAIT_OBJECT_0) return -2;
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int32_t>(code);
}

TEST(GuardianArguments, RefusesToRunWithoutItsHandles) {
  for (const wchar_t* args : {L"", L" 12", L" x y z w", L" 0 0 0 0", L" 4 8 12", L" 4 8 12 16 20", L" -4 8 12 16",
                              L" 99999999999 8 12 16", L" 0 8", L" 4 x"}) {
    const int32_t code = GuardianExitCode(args);
    EXPECT_GT(code, 0) << "args:" << std::string(args, args + wcslen(args));
  }
}

// A PID whose creation time differs names another process: the guardian
// must not take handles from it or watch it.
TEST(GuardianArguments, RefusesAProcessOfAnotherCreationTime) {
  LedgerMapping ledger = LedgerMapping::Create();
  ASSERT_TRUE(ledger);
  UniqueHandle ready(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const uint64_t created = CreationTimeOf(::GetCurrentProcess());
  ASSERT_NE(created, 0u);
  auto args = [&](uint64_t identity) {
    return L" " + std::to_wstring(::GetCurrentProcessId()) + L" " + std::to_wstring(identity) + L" " +
           std::to_wstring(reinterpret_cast<uintptr_t>(ledger.handle())) + L" " +
           std::to_wstring(reinterpret_cast<uintptr_t>(ready.get()));
  };
  EXPECT_EQ(GuardianExitCode(args(created + 1)), 3);
  EXPECT_EQ(::WaitForSingleObject(ready.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The stand-in parent likewise.
  EXPECT_EQ(GuardianExitCode(L" " + std::to_wstring(::GetCurrentProcessId()) + L" " + std::to_wstring(created + 1)),
            3);
  // With the right identity the same command line gets the guardian going;
  // it reports ready and then waits on this process, so end it by hand.
  std::wstring path = WindowsPath(ZARVIK_GUARD_EXE);
  std::wstring command = L"\"" + path + L"\"" + args(created);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  UniqueHandle thread(pi.hThread);
  UniqueProcessHandle process(pi.hProcess);
  EXPECT_EQ(::WaitForSingleObject(ready.get(), 5000), WAIT_OBJECT_0);
  ::TerminateProcess(process.get(), 0);
}

}  // namespace
}  // namespace zarvik
