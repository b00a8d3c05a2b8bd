// Reads the running tool's window from another process for the end-to-end
// tests: visibility, label, check box, slider, combo box text and the list
// rows with their CPU figures (the list's texts are read through memory lent in the tool's process,
// since list-view messages carry pointers), whether the picker's list is
// dropped and whether a popup menu (the icon's or the window's) is open.
// Prints UTF-8, one fact a line, and "probe-end" last.
//   probe state       every fact below, or "window=none"
//   probe controls    "control=NAME ID X Y W H" for each control of the
//                     window's layout, found by its identifier: its place in
//                     screen pixels from the window's top left corner
//   probe ini-path [EXE]  the settings file as a Unix path (under Wine): beside
//                     EXE when there is one, else in application data
//   probe old-ini-path  the temporary folder's file of earlier versions
//   probe suspended PID...  "PID suspended|running|gone" per Windows PID
//   probe restore     restores the minimised window
//   probe minimise    minimises the window
//   probe pids NAME   the Windows PID of every process named NAME, one a line
//   probe msgbox [ok] the texts of the tool's message box ("msgbox=none" when
//                     there is none); with ok, presses its OK button
//   probe launch EXE HEX...  starts EXE with the arguments given as hex UTF-8
//                     (Wine's own start cuts non-ASCII arguments where the
//                     Unix locale is missing), waits, prints "exit=N"
//   probe send MAGIC HEX  sends WM_COPYDATA with that dwData and those bytes
//                     ("@pid@" in HEX: the probe's own PID, 4 bytes little-
//                     endian) to the tool's window; prints "reply=N" ("reply=none")
//   probe tray left|right   posts the shell's message for that click on the
//                     tool's notification icon
//   probe tray open   waits (4 s at most) for the icon's menu: "menu=open" and
//                     "menurect=left top right bottom", or "menu=none"
//   probe tray choose show|pause|quit   picks that item of the icon's open
//                     menu with the keys; prints "menu=none" when none is open
//   probe tray exists  "tray=1" while the shell holds the tool's icon, else "tray=0"
//   probe tray forget  removes the tool's icon from the shell, as a shell
//                     that restarted has lost it
//   probe tray restarted  sends the tool the shell's TaskbarCreated message
//   probe tray stall SECONDS  a shell window that takes the icon's messages
//                     and answers none for that long ("stalled=1" once it
//                     is the one the icon's calls find)
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/handles.h"
#include "platform/text_encoding.h"
#include "tools/gap_record.h"
#include "tools/helper_process.h"
#include "tools/suspend_state.h"
#include "ui/main_window.h"
#include "ui/main_window_layout.h"
#include "ui/tray_icon.h"

namespace {

std::wstring Text(HWND window) {
  static wchar_t buffer[16384];
  buffer[0] = 0;
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 16384, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 2000,
                      &copied);
  return std::wstring(buffer);
}

LRESULT Send(HWND window, UINT message, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, w, l, SMTO_NORMAL, 2000, &result);
  return static_cast<LRESULT>(result);
}

// A block lent in another process; freed there when the owner goes.
class RemoteBlock {
 public:
  RemoteBlock(HANDLE process, size_t size)
      : process_(process),
        base_(static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE))) {}
  ~RemoteBlock() {
    if (base_ != nullptr) VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;
  char* get() const { return base_; }

 private:
  HANDLE process_;
  char* base_;
};

