// The title bar's drawing and hot tracking. A button is hot while the mouse
// is over it, marked by a window property its subclass sets and removes.
#include "ui/title_bar.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "platform/controls.h"
#include "platform/text_encoding.h"

namespace zarvik {

namespace {

constexpr COLORREF kTitleBack = 0x00C06000;
constexpr COLORREF kHotBack = 0x000000FF;
constexpr COLORREF kTitleInk = 0x00FFFFFF;

constexpr wchar_t kHotProp[] = L"ZarvikHot";

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
  COLORREF old = SetDCBrushColor(dc, colour);
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetDCBrushColor(dc, old);
}

void DrawCentredText(HDC dc, RECT rect, const std::wstring& text, HFONT font, COLORREF colour) {
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
}

// noexcept, as every routine the system calls back: see MainWindowProc.
LRESULT CALLBACK TitleButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR, DWORD_PTR) noexcept {
  switch (message) {
    case WM_MOUSEMOVE:
      if (GetPropW(button, kHotProp) == nullptr) {
        SetPropW(button, kHotProp, reinterpret_cast<HANDLE>(1));
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, button, 0};
        TrackMouseEvent(&track);
        InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      RemovePropW(button, kHotProp);
      InvalidateRect(button, nullptr, FALSE);
      break;
    case WM_NCDESTROY:
      RemovePropW(button, kHotProp);
      RemoveWindowSubclass(button, TitleButtonProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

void DrawTitleLabel(const DRAWITEMSTRUCT& item, std::string_view text, HFONT font) {
  FillSolid(item.hDC, item.rcItem, kTitleBack);
  DrawCentredText(item.hDC, item.rcItem, FromUtf8(text), font, kTitleInk);
}

namespace {

// A title button's face: red while hot or pressed, its edge sunken while
// pressed and raised while hot; the rectangle left inside the edge.
RECT DrawButtonFace(const DRAWITEMSTRUCT& item) {
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool hot = GetPropW(item.hwndItem, kHotProp) != nullptr;
  RECT rect = item.rcItem;
  FillSolid(item.hDC, rect, (pressed || hot) ? kHotBack : kTitleBack);
  if (pressed) {
    DrawEdge(item.hDC, &rect, BDR_SUNKENOUTER, BF_RECT);
  } else if (hot) {
    DrawEdge(item.hDC, &rect, BDR_RAISEDINNER, BF_RECT);
  }
  return rect;
}

}  // namespace

void DrawTitleButton(const DRAWITEMSTRUCT& item, HFONT font) {
  const RECT rect = DrawButtonFace(item);
  DrawCentredText(item.hDC, rect, ReadText(item.hwndItem), font, kTitleInk);
}

void DrawPauseButton(const DRAWITEMSTRUCT& item, bool paused) {
  RECT rect = DrawButtonFace(item);
  // The sign of what a click does, a tenth of the button's height per unit.
  const int unit = std::max<int>(1, (rect.bottom - rect.top) / 9);
  const int cx = (rect.left + rect.right) / 2;
  const int cy = (rect.top + rect.bottom) / 2;
  if (paused) {
    // Play: a triangle pointing right.
    const POINT sign[] = {{cx - 2 * unit, cy - 3 * unit}, {cx - 2 * unit, cy + 3 * unit}, {cx + 3 * unit, cy}};
    HGDIOBJ oldBrush = SelectObject(item.hDC, GetStockObject(DC_BRUSH));
    HGDIOBJ oldPen = SelectObject(item.hDC, GetStockObject(DC_PEN));
    const COLORREF oldBrushColour = SetDCBrushColor(item.hDC, kTitleInk);
    const COLORREF oldPenColour = SetDCPenColor(item.hDC, kTitleInk);
    Polygon(item.hDC, sign, 3);
    SetDCPenColor(item.hDC, oldPenColour);
    SetDCBrushColor(item.hDC, oldBrushColour);
    SelectObject(item.hDC, oldPen);
    SelectObject(item.hDC, oldBrush);
  } else {
    // Pause: two bars.
    const RECT left{cx - 2 * unit - unit / 2, cy - 3 * unit, cx - unit / 2, cy + 3 * unit};
    const RECT right{cx + unit / 2, cy - 3 * unit, cx + 2 * unit + unit / 2, cy + 3 * unit};
    FillSolid(item.hDC, left, kTitleInk);
    FillSolid(item.hDC, right, kTitleInk);
  }
}

void TrackTitleButtonHover(HWND button) { SetWindowSubclass(button, TitleButtonProc, 0, 0); }

}  // namespace zarvik
