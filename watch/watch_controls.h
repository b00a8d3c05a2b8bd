// What the watch loop needs of the main window.
#pragma once

#include <string>
#include <vector>

#include "watch/list_edits.h"

namespace zarvik {

// The main window's controls as the watch loop uses them, from its own
// thread. Texts are ANSI-code-page bytes.
class WatchControls {
 public:
  virtual ~WatchControls() = default;
  virtual std::string ComboText() = 0;
  // The rows the list shows, in order: read when the loop begins, and
  // again after edits that did not land where they said.
  virtual std::vector<ListRowTexts> ReadRows() = 0;
  // Applies one pass's edits in order, in one go on the window thread
  // (ApplyListEdits). False when any did not land where it said, or the
  // list is gone.
  virtual bool ApplyEdits(const ListEdits& edits) = 0;
  // Whether anyone can see the list now (the window shown, not minimised).
  virtual bool ListShown() = 0;
};

}  // namespace zarvik
