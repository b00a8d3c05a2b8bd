// The adapters through which the settings, the watch loop, the process
// picker and the throttle workers reach the main window's controls, from any
// thread. Each reads the handles of one MainWindowControls, which must
// outlive it; the main window makes them once and never destroys them.
#pragma once

#ifdef _WIN32
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/throttle_worker.h"
#include "ui/main_window_controls.h"
#include "ui/settings_logic.h"
#include "watch/process_picker.h"
#include "watch/watch_loop.h"

namespace zarvik {

class SettingsAdapter final : public SettingsControls {
 public:
  // refreshStrength is the slider's handler, run after a load sets the slider.
  SettingsAdapter(const MainWindowControls& controls, void (*refreshStrength)())
      : controls_(controls), refreshStrength_(refreshStrength) {}
  int32_t SliderPosition() override;
  void SetSliderPosition(int32_t position) override;
  std::string ComboText() override;
  void SetComboText(const std::string& text) override;
  int32_t CheckState() override;
  void SetCheckState(int32_t state) override;
  int32_t FrontState() override;
  void SetFrontState(int32_t state) override;
  void RefreshStrengthLabel() override { refreshStrength_(); }

 private:
  const MainWindowControls& controls_;
  void (*refreshStrength_)();
};

class WatchAdapter final : public WatchControls {
 public:
  explicit WatchAdapter(const MainWindowControls& controls) : controls_(controls) {}
  std::string ComboText() override;
  int32_t AppendRow() override;
  void SetCell(int32_t row, int32_t column, const std::string& text) override;
  int32_t RowCount() override;
  std::string CellText(int32_t row, int32_t column) override;
  void DeleteRow(int32_t row) override;
  bool ListShown() override;

 private:
  const MainWindowControls& controls_;
};

class PickerAdapter final : public PickerList {
 public:
  explicit PickerAdapter(const MainWindowControls& controls) : controls_(controls) {}
  int32_t AppendItem(const std::string& name) override;
  void Clear() override;

 private:
  const MainWindowControls& controls_;
};

// The slider's position as the window thread last set or saw it. Workers
// read it once per cycle; asking the slider itself would be a message to the
// window thread and back for every cycle of every worker.
class SliderPositionSource final : public PositionSource {
 public:
  int32_t Position() override { return mirror_.load(); }
  // Window thread: after every change of the slider.
  void Update(int32_t position) { mirror_.store(position); }

 private:
  std::atomic<int32_t> mirror_{1};
};

}  // namespace zarvik
#endif  // _WIN32
