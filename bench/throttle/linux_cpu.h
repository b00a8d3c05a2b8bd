// CPU time of Linux processes seen from a Windows program under Wine, in
// nanoseconds, from /proc through Wine's Z: drive (schedstat: time on a core).
// Z:\proc\thread-self would name a thread of the wineserver, which opens the
// file, so a process is counted as the sum of its tasks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/helper_process.h"

namespace zarvik::tools {

inline int64_t SchedNs(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  return text.empty() ? -1 : std::strtoll(text.c_str(), nullptr, 10);
}

// Every task of Linux process pid; -1 when it cannot be read.
inline int64_t ProcessSchedNs(uint32_t pid) {
  const std::string tasks = "Z:\\proc\\" + std::to_string(pid) + "\\task\\";
  WIN32_FIND_DATAA entry{};
  HANDLE find = ::FindFirstFileA((tasks + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return -1;
  int64_t total = 0;
  do {
    if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9') continue;
    const int64_t ns = SchedNs(tasks + entry.cFileName + "\\schedstat");
    if (ns > 0) total += ns;
  } while (::FindNextFileA(find, &entry));
  ::FindClose(find);
  return total;
}

}  // namespace zarvik::tools
