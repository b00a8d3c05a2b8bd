// Control operations as messages, so that they work from any thread.
#include "platform/controls.h"

#include <commctrl.h>

#include <climits>
#include <vector>

namespace zarvik {

void RegisterControlClasses() {
  INITCOMMONCONTROLSEX init{sizeof(init), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
}

std::wstring ReadText(HWND control) {
  LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
  // Zero means an empty text or a window that no longer exists; both read as empty.
  if (length <= 0) return std::wstring();
  // The text may grow between the two messages: read until it fits. One
  // spare place beyond the terminator tells a whole text from a cut one.
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 2);
  for (;;) {
    LRESULT copied = SendMessageW(control, WM_GETTEXT, buffer.size(),
                                  reinterpret_cast<LPARAM>(buffer.data()));
    if (copied < 0) return std::wstring();
    // WM_GETTEXT returns the count without the terminator. For a length of 5 the buffer has 7
    // places: 5 copied gives 6 < 7, a whole text, while 6 copied gives 7 < 7, possibly cut, so the
    // read repeats with 14. Past 2^24 places the text is returned even if cut, which ends the
    // loop.
    if (static_cast<size_t>(copied) + 1 < buffer.size() || buffer.size() > (1u << 24)) {
      return std::wstring(buffer.data(), static_cast<size_t>(copied));
    }
    buffer.resize(buffer.size() * 2);
  }
}

void WriteText(HWND control, const std::wstring& text) {
  SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int32_t ReadSliderPosition(HWND slider) {
  return static_cast<int32_t>(SendMessageW(slider, TBM_GETPOS, 0, 0));
}

void WriteSliderPosition(HWND slider, int32_t position) {
  SendMessageW(slider, TBM_SETPOS, TRUE, position);
}

int32_t ReadCheckState(HWND checkBox) {
  // The third state, BST_INDETERMINATE, reads as 0 too.
  return SendMessageW(checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void WriteCheckState(HWND checkBox, int32_t state) {
  SendMessageW(checkBox, BM_SETCHECK, state != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
}

int32_t ListInsertRow(HWND list, int32_t position, const std::wstring& firstCell) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  // An index beyond the last row makes the list view append, and the message returns the index the
  // row really got.
  item.iItem = position < 0 ? INT_MAX : position;
  // The field is not const because the same struct also serves reads; inserting only reads the
  // text.
  item.pszText = const_cast<wchar_t*>(firstCell.c_str());
  return static_cast<int32_t>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void ListSetCell(HWND list, int32_t row, int32_t column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  // This message takes the row from wParam, so iItem stays 0 and no mask is needed.
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void ListSetRowValue(HWND list, int32_t row, intptr_t value) {
  LVITEMW item{};
  // With this flag alone the row's text and other attributes stay untouched.
  item.mask = LVIF_PARAM;
  item.iItem = row;
  item.lParam = value;
  SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

intptr_t ListRowValue(HWND list, int32_t row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // A row that does not exist thus reads like one whose value is 0.
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return item.lParam;
}

int32_t ListRowCount(HWND list) {
  return static_cast<int32_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring ListCellText(HWND list, int32_t row, int32_t column) {
  std::vector<wchar_t> buffer(64);
  for (;;) {
    // Filled anew each round, since resizing moves the buffer that pszText points to.
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    LRESULT copied = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                  reinterpret_cast<LPARAM>(&item));
    if (copied <= 0) return std::wstring();
    // With 64 places, 62 characters count as whole, but 63 may be cut and lead to a retry with
    // 256.
    if (static_cast<size_t>(copied) + 1 < buffer.size() || buffer.size() > (1u << 20)) {
      return std::wstring(buffer.data(), static_cast<size_t>(copied));
    }
    buffer.resize(buffer.size() * 4);
  }
}

void ListDeleteRow(HWND list, int32_t row) {
  SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

int32_t ComboAppendItem(HWND combo, const std::wstring& text) {
  // Index -1 appends at the end, even in a sorted combo box, where CB_ADDSTRING would sort the
  // item in.
  LRESULT index = SendMessageW(combo, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(text.c_str()));
  // CB_ERR and CB_ERRSPACE are both negative and become -1.
  return index < 0 ? -1 : static_cast<int32_t>(index);
}

void ComboClearItems(HWND combo) {
  // CB_RESETCONTENT would empty the edit text as well.
  for (LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0); n > 0; --n) {
    // Going from the last item down keeps the remaining indices valid: three items go as 2, 1, 0.
    SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(n - 1), 0);
  }
}

}  // namespace zarvik
