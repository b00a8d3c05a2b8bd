// The process-name picker over the system's process snapshot (Win32): fills
// the combo box's drop-down list with the name of every running executable,
// each name once.
#pragma once

#include "watch/picker_fill.h"

namespace zarvik {

// Runs on the window thread when the list is about to drop down. Empties the
// list first, so each drop-down shows the names running now, once each.
void FillProcessPicker(PickerList& list);

}  // namespace zarvik
