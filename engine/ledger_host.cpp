// Shared memory of the suspension ledger and the guardian process's launch.
#include "engine/ledger_host.h"

#include <tlhelp32.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "platform/runtime.h"

namespace zarvik {

LedgerMapping::LedgerMapping(LedgerMapping&& other) noexcept
    : mapping_(std::move(other.mapping_)), table_(std::exchange(other.table_, nullptr)) {}

LedgerMapping& LedgerMapping::operator=(LedgerMapping&& other) noexcept {
  if (this != &other) {
    Reset();
    mapping_ = std::move(other.mapping_);
    table_ = std::exchange(other.table_, nullptr);
  }
  return *this;
}

void LedgerMapping::Reset() {
  if (table_ != nullptr) ::UnmapViewOfFile(table_);
  table_ = nullptr;
  mapping_.reset();
}

LedgerMapping LedgerMapping::Create() {
  LedgerMapping ledger;
  ledger.mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             sizeof(LedgerTable), nullptr));
  if (!ledger.mapping_) return LedgerMapping();
  void* view = ::MapViewOfFile(ledger.mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LedgerTable));
  if (view == nullptr) return LedgerMapping();
  ledger.table_ = static_cast<LedgerTable*>(view);
  LedgerInit(*ledger.table_, ::GetCurrentProcessId());
  return ledger;
}

LedgerMapping LedgerMapping::Open(HANDLE mapping) {
  LedgerMapping ledger;
  ledger.mapping_.reset(mapping);
  if (!ledger.mapping_) return LedgerMapping();
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LedgerTable));
  if (view == nullptr) return LedgerMapping();
  ledger.table_ = static_cast<LedgerTable*>(view);
  return ledger;
}

bool GuardianPath(wchar_t* path, DWORD capacity) {
  DWORD n = ::GetModuleFileNameW(nullptr, path, capacity);
  if (n == 0 || n >= capacity) return false;
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (slash == nullptr) return false;
  static constexpr wchar_t kName[] = L"zarvik-guard.exe";
  if (static_cast<size_t>(slash + 1 - path) + std::size(kName) > capacity) return false;
  std::wcscpy(slash + 1, kName);
  return true;
}

uint64_t CreationTimeOfProcess(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

namespace {

// How long a new guardian may take to report in before the keeper stops
// waiting for it (it is kept all the same).
constexpr DWORD kReadyWaitMs = 5000;
// Pause before replacing a guardian that ended, and between launches that
// fail: a guardian that keeps dying must not make the keeper a busy loop.
constexpr DWORD kRelaunchDelayMs = 250;
constexpr DWORD kRetryMs = 5000;

// User and integrity level of a process's token, to compare two processes.
struct TokenKind {
  unsigned char user[SECURITY_MAX_SID_SIZE] = {};
  DWORD integrity = 0;
  bool known = false;
};

TokenKind TokenKindOf(HANDLE process) {
  TokenKind kind;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return kind;
  UniqueHandle token(raw);
  alignas(TOKEN_USER) unsigned char userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(TOKEN_MANDATORY_LABEL) unsigned char labelBuffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, userBuffer, sizeof(userBuffer), &size)) return kind;
  if (!::GetTokenInformation(token.get(), TokenIntegrityLevel, labelBuffer, sizeof(labelBuffer), &size)) {
    return kind;
  }
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(labelBuffer)->Label.Sid;
  if (!::IsValidSid(user) || !::CopySid(sizeof(kind.user), kind.user, user)) return kind;
  if (!::IsValidSid(label) || *::GetSidSubAuthorityCount(label) == 0) return kind;
  kind.integrity = *::GetSidSubAuthority(label, *::GetSidSubAuthorityCount(label) - 1U);
  kind.known = true;
  return kind;
}

bool SameTokenKind(const TokenKind& a, const TokenKind& b) {
  return a.known && b.known && a.integrity == b.integrity &&
         ::EqualSid(const_cast<unsigned char*>(a.user), const_cast<unsigned char*>(b.user));
}

DWORD WindowProcessId(HWND window) {
  DWORD pid = 0;
  if (window != nullptr) ::GetWindowThreadProcessId(window, &pid);
  return pid;
}

DWORD ParentProcessId(DWORD pid) {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return 0;
}

