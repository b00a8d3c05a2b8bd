// The process-name picker: fills the combo box's drop-down list with the name
// of every running executable, each name once.
#pragma once

#include <cstdint>
#include <string>

namespace zarvik {

// The combo box's drop-down list. Names are ANSI-code-page bytes.
class PickerList {
 public:
  virtual ~PickerList() = default;
  // Appends one item at the end; its index, or -1.
  virtual int32_t AppendItem(const std::string& name) = 0;
  // Removes every item; the edit text stays as it is.
  virtual void Clear() = 0;
};

// Runs on the window thread when the list is about to drop down. Empties the
// list first, so each drop-down shows the names running now, once each.
void FillProcessPicker(PickerList& list);

}  // namespace zarvik
