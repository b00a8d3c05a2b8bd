// Win32 process control: suspend and resume through ntdll, working-set trim,
// liveness through the process list, creation time as identity.
#include "engine/process_control.h"

#include <windows.h>
#include <psapi.h>

#include <optional>
#include <utility>

#include "engine/pid_list.h"
#include "platform/handles.h"
#include "platform/runtime.h"
#include "platform/text_encoding.h"

namespace zarvik {
namespace {

using NtProcessRoutine = LONG(NTAPI*)(HANDLE);

using NtNextThreadRoutine = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);

struct NtProcessRoutines {
  NtProcessRoutine suspend = nullptr;
  NtProcessRoutine resume = nullptr;
  NtNextThreadRoutine nextThread = nullptr;
};

// Undocumented exports, bound by name once.
const NtProcessRoutines& Routines() {
  static const NtProcessRoutines routines = [] {
    NtProcessRoutines r;
    r.suspend = LoadedRoutine<NtProcessRoutine>(L"ntdll.dll", "ZwSuspendProcess");
    r.resume = LoadedRoutine<NtProcessRoutine>(L"ntdll.dll", "ZwResumeProcess");
    r.nextThread = LoadedRoutine<NtNextThreadRoutine>(L"ntdll.dll", "NtGetNextThread");
    return r;
  }();
  return routines;
}

UniqueProcessHandle Open(uint32_t pid, DWORD access) {
  if (pid == 0) return UniqueProcessHandle();
  return UniqueProcessHandle(::OpenProcess(access, FALSE, pid));
}

bool TrimHandle(HANDLE process) {
  // -1 for both sizes: remove as many pages as possible.
  return ::SetProcessWorkingSetSize(process, static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)) == 1;
}

uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

constexpr DWORD kTrimAccess = PROCESS_SET_QUOTA | PROCESS_QUERY_LIMITED_INFORMATION;

// Runs a suspend or resume routine on a handle; false when either is missing.
bool Call(NtProcessRoutine routine, HANDLE process) {
  if (routine == nullptr || process == nullptr) return false;
  return routine(process) == 0;  // STATUS_SUCCESS
}

// The process behind pid, opened with access (and the right to read its
// creation time) only while it is the one created at creationTime; empty
// when creationTime is 0 or names another process.
UniqueProcessHandle OpenSame(uint32_t pid, uint64_t creationTime, DWORD access) {
  if (creationTime == 0) return {};
  UniqueProcessHandle process = Open(pid, access | PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process || CreationTimeOf(process.get()) != creationTime) return {};
  return process;
}

}  // namespace

ProcessTimes TimesOf(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return {};
  return {FromFileTime(creation), FromFileTime(kernel) + FromFileTime(user)};
}

uint64_t CreationTimeOf(HANDLE process) { return TimesOf(process).creation; }

bool ProcessTimesHoldCpuTime() { return !SystemIsWine(); }

bool ThreadTimesOf(HANDLE process, std::vector<ThreadTime>& threads) {
  threads.clear();
  const NtNextThreadRoutine next = Routines().nextThread;
  if (next == nullptr || process == nullptr) return false;
  UniqueHandle thread;
  for (;;) {
    HANDLE following = nullptr;
    const LONG status = next(process, thread.get(), THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &following);
    // STATUS_NO_MORE_ENTRIES ends the walk; anything else refuses it.
    if (status == static_cast<LONG>(0x8000001A)) return true;
    if (status != 0) return false;
    thread.reset(following);
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!::GetThreadTimes(thread.get(), &creation, &exit, &kernel, &user)) return false;
    const DWORD id = ::GetThreadId(thread.get());
    if (id == 0) return false;
    threads.push_back({id, FromFileTime(creation), FromFileTime(kernel) + FromFileTime(user)});
  }
}

std::wstring ImageFileNameOf(HANDLE process) {
  wchar_t path[MAX_PATH * 2];
  DWORD length = MAX_PATH * 2;
  if (!::QueryFullProcessImageNameW(process, 0, path, &length)) return {};
  DWORD file = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') file = i + 1;
  }
  return std::wstring(path + file, length - file);
}

