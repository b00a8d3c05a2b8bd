// The control adapters over the platform's control operations; texts cross
// in the ANSI code page, as the settings file and the process names do.
#include "ui/control_adapters.h"

#include "platform/codepage.h"
#include "platform/controls.h"

namespace zarvik {

int32_t SettingsAdapter::SliderPosition() { return ReadSliderPosition(controls_.slider); }
void SettingsAdapter::SetSliderPosition(int32_t position) { WriteSliderPosition(controls_.slider, position); }
std::string SettingsAdapter::ComboText() { return ToAnsi(ReadText(controls_.combo)); }
void SettingsAdapter::SetComboText(const std::string& text) { WriteText(controls_.combo, FromAnsi(text)); }
int32_t SettingsAdapter::CheckState() { return ReadCheckState(controls_.memoryTrim); }
void SettingsAdapter::SetCheckState(int32_t state) { WriteCheckState(controls_.memoryTrim, state); }
int32_t SettingsAdapter::FrontState() { return ReadCheckState(controls_.frontFree); }
void SettingsAdapter::SetFrontState(int32_t state) { WriteCheckState(controls_.frontFree, state); }

std::string WatchAdapter::ComboText() { return ToAnsi(ReadText(controls_.combo)); }
int32_t WatchAdapter::AppendRow() { return ListInsertRow(controls_.list, -1, std::wstring()); }
void WatchAdapter::SetCell(int32_t row, int32_t column, const std::string& text) {
  ListSetCell(controls_.list, row, column, FromAnsi(text));
}
int32_t WatchAdapter::RowCount() { return ListRowCount(controls_.list); }
std::string WatchAdapter::CellText(int32_t row, int32_t column) {
  return ToAnsi(ListCellText(controls_.list, row, column));
}
void WatchAdapter::DeleteRow(int32_t row) { ListDeleteRow(controls_.list, row); }
// Window state, read without a message to the window thread.
bool WatchAdapter::ListShown() { return IsWindowVisible(controls_.window) && !IsIconic(controls_.window); }

int32_t PickerAdapter::AppendItem(const std::string& name) { return ComboAppendItem(controls_.combo, FromAnsi(name)); }
void PickerAdapter::Clear() { ComboClearItems(controls_.combo); }

}  // namespace zarvik
