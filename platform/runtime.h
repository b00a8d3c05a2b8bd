// Run-time services the engine and the watch loop take from the platform:
// threads, the millisecond uptime and the event pump.
#pragma once

#include <cstdint>
#include <string>
#include <functional>

#include "platform/handles.h"

namespace zarvik {

// Starts routine(context) on a new thread that nothing joins; context must
// outlive the thread's use of it. False when the thread could not be created.
bool StartThreadWithContext(void (*routine)(void*), void* context);

// A thread whose owner waits for its end. Move-only. The destructor waits
// without bound: an owner whose wait ran out (a thread stuck in a system
// call) lets the thread go with Abandon, and keeps what it uses alive.
class JoinableThread {
 public:
  JoinableThread() = default;
  // Runs body on a new thread; empty when none could start.
  static JoinableThread Start(std::function<void()> body);
  ~JoinableThread();
  JoinableThread(JoinableThread&& other) noexcept = default;
  JoinableThread& operator=(JoinableThread&& other) noexcept;
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;

  explicit operator bool() const { return static_cast<bool>(handle_); }
  // True once the thread has ended (at once when empty), waiting at most
  // timeoutMs; the object is then empty.
  bool Join(uint32_t timeoutMs);
  // The thread runs on, owned by no one.
  void Abandon();

 private:
  UniqueHandle handle_;
};

// An export of a module the process has already loaded (kernel32, ntdll),
// for routines that older systems lack or that are not in the import
// libraries; null when absent.
template <typename Routine>
Routine LoadedRoutine(const wchar_t* module, const char* name) {
  HMODULE loaded = ::GetModuleHandleW(module);
  return loaded == nullptr ? nullptr
                           : reinterpret_cast<Routine>(reinterpret_cast<void*>(::GetProcAddress(loaded, name)));
}

// Milliseconds since system start; 32-bit, wraps after about 49.7 days.
// Subtract two readings as unsigned values to get the time between them.
uint32_t Uptime();

// Dispatches every message waiting in the calling thread's queue, then
// returns. A WM_QUIT met on the way is posted again so that the message loop
// still sees it.
void PumpEvents();

// As PumpEvents, but a WM_QUIT met is taken out of the queue and reported
// instead of posted again (true, with its exit code), so that a waiting loop
// is not woken by it over and over; the caller posts it when done waiting.
bool PumpEventsHoldingQuit(int32_t& quitCode);

// Whether the system is Wine, where a few calls do less than on Windows
// (process times without CPU time, no foreground events to another
// process's hook); false on Windows.
bool SystemIsWine();

// The full path of this process's executable; empty when it cannot be read.
std::wstring OwnExecutablePath();

}  // namespace zarvik
