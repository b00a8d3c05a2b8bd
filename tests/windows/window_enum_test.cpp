// Window discovery on real processes under Wine: the listing, the window a
// process is found by (with its root owner) and the responsiveness test.
#include "windows/window_enum.h"

#include <gtest/gtest.h>

#include "engine/process_control.h"
#include "tools/helper_process.h"

namespace zarvik {
namespace {

using tools::HelperProcess;
using tools::MonotonicMs;

constexpr UINT kBlockMessage = WM_APP;  // windowed helper: block N ms

// Waits until the child shows `count` top-level windows.
bool WaitForWindows(const HelperProcess& child, std::size_t count) {
  std::vector<WindowRecord> list;
  for (int i = 0; i < 100; ++i) {
    EnumTopLevelWindows(list);
    std::size_t n = 0;
    for (const WindowRecord& r : list) n += r.processId == child.Pid() && r.className != "IME";
    if (n >= count) return true;
    ::Sleep(50);
  }
  return false;
}

// The process's own windows, without the "Default IME" window that the
// system gives every thread with windows.
std::vector<WindowRecord> WindowsOf(uint32_t pid) {
  std::vector<WindowRecord> list, mine;
  EnumTopLevelWindows(list);
  for (const WindowRecord& r : list) {
    if (r.processId == pid && r.className != "IME") mine.push_back(r);
  }
  return mine;
}

TEST(WindowEnumTest, ListsAWindowWithItsOwnerProcessTitleAndClass) {
  HelperProcess windowed(ZARVIK_WINDOWED_EXE, "60");
  ASSERT_TRUE(windowed.Started());
  ASSERT_TRUE(WaitForWindows(windowed, 1));

  std::vector<WindowRecord> list(3);  // stale records must go
  const std::size_t count = EnumTopLevelWindows(list);
  EXPECT_EQ(count, list.size());
  const WindowRecord* found = nullptr;
  for (const WindowRecord& r : list) {
    EXPECT_NE(r.window, nullptr);
    if (r.processId == windowed.Pid() && r.className == "ZarvikWindowed") found = &r;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found->threadId, 0u);
  EXPECT_EQ(found->threadId, ::GetWindowThreadProcessId(found->window, nullptr));
  // The title ends in two CJK characters: GBK bytes under 936, the
  // replacement character under a code page without them.
  EXPECT_EQ(found->title, "Zarvik test window \xB2\xE2\xCA\xD4");
  TitleCodePage = 1252;
  const std::vector<WindowRecord> western = WindowsOf(windowed.Pid());
  TitleCodePage = 936;
  ASSERT_EQ(western.size(), 1u);
  EXPECT_EQ(western[0].title, "Zarvik test window ??");
}

TEST(WindowEnumTest, FindsTheRootOwnerOfTheFirstWindow) {
  HelperProcess owned(ZARVIK_WINDOWED_EXE, "60 --owned");
  ASSERT_TRUE(owned.Started());
  ASSERT_TRUE(WaitForWindows(owned, 2));
  const std::vector<WindowRecord> mine = WindowsOf(owned.Pid());
  ASSERT_EQ(mine.size(), 2u);
  // The owned window lies above its owner, so it comes first.
  EXPECT_EQ(mine[0].className, "ZarvikOwned");
  EXPECT_EQ(mine[1].className, "ZarvikOwner");
  EXPECT_EQ(FindProcessWindow(owned.Pid()), mine[1].window);
}

TEST(WindowEnumTest, ProcessesWithoutWindowsHaveNone) {
  HelperProcess windowless(ZARVIK_WINDOWLESS_EXE, "60");
  ASSERT_TRUE(windowless.Started());
  ::Sleep(300);
  EXPECT_EQ(FindProcessWindow(windowless.Pid()), nullptr);
  EXPECT_EQ(FindProcessWindow(0), nullptr);
}

TEST(WindowEnumTest, IsProcessHungTellsAnsweringFromStuck) {
  HelperProcess windowed(ZARVIK_WINDOWED_EXE, "60");
  HelperProcess windowless(ZARVIK_WINDOWLESS_EXE, "60");
  HelperProcess dead(ZARVIK_WINDOWLESS_EXE, "60");
  ASSERT_TRUE(windowed.Started() && windowless.Started() && dead.Started());
  ASSERT_TRUE(WaitForWindows(windowed, 1));
  const uint32_t deadPid = dead.Pid();
  dead.KillAndRelease();
  const HWND window = FindProcessWindow(windowed.Pid());

  struct Case {
    const char* name;
    uint32_t pid;
    bool hung;
    bool waitsTimeout;  // the answer costs the full 100 ms
  };
  enum Setup { kNone, kBlock, kSuspend };
  const struct {
    Case c;
    Setup setup;
  } cases[] = {
      {{"answering", windowed.Pid(), false, false}, kNone},
      {{"blocked", windowed.Pid(), true, true}, kBlock},
      {{"suspended", windowed.Pid(), true, true}, kSuspend},
      {{"answering again", windowed.Pid(), false, false}, kNone},
      {{"windowless", windowless.Pid(), false, false}, kNone},
      {{"dead", deadPid, false, false}, kNone},
  };
  for (const auto& [c, setup] : cases) {
    SCOPED_TRACE(c.name);
    if (setup == kBlock) {
      ASSERT_TRUE(::PostMessageW(window, kBlockMessage, 600, 0));
      ::Sleep(100);
    }
    if (setup == kSuspend) {
      ASSERT_TRUE(Suspend(windowed.Pid()));
    }
    const int64_t start = MonotonicMs();
    EXPECT_EQ(IsProcessHung(c.pid), c.hung);
    const int64_t took = MonotonicMs() - start;
    if (c.waitsTimeout) {
      EXPECT_GE(took, 90);
    }
    if (setup == kSuspend) Resume(windowed.Pid());
    if (setup == kBlock) ::Sleep(700);  // let the block pass
  }
  // A longer timeout is honoured.
  ASSERT_TRUE(Suspend(windowed.Pid()));
  const int64_t start = MonotonicMs();
  EXPECT_TRUE(IsProcessHung(windowed.Pid(), 400));
  EXPECT_GE(MonotonicMs() - start, 390);
  Resume(windowed.Pid());
}

}  // namespace
}  // namespace zarvik
