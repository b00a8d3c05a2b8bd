// zarvik.exe itself under Wine, in the starts that end at once. Given a bad
// option with its standard error on a pipe: with /quiet the message comes
// down the pipe and the start ends with 2 at once; without it a message box
// waits for a click. With its lock's name taken by another kind of object:
// it ends with 4.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/single_instance.h"
#include "platform/handles.h"
#include "tools/helper_process.h"

namespace zarvik {
namespace {

using tools::WindowsPath;

// A started zarvik.exe with its standard error on a pipe the test reads.
struct Started {
  UniqueProcessHandle process;
  DWORD pid = 0;
  UniqueHandle errRead;
};

Started Start(const std::wstring& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  Started started;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return started;
  started.errRead.reset(readEnd);
  UniqueHandle errWrite(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = errWrite.get();
  const std::wstring path = WindowsPath(ZARVIK_EXE);
  std::wstring command = L"\"" + path + L"\" " + args;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return started;
  }
  CloseHandle(pi.hThread);
  started.process.reset(pi.hProcess);
  started.pid = pi.dwProcessId;
  return started;
}

// What the ended process wrote to the pipe. Read only what is there: a
// service process Wine starts meanwhile may hold the write end open, so
// waiting for the end of the pipe could wait for ever.
std::string ReadWritten(HANDLE pipe) {
  std::string out;
  char buffer[512];
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
    out.append(buffer, got);
  }
  return out;
}

// The started zarvik.exe's exit code once it has ended, waited for up to
// 20 s; none when it was still running (it is then ended, with 99).
std::optional<DWORD> ExitCodeWithin20s(const Started& started) {
  if (WaitForSingleObject(started.process.get(), 20000) != WAIT_OBJECT_0) {
    TerminateProcess(started.process.get(), 99);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(started.process.get(), &code);
  return code;
}

struct FindBox {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindBoxProc(HWND window, LPARAM param) {
  auto* find = reinterpret_cast<FindBox*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t title[32] = {};
  GetWindowTextW(window, title, 32);
  if (pid == find->pid && IsWindowVisible(window) && std::wstring(title) == L"Zarvik") {
    find->found = window;
    return FALSE;
  }
  return TRUE;
}

// The process's visible window titled Zarvik (the box), waited for up to
// 20 s while the process runs.
HWND WaitForBox(const Started& started) {
  for (int i = 0; i < 400; ++i) {
    FindBox find{started.pid, nullptr};
    EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&find));
    if (find.found != nullptr) return find.found;
    if (WaitForSingleObject(started.process.get(), 50) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

TEST(QuietStart, BadOptionGoesToStandardErrorWithoutABox) {
  struct Case {
    const wchar_t* args;
    const char* named;  // the option the message names
  } const cases[] = {
      {L"/quiet /strength 0", "/strength"},
      {L"/bogus -QUIET", "/bogus"},
      {L"/rule x.exe 0 /Quiet", "/rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.named);
    Started started = Start(c.args);
    ASSERT_TRUE(started.process);
    // No one clicks here: a box would keep the process waiting.
    const std::optional<DWORD> code = ExitCodeWithin20s(started);
    ASSERT_TRUE(code) << "the start waited, as for a box";
    EXPECT_EQ(*code, 2u);
    const std::string err = ReadWritten(started.errRead.get());
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find("Usage: zarvik.exe"), std::string::npos) << err;
  }
}

TEST(QuietStart, WithoutQuietTheBoxShowsAndNothingGoesToStandardError) {
  Started started = Start(L"/strength 0");
  ASSERT_TRUE(started.process);
  HWND box = WaitForBox(started);
  EXPECT_NE(box, nullptr);
  if (box != nullptr) PostMessageW(box, WM_CLOSE, 0, 0);
  const std::optional<DWORD> code = ExitCodeWithin20s(started);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 2u);
  EXPECT_EQ(ReadWritten(started.errRead.get()), "");
}

TEST(QuietStart, ALockNameTakenByAnotherKindOfObjectEndsWithFour) {
  if (OpenInstanceLock(L"Local\\ZarvikQuietProbe").place) {
    GTEST_SKIP() << "private namespaces: the session's names cannot reach the lock";
  }
  UniqueHandle squat(CreateEventW(nullptr, TRUE, FALSE, InstanceMutexName().c_str()));
  ASSERT_TRUE(squat);
  Started started = Start(L"/quiet");
  ASSERT_TRUE(started.process);
  const std::optional<DWORD> code = ExitCodeWithin20s(started);
  ASSERT_TRUE(code) << "the start ran as a tool without its lock";
  EXPECT_EQ(*code, 4u);
}

}  // namespace
}  // namespace zarvik
