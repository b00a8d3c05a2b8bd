// An allocation failure that nothing catches, under Wine: whether unwinding
// reaches a handler, or stops at the system's frames around a window
// procedure, differs by build (SEH on x86_64, DWARF on i686) and by the
// call the system makes. Wherever it happens the process must end with
// kExitNoMemory, never with abort's 3, which reads as kExitNoWindow.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "platform/handles.h"
#include "tools/helper_process.h"

namespace zarvik {
namespace {

// The helper's exit code, or -1 when it could not start or did not end
// within 30 s.
int RunHelper(const std::string& args) {
  const std::wstring path = tools::WindowsPath(NO_MEMORY_HELPER_EXE);
  std::wstring command = L"\"" + path + L"\" " + std::wstring(args.begin(), args.end());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // No error box from the run time: the code alone tells.
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  CloseHandle(pi.hThread);
  UniqueProcessHandle process(pi.hProcess);
  if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

TEST(NoMemoryExit, EveryUncaughtAllocationFailureEndsWithItsCode) {
  constexpr int kAbort = 3;  // what abort ends with on Windows
  struct Case {
    const char* args;
    int code;
  } const cases[] = {
      {"thread", kExitNoMemory},
      {"create", kExitNoMemory},
      {"dispatch", kExitNoMemory},
      {"timer", kExitNoMemory},
      // Only an allocation failure gets the code.
      {"other", kAbort},
      // What the tool did before: the "no window" code.
      {"dispatch unhandled", kAbort},
  };
  static_assert(kExitNoWindow == kAbort);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(RunHelper(c.args), c.code);
  }
}

}  // namespace
}  // namespace zarvik