// A one-entry attribute list naming the parent of a new process.
class ParentAttribute {
 public:
  explicit ParentAttribute(HANDLE parent) : parent_(parent) {
    if (parent_ == nullptr) return;
    SIZE_T bytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
    buffer_.reset(new (std::nothrow) unsigned char[bytes]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    if (list == nullptr || !::InitializeProcThreadAttributeList(list, 1, 0, &bytes)) return;
    initialised_ = list;
    // The list keeps a pointer to the value: parent_ lives as long as it.
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent_, sizeof(parent_),
                                    nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~ParentAttribute() {
    if (initialised_ != nullptr) ::DeleteProcThreadAttributeList(initialised_);
  }
  ParentAttribute(const ParentAttribute&) = delete;
  ParentAttribute& operator=(const ParentAttribute&) = delete;

  // Null unless the parent is set.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE parent_;
  std::unique_ptr<unsigned char[]> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST initialised_ = nullptr;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

UniqueProcessHandle GuardianParent() {
  const DWORD self = ::GetCurrentProcessId();
  const TokenKind own = TokenKindOf(::GetCurrentProcess());
  const uint64_t selfCreated = CreationTimeOfProcess(::GetCurrentProcess());
  struct Candidate {
    DWORD pid;
    bool mustBeOlder;  // a parent PID may since name a later process
  };
  // The shell; the desktop's owner (Wine's shell, which sets no shell
  // window; on Windows a system process that refuses the open); the parent.
  const Candidate candidates[] = {{WindowProcessId(::GetShellWindow()), false},
                                  {WindowProcessId(::GetDesktopWindow()), false},
                                  {ParentProcessId(self), true}};
  for (const Candidate& c : candidates) {
    if (c.pid == 0 || c.pid == self) continue;
    UniqueProcessHandle process(
        ::OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, c.pid));
    if (!process) continue;
    if (c.mustBeOlder) {
      const uint64_t created = CreationTimeOfProcess(process.get());
      if (created == 0 || created > selfCreated) continue;
    }
    if (!SameTokenKind(own, TokenKindOf(process.get()))) continue;
    return process;
  }
  return UniqueProcessHandle();
}

UniqueProcessHandle LaunchGuardian(const wchar_t* path, const GuardianHandoff& handoff, HANDLE parent,
                                   DWORD* pid) {
  wchar_t commandLine[MAX_PATH + 128];
  std::swprintf(commandLine, std::size(commandLine), L"\"%ls\" %lu %llu %llu %llu", path,
                static_cast<unsigned long>(handoff.toolPid), static_cast<unsigned long long>(handoff.toolCreated),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handoff.mapping)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handoff.ready)));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);
  DWORD flags = CREATE_NO_WINDOW | DETACHED_PROCESS;
  ParentAttribute attribute(parent);
  if (parent != nullptr) {
    if (attribute.get() == nullptr) return UniqueProcessHandle();
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attribute.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // No handle is inherited: the guardian takes its two from the tool.
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
  if (!started) return UniqueProcessHandle();
  UniqueHandle thread(info.hThread);
  if (pid != nullptr) *pid = info.dwProcessId;
  return UniqueProcessHandle(info.hProcess);
}

GuardianKeeper* GuardianKeeper::Start() {
  std::unique_ptr<GuardianKeeper> keeper(new (std::nothrow) GuardianKeeper());
  if (!keeper) return nullptr;
  keeper->ledger_ = LedgerMapping::Create();
  keeper->stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  keeper->ready_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  keeper->created_ = CreationTimeOfProcess(::GetCurrentProcess());
  if (!keeper->ledger_ || !keeper->stop_ || !keeper->ready_ || keeper->created_ == 0) return nullptr;
  // Workers mark the ledger from now on: the keeper outlives them all.
  GuardianKeeper* kept = keeper.release();
  ActiveLedger.store(kept->ledger_.table());
  // The first guardian has its handles before any worker can suspend.
  kept->Launch();
  // Without the thread, a guardian that runs still covers; none replaces it.
  StartThreadWithContext(KeeperEntry, kept);
  return kept;
}

bool GuardianKeeper::Launch() {
  wchar_t path[MAX_PATH + 32];
  if (!GuardianPath(path, static_cast<DWORD>(std::size(path)))) return false;
  const GuardianHandoff handoff{::GetCurrentProcessId(), created_, ledger_.handle(), ready_.get()};
  DWORD pid = 0;
  UniqueProcessHandle parent;
  if (outsideTree_) parent = GuardianParent();
  ::ResetEvent(ready_.get());
  UniqueProcessHandle guardian;
  if (parent) guardian = LaunchGuardian(path, handoff, parent.get(), &pid);
  // Where no other parent is allowed, the guardian is the tool's child.
  if (!guardian) guardian = LaunchGuardian(path, handoff, nullptr, &pid);
  if (!guardian) return false;
  GuardianProcessId.store(pid);
  const HANDLE waits[] = {stop_.get(), ready_.get(), guardian.get()};
  if (::WaitForMultipleObjects(3, waits, FALSE, kReadyWaitMs) == WAIT_OBJECT_0 + 2) {
    // It ended before taking its handles; under another parent it runs with
    // that parent's token, which may not reach the tool: use the tool's own.
    GuardianProcessId.store(0);
    if (!parent) return false;
    outsideTree_ = false;
    return Launch();
  }
  guardian_ = std::move(guardian);
  return true;
}

void GuardianKeeper::KeeperEntry(void* context) { static_cast<GuardianKeeper*>(context)->Run(); }

void GuardianKeeper::Run() {
  // One kernel wait at a time, each ended at once by the stop event.
  for (;;) {
    if (guardian_) {
      const HANDLE waits[] = {stop_.get(), guardian_.get()};
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      GuardianProcessId.store(0);
      guardian_.reset();
      if (::WaitForSingleObject(stop_.get(), kRelaunchDelayMs) != WAIT_TIMEOUT) return;
    }
    while (!Launch()) {
      if (::WaitForSingleObject(stop_.get(), kRetryMs) != WAIT_TIMEOUT) return;
    }
  }
}

void GuardianKeeper::FinishCleanly() {
  ::SetEvent(stop_.get());
  if (ledger_.table() != nullptr) LedgerFinish(*ledger_.table());
}

}  // namespace zarvik