// Cell texts through a block in the tool's own address space. prefix names
// the list's lines: "row", "cpu" and "rule" for the process list; for the
// rules' list one line per rule, its cells and its switch.
void PrintRows(HWND list, const char* prefix = nullptr) {
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  zarvik::UniqueProcessHandle owner(
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
  int rows = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
  if (prefix != nullptr) {
    std::printf("%ss=%d\n", prefix, IsWindowVisible(list) ? rows : 0);
  } else {
    std::printf("rows=%d\n", rows);
  }
  if (!owner) return;
  HANDLE process = owner.get();
  const size_t chars = 1024;
  const RemoteBlock block(process, sizeof(LVITEMW) + chars * 2);
  char* remote = block.get();
  for (int row = 0; remote != nullptr && row < rows; ++row) {
    std::string cells[4];
    for (int column = 0; column < 4; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.cchTextMax = static_cast<int>(chars);
      item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
      WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
      LRESULT n = Send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
      std::wstring text(chars, L'\0');
      ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), chars * 2, nullptr);
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
      cells[column] = zarvik::ToUtf8(text);
    }
    if (prefix != nullptr) {
      // The rule's check box on the screen: the left of its row, half way down.
      RECT bounds{};
      bounds.left = LVIR_BOUNDS;
      WriteProcessMemory(process, remote, &bounds, sizeof(bounds), nullptr);
      if (Send(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote))) {
        ReadProcessMemory(process, remote, &bounds, sizeof(bounds), nullptr);
        POINT box{bounds.left + 10, (bounds.top + bounds.bottom) / 2};
        ClientToScreen(list, &box);
        std::printf("rulebox=%d\t%ld,%ld\n", row, box.x, box.y);
      }
      const bool on = ((Send(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2;
      const bool chosen = (Send(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
      std::printf("%s=%s\t%s\t%s\t%s%s\n", prefix, cells[0].c_str(), cells[1].c_str(), cells[2].c_str(),
                  on ? "on" : "off", chosen ? "\tchosen" : "");
      continue;
    }
    std::printf("row=%s\t%s\n", cells[0].c_str(), cells[1].c_str());
    // Apart from the row line, which scripts split at its one tab.
    std::printf("cpu=%s\t%s\n", cells[1].c_str(), cells[2].c_str());
    std::printf("rule=%s\t%s\n", cells[1].c_str(), cells[3].c_str());
  }
}

// A popup menu is a window of the class #32768.
HWND OpenMenu() {
  for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
    if (IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// The control of the window that has the keyboard focus, by its layout
// name ("none" when focus is elsewhere); the combo box's own edit counts
// as the combo box.
std::string FocusName(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return "none";
  for (HWND at = info.hwndFocus; at != nullptr && at != window; at = GetParent(at)) {
    if (GetParent(at) != window) continue;
    for (const zarvik::ControlLayout& control : zarvik::kMainLayout) {
      if (GetDlgCtrlID(at) == control.id) return std::string(control.name);
    }
  }
  return "none";
}

int State() {
  HWND window = FindWindowW(zarvik::kMainWindowClass, nullptr);
  if (window == nullptr) {
    std::printf("window=none\n");
    return 0;
  }
  RECT rect{};
  GetWindowRect(window, &rect);
  std::printf("window=%p\nvisible=%d\nrect=%ld,%ld,%ld,%ld\n", static_cast<void*>(window),
              IsWindowVisible(window) ? 1 : 0, rect.left, rect.top, rect.right - rect.left,
              rect.bottom - rect.top);
  std::printf("style=%08lx\nexstyle=%08lx\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
  std::printf("iconic=%d\n", IsIconic(window) ? 1 : 0);
  std::printf("foreground=%d\n", GetForegroundWindow() == window ? 1 : 0);
  DWORD frontPid = 0;
  if (HWND w = GetForegroundWindow()) GetWindowThreadProcessId(w, &frontPid);
  std::printf("frontpid=%lu\n", static_cast<unsigned long>(frontPid));
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  std::printf("pid=%lu\n", static_cast<unsigned long>(owner));
  std::printf("windows=%d\n", [] {
    int n = 0;
    for (HWND w = FindWindowExW(nullptr, nullptr, zarvik::kMainWindowClass, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, zarvik::kMainWindowClass, nullptr)) {
      ++n;
    }
    return n;
  }());
  std::printf("title=%s\n", zarvik::ToUtf8(Text(GetDlgItem(window, zarvik::kIdTitle))).c_str());
  HWND front = GetDlgItem(window, zarvik::kIdFrontFree);
  std::printf("front=%s\n", front == nullptr ? "none" : (Send(front, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0"));
  std::printf("checktext=%s\n", zarvik::ToUtf8(Text(GetDlgItem(window, zarvik::kIdMemoryTrim))).c_str());
  HWND label = GetDlgItem(window, zarvik::kIdStrengthLabel);
  HWND check = GetDlgItem(window, zarvik::kIdMemoryTrim);
  HWND slider = GetDlgItem(window, zarvik::kIdStrengthSlider);
  HWND combo = GetDlgItem(window, zarvik::kIdProcessCombo);
  std::printf("label=%s\n", zarvik::ToUtf8(Text(label)).c_str());
  std::printf("check=%d\n", Send(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
  std::printf("slider=%d\n", static_cast<int>(Send(slider, TBM_GETPOS, 0, 0)));
  std::printf("combo=%s\n", zarvik::ToUtf8(Text(combo)).c_str());
  std::printf("focus=%s\n", FocusName(window).c_str());
  std::printf("dropped=%d\n", Send(combo, CB_GETDROPPEDSTATE, 0, 0) ? 1 : 0);
  // Where the drop-down's items are on the screen, for a click on one: its
  // list's corner and the height of an item.
  // (The list is a top-level window of the class ComboLBox while it is
  // dropped; asking the combo box for it takes a pointer no other process
  // can pass.)
  RECT dropRect{};
  HWND dropList = nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"ComboLBox", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"ComboLBox", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    DWORD tool = 0;
    GetWindowThreadProcessId(window, &tool);
    if (owner == tool && IsWindowVisible(w)) dropList = w;
  }
  if (dropList != nullptr && GetWindowRect(dropList, &dropRect)) {
    std::printf("droplist=%ld,%ld,%d\n", dropRect.left, dropRect.top,
                static_cast<int>(Send(combo, CB_GETITEMHEIGHT, 0, 0)));
  }
  std::printf("popup=%s\n", OpenMenu() != nullptr ? "open" : "none");
  int items = static_cast<int>(Send(combo, CB_GETCOUNT, 0, 0));
  std::printf("items=%d\n", items);
  for (int i = 0; i < items; ++i) {
    wchar_t item[1024] = {};
    if (Send(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 1024) {
      Send(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    }
    std::printf("item=%s\n", zarvik::ToUtf8(item).c_str());
  }
  PrintRows(GetDlgItem(window, zarvik::kIdProcessList));
  PrintRows(GetDlgItem(window, zarvik::kIdRulesList), "ruleline");
  return 0;
}

// Where each control of the layout is now, at the window's DPI: the
// scripts click a control by its name.
int Controls() {
  HWND window = FindWindowW(zarvik::kMainWindowClass, nullptr);
  RECT frame{};
  if (window == nullptr || !GetWindowRect(window, &frame)) {
    std::printf("window=none\n");
    return 1;
  }
  for (const zarvik::ControlLayout& control : zarvik::kMainLayout) {
    RECT at{};
    HWND child = GetDlgItem(window, control.id);
    if (child == nullptr || !GetWindowRect(child, &at)) continue;
    std::printf("control=%.*s %d %ld %ld %ld %ld\n", static_cast<int>(control.name.size()), control.name.data(),
                static_cast<int>(control.id), at.left - frame.left, at.top - frame.top, at.right - at.left,
                at.bottom - at.top);
  }
  return 0;
}

int Minimise() {
  HWND window = FindWindowW(zarvik::kMainWindowClass, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_MINIMIZE);
  return 0;
}

int Restore() {
  HWND window = FindWindowW(zarvik::kMainWindowClass, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_RESTORE);
  return 0;
}

// The settings file the tool uses: beside EXE when one is there, else in
// the user's application data (its folder made, so a test can write the
// file before the tool first starts).
int IniPath(int argc, char** argv) {
  const std::wstring name = L"ROVarurizurconfig.ini";
  std::wstring path;
  if (argc >= 3) {
    std::wstring exe = zarvik::FromUtf8(argv[2]);
    const size_t slash = exe.find_last_of(L"\\/");
    const std::wstring beside = (slash == std::wstring::npos ? L"" : exe.substr(0, slash + 1)) + name;
    if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) path = beside;
  }
  if (path.empty()) {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) return 1;
    const std::wstring folder = std::wstring(appData) + L"\\Zarvik";
    CreateDirectoryW(folder.c_str(), nullptr);
    path = folder + L"\\" + name;
  }
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (fn == nullptr) {
    std::printf("%s\n", zarvik::ToUtf8(path).c_str());
    return 0;
  }
  char* unixName = fn(path.c_str());
  std::printf("%s\n", unixName != nullptr ? unixName : "");
  return unixName != nullptr ? 0 : 1;
}

// The temporary-files folder's settings file, where earlier versions kept it.
int OldIniPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring path = std::wstring(temp) + L"ROVarurizurconfig.ini";
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unixName = fn != nullptr ? fn(path.c_str()) : nullptr;
  std::printf("%s\n", unixName != nullptr ? unixName : zarvik::ToUtf8(path).c_str());
  return 0;
}

int Suspended(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10));
    zarvik::tools::ProcessThreads threads(pid);
    std::printf("%lu %s\n", static_cast<unsigned long>(pid),
                !threads.Examined() ? "gone" : (threads.Suspended() ? "suspended" : "running"));
  }
  return 0;
}

int Pids(const char* name) {
  zarvik::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 1;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    if (std::strcmp(entry.szExeFile, name) == 0) {
      std::printf("%lu\n", static_cast<unsigned long>(entry.th32ProcessID));
    }
  }
  return 0;
}

BOOL CALLBACK PrintChildText(HWND child, LPARAM) {
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  std::wstring text = Text(child);
  // One fact a line: the box's own line breaks become blanks.
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  if (!text.empty()) std::printf("%s=%s\n", _wcsicmp(cls, L"Button") == 0 ? "button" : "text", zarvik::ToUtf8(text).c_str());
  return TRUE;
}

// The message box is a dialog titled "Zarvik" (class #32770).
int MessageBoxTexts(bool pressOk) {
  HWND box = FindWindowW(L"#32770", L"Zarvik");
  if (box == nullptr) {
    std::printf("msgbox=none\n");
    return 0;
  }
  std::printf("msgbox=%p\n", static_cast<void*>(box));
  EnumChildWindows(box, PrintChildText, 0);
  if (pressOk) PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}

std::string FromHex(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    const char pair[3] = {hex[i], hex[i + 1], 0};
    bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
  }
  return bytes;
}

// Each argument in quotes: the test's arguments hold no quotes.
int Launch(int argc, char** argv) {
  std::wstring line = L"\"" + zarvik::FromUtf8(argv[2]) + L"\"";
  for (int i = 3; i < argc; ++i) line += L" \"" + zarvik::FromUtf8(FromHex(argv[i])) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info)) {
    std::printf("exit=none\n");
    return 1;
  }
  zarvik::UniqueProcessHandle process(info.hProcess);
  zarvik::UniqueProcessHandle thread(info.hThread);
  WaitForSingleObject(process.get(), 20000);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::printf("exit=%lu\n", static_cast<unsigned long>(code));
  return 0;
}

int SendRecord(const char* magic, const char* hex) {
  HWND window = FindWindowW(zarvik::kMainWindowClass, nullptr);
  if (window == nullptr) {
    std::printf("reply=none\n");
    return 1;
  }
  // "@pid@" stands for this process's own ID, as a sender names itself.
  std::string text = hex;
  char own[9];
  const DWORD pid = GetCurrentProcessId();
  std::snprintf(own, sizeof(own), "%02lx%02lx%02lx%02lx", pid & 0xFF, (pid >> 8) & 0xFF, (pid >> 16) & 0xFF,
                (pid >> 24) & 0xFF);
  for (size_t at = text.find("@pid@"); at != std::string::npos; at = text.find("@pid@")) text.replace(at, 5, own);
  std::string bytes = FromHex(text.c_str());
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(std::strtoull(magic, nullptr, 0));
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.data();
  DWORD_PTR reply = 0;
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 2000, &reply) == 0) {
    std::printf("reply=none\n");
    return 1;
  }
  std::printf("reply=%lu\n", static_cast<unsigned long>(reply));
  return 0;
}

