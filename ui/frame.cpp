// The borderless frame over the Win32 window functions. The window is
// subclassed through the UTF-16 functions: the windows of this program are
// Unicode, and an ANSI subclass would pass their texts through the ANSI code
// page. The property names are ASCII, so their atoms are the same either way.
#include "ui/frame.h"

#include <windowsx.h>


namespace zarvik {

namespace {

constexpr char kPropEnable[] = "ZK_WinEx_Enable";
constexpr char kPropDefProc[] = "ZK_WinEx_DefProc";
constexpr char kPropResizable[] = "ZK_WinEx_Resizable";
constexpr char kPropMarginLeft[] = "ZK_WinEx_MarginLeft";
constexpr char kPropMarginTop[] = "ZK_WinEx_MarginTop";
constexpr char kPropMarginRight[] = "ZK_WinEx_MarginRight";
constexpr char kPropMarginBottom[] = "ZK_WinEx_MarginBottom";
constexpr char kPropTopF[] = "ZK_WinEx_TopF";

struct Margins {
  int cxLeftWidth;
  int cxRightWidth;
  int cyTopHeight;
  int cyBottomHeight;
};

// dwmapi is looked up when first needed: it is absent on some systems.
using ExtendFrameFn = HRESULT(WINAPI*)(HWND, const Margins*);
ExtendFrameFn ExtendFrame() {
  static ExtendFrameFn fn = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    return dwm != nullptr
               ? reinterpret_cast<ExtendFrameFn>(
                     reinterpret_cast<void*>(GetProcAddress(dwm, "DwmExtendFrameIntoClientArea")))
               : nullptr;
  }();
  return fn;
}

void SetIntProp(HWND window, const char* name, intptr_t value) {
  SetPropA(window, name, reinterpret_cast<HANDLE>(value));
}

intptr_t GetIntProp(HWND window, const char* name) {
  return reinterpret_cast<intptr_t>(GetPropA(window, name));
}

// What the frame procedure needs of the window's properties, read once at
// the start of every message: it keeps no state of its own.
struct FrameState {
  WNDPROC previous;
  Margins margins;
  bool resizable;
};

FrameState ReadFrameState(HWND window) {
  FrameState state{};
  state.previous = reinterpret_cast<WNDPROC>(GetIntProp(window, kPropDefProc));
  state.margins.cxLeftWidth = static_cast<int>(GetIntProp(window, kPropMarginLeft));
  state.margins.cxRightWidth = static_cast<int>(GetIntProp(window, kPropMarginRight));
  state.margins.cyTopHeight = static_cast<int>(GetIntProp(window, kPropMarginTop));
  state.margins.cyBottomHeight = static_cast<int>(GetIntProp(window, kPropMarginBottom));
  state.resizable = GetIntProp(window, kPropResizable) == 1;
  return state;
}

// All eight properties; "Enable" and "TopF" are read by nothing here but
// stay part of what the window carries.
void WriteFrameProperties(HWND window, WNDPROC previous, const FrameOptions& options) {
  SetIntProp(window, kPropEnable, 1);
  SetIntProp(window, kPropDefProc, reinterpret_cast<intptr_t>(previous));
  SetIntProp(window, kPropResizable, options.resizable ? 1 : 0);
  SetIntProp(window, kPropMarginLeft, StoredMargin(options.marginLeft, options.resizable));
  SetIntProp(window, kPropMarginTop, StoredMargin(options.marginTop, options.resizable));
  SetIntProp(window, kPropMarginRight, StoredMargin(options.marginRight, options.resizable));
  SetIntProp(window, kPropMarginBottom, StoredMargin(options.marginBottom, options.resizable));
  SetIntProp(window, kPropTopF, 0);
}

LRESULT PassOn(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (previous == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return CallWindowProcW(previous, window, message, wParam, lParam);
}

FrameRect FromRect(const RECT& r) {
  return {static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), static_cast<int32_t>(r.right),
          static_cast<int32_t>(r.bottom)};
}

RECT ToRect(const FrameRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The work area of the monitor the window opens on: the one holding most
// of where the placement formula puts it (the nearest when none does). The
// screen itself when the monitor cannot be asked.
FrameRect OpeningWorkArea(const Placement& placed, int32_t screenWidth, int32_t screenHeight) {
  const RECT at{placed.x, placed.y, placed.x + placed.width, placed.y + placed.height};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromRect(&at, MONITOR_DEFAULTTONEAREST), &info)) return FromRect(info.rcWork);
  return {0, 0, screenWidth, screenHeight};
}

}  // namespace

