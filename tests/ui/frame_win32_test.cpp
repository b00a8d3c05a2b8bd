// The borderless frame on real windows under Wine: properties, styles,
// placement by the desktop's DPI value, hit testing and the client area.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/handles.h"
#include "ui/frame.h"

namespace zarvik {
namespace {

constexpr wchar_t kClass[] = L"ZarvikFrameTest";
constexpr wchar_t kMetrics[] = L"Control Panel\\Desktop\\WindowMetrics";

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden 343 x 475 popup like the main window before its frame, and the
// AppliedDPI value of the test's choice, put back afterwards.
class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = PlainProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kClass;
    RegisterClassW(&cls);
  }
  void SetUp() override {
    window_ = CreateWindowExW(0, kClass, L"", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 50, 50, 343, 475,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    HKEY created = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kMetrics, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    key_.reset(created);
    DWORD size = sizeof(oldDpi_);
    hadDpi_ = RegQueryValueExW(key_.get(), L"AppliedDPI", nullptr, nullptr, reinterpret_cast<BYTE*>(&oldDpi_),
                               &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    if (hadDpi_) {
      RegSetValueExW(key_.get(), L"AppliedDPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oldDpi_), sizeof(oldDpi_));
    } else {
      RegDeleteValueW(key_.get(), L"AppliedDPI");
    }
    key_.reset();
  }
  void SetDpi(DWORD dpi) {
    RegSetValueExW(key_.get(), L"AppliedDPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
  }
  intptr_t Prop(const char* name) { return reinterpret_cast<intptr_t>(GetPropA(window_, name)); }
  RECT Rect() {
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
  }
  static SIZE Screen() {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode);
    return {static_cast<LONG>(mode.dmPelsWidth), static_cast<LONG>(mode.dmPelsHeight)};
  }
  LRESULT HitAt(int clientX, int clientY) {
    RECT r = Rect();
    return SendMessageW(window_, WM_NCHITTEST, 0, MAKELPARAM(r.left + clientX, r.top + clientY));
  }

  HWND window_ = nullptr;
  zarvik::UniqueRegistryKey key_;
  DWORD oldDpi_ = 0;
  bool hadDpi_ = false;
};

TEST_F(FrameTest, MainWindowOptions) {
  SetDpi(96);
  WNDPROC before = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window_, GWLP_WNDPROC));
  ASSERT_TRUE(ApplyBorderlessFrame(window_, FrameOptions{}));
  EXPECT_EQ(Prop("ZK_WinEx_Enable"), 1);
  EXPECT_EQ(Prop("ZK_WinEx_DefProc"), reinterpret_cast<intptr_t>(before));
  EXPECT_EQ(Prop("ZK_WinEx_Resizable"), 0);
  for (const char* margin : {"ZK_WinEx_MarginLeft", "ZK_WinEx_MarginTop", "ZK_WinEx_MarginRight",
                             "ZK_WinEx_MarginBottom"}) {
    SCOPED_TRACE(margin);
    EXPECT_EQ(Prop(margin), 1);
  }
  EXPECT_EQ(Prop("ZK_WinEx_TopF"), 0);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window_, GWLP_WNDPROC)), &FrameWindowProc);
  auto style = static_cast<uint32_t>(GetWindowLongW(window_, GWL_STYLE));
  EXPECT_EQ(style & 0x00CF0000u, 0x00CE0000u);
  EXPECT_EQ(style & WS_VISIBLE, 0u);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(window_, GWL_EXSTYLE)) & WS_EX_WINDOWEDGE,
            static_cast<uint32_t>(WS_EX_WINDOWEDGE));

  // Centred at scale 1.0, same size, and the client area is the whole window.
  SIZE screen = Screen();
  RECT r = Rect();
  EXPECT_EQ(r.right - r.left, 343);
  EXPECT_EQ(r.bottom - r.top, 475);
  EXPECT_EQ(r.left, static_cast<LONG>(screen.cx / 2.0 - 343 / 2.0));
  EXPECT_EQ(r.top, static_cast<LONG>(screen.cy / 2.0 - 475 / 2.0));
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 343);
  EXPECT_EQ(client.bottom, 475);

  // Every point of a fixed window is caption.
  for (POINT p : {POINT{0, 0}, POINT{3, 3}, POINT{170, 200}, POINT{342, 474}}) {
    SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(HitAt(p.x, p.y), HTCAPTION);
  }
}

// The window's size is its own, in its DPI's pixels: the DPI value does not
// scale the placement again (it once did, twice over, which put the window
// against the top of a 1280x800 screen at 144).
TEST_F(FrameTest, CentredWhateverTheDpiValue) {
  SetDpi(120);
  ASSERT_TRUE(ApplyBorderlessFrame(window_, FrameOptions{}));
  SIZE screen = Screen();
  RECT r = Rect();
  EXPECT_EQ(r.left, static_cast<LONG>(screen.cx / 2.0 - 343 / 2.0));
  EXPECT_EQ(r.top, static_cast<LONG>(screen.cy / 2.0 - 475 / 2.0));
  EXPECT_EQ(r.right - r.left, 343);
  EXPECT_EQ(r.bottom - r.top, 475);
}