NOTIFYICONDATAW TrayData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = zarvik::kTrayIconId;
  return data;
}

// A shell that takes the icon's messages and never answers: a window of the
// shell's class, above Wine's own, whose thread does not read its messages.
int StalledShell(int seconds) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"Shell_TrayWnd";
  if (RegisterClassW(&cls) == 0) return 1;
  HWND shell = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP, -10, -10, 1, 1,
                               nullptr, nullptr, cls.hInstance, nullptr);
  if (shell == nullptr) return 1;
  ShowWindow(shell, SW_SHOWNOACTIVATE);
  const bool first = FindWindowW(L"Shell_TrayWnd", nullptr) == shell;
  std::printf("stalled=%d\n", first ? 1 : 0);
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}

int Tray(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[2], "stall") == 0) return StalledShell(std::atoi(argv[3]));
  HWND window = FindWindowW(zarvik::kMainWindowClass, nullptr);
  if (window == nullptr) {
    std::printf("window=none\n");
    return 1;
  }
  const std::string what = argv[2];
  if (what == "left" || what == "right") {
    // Version 0 of the callback: the mouse message in lParam.
    const LPARAM mouse = what == "left" ? WM_LBUTTONUP : WM_RBUTTONUP;
    return PostMessageW(window, zarvik::kTrayCallbackMessage, zarvik::kTrayIconId, mouse) ? 0 : 1;
  }
  if (what == "open") {
    for (int i = 0; i < 200; ++i) {
      if (HWND menu = OpenMenu()) {
        RECT r{};
        GetWindowRect(menu, &r);
        std::printf("menu=open\nmenurect=%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
        return 0;
      }
      Sleep(20);
    }
    std::printf("menu=none\n");
    return 1;
  }
  if (what == "choose" && argc == 4) {
    const std::string item = argv[3];
    // Show, Pause or Resume, a separator, Quit.
    const int downs = item == "show" ? 1 : item == "pause" ? 2 : 3;
    HWND menu = nullptr;
    for (int i = 0; i < 200 && menu == nullptr; ++i) {
      menu = OpenMenu();
      if (menu == nullptr) Sleep(20);
    }
    if (menu == nullptr) {
      std::printf("menu=none\n");
      return 1;
    }
    for (int i = 0; i < downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    std::printf("menu=chosen\n");
    return 0;
  }
  if (what == "exists") {
    NOTIFYICONDATAW data = TrayData(window);
    std::printf("tray=%d\n", Shell_NotifyIconW(NIM_MODIFY, &data) ? 1 : 0);
    return 0;
  }
  if (what == "forget") {
    NOTIFYICONDATAW data = TrayData(window);
    return Shell_NotifyIconW(NIM_DELETE, &data) ? 0 : 1;
  }
  if (what == "restarted") {
    const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, message, 0, 0, SMTO_NORMAL, 2000, &result) ? 0 : 1;
  }
  return 2;
}

