// The main window's layout, the one place it is written: each control's
// identifier, name, class, style and place at 96 DPI, in tab order. The
// window makes its controls from it and places them again at each DPI;
// the end-to-end probe finds them by identifier and reports them by name.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>

#include <iterator>
#include <optional>
#include <string_view>

#include "ui/main_window_controls.h"
#include "ui/texts.h"

namespace zarvik {

// Control identifiers (GetDlgItem on the main window finds each control).
enum MainControlId : int {
  kIdTitle = 101,
  kIdMinimise = 102,
  kIdClose = 103,
  kIdNameLabel = 104,
  kIdProcessCombo = 105,
  kIdMemoryTrim = 106,
  kIdProcessList = 107,
  kIdStrengthLabel = 108,
  kIdStrengthSlider = 109,
  kIdFrontFree = 110,
  kIdRulesList = 111,
  kIdPause = 112,
};

// The window at 96 DPI.
inline constexpr int kWindowWidth = 343;
inline constexpr int kWindowHeight = 475;
// The process list gives up its foot and this gap to the rules' list while
// that is shown.
inline constexpr int kRulesGap = 3;

struct LayoutRect {
  int x, y, width, height;
};

struct ControlLayout {
  MainControlId id;
  std::string_view name;  // what the end-to-end scripts call it
  HWND MainWindowControls::*slot;
  const wchar_t* windowClass;
  std::string_view UiTexts::*text;  // none: no text
  DWORD style;  // besides WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS
  DWORD exStyle;
  // The Chinese texts' places are the tool's own; the English labels of the
  // check boxes are longer and take their room from the process-name box.
  LayoutRect chinese;
  std::optional<LayoutRect> english;  // none: as the Chinese
};

// Created in this order (the tab order): combo box, check boxes, lists,
// slider, buttons.
inline constexpr ControlLayout kMainLayout[] = {
    {.id = kIdTitle, .name = "title", .slot = &MainWindowControls::title, .windowClass = L"STATIC",
     .text = &UiTexts::title, .style = SS_OWNERDRAW | WS_DISABLED, .exStyle = 0, .chinese = {0, 0, 344, 27},
     .english = {}},
    {.id = kIdNameLabel, .name = "name", .slot = &MainWindowControls::nameLabel, .windowClass = L"STATIC",
     .text = &UiTexts::processNameLabel, .style = SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, .exStyle = 0,
     .chinese = {3, 35, 48, 16}, .english = {}},
    // Its height is the dropped list's.
    {.id = kIdProcessCombo, .name = "combo", .slot = &MainWindowControls::combo, .windowClass = WC_COMBOBOXW,
     .text = nullptr, .style = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, .exStyle = 0,
     .chinese = {62, 32, 178, 160}, .english = LayoutRect{62, 32, 156, 160}},
    {.id = kIdMemoryTrim, .name = "trim", .slot = &MainWindowControls::memoryTrim, .windowClass = L"BUTTON",
     .text = &UiTexts::memoryTrim, .style = BS_AUTOCHECKBOX | BS_LEFT | BS_VCENTER | WS_TABSTOP, .exStyle = 0,
     .chinese = {248, 32, 88, 16}, .english = LayoutRect{226, 32, 110, 16}},
    // Under the memory trim; the list gives up the height of its row.
    {.id = kIdFrontFree, .name = "front", .slot = &MainWindowControls::frontFree, .windowClass = L"BUTTON",
     .text = &UiTexts::frontFree, .style = BS_AUTOCHECKBOX | BS_LEFT | BS_VCENTER | WS_TABSTOP, .exStyle = 0,
     .chinese = {248, 55, 94, 16}, .english = LayoutRect{226, 55, 116, 16}},
    {.id = kIdProcessList, .name = "list", .slot = &MainWindowControls::list, .windowClass = WC_LISTVIEWW,
     .text = nullptr, .style = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
     .exStyle = WS_EX_CLIENTEDGE, .chinese = {6, 75, 334, 356}, .english = {}},
    // In the process list's foot, shown while there are several rules.
    {.id = kIdRulesList, .name = "rules", .slot = &MainWindowControls::rules, .windowClass = WC_LISTVIEWW,
     .text = nullptr, .style = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP,
     .exStyle = WS_EX_CLIENTEDGE, .chinese = {6, 351, 334, 80}, .english = {}},
    {.id = kIdStrengthLabel, .name = "strength", .slot = &MainWindowControls::strengthLabel,
     .windowClass = L"STATIC", .text = &UiTexts::strength, .style = SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX,
     .exStyle = 0, .chinese = {1, 439, 87, 24}, .english = {}},
    {.id = kIdStrengthSlider, .name = "slider", .slot = &MainWindowControls::slider,
     .windowClass = TRACKBAR_CLASSW, .text = nullptr, .style = TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | WS_TABSTOP,
     .exStyle = 0, .chinese = {96, 432, 235, 39}, .english = {}},
    // Pause in reach, not only in the icon's menu: at the title bar's
    // left, clear of the centred title.
    {.id = kIdPause, .name = "pause", .slot = &MainWindowControls::pause, .windowClass = L"BUTTON",
     .text = &UiTexts::pause, .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .chinese = {0, 0, 32, 27},
     .english = {}},
    {.id = kIdMinimise, .name = "minimise", .slot = &MainWindowControls::minimise, .windowClass = L"BUTTON",
     .text = &UiTexts::minimise, .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .chinese = {280, 0, 32, 27},
     .english = {}},
    {.id = kIdClose, .name = "close", .slot = &MainWindowControls::close, .windowClass = L"BUTTON",
     .text = &UiTexts::close, .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .chinese = {312, 0, 32, 27},
     .english = {}},
};

// A control's place at 96 DPI for the texts of that language.
constexpr LayoutRect PlaceOf(const ControlLayout& control, Language language) {
  return language == Language::kEnglish && control.english ? *control.english : control.chinese;
}

// The table's row of a control.
constexpr const ControlLayout& LayoutOf(MainControlId id) {
  for (const ControlLayout& control : kMainLayout) {
    if (control.id == id) return control;
  }
  return kMainLayout[0];  // every identifier has its row (checked below)
}

namespace layout_checks {
constexpr bool EveryIdOnce() {
  for (const ControlLayout& a : kMainLayout) {
    int seen = 0;
    for (const ControlLayout& b : kMainLayout) seen += a.id == b.id || a.name == b.name || a.slot == b.slot;
    if (seen != 1) return false;
  }
  return true;
}
}  // namespace layout_checks
static_assert(layout_checks::EveryIdOnce(), "each control has its own identifier, name and handle");
static_assert(std::size(kMainLayout) == kIdPause - kIdTitle + 1, "every identifier has its row");

}  // namespace zarvik
#endif  // _WIN32