// At a high DPI value the formula would put the window's top above the
// screen: it is kept whole inside the work area of the monitor it is on.
TEST_F(FrameTest, HighDpiKeepsTheWindowInsideTheWorkArea) {
  for (DWORD dpi : {144u, 192u}) {
    SCOPED_TRACE(dpi);
    SetDpi(dpi);
    ASSERT_TRUE(ApplyBorderlessFrame(window_, FrameOptions{}));
    RECT r = Rect();
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONULL), &info));
    const RECT& work = info.rcWork;
    EXPECT_EQ(r.right - r.left, 343);
    EXPECT_EQ(r.bottom - r.top, 475);
    EXPECT_GE(r.left, work.left);
    EXPECT_GE(r.top, work.top);
    if (work.right - work.left >= 343) {
      EXPECT_LE(r.right, work.right);
    }
    if (work.bottom - work.top >= 475) {
      EXPECT_LE(r.bottom, work.bottom);
    }
    // Where the centred place fits, it stays.
    const SIZE screen = Screen();
    const LONG x = static_cast<LONG>(screen.cx / 2.0 - 343 / 2.0);
    const LONG y = static_cast<LONG>(screen.cy / 2.0 - 475 / 2.0);
    if (x >= work.left && x + 343 <= work.right) {
      EXPECT_EQ(r.left, x);
    }
    if (y >= work.top && y + 475 <= work.bottom) {
      EXPECT_EQ(r.top, y);
    }
    DestroyWindow(window_);
    window_ = CreateWindowExW(0, kClass, L"", WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 50, 50, 343, 475,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }
}

TEST_F(FrameTest, ResizableWindow) {
  SetDpi(96);
  FrameOptions options;
  options.resizable = true;
  options.marginTop = 5;
  ASSERT_TRUE(ApplyBorderlessFrame(window_, options));
  EXPECT_EQ(Prop("ZK_WinEx_Resizable"), 1);
  EXPECT_EQ(Prop("ZK_WinEx_MarginLeft"), 0);
  EXPECT_EQ(Prop("ZK_WinEx_MarginTop"), 5);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(window_, GWL_STYLE)) & 0x00CF0000u, 0x00CF0000u);
  RECT r = Rect();
  EXPECT_EQ(r.right - r.left, 343 + 16);
  EXPECT_EQ(r.bottom - r.top, 475 + 8);
  // Client area 8 pixels in from the left, right and bottom.
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, 343);
  EXPECT_EQ(client.bottom, 475);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  EXPECT_EQ(origin.x - r.left, 8);
  EXPECT_EQ(origin.y - r.top, 0);
  // Client rows 1..7 are the top edge, row 0 and the rest caption; the
  // invisible borders keep their edge codes.
  EXPECT_EQ(HitAt(8 + 100, 0), HTCAPTION);
  EXPECT_EQ(HitAt(8 + 100, 4), HTTOP);
  EXPECT_EQ(HitAt(8 + 100, 7), HTTOP);
  EXPECT_EQ(HitAt(8 + 100, 8), HTCAPTION);
  EXPECT_EQ(HitAt(8 + 100, 300), HTCAPTION);
  LRESULT left = HitAt(2, 300);
  EXPECT_TRUE(left == HTLEFT || left == HTBOTTOMLEFT || left == HTTOPLEFT) << left;
  LRESULT bottom = HitAt(8 + 100, 475 + 4);
  EXPECT_EQ(bottom, HTBOTTOM);
}

TEST_F(FrameTest, VisibleNowShowsTheWindow) {
  SetDpi(96);
  FrameOptions options;
  options.visibleNow = true;
  ASSERT_TRUE(ApplyBorderlessFrame(window_, options));
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(window_, GWL_STYLE)) & 0x16C80000u, 0x16C80000u);
  RECT r = Rect();
  EXPECT_EQ(r.bottom - r.top, 475);
}

TEST_F(FrameTest, NoWindowNoChange) {
  EXPECT_FALSE(ApplyBorderlessFrame(nullptr, FrameOptions{}));
  HWND gone = window_;
  DestroyWindow(window_);
  window_ = nullptr;
  EXPECT_FALSE(ApplyBorderlessFrame(gone, FrameOptions{}));
}

TEST_F(FrameTest, SystemMenuCloseBecomesACloseRequest) {
  SetDpi(96);
  ASSERT_TRUE(ApplyBorderlessFrame(window_, FrameOptions{}));
  SendMessageW(window_, WM_COMMAND, SC_CLOSE, 0);
  MSG msg{};
  bool closeQueued = false;
  while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_CLOSE) closeQueued = true;
  }
  EXPECT_TRUE(closeQueued);
}

}  // namespace
}  // namespace zarvik