// Brings the window of that title to the front, as the shell would, and
// prints the moment just before, in microseconds of the Unix clock (Wine's
// system time is that clock).
int Activate(const char* title) {
  HWND window = FindWindowA(nullptr, title);
  if (window == nullptr) {
    std::printf("t0=none\n");
    return 1;
  }
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long units = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const BOOL done = SetForegroundWindow(window);
  std::printf("t0=%llu\nset=%d\n", (units - 116444736000000000ULL) / 10, done ? 1 : 0);
  return 0;
}

// The gap helper's stops over the next seconds: the longest (whole, in ms)
// and the share of the time it was stopped.
int Gaps(const char* tag, const char* seconds) {
  zarvik::tools::GapView view(tag);
  if (!view.Open()) return 1;
  const int64_t from = zarvik::tools::Monotonic100ns();
  ::Sleep(static_cast<DWORD>(std::strtoul(seconds, nullptr, 10) * 1000));
  const int64_t to = zarvik::tools::Monotonic100ns();
  int64_t longest = 0, stopped = 0;
  view.ForEachWhole(from, to, [&](int64_t start, int64_t end) { longest = std::max(longest, end - start); });
  view.ForEachIn(from, to, [&](int64_t start, int64_t end) { stopped += end - start; });
  std::printf("longest_ms=%.1f\nstopped=%.3f\n", static_cast<double>(longest) / 10000.0,
              static_cast<double>(stopped) / static_cast<double>(to - from));
  return 0;
}

