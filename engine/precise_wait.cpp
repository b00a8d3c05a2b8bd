// PreciseWait: a waitable timer (high resolution where the system offers
// one) waited on together with the thread's message queue.
#include "engine/precise_wait.h"

#include <windows.h>

#include <cstdint>

#include "platform/handles.h"
#include "platform/runtime.h"

namespace zarvik {
namespace {

// QS_KEY through QS_HOTKEY: every input kind but raw input.
constexpr DWORD kWakeMask = 0xFF;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, absent from older SDK headers.
constexpr DWORD kHighResolutionTimer = 0x00000002;

double MillisecondsPerUnit(int32_t unit) {
  switch (unit) {
    case kWaitSeconds: return 1000.0;
    case kWaitMinutes: return 60000.0;
    case kWaitHours: return 3600000.0;
    default: return 1.0;
  }
}

using CreateTimerExRoutine = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

// The plain timer rounds to the system tick (15.6 ms by default), too coarse
// for the 10 ms halves of the cycle, so the high-resolution one comes first.
UniqueHandle CreateTimer() {
  static const auto createEx = LoadedRoutine<CreateTimerExRoutine>(L"kernel32.dll", "CreateWaitableTimerExW");
  if (createEx != nullptr) {
    UniqueHandle timer(createEx(nullptr, nullptr, kHighResolutionTimer, SYNCHRONIZE | TIMER_MODIFY_STATE));
    if (timer) return timer;
  }
  return UniqueHandle(::CreateWaitableTimerW(nullptr, FALSE, nullptr));
}

class QuitHolder {
 public:
  void Pump() {
    int32_t code = 0;
    if (PumpEventsHoldingQuit(code)) {
      quit_ = true;
      code_ = code;
    }
  }
  ~QuitHolder() {
    if (quit_) ::PostQuitMessage(code_);
  }

 private:
  bool quit_ = false;
  int32_t code_ = 0;
};

// The fallback when the timer fails: waits on the queue (and the stop
// event) alone, with timeouts, until the deadline has passed.
bool WaitByClock(int64_t deadline, HANDLE stop, QuitHolder& quit) {
  const DWORD count = stop != nullptr ? 1 : 0;
  for (;;) {
    const int64_t left = deadline - MonotonicNow();
    if (left <= 0) return true;
    const int64_t ms = (left + 9999) / 10000;
    const DWORD timeout = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
    const DWORD result = ::MsgWaitForMultipleObjectsEx(count, &stop, timeout, kWakeMask, MWMO_INPUTAVAILABLE);
    if (count == 1 && result == WAIT_OBJECT_0) return false;
    if (result == WAIT_FAILED) ::Sleep(timeout < 10 ? timeout : 10);
    quit.Pump();
  }
}

}  // namespace

int64_t MonotonicNow() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  // Split so that the product cannot overflow.
  return now.QuadPart / frequency * 10000000 + now.QuadPart % frequency * 10000000 / frequency;
}

DeadlineTimer::DeadlineTimer() : timer_(CreateTimer()) {}

bool DeadlineTimer::WaitUntil(int64_t deadline, HANDLE stop) {
  QuitHolder quit;
  const HANDLE handles[2] = {timer_.get(), stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  for (;;) {
    const int64_t left = deadline - MonotonicNow();
    if (left <= 0) return true;
    // Armed relative to now for the time left: the deadline lies on the
    // monotonic clock, which a change of the system time does not move.
    LARGE_INTEGER dueTime{};
    dueTime.QuadPart = -left;
    if (!timer_ || !::SetWaitableTimer(handles[0], &dueTime, 0, nullptr, nullptr, FALSE)) {
      return WaitByClock(deadline, stop, quit);
    }
    for (;;) {
      const DWORD result = ::MsgWaitForMultipleObjectsEx(count, handles, INFINITE, kWakeMask, MWMO_INPUTAVAILABLE);
      if (result == WAIT_OBJECT_0) break;
      if (count == 2 && result == WAIT_OBJECT_0 + 1) return false;
      if (result == WAIT_OBJECT_0 + count) {
        quit.Pump();
        continue;
      }
      // The wait itself failed: finish by the clock instead of looping.
      return WaitByClock(deadline, stop, quit);
    }
    // A timer that fired a little before the deadline is armed again for the rest.
  }
}

DeadlineTimer::End DeadlineTimer::WaitQuietly(int64_t deadline, HANDLE stop) {
  const HANDLE handles[2] = {timer_.get(), stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  for (;;) {
    const int64_t left = deadline - MonotonicNow();
    if (left <= 0) return End::kDeadline;
    LARGE_INTEGER dueTime{};
    dueTime.QuadPart = -left;
    const bool armed = timer_ && ::SetWaitableTimer(handles[0], &dueTime, 0, nullptr, nullptr, FALSE);
    // Without the timer the objects are waited on by the clock, rounded up
    // to whole milliseconds.
    const int64_t ms = (left + 9999) / 10000;
    const DWORD timeout = armed ? INFINITE : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms));
    const DWORD first = armed ? 0 : 1;
    if (!armed && count == 1) {
      ::Sleep(timeout);
      continue;
    }
    const DWORD result = ::WaitForMultipleObjects(count - first, handles + first, FALSE, timeout);
    if (result == WAIT_FAILED) {
      ::Sleep(1);  // never a spin on a wait that fails
      continue;
    }
    if (result == WAIT_TIMEOUT) continue;
    if (result - WAIT_OBJECT_0 + first == 1) return End::kStop;
    // The timer: a timer that fired a little early is armed again for the rest.
  }
}

bool PreciseWait(int64_t duration, int32_t unit) {
  if (duration <= 0) return true;
  const double units = static_cast<double>(duration) * MillisecondsPerUnit(unit) * 10000.0;
  const int64_t start = MonotonicNow();
  const double room = static_cast<double>(INT64_MAX - start);
  const int64_t deadline = units >= room ? INT64_MAX : start + static_cast<int64_t>(units);
  DeadlineTimer timer;
  timer.WaitUntil(deadline);
  return true;
}

}  // namespace zarvik
