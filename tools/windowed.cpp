// Helper for tests: a process with a top-level window that answers messages.
//   windowed [lifetime seconds = 60] [--owned] [other words, ignored]
// Posting kBlockMessage (WM_APP) with wParam = N makes the window thread
// block for N ms, so the window stops answering for that long.
// With --owned it also shows an owned window, which lies above its owner in
// the Z order; the owner has class ZarvikOwner, the owned one ZarvikOwned.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kBlockMessage = WM_APP;
constexpr UINT_PTR kLifetimeTimer = 1;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kBlockMessage:
      ::Sleep(static_cast<DWORD>(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kLifetimeTimer) ::PostQuitMessage(0);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const wchar_t* className, const wchar_t* title, HWND owner, int x, DWORD style) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowExW(0, className, title, style, x, 40, 300, 200, owner, nullptr,
                                  wc.hInstance, nullptr);
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long seconds = 60;
  bool owned = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--owned") == 0) {
      owned = true;
    } else if (argv[i][0] >= '0' && argv[i][0] <= '9') {
      seconds = std::strtoul(argv[i], nullptr, 10);
    }
  }
  HWND main = MakeWindow(owned ? L"ZarvikOwner" : L"ZarvikWindowed", L"Zarvik test window \u6D4B\u8BD5", nullptr, 40,
                         WS_OVERLAPPEDWINDOW);
  // A popup, as dialogs are: only popups lead GetAncestor to their owner.
  if (owned) MakeWindow(L"ZarvikOwned", L"Zarvik owned window", main, 360, WS_POPUP | WS_CAPTION | WS_SYSMENU);
  ::SetTimer(main, kLifetimeTimer, static_cast<UINT>(seconds * 1000), nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
