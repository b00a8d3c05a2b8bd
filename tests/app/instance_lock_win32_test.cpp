// The one-tool lock over the real system (Wine): made once and found again
// by a later start, and a squatted name read as no lock, never as a tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/single_instance.h"

namespace zarvik {
namespace {

// A name of this test's own, so a tool running beside it is not touched.
std::wstring TestName(const wchar_t* what) {
  return L"Local\\ZarvikLockTest-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId());
}

TEST(InstanceLock, ALaterOpenFindsTheSameMutex) {
  const std::wstring name = TestName(L"same");
  InstanceLock first = OpenInstanceLock(name);
  ASSERT_TRUE(first.mutex) << first.error;
  ASSERT_EQ(WaitForSingleObject(first.mutex.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // Mutexes are owned by threads: the later start's view is taken on a thread
  // that does not hold it.
  struct Look {
    DWORD got = 0;
    DWORD error = 0;
    bool opened = false;
  } look;
  std::thread([&] {
    InstanceLock later = OpenInstanceLock(name);
    look.opened = static_cast<bool>(later.mutex);
    look.error = later.error;
    if (later.mutex) look.got = WaitForSingleObject(later.mutex.get(), 0);
  }).join();
  EXPECT_TRUE(look.opened) << look.error;
  EXPECT_EQ(look.got, static_cast<DWORD>(WAIT_TIMEOUT)) << "the later start took a lock already held";
  ReleaseMutex(first.mutex.get());
}

// Where the session's namespace holds the lock (no private namespaces), an
// object of another kind under its name, as another user could leave, is no
// lock: the start must not take it for a running tool, nor run without one.
TEST(InstanceLock, AnObjectOfAnotherKindInItsPlaceIsNoLock) {
  const std::wstring name = TestName(L"squat");
  InstanceLock probe = OpenInstanceLock(TestName(L"probe"));
  if (probe.place) GTEST_SKIP() << "private namespaces: the session's names cannot reach the lock";
  HANDLE squat = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(squat, nullptr);
  InstanceLock lock = OpenInstanceLock(name);
  EXPECT_FALSE(lock.mutex);
  EXPECT_EQ(lock.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(squat);
  // Once the object is gone, the lock is made.
  InstanceLock after = OpenInstanceLock(name);
  EXPECT_TRUE(after.mutex) << after.error;
}

}  // namespace
}  // namespace zarvik
