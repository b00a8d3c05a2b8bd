// The watch adapter's list edits on a real list view under Wine: sent from
// another thread as one message, applied by the window thread, and dropped
// at once when the window is gone.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls.h"
#include "ui/control_adapters.h"
#include "tools/helper_process.h"
#include "ui/main_window_controls.h"

namespace zarvik {
namespace {

WatchAdapter* gAdapter = nullptr;
std::atomic<int> gEditMessages{0};

// The main window's procedure does the same with the message.
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kApplyListEditsMessage) {
    gEditMessages.fetch_add(1);
    return gAdapter->OnApplyEditsMessage();
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Makes a window with a three-column list, as the main window's (not shown:
// under Wine with no window manager, destroying a shown window blocks).
void MakeWindow(MainWindowControls& controls) {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSW cls{};
    cls.lpfnWndProc = TestWindowProc;
    cls.lpszClassName = L"ZarvikListEditsTest";
    return RegisterClassW(&cls) != 0;
  }();
  ASSERT_TRUE(registered);
  controls.window = CreateWindowExW(0, L"ZarvikListEditsTest", L"", WS_POPUP, 0, 0, 340, 400,
                                    nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(controls.window, nullptr);
  controls.list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 330, 390,
                                  controls.window, nullptr, nullptr, nullptr);
  ASSERT_NE(controls.list, nullptr);
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = 100;
    column.iSubItem = i;
    SendMessageW(controls.list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

// The watch loop's thread asks; this one, the window thread's, dispatches.
using tools::OnOtherThread;

ListEdit Append(int32_t row, uint32_t pid, const char* name) {
  return {ListEdit::Kind::kAppend, row, pid, 0, name};
}
ListEdit Cell(int32_t row, uint32_t pid, int32_t column, const char* text) {
  return {ListEdit::Kind::kSetCell, row, pid, column, text};
}
ListEdit Delete(int32_t row, uint32_t pid) { return {ListEdit::Kind::kDelete, row, pid, 0, {}}; }
ListEdit Hold(int32_t row, uint32_t pid, HoldState hold) {
  return {ListEdit::Kind::kSetHold, row, pid, kCpuColumn, {}, hold};
}
std::string TestHoldText(HoldState hold) { return hold == HoldState::kNeedsAdmin ? "需要管理员权限" : "not held"; }

class ListEditsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeWindow(controls_);
    adapter_ = new WatchAdapter(controls_, &TestHoldText);  // kept, as the main window keeps its own
    gAdapter = adapter_;
    gEditMessages = 0;
  }
  void TearDown() override {
    if (controls_.window != nullptr) DestroyWindow(controls_.window);
  }
  std::vector<ListRowTexts> Rows() {
    std::vector<ListRowTexts> rows;
    OnOtherThread([&] { rows = adapter_->ReadRows(); });
    return rows;
  }

  MainWindowControls controls_;
  WatchAdapter* adapter_ = nullptr;
};

TEST_F(ListEditsWin32Test, OnePassIsOneMessageAppliedInOrder) {
  bool first = false;
  bool second = false;
  OnOtherThread([&] {
    first = adapter_->ApplyEdits({Append(0, 11, "a.exe"), Append(1, 12, "a.exe"), Append(2, 13, "\xB0\xA1.exe"),
                                  Cell(1, 12, 2, "50.0%")});
    // A deletion before a cell of a later row and an append, in one go.
    second = adapter_->ApplyEdits({Cell(2, 13, 2, "9.5%"), Delete(0, 11), Cell(0, 12, 2, "1.0%"),
                                   Append(2, 14, "b.exe"), Cell(2, 14, 2, "0.0%")});
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(gEditMessages.load(), 2);
  const std::vector<ListRowTexts> expected = {
      {"a.exe", "12", "1.0%"}, {"\xB0\xA1.exe", "13", "9.5%"}, {"b.exe", "14", "0.0%"}};
  EXPECT_EQ(Rows(), expected);
  // Drawing is on again after the rows moved.
  EXPECT_NE(GetWindowLongW(controls_.list, GWL_STYLE) & WS_VISIBLE, 0);
}

TEST_F(ListEditsWin32Test, AnEditThatMissesItsRowNeverLandsOnAnotherProcesssRow) {
  bool ok = false;
  OnOtherThread([&] { ok = adapter_->ApplyEdits({Append(0, 21, "a.exe"), Append(1, 22, "a.exe")}); });
  ASSERT_TRUE(ok);
  bool stale = true;
  OnOtherThread([&] { stale = adapter_->ApplyEdits({Cell(0, 22, 2, "7.0%"), Delete(0, 99)}); });
  EXPECT_FALSE(stale);
  EXPECT_EQ(Rows(), (std::vector<ListRowTexts>{{"a.exe", "21", ""}, {"a.exe", "22", "7.0%"}}));
  // A stray message with nothing waiting changes nothing.
  EXPECT_EQ(SendMessageW(controls_.window, kApplyListEditsMessage, 0, 0), 0);
  EXPECT_EQ(Rows().size(), 2u);
}

// A row whose process is not held says why in the window's language (not
// the ANSI code page), keeps the state for the icon's count, and gives it up
// once its figure is shown again.
TEST_F(ListEditsWin32Test, RowsNotHeldSayWhyAndAreCounted) {
  bool ok = false;
  OnOtherThread([&] {
    ok = adapter_->ApplyEdits({Append(0, 41, "a.exe"), Append(1, 42, "b.exe"), Append(2, 43, "c.exe"),
                               Hold(0, 41, HoldState::kNeedsAdmin), Hold(2, 43, HoldState::kNeverHeld)});
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ListCellText(controls_.list, 0, kCpuColumn), L"\u9700\u8981\u7BA1\u7406\u5458\u6743\u9650");
  EXPECT_EQ(RowHold(controls_.list, 0), HoldState::kNeedsAdmin);
  EXPECT_EQ(RowHold(controls_.list, 1), HoldState::kHeld);
  EXPECT_EQ(RowsNotHeld(controls_.list), 2);
  OnOtherThread([&] { ok = adapter_->ApplyEdits({Cell(0, 41, kCpuColumn, "3.0%"), Delete(2, 43)}); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(RowsNotHeld(controls_.list), 0);
  EXPECT_EQ(ListCellText(controls_.list, 0, kCpuColumn), L"3.0%");
}

// Shutdown: the window goes while the loop still passes. The edits are
// dropped at once, and the adapter (kept for the process's life) is ready
// for the next pass; nothing is left to be applied later.
TEST_F(ListEditsWin32Test, GoneWindowDropsTheEditsAtOnce) {
  DestroyWindow(controls_.window);
  controls_.window = nullptr;
  bool applied = true;
  std::vector<ListRowTexts> rows = {{"x", "1", ""}};
  OnOtherThread([&] {
    applied = adapter_->ApplyEdits({Append(0, 31, "a.exe")});
    rows = adapter_->ReadRows();
  });
  EXPECT_FALSE(applied);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(gEditMessages.load(), 0);

  // A window whose thread has ended (its windows went with it).
  MainWindowControls other;
  std::thread windowThread([&] { MakeWindow(other); });
  windowThread.join();
  WatchAdapter otherAdapter(other, &TestHoldText);
  gAdapter = &otherAdapter;
  EXPECT_FALSE(otherAdapter.ApplyEdits({Append(0, 32, "a.exe")}));
  EXPECT_FALSE(IsWindow(other.window));
}

}  // namespace
}  // namespace zarvik
