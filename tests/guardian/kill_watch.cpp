// Helper for the guardian's end-to-end test: ends the running zarvik.exe (or
// waits for something else to end it) and reports how long it took until
// every given process ran again.
//   kill_watch terminate PID...  TerminateProcess on zarvik.exe, then time
//   kill_watch observe PID...    print "ready", wait for zarvik.exe to end, time
//   kill_watch suspend PID | resume PID | state PID...
// Prints "resumed_ms=N" (-1: some process still suspended after 3 s).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    std::fprintf(stderr, "usage: kill_watch terminate|observe|suspend|resume|state PID...\n");
    return 2;
  }
  std::vector<DWORD> pids;
  for (int i = 2; i < argc; ++i) pids.push_back(static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10)));
  const char* mode = argv[1];
  if (std::strcmp(mode, "suspend") == 0) return zarvik::SuspendOrResume(pids[0], true) ? 0 : 1;
  if (std::strcmp(mode, "resume") == 0) return zarvik::SuspendOrResume(pids[0], false) ? 0 : 1;
  if (std::strcmp(mode, "state") == 0) {
    for (DWORD pid : pids) std::printf("%lu %s\n", pid, zarvik::tools::ProcessLooksSuspended(pid) ? "suspended" : "running");
    return 0;
  }
  const DWORD toolPid = FindTool();
  UniqueProcessHandle tool(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, toolPid));
  if (toolPid == 0 || !tool) {
    std::printf("no zarvik.exe\n");
    return 1;
  }
  Watched watched = OpenThreads(pids);
  if (std::strcmp(mode, "terminate") == 0) {
    const LONGLONG t0 = NowMs();
    ::TerminateProcess(tool.get(), 9);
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
