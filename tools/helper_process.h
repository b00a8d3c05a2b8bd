// Test and benchmark support: starts a helper program as a child process,
// measures the CPU time it gets and ends it when done.
//
// Under Wine, GetProcessTimes reports nothing for another process, so the
// child's Linux process is found through Z:\proc (its command line carries a
// token unique to this child) and its CPU time read from /proc/<pid>/stat.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/handles.h"

namespace zarvik::tools {

// Performance-counter time in 100 ns units.
inline int64_t Monotonic100ns() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<int64_t>(static_cast<double>(now.QuadPart) * 1.0e7 / static_cast<double>(frequency));
}

inline int64_t MonotonicMs() { return Monotonic100ns() / 10000; }

// A build path (a Unix path under Wine, where Z: is the root) as Windows
// names it.
inline std::wstring WindowsPath(const char* unixPath) {
  std::string path = unixPath;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return std::wstring(path.begin(), path.end());
}

inline bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string ReadSmallFile(const std::string& path) {
  UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  std::string text;
  char buffer[1024];
  DWORD got = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// The Linux PID whose command line contains token; 0 when none does.
inline uint32_t FindLinuxPid(const std::string& token) {
  WIN32_FIND_DATAA entry{};
  UniqueFindHandle find(::FindFirstFileA("Z:\\proc\\*", &entry));
  if (!find) return 0;
  uint32_t found = 0;
  do {
    const char* name = entry.cFileName;
    if (name[0] < '1' || name[0] > '9') continue;
    std::string cmdline = ReadSmallFile(std::string("Z:\\proc\\") + name + "\\cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(token) != std::string::npos) found = static_cast<uint32_t>(std::strtoul(name, nullptr, 10));
  } while (found == 0 && ::FindNextFileA(find.get(), &entry));
  return found;
}

// Scheduler times in nanoseconds: on a core, and queued for one. -1 in both
// when they cannot be read.
struct SchedTimes {
  int64_t onCpuNs = -1;
  int64_t waitingNs = -1;
};

// One schedstat file: a task's, or a whole process's such as the wineserver's.
inline SchedTimes ReadSchedstat(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  if (text.empty()) return {};
  char* end = nullptr;
  SchedTimes times;
  times.onCpuNs = std::strtoll(text.c_str(), &end, 10);
  times.waitingNs = std::strtoll(end, nullptr, 10);
  return times;
}

// The one reader of a Linux process's processor time from a Windows program
// under Wine: its tasks' schedstat files through the Z: drive, summed.
// Z:\proc\thread-self would name the wineserver thread that opens the file.
inline SchedTimes LinuxSchedTimes(uint32_t linuxPid) {
  const std::string tasks = "Z:\\proc\\" + std::to_string(linuxPid) + "\\task\\";
  WIN32_FIND_DATAA entry{};
  UniqueFindHandle find(::FindFirstFileA((tasks + "*").c_str(), &entry));
  if (!find) return {};
  SchedTimes total{0, 0};
  do {
    if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9') continue;
    const SchedTimes task = ReadSchedstat(tasks + entry.cFileName + "\\schedstat");
    if (task.onCpuNs < 0) continue;  // the task ended meanwhile
    total.onCpuNs += task.onCpuNs;
    total.waitingNs += task.waitingNs;
  } while (::FindNextFileA(find.get(), &entry));
  return total;
}

// User plus kernel time of a Linux process in milliseconds, from its stat
// file through the Z: drive; -1 when it cannot be read.
inline int64_t LinuxCpuMs(uint32_t linuxPid) {
  const std::string stat = ReadSmallFile("Z:\\proc\\" + std::to_string(linuxPid) + "\\stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state is field 3; utime and stime are fields 14, 15.
  const char* p = stat.c_str() + close + 2;
  for (int field = 3; field < 14; ++field) {
    p = std::strchr(p, ' ');
    if (p == nullptr) return -1;
    ++p;
  }
  char* end = nullptr;
  const uint64_t utime = std::strtoull(p, &end, 10);
  const uint64_t stime = std::strtoull(end, nullptr, 10);
  return static_cast<int64_t>(utime + stime) * 10;  // USER_HZ is 100
}

// The same for a process handle where the system reports it (not Wine).
inline int64_t ProcessCpuMs(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return -1;
  auto value = [](FILETIME t) { return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime); };
  return (value(kernel) + value(user)) / 10000;
}

class HelperProcess {
 public:
  // exe is a build-tree path; under Wine a Unix path is reached through Z:.
  HelperProcess(const std::string& exe, const std::string& arguments) {
    static std::atomic<int> serial{0};
    // Closed by a marker, so helper 1's token is no part of helper 10's.
    token_ = "zarvik-helper-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(serial.fetch_add(1)) + "-end";
    std::string path = exe;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    std::string command = "\"" + path + "\" " + arguments + " " + token_;
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      UniqueProcessHandle thread(pi.hThread);
      process_.reset(pi.hProcess);
      pid_ = pi.dwProcessId;
    }
  }
  ~HelperProcess() { Kill(); }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool Started() const { return static_cast<bool>(process_); }
  uint32_t Pid() const { return pid_; }
  HANDLE Handle() const { return process_.get(); }

  // User plus kernel time in milliseconds; -1 when it cannot be read.
  int64_t CpuMs() {
    if (!RunningUnderWine()) return ProcessCpuMs(process_.get());
    if (!FindOwnLinuxPid()) return -1;
    return LinuxCpuMs(linuxPid_);
  }

  // Time the process was allowed to run, in milliseconds: on a processor or
  // waiting in the run queue for one, summed over its threads (Linux
  // schedstat, Wine only; -1 elsewhere). A suspended thread is in neither,
  // so this measures the throttle itself, whatever the machine's load.
  double RunnableMs() {
    if (!RunningUnderWine() || !FindOwnLinuxPid()) return -1;
    const SchedTimes times = LinuxSchedTimes(linuxPid_);
    if (times.onCpuNs < 0) return -1;
    return static_cast<double>(times.onCpuNs + times.waitingNs) / 1.0e6;
  }

  // CPU share of one core, in percent, over the next ms milliseconds.
  double CpuShareOver(int ms) {
    const int64_t cpu0 = CpuMs(), wall0 = MonotonicMs();
    ::Sleep(static_cast<DWORD>(ms));
    const int64_t cpu1 = CpuMs(), wall1 = MonotonicMs();
    return 100.0 * static_cast<double>(cpu1 - cpu0) / static_cast<double>(wall1 - wall0);
  }

  void Kill() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 0);
    ::WaitForSingleObject(process_.get(), 5000);
  }

  // Ends the process, lets go of it and waits until its PID no longer opens,
  // so that the PID names no process at all.
  void KillAndRelease() {
    Kill();
    process_.reset();
    for (int i = 0; i < 100; ++i) {
      UniqueProcessHandle again(::OpenProcess(SYNCHRONIZE, FALSE, pid_));
      if (!again) return;
      ::Sleep(50);
    }
  }

 private:
  // The child may take a moment to appear under its token.
  bool FindOwnLinuxPid() {
    for (int i = 0; i < 100 && linuxPid_ == 0; ++i) {
      linuxPid_ = FindLinuxPid(token_);
      if (linuxPid_ == 0) ::Sleep(50);
    }
    return linuxPid_ != 0;
  }

  UniqueProcessHandle process_;
  uint32_t pid_ = 0;
  uint32_t linuxPid_ = 0;
  std::string token_;
};

// Runs work on another thread while this one dispatches its messages, as the
// window thread does while another thread asks its controls something.
inline void OnOtherThread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    work();
    done = true;
  });
  while (!done) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
  other.join();
}

}  // namespace zarvik::tools
