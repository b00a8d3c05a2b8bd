// The control adapters over the platform's control operations; texts cross
// in the ANSI code page, as the settings file and the process names do.
#include "ui/control_adapters.h"

#include <algorithm>

#include "platform/controls.h"
#include "platform/text_encoding.h"

namespace zarvik {

std::string WatchAdapter::ComboText() { return ToAnsi(ReadText(controls_.combo)); }

// Read rarely (see WatchControls), so the round trip of each cell does not matter.
std::vector<ListRowTexts> WatchAdapter::ReadRows() {
  std::vector<ListRowTexts> rows(static_cast<size_t>(std::max(ListRowCount(controls_.list), 0)));
  for (size_t row = 0; row < rows.size(); ++row) {
    for (int32_t column = 0; column < static_cast<int32_t>(rows[row].size()); ++column) {
      rows[row][column] = ToAnsi(ListCellText(controls_.list, static_cast<int32_t>(row), column));
    }
  }
  return rows;
}

bool WatchAdapter::ApplyEdits(const ListEdits& edits) {
  {
    std::lock_guard lock(mutex_);
    pending_ = edits;
    astray_ = false;
  }
  // No timeout: one that expired would leave the window thread to apply
  // the edits later, beside the next pass's. Sent to a window that is gone,
  // or whose thread has ended, the message returns at once.
  SendMessageW(controls_.window, kApplyListEditsMessage, 0, 0);
  std::lock_guard lock(mutex_);
  const bool landed = pending_.empty() && !astray_;
  pending_.clear();
  return landed;
}

namespace {

// The list as the window thread edits it: its own messages, answered at
// once without a round trip.
class ListViewRows final : public ListRows {
 public:
  ListViewRows(HWND list, const WatchAdapter::HoldText& holdText) : list_(list), holdText_(holdText) {}
  int32_t RowCount() override { return ListRowCount(list_); }
  uint32_t PidOfRow(int32_t row) override { return PidFromText(ToAnsi(ListCellText(list_, row, kPidColumn))); }
  int32_t AppendRow(const std::string& name, const std::string& pid) override {
    const int32_t row = ListInsertRow(list_, -1, FromAnsi(name));
    if (row >= 0) ListSetCell(list_, row, kPidColumn, FromAnsi(pid));
    return row;
  }
  void SetCell(int32_t row, int32_t column, const std::string& text) override {
    ListSetCell(list_, row, column, FromAnsi(text));
    if (column == kCpuColumn) ListSetRowValue(list_, row, static_cast<intptr_t>(HoldState::kHeld));
  }
  void SetHold(int32_t row, HoldState hold) override {
    ListSetCell(list_, row, kCpuColumn, FromUtf8(holdText_(hold)));
    ListSetRowValue(list_, row, static_cast<intptr_t>(hold));
  }
  void DeleteRow(int32_t row) override { ListDeleteRow(list_, row); }

 private:
  HWND list_;
  const WatchAdapter::HoldText& holdText_;
};

}  // namespace

HoldState RowHold(HWND list, int32_t row) { return static_cast<HoldState>(ListRowValue(list, row)); }

int32_t RowsNotHeld(HWND list) {
  int32_t count = 0;
  const int32_t rows = ListRowCount(list);
  for (int32_t row = 0; row < rows; ++row) count += RowHold(list, row) != HoldState::kHeld;
  return count;
}

LRESULT WatchAdapter::OnApplyEditsMessage() {
  ListEdits edits;
  {
    std::lock_guard lock(mutex_);
    edits.swap(pending_);
  }
  if (edits.empty()) return 0;
  // Changed cells only invalidate what they show, and the next paint draws
  // them all at once. Rows added or removed would also scroll and redraw
  // the rows below them one edit at a time: with drawing off, the list is
  // drawn once when it is turned on again.
  const bool rowsMove = std::any_of(edits.begin(), edits.end(),
                                    [](const ListEdit& edit) { return edit.kind != ListEdit::Kind::kSetCell; });
  HWND list = controls_.list;
  if (rowsMove) SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ListViewRows rows(list, holdText_);
  const int32_t astray = ApplyListEdits(rows, edits);
  if (rowsMove) {
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(list, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
  }
  std::lock_guard lock(mutex_);
  astray_ = astray_ || astray != 0;
  return 1;
}

// Window state, read without a message to the window thread.
bool WatchAdapter::ListShown() { return IsWindowVisible(controls_.window) && !IsIconic(controls_.window); }

int32_t PickerAdapter::AppendItem(const std::string& name) { return ComboAppendItem(controls_.combo, FromAnsi(name)); }
void PickerAdapter::Clear() { ComboClearItems(controls_.combo); }

}  // namespace zarvik
