// PreciseWait on Win32 under Wine: durations and units, waits that return at
// once, and messages dispatched in the middle of a wait; the worker's wait
// without the queue.
#include "engine/precise_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/handles.h"
#include "tools/helper_process.h"

namespace zarvik {
namespace {

using tools::MonotonicMs;

int64_t TimedWait(int64_t duration, int32_t unit) {
  const int64_t start = MonotonicMs();
  EXPECT_TRUE(PreciseWait(duration, unit));
  return MonotonicMs() - start;
}

TEST(PreciseWaitTest, WaitsTheGivenDuration) {
  struct Case {
    int64_t duration;
    int32_t unit;
    int64_t expectedMs;
  };
  const Case cases[] = {
      {500, kWaitMilliseconds, 500},
      {10, kWaitMilliseconds, 10},
      {2, kWaitSeconds, 2000},
      {300, 7, 300},  // unknown unit codes count as milliseconds
      {0, kWaitMilliseconds, 0},
      {0, kWaitHours, 0},
      {-5, kWaitMilliseconds, 0},
      {-1, kWaitMinutes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.duration << " unit " << c.unit);
    const int64_t took = TimedWait(c.duration, c.unit);
    EXPECT_GE(took, c.expectedMs - 1);
    EXPECT_LE(took, c.expectedMs + 150);  // generous: the machine is shared
  }
}

// The worker's wait: its deadline, never before it, or its stop event at
// once; a deadline already passed returns at once.
TEST(DeadlineTimerTest, WaitQuietlyEndsAtItsDeadlineOrItsStop) {
  DeadlineTimer timer;
  const UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(stop);
  struct Case {
    int64_t ms;  // deadline from now
    bool withStop;
  };
  const Case cases[] = {{30, true}, {3, true}, {30, false}, {0, true}, {-50, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ms << " ms, stop " << c.withStop);
    const int64_t deadline = MonotonicNow() + c.ms * 10000;
    EXPECT_EQ(timer.WaitQuietly(deadline, c.withStop ? stop.get() : nullptr), DeadlineTimer::End::kDeadline);
    const int64_t after = MonotonicNow();
    EXPECT_GE(after, deadline);
    EXPECT_LE(after - deadline, 150 * 10000) << "generous: the machine is shared";
  }

  // Set from another thread halfway through a long wait.
  std::thread setter([&stop] {
    ::Sleep(100);
    ::SetEvent(stop.get());
  });
  const int64_t start = MonotonicMs();
  EXPECT_EQ(timer.WaitQuietly(MonotonicNow() + 60 * 10000000LL, stop.get()), DeadlineTimer::End::kStop);
  EXPECT_LE(MonotonicMs() - start, 5000);
  setter.join();
  // A stop already set ends the next wait at once, before its deadline.
  EXPECT_EQ(timer.WaitQuietly(MonotonicNow() + 60 * 10000000LL, stop.get()), DeadlineTimer::End::kStop);
}

TEST(PreciseWaitTest, OmittedUnitIsMilliseconds) {
  const int64_t start = MonotonicMs();
  PreciseWait(250);
  const int64_t took = MonotonicMs() - start;
  EXPECT_GE(took, 249);
  EXPECT_LE(took, 400);
}

// Minutes and hours are too long to sit out: check that they are still
// waiting long after a reading as seconds would have ended.
TEST(PreciseWaitTest, MinutesAndHoursWaitLonger) {
  std::atomic<int> finished{0};
  for (int32_t unit : {kWaitMinutes, kWaitHours}) {
    std::thread([&finished, unit] {
      PreciseWait(1, unit);
      finished.fetch_add(1);
    }).detach();  // ends with the test process
  }
  ::Sleep(2500);
  EXPECT_EQ(finished.load(), 0);
}

class MessageWindow {
 public:
  MessageWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZarvikWaitTest";
    ::RegisterClassW(&wc);
    window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  ~MessageWindow() { ::DestroyWindow(window_); }
  HWND Get() const { return window_; }
  static inline std::atomic<int64_t> dispatchedAt{0};

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
      dispatchedAt = MonotonicMs();
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  HWND window_ = nullptr;
};

TEST(PreciseWaitTest, PostedMessageIsDispatchedAndTheWaitGoesOn) {
  MessageWindow window;
  ASSERT_NE(window.Get(), nullptr);
  MessageWindow::dispatchedAt = 0;
  const int64_t start = MonotonicMs();
  std::thread poster([hwnd = window.Get()] {
    ::Sleep(150);
    ::PostMessageW(hwnd, WM_APP, 0, 0);
  });
  PreciseWait(600);
  const int64_t end = MonotonicMs();
  poster.join();
  ASSERT_NE(MessageWindow::dispatchedAt.load(), 0) << "the message was not dispatched during the wait";
  EXPECT_GE(MessageWindow::dispatchedAt.load() - start, 140);
  EXPECT_LT(MessageWindow::dispatchedAt.load(), end);
  EXPECT_GE(end - start, 599);
}

TEST(PreciseWaitTest, QuitDuringAWaitIsKeptForTheMessageLoop) {
  const DWORD thread = ::GetCurrentThreadId();
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make sure the queue exists
  const int64_t start = MonotonicMs();
  std::thread poster([thread] {
    ::Sleep(100);
    ::PostThreadMessageW(thread, WM_QUIT, 7, 0);
  });
  PreciseWait(500);
  const int64_t took = MonotonicMs() - start;
  poster.join();
  EXPECT_GE(took, 499);
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
}  // namespace zarvik
