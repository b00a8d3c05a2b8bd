// zarvik-guard.exe: started by the tool with two inherited handles (the
// tool's process and the suspension ledger). It sleeps in one kernel wait
// until the tool's process ends; if the tool ended without its clean-exit
// mark, it resumes every process the tool still held suspended.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>

#include "engine/ledger_host.h"
#include "engine/process_control.h"
#include "engine/suspension_ledger.h"
#include "platform/handles.h"

namespace zarvik {
namespace {

class SystemGuardianActions : public GuardianActions {
 public:
  bool ResumeIfSame(uint32_t pid, uint64_t identity) override {
    return SuspendOrResumeIfSame(pid, identity, false);
  }
};

bool ParseHandle(const wchar_t* text, HANDLE* out) {
  if (text == nullptr || *text == L'\0') return false;
  wchar_t* end = nullptr;
  unsigned long long value = std::wcstoull(text, &end, 10);
  if (end == nullptr || *end != L'\0' || value == 0) return false;
  *out = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

int RunGuardian() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  HANDLE toolRaw = nullptr;
  HANDLE mappingRaw = nullptr;
  bool parsed = argc == 3 && ParseHandle(argv[1], &toolRaw) && ParseHandle(argv[2], &mappingRaw);
  ::LocalFree(argv);
  if (!parsed) return 2;

  UniqueProcessHandle tool(toolRaw);
  LedgerMapping ledger = LedgerMapping::Open(mappingRaw);
  if (!ledger || !LedgerValid(*ledger.table())) return 3;

  // It sleeps nearly always; when it wakes, its few calls must come first.
  ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  ledger.table()->guardianPid.store(::GetCurrentProcessId());
  // No polling: the tool's end, however it comes, signals this handle.
  if (::WaitForSingleObject(tool.get(), INFINITE) != WAIT_OBJECT_0) return 4;
  SystemGuardianActions actions;
  ResumeLeftovers(*ledger.table(), actions);
  return 0;
}

}  // namespace
}  // namespace zarvik

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return zarvik::RunGuardian(); }
