// The watch loop: every 500 ms it finds the running processes whose
// executable name equals the combo box text, lists each new one with its PID
// and starts one throttle worker for it; rows of ended processes, and of
// PIDs that now name a process of another name, are pruned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/list_edits.h"

namespace zarvik {

class HashTable;
class StrengthSource;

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

// Starts the loop thread. All three objects must outlive it (the program
// keeps them for its whole run). The loop runs while RunFlag is up and
// ends at the first pass boundary after it drops. False when the thread
// could not be started or a loop is still running.
bool StartWatchLoop(WatchControls& controls, HashTable& watched, StrengthSource& position);

// True from a successful StartWatchLoop until the loop thread has left.
bool IsWatchLoopRunning();

}  // namespace zarvik