std::optional<uint64_t> CreationTimeIfNamed(uint32_t pid, std::string_view ansiName, bool* accessDenied) {
  if (accessDenied != nullptr) *accessDenied = false;
  if (pid == 0) return std::nullopt;
  UniqueProcessHandle process = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) {
    const bool denied = ::GetLastError() == ERROR_ACCESS_DENIED;
    if (!IsProcessAlive(pid)) return std::nullopt;
    if (accessDenied != nullptr) *accessDenied = denied;
    return 0;
  }
  const std::wstring file = ImageFileNameOf(process.get());
  if (file.empty()) return 0;
  const std::wstring wanted = ansiName.size() < MAX_PATH ? FromAnsi(ansiName) : std::wstring();
  if (wanted.empty()) return 0;
  if (::CompareStringOrdinal(file.data(), static_cast<int>(file.size()), wanted.data(), static_cast<int>(wanted.size()),
                             TRUE) != CSTR_EQUAL) {
    return std::nullopt;
  }
  return CreationTimeOf(process.get());
}

bool SuspendProcess(HANDLE process) { return Call(Routines().suspend, process); }

long SuspendProcessStatus(HANDLE process) {
  const NtProcessRoutine routine = Routines().suspend;
  if (routine == nullptr || process == nullptr) return kStatusNotAvailable;
  return routine(process);
}

bool ResumeProcess(HANDLE process) { return Call(Routines().resume, process); }

bool Suspend(uint32_t pid) { return Call(Routines().suspend, Open(pid, PROCESS_SUSPEND_RESUME).get()); }

bool Resume(uint32_t pid) { return Call(Routines().resume, Open(pid, PROCESS_SUSPEND_RESUME).get()); }

bool TrimWorkingSet(uint32_t pid) {
  UniqueProcessHandle process = Open(pid, kTrimAccess);
  if (!process) return false;
  return TrimHandle(process.get());
}

bool IsProcessAlive(uint32_t pid) {
  return PidListContains<DWORD>(pid, [](DWORD* buffer, uint32_t bytes, uint32_t* filled) {
    DWORD got = 0;
    if (!::EnumProcesses(buffer, bytes, &got)) return false;
    *filled = got;
    return true;
  });
}

uint64_t ProcessCreationTime(uint32_t pid) {
  UniqueProcessHandle process = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return 0;
  return CreationTimeOf(process.get());
}

std::wstring ImagePathOfProcess(uint32_t pid) {
  UniqueProcessHandle process = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
      path.resize(length);
      return path;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

bool InSessionOtherThanOurs(uint32_t pid) {
  DWORD theirs = 0, ours = 0;
  // A session that cannot be read is not taken for another.
  if (!::ProcessIdToSessionId(pid, &theirs) || !::ProcessIdToSessionId(::GetCurrentProcessId(), &ours)) return false;
  return theirs != ours;
}

bool SuspendIfSame(uint32_t pid, uint64_t creationTime) {
  return Call(Routines().suspend, OpenSame(pid, creationTime, PROCESS_SUSPEND_RESUME).get());
}

bool ResumeIfSame(uint32_t pid, uint64_t creationTime) {
  return Call(Routines().resume, OpenSame(pid, creationTime, PROCESS_SUSPEND_RESUME).get());
}

bool TrimWorkingSetIfSame(uint32_t pid, uint64_t creationTime) {
  UniqueProcessHandle process = OpenSame(pid, creationTime, kTrimAccess);
  return process && TrimHandle(process.get());
}

ProcessState OpenIfSame(uint32_t pid, uint64_t creationTime, UniqueProcessHandle& process,
                        uint64_t* cpuTime, DWORD extraAccess) {
  process.reset();
  if (pid == 0) return ProcessState::kGone;
  constexpr DWORD kCycleAccess = PROCESS_SUSPEND_RESUME | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
  UniqueProcessHandle opened;
  if (extraAccess != 0) opened = Open(pid, kCycleAccess | extraAccess);
  if (!opened) opened = Open(pid, kCycleAccess);
  // A process that refuses suspension may still tell who it is.
  if (!opened) opened = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  DWORD state = WAIT_FAILED;
  if (opened) state = ::WaitForSingleObject(opened.get(), 0);
  // An ended process stays open while anyone holds a handle to it.
  if (state == WAIT_OBJECT_0) return ProcessState::kGone;
  // Without a handle that can answer, the process list decides.
  if (state != WAIT_TIMEOUT && !IsProcessAlive(pid)) return ProcessState::kGone;
  // One read gives the identity and, at no extra cost, the processor time.
  const ProcessTimes times = opened ? TimesOf(opened.get()) : ProcessTimes{};
  // No creation time read proves nothing: a hold owed must not be dropped on it.
  if (times.creation == 0) return ProcessState::kUnreadable;
  if (times.creation != creationTime) return ProcessState::kOther;
  if (cpuTime != nullptr) *cpuTime = times.cpu;
  process = std::move(opened);
  return ProcessState::kSame;
}

}  // namespace zarvik
