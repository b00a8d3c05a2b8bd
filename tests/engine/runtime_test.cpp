// The run-time services under Wine: detached thread start, uptime and the
// event pump.
#include "platform/runtime.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace zarvik {
namespace {

bool WaitFor(const std::atomic<uint32_t>& value, uint32_t expected) {
  for (int i = 0; i < 200 && value.load() != expected; ++i) ::Sleep(10);
  return value.load() == expected;
}

// The owner waits for the thread: not before its body has returned, and
// for no longer than it asks; after a join the object is empty.
TEST(RuntimeTest, JoinableThreadIsWaitedForWithABound) {
  std::atomic<bool> release{false};
  std::atomic<DWORD> ranOn{0};
  JoinableThread thread = JoinableThread::Start([&] {
    ranOn = ::GetCurrentThreadId();
    while (!release.load()) ::Sleep(5);
  });
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread.Join(50)) << "joined while its body still runs";
  JoinableThread moved = std::move(thread);
  EXPECT_FALSE(thread);
  EXPECT_TRUE(thread.Join(0)) << "an empty thread has nothing to wait for";
  release = true;
  EXPECT_TRUE(moved.Join(5000));
  EXPECT_FALSE(moved);
  EXPECT_NE(ranOn.load(), 0u);
  EXPECT_NE(ranOn.load(), ::GetCurrentThreadId());
}

// What the body captured is freed on the thread, once the body has run.
TEST(RuntimeTest, JoinableThreadFreesItsBody) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> seen = token;
  {
    JoinableThread thread = JoinableThread::Start([token = std::move(token)] { ASSERT_EQ(*token, 7); });
    ASSERT_TRUE(thread);
  }  // the destructor joins
  EXPECT_TRUE(seen.expired());
}

TEST(RuntimeTest, StartThreadWithContextPassesTheContext) {
  static std::atomic<uint32_t> seen{0};
  static uint32_t value = 41;
  seen = 0;
  ASSERT_TRUE(StartThreadWithContext([](void* context) { seen = *static_cast<uint32_t*>(context) + 1; }, &value));
  EXPECT_TRUE(WaitFor(seen, 42));
}

TEST(RuntimeTest, UptimeCountsMilliseconds) {
  const uint32_t before = Uptime();
  ::Sleep(200);
  const uint32_t elapsed = Uptime() - before;
  EXPECT_GE(elapsed, 180u);
  EXPECT_LE(elapsed, 1000u);
}

std::atomic<int> dispatched{0};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++dispatched;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

TEST(RuntimeTest, PumpEventsDispatchesPendingMessagesAndKeepsQuit) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZarvikPumpTest";
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  dispatched = 0;
  for (int i = 0; i < 3; ++i) ::PostMessageW(window, WM_APP, 0, 0);
  ::PostQuitMessage(5);
  PumpEvents();
  EXPECT_EQ(dispatched.load(), 3);

  // The quit is still there for the message loop, once.
  MSG msg;
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  PumpEvents();  // an empty queue returns at once
  EXPECT_EQ(dispatched.load(), 3);
  ::DestroyWindow(window);
}

}  // namespace
}  // namespace zarvik