int Run(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "activate") == 0) return Activate(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "gaps") == 0) return Gaps(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "tray") == 0) return Tray(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "state") == 0) return State();
  if (argc >= 2 && std::strcmp(argv[1], "controls") == 0) return Controls();
  if (argc >= 2 && std::strcmp(argv[1], "ini-path") == 0) return IniPath(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "old-ini-path") == 0) return OldIniPath();
  if (argc >= 2 && std::strcmp(argv[1], "restore") == 0) return Restore();
  if (argc >= 2 && std::strcmp(argv[1], "minimise") == 0) return Minimise();
  if (argc >= 2 && std::strcmp(argv[1], "suspended") == 0) return Suspended(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "pids") == 0) return Pids(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "msgbox") == 0) {
    return MessageBoxTexts(argc == 3 && std::strcmp(argv[2], "ok") == 0);
  }
  if (argc == 4 && std::strcmp(argv[1], "send") == 0) return SendRecord(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "launch") == 0) return Launch(argc, argv);
  std::fprintf(stderr,
               "usage: probe state | controls | ini-path [EXE] | old-ini-path | restore | suspended PID... | pids NAME | msgbox [ok] | "
               "send MAGIC HEX | launch EXE HEX...\n");
  return 2;
}

}  // namespace

// Every answer ends with a line of its own, so that a probe that ran and
// found nothing tells apart from a start of Wine's that ran nothing.
int main(int argc, char** argv) {
  const int code = Run(argc, argv);
  std::printf("probe-end\n");
  std::fflush(stdout);
  return code;
}
