// The watch loop: every 500 ms it finds the running processes whose
// executable name equals the combo box text, lists each new one with its PID
// and starts one throttle worker for it; rows of ended processes, and of
// PIDs that now name a process of another name, are pruned.
#pragma once

#include <cstdint>
#include <string>

namespace zarvik {

class HashTable;
class PositionSource;

// The main window's controls as the watch loop uses them, from its own
// thread. Texts are ANSI-code-page bytes; rows and columns count from 0.
class WatchControls {
 public:
  virtual ~WatchControls() = default;
  virtual std::string ComboText() = 0;
  // Appends a row at the end; its index, or -1 when none was added.
  virtual int32_t AppendRow() = 0;
  virtual void SetCell(int32_t row, int32_t column, const std::string& text) = 0;
  virtual int32_t RowCount() = 0;
  virtual std::string CellText(int32_t row, int32_t column) = 0;
  virtual void DeleteRow(int32_t row) = 0;
  // Whether anyone can see the list now (the window shown, not minimised).
  virtual bool ListShown() = 0;
};

// Starts the loop thread. All three objects must outlive it (the program
// keeps them for its whole run). The loop runs while RunFlag is up and
// ends at the first pass boundary after it drops. False when the thread
// could not be started or a loop is still running.
bool StartWatchLoop(WatchControls& controls, HashTable& watched, PositionSource& position);

// True from a successful StartWatchLoop until the loop thread has left.
bool IsWatchLoopRunning();

}  // namespace zarvik
