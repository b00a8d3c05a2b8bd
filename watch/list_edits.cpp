// Applying one pass's list edits, on the window thread.
#include "watch/list_edits.h"

namespace zarvik {

namespace {

int32_t RowShowingPid(ListRows& rows, uint32_t pid) {
  const int32_t count = rows.RowCount();
  for (int32_t row = 0; row < count; ++row) {
    if (rows.PidOfRow(row) == pid) return row;
  }
  return -1;
}

}  // namespace

// Edits are applied strictly in order, as each append or delete shifts what later row numbers
// mean. The result counts the edits whose row was not as expected.
int32_t ApplyListEdits(ListRows& rows, const ListEdits& edits) {
  int32_t astray = 0;
  for (const ListEdit& edit : edits) {
    if (edit.kind == ListEdit::Kind::kAppend) {
      // The row stays where it landed; a mismatch only adds one to the count.
      astray += rows.AppendRow(edit.text, std::to_string(edit.pid)) != edit.row;
      continue;
    }
    int32_t row = edit.row;
    if (row < 0 || row >= rows.RowCount() || rows.PidOfRow(row) != edit.pid) {
      ++astray;
      // A row that moved is found again by its process ID. With ID 0, or no such row, the edit is
      // dropped.
      row = edit.pid == 0 ? -1 : RowShowingPid(rows, edit.pid);
      if (row < 0) continue;
    }
    if (edit.kind == ListEdit::Kind::kDelete) {
      rows.DeleteRow(row);
    } else if (edit.kind == ListEdit::Kind::kSetHold) {
      rows.SetHold(row, edit.hold);
    } else {
      rows.SetCell(row, edit.column, edit.text);
    }
  }
  return astray;
}

uint32_t PidFromText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  // Stops at the first other character: " +12 x" gives 12.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested at each digit, so the 64-bit value cannot overflow; "4294967296" gives 0, as text
    // without digits does.
    if (value > UINT32_MAX) return 0;
  }
  return digits == 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace zarvik
