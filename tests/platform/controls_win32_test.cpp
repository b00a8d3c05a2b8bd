// Control operations from another thread under Wine: the window thread
// answers them while it dispatches, as the watch loop and the workers need.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/controls.h"
#include "platform/text_encoding.h"
#include "tools/helper_process.h"

namespace zarvik {
namespace {

// Each test gets a fresh, never shown parent window with a combo box, a two-column list, a slider
// and a check box, all created on the test's own thread. That thread owns the windows, so a
// message sent from another thread is answered only while this one dispatches. The tests drive the
// handles through the platform helpers and check the results with other helpers or raw messages.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterControlClasses();
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    // For a drop-down combo box the height includes the opened list, hence 160 rather than the
    // height of one line.
    combo_ = Child(WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL, 160);
    list_ = Child(WC_LISTVIEWW, LVS_REPORT, 200);
    slider_ = Child(TRACKBAR_CLASSW, TBS_HORZ, 30);
    check_ = Child(L"BUTTON", BS_AUTOCHECKBOX, 16);
    // The tests fill cells 0 and 1 of a row, so both columns must exist before any row is
    // inserted.
    for (int i = 0; i < 2; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH | LVCF_SUBITEM;
      column.cx = 100;
      column.iSubItem = i;
      SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    SendMessageW(slider_, TBM_SETRANGEMIN, FALSE, 1);
    SendMessageW(slider_, TBM_SETRANGEMAX, FALSE, 99);
  }
  // Destroying the parent destroys its children too. The handle is null when SetUp could not
  // create the window or a test has already destroyed it.
  void TearDown() override {
    if (parent_ != nullptr) DestroyWindow(parent_);
  }
  HWND Child(const wchar_t* cls, DWORD style, int height) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 200, height, parent_, nullptr,
                           nullptr, nullptr);
  }
  // Callers capture locals by reference and check them straight after this returns, so the work
  // has to be finished by then.
  static void OnOtherThread(const std::function<void()>& work) { tools::OnOtherThread(work); }

  HWND parent_ = nullptr;
  HWND combo_ = nullptr;
  HWND list_ = nullptr;
  HWND slider_ = nullptr;
  HWND check_ = nullptr;
};

TEST_F(ControlsTest, ReadsAndListRowsFromAnotherThread) {
  WriteText(combo_, FromUtf8("记事本 app.exe"));
  WriteSliderPosition(slider_, 42);
  WriteCheckState(check_, 1);
  std::wstring text;
  int32_t position = 0;
  int32_t checked = 0;
  int32_t rows = -1;
  std::wstring cells[3];
  OnOtherThread([&] {
    text = ReadText(combo_);
    position = ReadSliderPosition(slider_);
    checked = ReadCheckState(check_);
    for (int i = 0; i < 3; ++i) {
      int32_t row = ListInsertRow(list_, -1, L"");
      ListSetCell(list_, row, 0, L"busy.exe");
      ListSetCell(list_, row, 1, std::to_wstring(100 + i));
    }
    // The rows hold 100, 101 and 102; deleting row 1 takes out 101 and moves 102 up to index 1,
    // leaving two rows.
    ListDeleteRow(list_, 1);
    rows = ListRowCount(list_);
    cells[0] = ListCellText(list_, 0, 1);
    cells[1] = ListCellText(list_, 1, 1);
    cells[2] = ListCellText(list_, 1, 0);
  });
  EXPECT_EQ(text, FromUtf8("记事本 app.exe"));
  EXPECT_EQ(position, 42);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cells[0], L"100");
  EXPECT_EQ(cells[1], L"102");
  EXPECT_EQ(cells[2], L"busy.exe");
}

TEST_F(ControlsTest, LongTextsComeBackWhole) {
  std::wstring name(10239, L'n');
  // A limit of zero asks for the largest one, not for an empty text.
  SendMessageW(combo_, CB_LIMITTEXT, 0, 0);
  WriteText(combo_, name);
  EXPECT_EQ(ReadText(combo_), name);
  int32_t row = ListInsertRow(list_, -1, L"");
  std::wstring cell(3000, L'c');
  ListSetCell(list_, row, 0, cell);
  EXPECT_EQ(ListCellText(list_, row, 0), cell);
}

