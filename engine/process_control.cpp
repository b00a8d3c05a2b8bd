// Win32 process control: suspend and resume through ntdll, working-set trim,
// liveness through the process list, creation time as identity.
#include "engine/process_control.h"

#include <windows.h>
#include <psapi.h>

#include <utility>

#include "engine/pid_list.h"
#include "platform/handles.h"

namespace zarvik {
namespace {

using NtProcessRoutine = LONG(NTAPI*)(HANDLE);

struct NtProcessRoutines {
  NtProcessRoutine suspend = nullptr;
  NtProcessRoutine resume = nullptr;
};

// Undocumented exports, bound by name once.
const NtProcessRoutines& Routines() {
  static const NtProcessRoutines routines = [] {
    NtProcessRoutines r;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      r.suspend = reinterpret_cast<NtProcessRoutine>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "ZwSuspendProcess")));
      r.resume = reinterpret_cast<NtProcessRoutine>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "ZwResumeProcess")));
    }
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

uint64_t CreationTimeOf(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

bool SuspendProcess(HANDLE process) { return Call(Routines().suspend, process); }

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

ProcessState OpenIfSame(uint32_t pid, uint64_t creationTime, UniqueProcessHandle& process) {
  process.reset();
  if (pid == 0) return ProcessState::kGone;
  UniqueProcessHandle opened = Open(pid, PROCESS_SUSPEND_RESUME | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  // A process that refuses suspension may still tell who it is.
  if (!opened) opened = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
  DWORD state = WAIT_FAILED;
  if (opened) state = ::WaitForSingleObject(opened.get(), 0);
  // An ended process stays open while anyone holds a handle to it.
  if (state == WAIT_OBJECT_0) return ProcessState::kGone;
  // Without a handle that can answer, the process list decides.
  if (state != WAIT_TIMEOUT && !IsProcessAlive(pid)) return ProcessState::kGone;
  const uint64_t created = opened ? CreationTimeOf(opened.get()) : 0;
  if (created != creationTime) return ProcessState::kOther;
  process = std::move(opened);
  return ProcessState::kSame;
}

}  // namespace zarvik
