// Helper for the guardian's end-to-end test: ends the running zarvik.exe (or
// waits for something else to end it) and reports how long it took until
// every given process ran again.
//   kill_watch terminate PID...  TerminateProcess on zarvik.exe, then time
//   kill_watch held PID...       the same once every PID looks suspended
//   kill_watch tree PID...       once every PID looks suspended, ends
//                                zarvik.exe's process tree as a task manager
//                                does (descendants first), then time from
//                                the tool's end
//   kill_watch observe PID...    print "ready", wait for zarvik.exe to end, time
//   kill_watch suspend PID | resume PID | state PID...
//   kill_watch ps                every process: pid, parent pid, name
//   kill_watch guardians         every zarvik-guard.exe: "PID on-duty" once it
//                                has raised its priority (it holds the tool's
//                                handle and the ledger by then), else "PID starting"
// Prints "resumed_ms=N" (-1: some process still suspended after 3 s).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "engine/process_control.h"
#include "platform/handles.h"
#include "tools/suspend_state.h"

namespace {

using zarvik::UniqueFileHandle;
using zarvik::UniqueProcessHandle;

DWORD FindTool() {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"zarvik.exe") == 0) return entry.th32ProcessID;
  }
  return 0;
}

struct ProcessEntry {
  DWORD pid;
  DWORD parent;
  char name[MAX_PATH];
};

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32First(snapshot.get(), &entry); ok; ok = ::Process32Next(snapshot.get(), &entry)) {
    ProcessEntry e{entry.th32ProcessID, entry.th32ParentProcessID, {}};
    std::snprintf(e.name, sizeof(e.name), "%s", entry.szExeFile);
    list.push_back(e);
  }
  return list;
}

// The process tree under root, deepest first, root last. A process counts as
// a child only if it was created after its parent: its parent PID may name a
// later process that reused the number, as task managers also check.
std::vector<ProcessEntry> TreeDeepestFirst(DWORD root) {
  const std::vector<ProcessEntry> all = ListProcesses();
  std::vector<ProcessEntry> order;
  std::function<void(const ProcessEntry&)> visit = [&](const ProcessEntry& parent) {
    const uint64_t parentCreated = zarvik::ProcessCreationTime(parent.pid);
    for (const ProcessEntry& e : all) {
      if (e.parent != parent.pid || e.pid == parent.pid || e.pid == 0) continue;
      if (parentCreated != 0 && zarvik::ProcessCreationTime(e.pid) < parentCreated) continue;
      visit(e);
    }
    order.push_back(parent);
  };
  for (const ProcessEntry& e : all) {
    if (e.pid == root) visit(e);
  }
  return order;
}

LONGLONG NowMs();

// Ends each process and waits for it to be gone before its parent. Returns
// when the last one (the root) was ended.
LONGLONG EndTree(const std::vector<ProcessEntry>& tree) {
  LONGLONG last = NowMs();
  for (const ProcessEntry& e : tree) {
    UniqueProcessHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.pid));
    last = NowMs();
    const bool ended = process && ::TerminateProcess(process.get(), 1) &&
                       ::WaitForSingleObject(process.get(), 2000) == WAIT_OBJECT_0;
    std::printf("ended=%s %lu%s\n", e.name, e.pid, ended ? "" : " (failed)");
  }
  return last;
}

// Threads opened once before the kill, so that polling them afterwards
// costs little and the timing measures the guardian, not the poll.
using Watched = std::vector<zarvik::tools::ProcessThreads>;

Watched OpenThreads(const std::vector<DWORD>& pids) {
  Watched watched;
  for (DWORD pid : pids) watched.emplace_back(pid);
  return watched;
}

bool AllRunning(Watched& watched) {
  for (auto& process : watched) {
    if (process.Suspended()) return false;
  }
  return true;
}

LONGLONG NowMs() {
  LARGE_INTEGER f{}, c{};
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&c);
  return c.QuadPart * 1000 / f.QuadPart;
}

