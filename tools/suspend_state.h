// Test support: tells from outside whether a process is suspended. A process
// counts as suspended when every one of its threads has a suspend count above
// zero (SuspendThread reports the count before its own, ResumeThread undoes it).
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <utility>
#include <vector>

#include "platform/handles.h"

namespace zarvik::tools {

// The threads of one process, opened once, so that polling them costs little.
class ProcessThreads {
 public:
  explicit ProcessThreads(DWORD pid) : pid_(pid) {
    UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Thread32First(snapshot.get(), &entry); ok; ok = ::Thread32Next(snapshot.get(), &entry)) {
      if (entry.th32OwnerProcessID != pid) continue;
      UniqueHandle thread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
      if (thread) threads_.push_back(std::move(thread));
    }
  }

  DWORD Pid() const { return pid_; }
  // False when no thread could be examined (the process is gone).
  bool Examined() { return Count().first > 0; }
  bool Suspended() {
    auto [counted, stopped] = Count();
    return counted > 0 && stopped == counted;
  }

 private:
  std::pair<int, int> Count() {
    int counted = 0, stopped = 0;
    for (UniqueHandle& thread : threads_) {
      const DWORD before = ::SuspendThread(thread.get());
      if (before == static_cast<DWORD>(-1)) continue;
      ::ResumeThread(thread.get());
      ++counted;
      if (before > 0) ++stopped;
    }
    return {counted, stopped};
  }

  DWORD pid_;
  std::vector<UniqueHandle> threads_;
};

inline bool ProcessLooksSuspended(DWORD pid) { return ProcessThreads(pid).Suspended(); }

}  // namespace zarvik::tools
