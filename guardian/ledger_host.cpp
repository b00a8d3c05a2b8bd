// Shared memory of the suspension ledger and the guardian process's launch.
#include "guardian/ledger_host.h"

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "engine/ledger_marks.h"
#include "engine/process_control.h"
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

namespace {

// How long a new guardian may take to report in before the keeper stops
// waiting for it (it is kept all the same).
constexpr DWORD kReadyWaitMs = 5000;
// Pause before replacing a guardian that ended, and between launches that
// fail: a guardian that keeps dying must not make the keeper a busy loop.
constexpr DWORD kRelaunchDelayMs = 250;
constexpr DWORD kRetryMs = 5000;
// Bound on the wait for an ended stand-in parent to be gone.
constexpr DWORD kStandInEndMs = 2000;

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

// Starts zarvik-guard.exe with arguments, as a child of parent (the caller
// when null); suspended when firstThread takes its first thread. Nothing is
// inherited.
UniqueProcessHandle StartGuardProcess(const wchar_t* path, const wchar_t* arguments, HANDLE parent, DWORD* pid,
                                      UniqueHandle* firstThread = nullptr) {
  wchar_t commandLine[MAX_PATH + 128];
  const int length = std::swprintf(commandLine, std::size(commandLine), L"\"%ls\" %ls", path, arguments);
  if (length < 0) return UniqueProcessHandle();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup.StartupInfo);
  DWORD flags = CREATE_NO_WINDOW | DETACHED_PROCESS;
  if (firstThread != nullptr) flags |= CREATE_SUSPENDED;
  ParentAttribute attribute(parent);
  if (parent != nullptr) {
    if (attribute.get() == nullptr) return UniqueProcessHandle();
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attribute.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
    return UniqueProcessHandle();
  }
  UniqueHandle thread(info.hThread);
  if (firstThread != nullptr) *firstThread = std::move(thread);
  if (pid != nullptr) *pid = info.dwProcessId;
  return UniqueProcessHandle(info.hProcess);
}

}  // namespace

UniqueProcessHandle LaunchGuardian(const wchar_t* path, const GuardianHandoff& handoff, HANDLE parent,
                                   DWORD* pid, UniqueHandle* firstThread) {
  wchar_t arguments[96];
  std::swprintf(arguments, std::size(arguments), L"%lu %llu %llu %llu", static_cast<unsigned long>(handoff.toolPid),
                static_cast<unsigned long long>(handoff.toolCreated),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handoff.mapping)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handoff.ready)));
  return StartGuardProcess(path, arguments, parent, pid, firstThread);
}

StandInParent::StandInParent(const wchar_t* path, const GuardianHandoff& handoff) {
  // It waits on the tool, so it ends by itself should the tool die before
  // ending it.
  wchar_t arguments[48];
  std::swprintf(arguments, std::size(arguments), L"%lu %llu", static_cast<unsigned long>(handoff.toolPid),
                static_cast<unsigned long long>(handoff.toolCreated));
  process_ = StartGuardProcess(path, arguments, nullptr, nullptr);
}

StandInParent::~StandInParent() {
  if (!process_) return;
  // Gone before the caller goes on: while listed, the stand-in would link
  // the guardian to the tool's tree.
  ::TerminateProcess(process_.get(), 0);
  ::WaitForSingleObject(process_.get(), kStandInEndMs);
}

GuardianKeeper* GuardianKeeper::Start(LedgerMarks& marks) {
  std::unique_ptr<GuardianKeeper> keeper(new (std::nothrow) GuardianKeeper(marks));
  if (!keeper) return nullptr;
  keeper->ledger_ = LedgerMapping::Create();
  keeper->stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  keeper->ready_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  keeper->created_ = CreationTimeOf(::GetCurrentProcess());
  if (!keeper->ledger_ || !keeper->stop_ || !keeper->ready_ || keeper->created_ == 0) return nullptr;
  // Workers mark the ledger from now on: the keeper outlives them all.
  GuardianKeeper* kept = keeper.release();
  marks.ledger.store(kept->ledger_.table());
  // The first guardian has its handles before any worker can suspend.
  kept->Launch();
  // Without the thread, a guardian that runs still covers; none replaces it.
  try {
    kept->thread_ = JoinableThread::Start([kept] { kept->Run(); });
  } catch (const std::bad_alloc&) {
    // No memory for the thread: the same.
  }
  return kept;
}