bool ApplyBorderlessFrame(HWND window, const FrameOptions& options) {
  RECT before{};
  if (window == nullptr || !GetWindowRect(window, &before)) return false;

  const bool resizable = options.resizable;
  WNDPROC previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  WriteFrameProperties(window, previous, options);
  if (previous == nullptr) return false;
  if (SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrameWindowProc)) == 0) {
    return false;
  }

  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  // 0 by 0 when the query fails: the plan then leaves the window in place.
  int32_t sw = 0;
  int32_t sh = 0;
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) != 0) {
    sw = static_cast<int32_t>(mode.dmPelsWidth);
    sh = static_cast<int32_t>(mode.dmPelsHeight);
  }

  const bool visibleNow = options.visibleNow;
  if (resizable) {
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(visibleNow ? kStyleResizableVisible : kStyleResizable));
  } else if (visibleNow) {
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(kStyleFixedVisible));
  } else {
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(kStyleResizable));
    LONG kept = GetWindowLongW(window, GWL_STYLE);
    SetWindowLongW(window, GWL_STYLE, kept & ~static_cast<LONG>(kStyleMaximizeBox));
  }
  SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(kExStyle));
  if (options.restoreRect) {
    SetWindowPos(window, HWND_TOP, before.left, before.top, before.right - before.left,
                 before.bottom - before.top, SWP_NOREDRAW);
  }

  RECT client{};
  GetClientRect(window, &client);
  int32_t w = 0;
  int32_t h = 0;
  FrameSize(client.right - client.left, client.bottom - client.top, resizable, w, h);
  const FrameRect workArea = OpeningWorkArea(FinalPlacement(sw, sh, w, h), sw, sh);
  const PlacementPlan plan = PlanPlacement(sw, sh, w, h, visibleNow, workArea);
  if (!plan.move) {
    SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return true;
  }
  if (plan.moveFirst) {
    MoveWindow(window, plan.first.x, plan.first.y, plan.first.width, plan.first.height, TRUE);
  }
  MoveWindow(window, plan.last.x, plan.last.y, plan.last.width, plan.last.height, TRUE);
  return true;
}

LRESULT CALLBACK FrameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  const FrameState state = ReadFrameState(window);
  const WNDPROC previous = state.previous;
  const bool resizable = state.resizable;

  switch (message) {
    case WM_SIZE:
      // Keeps the compositor's shadow in step with the size.
      if (ExtendFrameFn extend = ExtendFrame()) extend(window, &state.margins);
      break;
    case WM_NCCALCSIZE:
      // The whole window is client area; a resizable one keeps invisible
      // borders left, right and bottom.
      if (!resizable) return 0;
      if (static_cast<int32_t>(wParam) > 0) {
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        RECT proposed = params->rgrc[0];
        RECT oldWindow = params->rgrc[1];
        params->rgrc[0] = ToRect(ResizableClientRect(FromRect(proposed)));
        params->rgrc[1] = proposed;
        params->rgrc[2] = oldWindow;
        return 0;
      }
      break;
    case WM_NCHITTEST: {
      // The free surface drags the window like a caption.
      LRESULT hit = PassOn(previous, window, message, wParam, lParam);
      POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (resizable) ScreenToClient(window, &point);
      return MapHitTest(static_cast<int32_t>(hit), resizable, point.y);
    }
    case WM_NCRBUTTONDOWN: {
      // The system menu at the cursor.
      POINT cursor{};
      GetCursorPos(&cursor);
      // A left press on the caption while the left button is up starts a
      // move that follows the mouse until the next click (so under Wine):
      // only activate the window, which is what the press was for.
      SetForegroundWindow(window);
      HMENU menu = GetSystemMenu(window, FALSE);
      TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_VERPOSANIMATION, cursor.x, cursor.y, 0, window,
                     nullptr);
      // The menu has taken the press and its release; passed on, the press
      // would start a wait for a release that never comes (so under Wine).
      return 0;
    }
    case WM_COMMAND: {
      // System-menu items chosen in the popup above.
      auto id = static_cast<uint32_t>(wParam);
      if (id == SC_MINIMIZE) CloseWindow(window);
      if (id == SC_MAXIMIZE) PostMessageA(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      if (id == SC_RESTORE) PostMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
      if (id == SC_CLOSE) PostMessageW(window, WM_CLOSE, 0, 0);
      if (id == SC_MOVE) PostMessageA(window, WM_SYSCOMMAND, SC_MOVE, 0);
      if (id == SC_SIZE) PostMessageA(window, WM_SYSCOMMAND, SC_SIZE, 0);
      break;
    }
    default:
      break;
  }
  return PassOn(previous, window, message, wParam, lParam);
}

}  // namespace zarvik
