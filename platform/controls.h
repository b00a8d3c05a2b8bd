// Operations on the controls of a window, callable from any thread: every
// one is a SendMessage, which the window thread answers while it dispatches
// its messages (also inside PreciseWait's pump). On a window that is gone
// they do nothing and read as 0 or empty.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <string>

namespace zarvik {

// Registers the common control classes (version 6 through the manifest) that
// the windows are made of; called once before the first window is made.
void RegisterControlClasses();

// Window text of any window or control (a combo box gives its edit text).
std::wstring ReadText(HWND control);
// Sets the text without raising the control's change events.
void WriteText(HWND control, const std::wstring& text);

int32_t ReadSliderPosition(HWND slider);
void WriteSliderPosition(HWND slider, int32_t position);

// 1 checked, 0 not.
int32_t ReadCheckState(HWND checkBox);
void WriteCheckState(HWND checkBox, int32_t state);

// Report-style list view rows, indices from 0. position -1 inserts at the
// end. The new row's index, or -1.
int32_t ListInsertRow(HWND list, int32_t position, const std::wstring& firstCell);
void ListSetCell(HWND list, int32_t row, int32_t column, const std::wstring& text);
int32_t ListRowCount(HWND list);
std::wstring ListCellText(HWND list, int32_t row, int32_t column);
void ListDeleteRow(HWND list, int32_t row);
// The number a row carries beside its cells (its LPARAM); 0 when none.
void ListSetRowValue(HWND list, int32_t row, intptr_t value);
intptr_t ListRowValue(HWND list, int32_t row);

// Items of a combo box's drop-down list. Append gives the index or -1.
int32_t ComboAppendItem(HWND combo, const std::wstring& text);
// Removes every item and leaves the edit text as it is.
void ComboClearItems(HWND combo);

}  // namespace zarvik
#endif  // _WIN32