bool GuardianKeeper::Launch() {
  wchar_t path[MAX_PATH + 32];
  if (!GuardianPath(path, static_cast<DWORD>(std::size(path)))) return false;
  const GuardianHandoff handoff{::GetCurrentProcessId(), created_, ledger_.handle(), ready_.get()};
  DWORD pid = 0;
  ::ResetEvent(ready_.get());
  UniqueProcessHandle guardian;
  UniqueHandle firstThread;
  {
    StandInParent standIn(path, handoff);
    if (standIn) guardian = LaunchGuardian(path, handoff, standIn.get(), &pid, &firstThread);
  }
  // Where the system refuses another parent, the guardian is the tool's child.
  if (!guardian) guardian = LaunchGuardian(path, handoff, nullptr, &pid, &firstThread);
  if (!guardian) return false;
  // Never throttled: published before its first instruction runs.
  marks_.guardianPid.store(pid);
  ::ResumeThread(firstThread.get());
  const HANDLE waits[] = {stop_.get(), ready_.get(), guardian.get()};
  if (::WaitForMultipleObjects(3, waits, FALSE, kReadyWaitMs) == WAIT_OBJECT_0 + 2) {
    marks_.guardianPid.store(0);  // it ended before taking its handles
    return false;
  }
  guardian_ = std::move(guardian);
  return true;
}

void GuardianKeeper::Run() {
  // One kernel wait at a time, each ended at once by the stop event.
  for (;;) {
    if (guardian_) {
      const HANDLE waits[] = {stop_.get(), guardian_.get()};
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      marks_.guardianPid.store(0);
      guardian_.reset();
      if (::WaitForSingleObject(stop_.get(), kRelaunchDelayMs) != WAIT_TIMEOUT) return;
    }
    while (!Launch()) {
      if (::WaitForSingleObject(stop_.get(), kRetryMs) != WAIT_TIMEOUT) return;
    }
  }
}

namespace {

class SystemCloseActions : public CloseActions {
 public:
  explicit SystemCloseActions(const LedgerMarks& marks) : marks_(marks) {}
  bool ResumeIfSame(uint32_t pid, uint64_t identity) override { return zarvik::ResumeIfSame(pid, identity); }
  bool GuardianAlive() override {
    const uint32_t pid = marks_.guardianPid.load();
    if (pid == 0) return false;
    UniqueProcessHandle guardian(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return guardian && ::WaitForSingleObject(guardian.get(), 0) == WAIT_TIMEOUT;
  }
  int64_t NowMs() override { return static_cast<int64_t>(::GetTickCount64()); }
  void Pause() override { ::Sleep(10); }

 private:
  const LedgerMarks& marks_;
};

// How long the close waits for workers still in a suspended half (a loaded
// machine, a slow thread walk) before it hands their processes on.
constexpr int64_t kFinishWaitMs = 1500;
// How long the close waits for the keeper thread after that: woken by the
// stop, it ends at once, unless a launch was under way.
constexpr uint32_t kKeeperEndWaitMs = 500;

}  // namespace

bool GuardianKeeper::FinishCleanly() {
  ::SetEvent(stop_.get());
  if (ledger_.table() != nullptr) {
    SystemCloseActions actions(marks_);
    LedgerClose(*ledger_.table(), actions, kFinishWaitMs);
  }
  if (thread_.Join(kKeeperEndWaitMs)) return true;
  thread_.Abandon();
  return false;
}

}  // namespace zarvik
