// Toolhelp snapshot walk over the ANSI entry structure.
#include "watch/process_snapshot.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/handles.h"

// The ANSI forms: names come out as ANSI-code-page bytes whatever UNICODE is.
#undef PROCESSENTRY32
#undef Process32First
#undef Process32Next

namespace zarvik {

bool WalkProcessSnapshot(ProcessVisitor& visitor) {
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);  // 304 on x86_64, 296 on i686
  for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
       more = ::Process32Next(snapshot.get(), &entry)) {
    visitor.Visit(entry.th32ProcessID, NameFromField(entry.szExeFile, sizeof(entry.szExeFile)));
  }
  return true;
}

}  // namespace zarvik
