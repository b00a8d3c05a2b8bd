// Win32 implementation of the run-time services: thread start, uptime and
// the event pump.
#include "platform/runtime.h"

#include <windows.h>

#include <new>

#include "platform/handles.h"

namespace zarvik {
namespace {

struct ThreadStart {
  void (*routine)(void*);
  void* context;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.routine(start.context);
  return 0;
}

struct PlainStart {
  void (*routine)(uint32_t);
  uint32_t argument;
};

void PlainEntry(void* context) {
  PlainStart start = *static_cast<PlainStart*>(context);
  delete static_cast<PlainStart*>(context);
  start.routine(start.argument);
}

// Workers and loops need little stack; reserve less than the 1 MiB default
// so that many of them fit in a 32-bit address space.
constexpr SIZE_T kThreadStackReserve = 256 * 1024;

}  // namespace

bool StartThreadWithContext(void (*routine)(void*), void* context) {
  if (routine == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{routine, context};
  if (start == nullptr) return false;
  // The thread runs on; nothing joins it, so its handle goes at once.
  UniqueProcessHandle thread(::CreateThread(nullptr, kThreadStackReserve, ThreadEntry, start,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) {
    delete start;
    return false;
  }
  return true;
}

bool StartThread(void (*routine)(uint32_t), uint32_t argument) {
  if (routine == nullptr) return false;
  auto* start = new (std::nothrow) PlainStart{routine, argument};
  if (start == nullptr) return false;
  if (!StartThreadWithContext(PlainEntry, start)) {
    delete start;
    return false;
  }
  return true;
}

uint32_t Uptime() { return static_cast<uint32_t>(::GetTickCount()); }

bool PumpEventsHoldingQuit(int32_t& quitCode) {
  MSG msg;
  bool quit = false;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      quitCode = static_cast<int32_t>(msg.wParam);
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return quit;
}

void PumpEvents() {
  int32_t quitCode = 0;
  // Posted again after the loop: at once it would come straight back.
  if (PumpEventsHoldingQuit(quitCode)) ::PostQuitMessage(quitCode);
}

bool SystemIsWine() {
  // Wine's ntdll is the one that exports its version.
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace zarvik