// Counts WM_GETTEXT; answers WM_GETTEXTLENGTH `shortBy` short of the truth,
// as for a text that grows between the two messages.
struct TextCounter {
  int getText = 0;
  LRESULT shortBy = 0;
};

// The subclass data is the counter's address, so the counter must outlive the subclass. Messages
// still reach the control; only the reported length is altered, and never below zero: 64 with
// shortBy 1 is answered as 63.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR data) {
  auto* counter = reinterpret_cast<TextCounter*>(data);
  if (message == WM_GETTEXT) ++counter->getText;
  if (message == WM_GETTEXTLENGTH) {
    const LRESULT length = DefSubclassProc(window, message, wParam, lParam);
    return length > counter->shortBy ? length - counter->shortBy : 0;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(ControlsTest, ReadingATextSendsOneGetTextWhenItFits) {
  HWND edit = Child(L"EDIT", ES_AUTOHSCROLL, 20);
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  TextCounter counter;
  ASSERT_TRUE(SetWindowSubclass(edit, CountingProc, 1, reinterpret_cast<DWORD_PTR>(&counter)));
  struct Case {
    size_t length;
    LRESULT shortBy;  // the text grew by this much after its length was read
    // WM_GETTEXT messages one read may take. With 4096 characters and shortBy 3000 the reported
    // length is 1096, and the whole text is expected by the third message.
    int messages;
  } const cases[] = {
      {1, 0, 1},   {2, 0, 1},   {63, 0, 1},  {64, 0, 1},    {65, 0, 1},     {255, 0, 1},
      {256, 0, 1}, {4096, 0, 1}, {10239, 0, 1}, {64, 1, 2},  {64, 2, 2},     {4096, 3000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " grown by " + std::to_string(c.shortBy));
    std::wstring text(c.length, L'x');
    // A distinct last character makes a result of the right length but with a wrong tail fail as
    // well.
    text[c.length - 1] = L'z';
    WriteText(edit, text);
    // Reset after the write, so that only messages sent by ReadText are counted.
    counter = TextCounter{0, c.shortBy};
    EXPECT_EQ(ReadText(edit), text);
    EXPECT_EQ(counter.getText, c.messages);
  }
  // The counter is a local while the edit control lives until TearDown, so the subclass must go
  // first, named by the same procedure and id.
  RemoveWindowSubclass(edit, CountingProc, 1);
}

// CB_RESETCONTENT empties a combo box's edit field along with its list, so clearing the items has
// to preserve the text.
TEST_F(ControlsTest, ComboItemsClearKeepsTheText) {
  WriteText(combo_, L"kept.exe");
  EXPECT_EQ(ComboAppendItem(combo_, L"a.exe"), 0);
  EXPECT_EQ(ComboAppendItem(combo_, L"b.exe"), 1);
  ComboClearItems(combo_);
  EXPECT_EQ(SendMessageW(combo_, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(ReadText(combo_), L"kept.exe");
}

TEST_F(ControlsTest, GoneWindowsReadEmpty) {
  HWND combo = combo_;
  HWND list = list_;
  DestroyWindow(parent_);
  // Keeps TearDown from destroying the window a second time.
  parent_ = nullptr;
  EXPECT_EQ(ReadText(combo), L"");
  EXPECT_EQ(ReadSliderPosition(list), 0);
  EXPECT_EQ(ListRowCount(list), 0);
  EXPECT_EQ(ListInsertRow(list, -1, L"x"), 0);  // SendMessage to no window gives 0
  EXPECT_EQ(ListCellText(list, 0, 0), L"");
}

TEST(CodePage, AnsiAndGbk) {
  // Code page 936 takes two bytes for each of these characters, so four become eight bytes.
  EXPECT_EQ(Narrow(FromUtf8("基本设置"), 936), "\xBB\xF9\xB1\xBE\xC9\xE8\xD6\xC3");
  EXPECT_EQ(Widen("\xD5\xE6", 936), FromUtf8("真"));
  EXPECT_EQ(ToAnsi(FromAnsi("busy.exe")), "busy.exe");
  EXPECT_EQ(FromUtf8(""), L"");
}

}  // namespace
}  // namespace zarvik
