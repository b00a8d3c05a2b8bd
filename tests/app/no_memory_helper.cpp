// Runs into an allocation failure that nothing catches, at the place its
// first argument names, for app_no_memory_win32_test: its exit code tells
// what ended it. With "unhandled" as the second argument it does so
// without EndUncaughtAllocationFailures, as the tool once did.
//   thread    on a thread of the platform layer's
//   create    in a window procedure, inside CreateWindowExW (WM_CREATE)
//   dispatch  in a window procedure, inside DispatchMessageW
//   timer     in a window procedure, on a WM_TIMER
//   other     as dispatch, but no allocation failure (std::runtime_error)
#include <windows.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "app/start_sequence.h"
#include "platform/runtime.h"


namespace {

// The process went on past the failure: the system swallowed it.
constexpr int kRanOn = 70;

const char* place = "";

[[noreturn]] void Fail() {
  if (std::strcmp(place, "other") == 0) throw std::runtime_error("not an allocation");
  throw std::bad_alloc();
}

// noexcept, as the tool's window procedures are: without it Wine swallows
// what WM_CREATE throws and CreateWindowExW returns as if nothing happened.
LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_CREATE && std::strcmp(place, "create") == 0) Fail();
  if (message == WM_APP || message == WM_TIMER) Fail();
  return DefWindowProcW(window, message, wParam, lParam);
}

int ThroughWindow() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = HelperProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"ZarvikNoMemoryHelper";
  if (RegisterClassW(&cls) == 0) return 2;
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                cls.hInstance, nullptr);
  if (std::strcmp(place, "create") == 0) return kRanOn;
  if (window == nullptr) return 2;
  if (std::strcmp(place, "timer") == 0) {
    SetTimer(window, 1, 1, nullptr);
  } else {
    PostMessageW(window, WM_APP, 0, 0);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (msg.message == WM_APP || msg.message == WM_TIMER) return kRanOn;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  place = argv[1];
  if (argc < 3 || std::strcmp(argv[2], "unhandled") != 0) zarvik::EndUncaughtAllocationFailures();
  if (std::strcmp(place, "thread") == 0) {
    zarvik::JoinableThread thread = zarvik::JoinableThread::Start([] { Fail(); });
    thread.Join(10000);
    return kRanOn;
  }
  return ThroughWindow();
}
