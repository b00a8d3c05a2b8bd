// Operations on another process named by its PID: suspend, resume, trim its
// working set and tell whether it exists. Each call opens what it needs with
// the least access rights and releases it before returning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/throttle_cycle.h"
#include "platform/handles.h"

namespace zarvik {

// Suspends or resumes every thread of the process. Suspension nests: each
// suspend needs its own resume. True when the system call reported success.
bool Suspend(uint32_t pid);
bool Resume(uint32_t pid);

// Asks the system to remove as many pages as it can from the process's
// working set. True when the request succeeded.
bool TrimWorkingSet(uint32_t pid);

// True when pid is among the running processes. PID 0 is never alive.
bool IsProcessAlive(uint32_t pid);

// Creation time of the process in 100 ns units since 1601, the identity that
// tells a process from a later one reusing its PID; 0 when it cannot be read.
uint64_t ProcessCreationTime(uint32_t pid);
// The same for a process handle with the right to query it.
uint64_t CreationTimeOf(HANDLE process);
// The file name of a process's image, without its folder; empty when it
// cannot be read.
std::wstring ImageFileNameOf(HANDLE process);

// Creation time and processor time (user + kernel, all threads) in 100 ns
// units, read together; both 0 when they cannot be read.
struct ProcessTimes {
  uint64_t creation = 0;
  uint64_t cpu = 0;
};
ProcessTimes TimesOf(HANDLE process);

// False where the process times of another process do not hold its
// processor time: Wine (8) gives there only what some of its ended threads
// used, a figure that does not move while the process runs.
bool ProcessTimesHoldCpuTime();

// The times of the process's live threads (ID, creation, user + kernel),
// walked through a handle that has PROCESS_QUERY_INFORMATION; false when the
// walk or a read is refused. Threads that have ended are not listed, so the
// figure is kept by a ThreadCpuTotal. Serves where ProcessTimesHoldCpuTime()
// is false.
bool ThreadTimesOf(HANDLE process, std::vector<ThreadTime>& threads);

// The creation time of the process pid names now, read on a handle whose
// image is the file ansiName (as a process snapshot names it, ANSI code
// page, compared without regard to case): nullopt when pid names no process
// or one with another image; 0 when the process cannot be opened or read,
// with *accessDenied (when given) set where the open was refused.
std::optional<uint64_t> CreationTimeIfNamed(uint32_t pid, std::string_view ansiName, bool* accessDenied = nullptr);

// The full path of pid's image; empty when it cannot be read.
std::wstring ImagePathOfProcess(uint32_t pid);

// Whether pid runs in another session than this process (another user's
// desktop, a service's session).
bool InSessionOtherThanOurs(uint32_t pid);

// Suspend, Resume and TrimWorkingSet that act only while pid still names the
// process created at creationTime. The check and the action use one handle,
// so a PID reused in between can never be hit. False when the identity does
// not match, creationTime is 0, or the action fails.
bool SuspendIfSame(uint32_t pid, uint64_t creationTime);
bool ResumeIfSame(uint32_t pid, uint64_t creationTime);
bool TrimWorkingSetIfSame(uint32_t pid, uint64_t creationTime);

// The alive and identity checks of one throttle cycle with one open: gone
// when no process has the PID or it has ended, other when the PID names a
// process not created at creationTime (or one whose creation time cannot be
// read while creationTime is known: unreadable). On kSame, process receives the handle
// (suspend and resume rights where granted) through which the cycle acts; it
// pins the process, so no reuse of the PID can redirect it. The process list
// is only consulted when the process cannot be opened. On kSame, cpuTime
// (when given) receives the process's processor time from the same read.
// extraAccess is asked for first; without it the cycle's rights still serve.
ProcessState OpenIfSame(uint32_t pid, uint64_t creationTime, UniqueProcessHandle& process,
                        uint64_t* cpuTime = nullptr, DWORD extraAccess = 0);

// Suspends or resumes the process behind a handle. True on success.
bool SuspendProcess(HANDLE process);
// The suspend's NTSTATUS: 0 on success, kStatusAccessDenied when the right
// is refused, kStatusNotAvailable without the routine or a handle.
inline constexpr long kStatusAccessDenied = static_cast<long>(0xC0000022L);
inline constexpr long kStatusNotAvailable = static_cast<long>(0xC0000002L);  // STATUS_NOT_IMPLEMENTED
long SuspendProcessStatus(HANDLE process);
bool ResumeProcess(HANDLE process);

}  // namespace zarvik
