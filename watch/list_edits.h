// One pass's changes to the process list, gathered on the watch thread and
// applied by the window thread in one go: each change made from the watch
// thread directly would be a message to the window thread and back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/hold_state.h"

namespace zarvik {

// Texts are ANSI-code-page bytes; rows and columns count from 0.
struct ListEdit {
  // kSetHold: the row's process is not held, and its CPU cell says why.
  enum class Kind : uint8_t { kAppend, kSetCell, kDelete, kSetHold };
  Kind kind = Kind::kSetCell;
  // The row as the list stands once the edits before this one are applied
  // (for kAppend, the index the new row gets).
  int32_t row = 0;
  // The PID the row shows: an edit acts only on a row that shows it.
  uint32_t pid = 0;
  int32_t column = 0;  // kSetCell
  std::string text;    // kAppend: the name; kSetCell: the cell's text
  HoldState hold = HoldState::kHeld;  // kSetHold
};
using ListEdits = std::vector<ListEdit>;

// A row's four cells: name, PID, CPU, and the rule that holds it.
using ListRowTexts = std::array<std::string, 4>;
inline constexpr int32_t kNameColumn = 0;
inline constexpr int32_t kPidColumn = 1;
inline constexpr int32_t kCpuColumn = 2;
inline constexpr int32_t kRuleColumn = 3;

// The list as the window thread edits it.
class ListRows {
 public:
  virtual ~ListRows() = default;
  virtual int32_t RowCount() = 0;
  // The PID the row's PID cell shows; 0 when none.
  virtual uint32_t PidOfRow(int32_t row) = 0;
  // Appends a row showing name and pid; its index, or -1 when none was added.
  virtual int32_t AppendRow(const std::string& name, const std::string& pid) = 0;
  // Setting the CPU cell's text says the row's process is held again.
  virtual void SetCell(int32_t row, int32_t column, const std::string& text) = 0;
  // The CPU cell says why the row's process is not held, in the window's
  // language; the row keeps the state for the icon's count.
  virtual void SetHold(int32_t row, HoldState hold) = 0;
  virtual void DeleteRow(int32_t row) = 0;
};

// Applies the edits in order. An edit whose row does not show its PID (the
// list and the pass's picture of it differ: an append failed, or someone
// else changed the list) acts on the row that does, and is dropped when no
// row does: a change never lands on another process's row. The count of
// edits that did not land where they said (searched, dropped, or an append
// that failed or got another index); 0 when the picture was right.
int32_t ApplyListEdits(ListRows& rows, const ListEdits& edits);

// The PID in a list cell (decimal, leading blanks allowed); 0 when none.
uint32_t PidFromText(const std::string& text);

}  // namespace zarvik
