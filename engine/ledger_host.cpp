// Shared memory of the suspension ledger and the guardian process's launch.
#include "engine/ledger_host.h"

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
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  LedgerMapping ledger;
  // Unnamed: only the guardian that inherits the handle can reach it.
  ledger.mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0,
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

bool GuardianKeeper::Start(LedgerMapping& ledger) {
  if (!ledger) return false;
  ledger_ = &ledger;
  ActiveLedger.store(ledger.table());
  // A handle the guardian can wait on; inherited, so it is valid there even
  // if the tool dies before the guardian has looked at it.
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    return false;
  }
  selfForGuardian_.reset(self);
  if (!Launch()) return false;
  return StartThreadWithContext(KeeperEntry, this);
}

UniqueProcessHandle LaunchGuardian(const wchar_t* path, HANDLE tool, HANDLE mapping, DWORD* pid) {
  wchar_t commandLine[MAX_PATH + 96];
  std::swprintf(commandLine, std::size(commandLine), L"\"%ls\" %llu %llu", path,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tool)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mapping)));

  // Only the two handles the guardian needs are inherited.
  HANDLE inherited[2] = {tool, mapping};
  SIZE_T attributeBytes = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::unique_ptr<unsigned char[]> attributeBuffer(new (std::nothrow) unsigned char[attributeBytes]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.get());
  const bool haveList = attributes != nullptr &&
                        ::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes);
  const bool listSet = haveList && ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                               inherited, sizeof(inherited), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);
  DWORD flags = CREATE_NO_WINDOW | DETACHED_PROCESS;
  if (listSet) {
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(path, commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
  if (haveList) ::DeleteProcThreadAttributeList(attributes);
  if (!started) return UniqueProcessHandle();
  UniqueHandle thread(info.hThread);
  if (pid != nullptr) *pid = info.dwProcessId;
  return UniqueProcessHandle(info.hProcess);
}

bool GuardianKeeper::Launch() {
  wchar_t path[MAX_PATH + 32];
  if (!GuardianPath(path, static_cast<DWORD>(std::size(path)))) return false;
  DWORD pid = 0;
  guardian_ = LaunchGuardian(path, selfForGuardian_.get(), ledger_->handle(), &pid);
  if (!guardian_) return false;
  GuardianProcessId.store(pid);
  return true;
}

void GuardianKeeper::KeeperEntry(void* context) {
  auto* self = static_cast<GuardianKeeper*>(context);
  for (;;) {
    if (self->guardian_) ::WaitForSingleObject(self->guardian_.get(), INFINITE);
    GuardianProcessId.store(0);
    self->guardian_.reset();
    if (self->stopping_.load()) return;
    // A guardian that keeps dying, or cannot start, must not make this a
    // busy loop.
    ::Sleep(250);
    while (!self->stopping_.load() && !self->Launch()) ::Sleep(5000);
  }
}

void GuardianKeeper::FinishCleanly() {
  stopping_.store(true);
  if (ledger_ != nullptr && ledger_->table() != nullptr) LedgerFinish(*ledger_->table());
}

}  // namespace zarvik
