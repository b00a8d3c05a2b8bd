// The adapters through which the settings, the watch loop, the process
// picker and the throttle workers reach the main window's controls, from any
// thread. Each reads the handles of one MainWindowControls, which must
// outlive it; the main window makes them once and never destroys them.
#pragma once

#ifdef _WIN32
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/throttle_worker.h"
#include "ui/main_window_controls.h"
#include "watch/process_picker.h"
#include "watch/watch_controls.h"

namespace zarvik {

// The message by which the watch adapter has the window thread apply a
// pass's list edits; the main window's procedure hands it to
// OnApplyEditsMessage. It carries nothing: the edits wait in the adapter,
// so a stray message of that number from elsewhere finds none, or the
// ones the watch thread is waiting on.
inline constexpr UINT kApplyListEditsMessage = WM_APP + 0x100;

// Why a row's process is not held, as the row keeps it (its value).
HoldState RowHold(HWND list, int32_t row);
// The rows whose processes are not held.
int32_t RowsNotHeld(HWND list);

class WatchAdapter final : public WatchControls {
 public:
  // The CPU cell's text for a process not held (UTF-8, in the window's
  // language); called on the window thread.
  using HoldText = std::function<std::string(HoldState)>;
  WatchAdapter(const MainWindowControls& controls, HoldText holdText)
      : controls_(controls), holdText_(std::move(holdText)) {}
  std::string ComboText() override;
  std::vector<ListRowTexts> ReadRows() override;
  // One SendMessage to the window: it returns once the window thread has
  // applied the edits, or at once when the window is gone (then the edits
  // are dropped here and false is returned).
  bool ApplyEdits(const ListEdits& edits) override;
  bool ListShown() override;
  // Window thread: applies the waiting edits, if any.
  LRESULT OnApplyEditsMessage();

 private:
  const MainWindowControls& controls_;
  const HoldText holdText_;
  std::mutex mutex_;
  ListEdits pending_;   // guarded by mutex_
  bool astray_ = false;  // guarded by mutex_: an applied edit missed its row
};

class PickerAdapter final : public PickerList {
 public:
  explicit PickerAdapter(const MainWindowControls& controls) : controls_(controls) {}
  int32_t AppendItem(const std::string& name) override;
  void Clear() override;

 private:
  const MainWindowControls& controls_;
};

}  // namespace zarvik
#endif  // _WIN32
