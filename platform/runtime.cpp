// Win32 implementation of the run-time services: thread start, uptime and
// the event pump.
#include "platform/runtime.h"

#include <windows.h>

#include <memory>
#include <new>
#include <utility>

#include "platform/handles.h"

namespace zarvik {
namespace {

struct ThreadStart {
  void (*routine)(void*);
  void* context;
};

// noexcept: what a thread's routine lets escape ends the process here
// (std::terminate), never in the system's frames that started the thread.
DWORD WINAPI ThreadEntry(LPVOID parameter) noexcept {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.routine(start.context);
  return 0;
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

namespace {

void BodyEntry(void* context) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
  (*body)();
}

}  // namespace

JoinableThread JoinableThread::Start(std::function<void()> body) {
  JoinableThread thread;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  auto* start = new (std::nothrow) ThreadStart{BodyEntry, owned.get()};
  if (start == nullptr) return thread;
  thread.handle_.reset(::CreateThread(nullptr, kThreadStackReserve, ThreadEntry, start,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.handle_) {
    delete start;
    return thread;
  }
  owned.release();  // the thread's now
  return thread;
}

JoinableThread::~JoinableThread() { Join(INFINITE); }

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  if (this != &other) {
    Join(INFINITE);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

bool JoinableThread::Join(uint32_t timeoutMs) {
  if (!handle_) return true;
  if (::WaitForSingleObject(handle_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
  handle_.reset();
  return true;
}

void JoinableThread::Abandon() { handle_.reset(); }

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

std::wstring OwnExecutablePath() {
  // Long paths need more than MAX_PATH: grow until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace zarvik