// Waits (up to 3 s) until every process looks suspended: a suspended half.
bool WaitAllSuspended(Watched& watched) {
  const LONGLONG t0 = NowMs();
  while (NowMs() - t0 < 3000) {
    bool all = true;
    for (auto& process : watched) all = all && process.Suspended();
    if (all) return true;
    ::Sleep(1);
  }
  return false;
}

int TimeResume(LONGLONG t0, Watched& watched, const std::vector<DWORD>& pids) {
  while (NowMs() - t0 < 3000) {
    if (AllRunning(watched)) {
      std::printf("resumed_ms=%lld\n", NowMs() - t0);
      return 0;
    }
    ::Sleep(1);
  }
  std::printf("resumed_ms=-1\n");
  for (DWORD pid : pids) std::printf("pid %lu %s\n", pid, zarvik::tools::ProcessLooksSuspended(pid) ? "suspended" : "running");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    if (argc == 2 && std::strcmp(argv[1], "ps") == 0) {
      for (const ProcessEntry& e : ListProcesses()) std::printf("%lu %lu %s\n", e.pid, e.parent, e.name);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "guardians") == 0) {
      for (const ProcessEntry& e : ListProcesses()) {
        if (_stricmp(e.name, "zarvik-guard.exe") != 0) continue;
        UniqueProcessHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.pid));
        const bool onDuty = process && ::GetPriorityClass(process.get()) == HIGH_PRIORITY_CLASS;
        std::printf("%lu %s\n", e.pid, onDuty ? "on-duty" : "starting");
      }
      return 0;
    }
    std::fprintf(stderr, "usage: kill_watch terminate|held|tree|observe|suspend|resume|state PID... | ps | guardians\n");
    return 2;
  }
  std::vector<DWORD> pids;
  for (int i = 2; i < argc; ++i) pids.push_back(static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10)));
  const char* mode = argv[1];
  if (std::strcmp(mode, "suspend") == 0) return zarvik::Suspend(pids[0]) ? 0 : 1;
  if (std::strcmp(mode, "resume") == 0) return zarvik::Resume(pids[0]) ? 0 : 1;
  if (std::strcmp(mode, "state") == 0) {
    for (DWORD pid : pids) std::printf("%lu %s\n", pid, zarvik::tools::ProcessLooksSuspended(pid) ? "suspended" : "running");
    return 0;
  }
  const DWORD toolPid = FindTool();
  UniqueProcessHandle tool(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, toolPid));
  if (toolPid == 0 || !tool) {
    const DWORD error = ::GetLastError();
    std::printf("no zarvik.exe (pid %lu, error %lu)\n", static_cast<unsigned long>(toolPid),
                static_cast<unsigned long>(error));
    UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
      if (_wcsnicmp(entry.szExeFile, L"zarvik", 6) == 0) {
        std::printf("listed: %ls %lu, %lu threads\n", entry.szExeFile, static_cast<unsigned long>(entry.th32ProcessID),
                    static_cast<unsigned long>(entry.cntThreads));
      }
    }
    return 1;
  }
  Watched watched = OpenThreads(pids);
  if (std::strcmp(mode, "terminate") == 0) {
    const LONGLONG t0 = NowMs();
    ::TerminateProcess(tool.get(), 9);
    return TimeResume(t0, watched, pids);
  }
  if (std::strcmp(mode, "held") == 0 || std::strcmp(mode, "tree") == 0) {
    if (!WaitAllSuspended(watched)) {
      std::printf("never all suspended\n");
      return 1;
    }
    LONGLONG t0 = NowMs();
    if (std::strcmp(mode, "held") == 0) {
      ::TerminateProcess(tool.get(), 9);
    } else {
      // Timed from the tool's end, as the other kills; the whole tree's
      // end is reported too.
      const LONGLONG began = t0;
      t0 = EndTree(TreeDeepestFirst(toolPid));
      std::printf("tree_ms=%lld\n", NowMs() - began);
    }
    return TimeResume(t0, watched, pids);
  }
  if (std::strcmp(mode, "observe") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    ::WaitForSingleObject(tool.get(), INFINITE);
    return TimeResume(NowMs(), watched, pids);
  }
  return 2;
}
