// The notification icon against the real shell under Wine: added, its
// tooltip changed, gone when its owner lets go, and added again after a
// shell that lost it.
#include "ui/tray_icon.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>

namespace zarvik {
namespace {

// Whether the shell holds an icon of that window: a change to one it does
// not hold fails.
bool ShellHolds(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"tray test", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    icon_ = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  }
  void TearDown() override { DestroyWindow(window_); }
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
};

TEST_F(TrayIconTest, AddedChangedAndRemovedWithItsOwner) {
  EXPECT_FALSE(ShellHolds(window_));
  {
    TrayIcon tray(window_, icon_);
    ASSERT_TRUE(tray.Add(L"Zarvik: a.exe at 5%, 0 processes"));
    EXPECT_TRUE(tray.Shown());
    EXPECT_TRUE(ShellHolds(window_));
    tray.SetTip(std::wstring(300, L'x'));  // longer than a tooltip holds: cut, not refused
    EXPECT_TRUE(ShellHolds(window_));
  }
  EXPECT_FALSE(ShellHolds(window_)) << "the owner's end removes the icon";
}

TEST_F(TrayIconTest, AddedAgainAfterTheShellLostIt) {
  TrayIcon tray(window_, icon_);
  ASSERT_TRUE(tray.Add(L"first"));
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));  // as a restarted shell
  EXPECT_FALSE(ShellHolds(window_));
  EXPECT_TRUE(tray.Add(L"again"));
  EXPECT_TRUE(ShellHolds(window_));
  tray.Remove();
  EXPECT_FALSE(tray.Shown());
  EXPECT_FALSE(ShellHolds(window_));
}

}  // namespace
}  // namespace zarvik
