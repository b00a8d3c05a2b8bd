// zarvik-guard.exe: started by the tool (usually outside the tool's process
// tree) and told on its command line which process the tool is (PID and
// creation time) and which of the tool's handles to take: the suspension
// ledger and an event that reports it ready. It sleeps in one kernel wait
// until the tool's process ends; if the tool ended without its clean-exit
// mark, it resumes every process the tool still held suspended.
// With only the tool's PID and creation time it is the stand-in parent that
// the tool starts the guardian under and then ends; it touches nothing and
// ends by itself with the tool.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>

#include "engine/process_control.h"
#include "guardian/ledger_host.h"
#include "guardian/suspension_ledger.h"
#include "platform/handles.h"

namespace zarvik {
namespace {

class SystemGuardianActions : public GuardianActions {
 public:
  bool ResumeIfSame(uint32_t pid, uint64_t identity) override {
    return zarvik::ResumeIfSame(pid, identity);
  }
};

bool ParseNumber(const wchar_t* text, unsigned long long* out) {
  if (text == nullptr || *text < L'0' || *text > L'9') return false;
  wchar_t* end = nullptr;
  *out = std::wcstoull(text, &end, 10);
  return end != nullptr && *end == L'\0' && *out != 0;
}

HANDLE AsHandle(unsigned long long value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

enum class Role { kRefused, kGuardian, kStandIn };

Role ParseHandoff(GuardianHandoff* handoff) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const UniqueLocalMemory argvBlock(argv);
  if (argv == nullptr) return Role::kRefused;
  unsigned long long pid = 0, created = 0, mapping = 0, ready = 0;
  const bool tool = (argc == 3 || argc == 5) && ParseNumber(argv[1], &pid) && pid <= 0xFFFFFFFFull &&
                    ParseNumber(argv[2], &created);
  const bool handles = argc == 5 && ParseNumber(argv[3], &mapping) && ParseNumber(argv[4], &ready);
  if (!tool || (argc == 5 && !handles)) return Role::kRefused;
  *handoff = GuardianHandoff{static_cast<uint32_t>(pid), created, AsHandle(mapping), AsHandle(ready)};
  return argc == 5 ? Role::kGuardian : Role::kStandIn;
}

UniqueHandle TakeHandle(HANDLE from, HANDLE value, DWORD access, DWORD options) {
  HANDLE own = nullptr;
  if (!::DuplicateHandle(from, value, ::GetCurrentProcess(), &own, access, FALSE, options)) return UniqueHandle();
  return UniqueHandle(own);
}

int RunGuardian() {
  GuardianHandoff handoff;
  const Role role = ParseHandoff(&handoff);
  if (role == Role::kRefused) return 2;

  // The tool by PID, then by creation time: should it have ended before this
  // started, its PID may already name another process.
  const DWORD access = role == Role::kStandIn ? SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
                                              : SYNCHRONIZE | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION;
  UniqueProcessHandle tool(::OpenProcess(access, FALSE, handoff.toolPid));
  if (!tool || CreationTimeOf(tool.get()) != handoff.toolCreated) return 3;
  if (role == Role::kStandIn) return ::WaitForSingleObject(tool.get(), INFINITE) == WAIT_OBJECT_0 ? 0 : 4;
  LedgerMapping ledger =
      LedgerMapping::Open(TakeHandle(tool.get(), handoff.mapping, 0, DUPLICATE_SAME_ACCESS).release());
  UniqueHandle ready = TakeHandle(tool.get(), handoff.ready, EVENT_MODIFY_STATE, 0);
  if (!ledger || !LedgerValid(*ledger.table()) || ledger.table()->toolPid.load() != handoff.toolPid || !ready) {
    return 3;
  }
  // Only the wait is needed from here on.
  tool = UniqueProcessHandle(TakeHandle(::GetCurrentProcess(), tool.get(), SYNCHRONIZE, 0).release());
  if (!tool) return 3;

  // It sleeps nearly always; when it wakes, its few calls must come first.
  ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  ledger.table()->guardianPid.store(::GetCurrentProcessId());
  ::SetEvent(ready.get());
  ready.reset();
  // No polling: the tool's end, however it comes, signals this handle.
  if (::WaitForSingleObject(tool.get(), INFINITE) != WAIT_OBJECT_0) return 4;
  SystemGuardianActions actions;
  ResumeLeftovers(*ledger.table(), actions);
  return 0;
}

}  // namespace
}  // namespace zarvik

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return zarvik::RunGuardian(); }
