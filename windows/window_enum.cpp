// Top-level window listing and the responsiveness test on Win32.
#include "windows/window_enum.h"

#include "platform/text_encoding.h"

namespace zarvik {
namespace {

std::string ReadTitle(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One extra character for the terminator GetWindowTextW writes.
  std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
  const int read = ::GetWindowTextW(window, wide.data(), length + 1);
  if (read <= 0) return {};
  wide.resize(static_cast<std::size_t>(read));
  return Narrow(wide, TitleCodePage.load());
}

std::string ReadClassName(HWND window) {
  char name[261] = {};
  const int length = ::GetClassNameA(window, name, 260);
  return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// noexcept: a failed allocation must not unwind through EnumWindows, which
// may swallow it; it ends the process instead.
BOOL CALLBACK AppendRecord(HWND window, LPARAM parameter) noexcept {
  auto& list = *reinterpret_cast<std::vector<WindowRecord>*>(parameter);
  WindowRecord record;
  record.window = window;
  DWORD processId = 0;
  record.threadId = ::GetWindowThreadProcessId(window, &processId);
  record.processId = processId;
  record.title = ReadTitle(window);
  record.className = ReadClassName(window);
  list.push_back(std::move(record));
  return TRUE;
}

// The first top-level window of a process, without the title and class reads
// of a full record: the responsiveness test needs only the owner.
struct FirstWindowSearch {
  uint32_t pid;
  HWND found;
};

BOOL CALLBACK StopAtFirstOf(HWND window, LPARAM parameter) noexcept {
  auto& search = *reinterpret_cast<FirstWindowSearch*>(parameter);
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  if (processId != search.pid) return TRUE;
  search.found = window;
  return FALSE;
}

}  // namespace

std::size_t EnumTopLevelWindows(std::vector<WindowRecord>& list) {
  list.clear();
  ::EnumWindows(AppendRecord, reinterpret_cast<LPARAM>(&list));
  return list.size();
}

HWND FindProcessWindow(uint32_t pid) {
  FirstWindowSearch search{pid, nullptr};
  ::EnumWindows(StopAtFirstOf, reinterpret_cast<LPARAM>(&search));
  return search.found != nullptr ? ::GetAncestor(search.found, GA_ROOTOWNER) : nullptr;
}

bool IsProcessHung(uint32_t pid, uint32_t timeoutMs) {
  HWND window = FindProcessWindow(pid);
  if (window == nullptr) return false;
  // The wide form: the ANSI one converts the text length for a Unicode
  // window by a second, untimed call on some systems (Wine), which never
  // returns while the process is suspended.
  const LRESULT answered =
      ::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, timeoutMs, nullptr);
  return answered != 1;
}

}  // namespace zarvik
