// The main window over Win32: one window procedure dispatching to small
// handlers, owner-drawn title bar pieces, and the control adapters.
#include "ui/main_window.h"

#include <commctrl.h>

#include <memory>
#include <string>
#include <type_traits>

#include "engine/precise_wait.h"
#include "engine/run_state.h"
#include "engine/throttle_worker.h"
#include "hashtable/hashtable.h"
#include "platform/codepage.h"
#include "platform/controls.h"
#include "platform/handles.h"
#include "platform/text_convert.h"
#include "platform/toolkit.h"
#include "ui/frame.h"
#include "ui/settings.h"
#include "ui/settings_logic.h"
#include "ui/texts.h"
#include "watch/process_picker.h"
#include "watch/watch_loop.h"

namespace zarvik {

namespace {

constexpr COLORREF kTitleBack = 0x00C06000;
constexpr COLORREF kHotBack = 0x000000FF;
constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr COLORREF kBlack = 0x00000000;
constexpr COLORREF kStrengthColour = 0x00FF0000;
constexpr COLORREF kListBack = 0x0080A080;

// Destroys the window from the message loop, after the close wait.
constexpr UINT kDestroyMessage = WM_APP + 1;

constexpr wchar_t kHotProp[] = L"ZarvikHot";

MainWindowControls controls;
// Workers read the handles through the adapters after exit has begun.
static_assert(std::is_trivially_destructible_v<MainWindowControls>);
HashTable* watched = nullptr;
bool closing = false;
UniqueFont titleFont;
UniqueFont buttonFont;
UniqueFont controlFont;

UniqueFont MakeFont(int height, const wchar_t* face) {
  return UniqueFont(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, face));
}

// ---- control adapters ----------------------------------------------------

class SettingsAdapter final : public SettingsControls {
 public:
  int32_t SliderPosition() override { return ReadSliderPosition(controls.slider); }
  void SetSliderPosition(int32_t position) override { WriteSliderPosition(controls.slider, position); }
  std::string ComboText() override { return ToAnsi(ReadText(controls.combo)); }
  void SetComboText(const std::string& text) override { WriteText(controls.combo, FromAnsi(text)); }
  int32_t CheckState() override { return ReadCheckState(controls.memoryTrim); }
  void SetCheckState(int32_t state) override { WriteCheckState(controls.memoryTrim, state); }
  void RefreshStrengthLabel() override { OnStrengthChanged(); }
};

class WatchAdapter final : public WatchControls {
 public:
  std::string ComboText() override { return ToAnsi(ReadText(controls.combo)); }
  int32_t AppendRow() override { return ListInsertRow(controls.list, -1, std::wstring()); }
  void SetCell(int32_t row, int32_t column, const std::string& text) override {
    ListSetCell(controls.list, row, column, FromAnsi(text));
  }
  int32_t RowCount() override { return ListRowCount(controls.list); }
  std::string CellText(int32_t row, int32_t column) override {
    return ToAnsi(ListCellText(controls.list, row, column));
  }
  void DeleteRow(int32_t row) override { ListDeleteRow(controls.list, row); }
};

class PickerAdapter final : public PickerList {
 public:
  int32_t AppendItem(const std::string& name) override {
    return ComboAppendItem(controls.combo, FromAnsi(name));
  }
  void Clear() override { ComboClearItems(controls.combo); }
};

class SliderPositionSource final : public PositionSource {
 public:
  int32_t Position() override { return ReadSliderPosition(controls.slider); }
};

// The watch loop and detached workers call these from their own threads and
// may still do so while the exit routines and static destructors run: made
// once, never destroyed. What they read (the control handles) is plain data.
SettingsAdapter& settingsAdapter = *new SettingsAdapter();
WatchAdapter& watchAdapter = *new WatchAdapter();
PickerAdapter& pickerAdapter = *new PickerAdapter();
SliderPositionSource& positionSource = *new SliderPositionSource();

// ---- drawing ---------------------------------------------------------------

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

// The title bar label: white on blue, whatever its disabled state.
void DrawTitle(const DRAWITEMSTRUCT& item) {
  FillSolid(item.hDC, item.rcItem, kTitleBack);
  DrawCentredText(item.hDC, item.rcItem, FromUtf8(kTitleText), titleFont.get(), kWhite);
}

// Flat title-bar buttons: red while hot or pressed, with a thin raised
// (hot) or sunken (pressed) edge; no focus rectangle.
void DrawTitleButton(const DRAWITEMSTRUCT& item) {
  bool pressed = (item.itemState & ODS_SELECTED) != 0;
  bool hot = GetPropW(item.hwndItem, kHotProp) != nullptr;
  RECT rect = item.rcItem;
  FillSolid(item.hDC, rect, (pressed || hot) ? kHotBack : kTitleBack);
  if (pressed) {
    DrawEdge(item.hDC, &rect, BDR_SUNKENOUTER, BF_RECT);
  } else if (hot) {
    DrawEdge(item.hDC, &rect, BDR_RAISEDINNER, BF_RECT);
  }
  std::wstring text = ReadText(item.hwndItem);
  DrawCentredText(item.hDC, rect, text, buttonFont.get(), kWhite);
}

// Hot tracking of the title-bar buttons.
LRESULT CALLBACK TitleButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR, DWORD_PTR) {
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

// ---- window procedure --------------------------------------------------------

void OnCommand(int id, int code) {
  if (id == kIdMemoryTrim && code == BN_CLICKED) OnMemoryTrimClicked();
  if (id == kIdMinimise && code == BN_CLICKED) OnMinimiseClicked();
  if (id == kIdClose && code == BN_CLICKED) OnCloseClicked();
  if (id == kIdProcessCombo && code == CBN_DROPDOWN) FillProcessPicker(pickerAdapter);
}

LRESULT OnControlColour(HDC dc, HWND control) {
  if (control == controls.nameLabel || control == controls.strengthLabel) {
    SetTextColor(dc, control == controls.strengthLabel ? kStrengthColour : kBlack);
  }
  // The labels show the window's own background: transparent on a plain face.
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (lParam != 0) OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_HSCROLL:
      // Every scroll notification of the slider but the end of a track.
      if (reinterpret_cast<HWND>(lParam) == controls.slider && LOWORD(wParam) != TB_ENDTRACK) {
        OnStrengthChanged();
      }
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item.CtlID == kIdTitle) DrawTitle(item);
      if (item.CtlID == kIdMinimise || item.CtlID == kIdClose) DrawTitleButton(item);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      return OnControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE:
      // Every way of closing runs the close sequence.
      OnCloseClicked();
      return 0;
    case kDestroyMessage:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      OnMainWindowDestroying();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// ---- creation ------------------------------------------------------------------

HWND MakeControl(const wchar_t* cls, const std::wstring& text, DWORD style, DWORD exStyle, int x,
                 int y, int w, int h, int id, HINSTANCE instance) {
  HWND control = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, x, y, w,
                                 h, controls.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 instance, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont.get()), FALSE);
  return control;
}

void AddColumn(HWND list, int index, std::string_view title, int width) {
  std::wstring text = FromUtf8(title);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = LVCFMT_LEFT;
  column.cx = width;
  column.pszText = text.data();
  column.iSubItem = index;
  SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

void CreateControls(HINSTANCE instance) {
  // Created in tab order: combo box, check box, list, slider, buttons.
  controls.title = MakeControl(L"STATIC", FromUtf8(kTitleText), SS_OWNERDRAW | WS_DISABLED, 0, 0, 0,
                               344, 27, kIdTitle, instance);
  controls.nameLabel = MakeControl(L"STATIC", FromUtf8(kProcessNameLabel),
                                   SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0, 3, 35, 48, 16,
                                   kIdNameLabel, instance);
  controls.combo = MakeControl(WC_COMBOBOXW, L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
                               0, 62, 32, 178, 160, kIdProcessCombo, instance);
  SendMessageW(controls.combo, CB_LIMITTEXT, 0, 0);
  controls.memoryTrim = MakeControl(L"BUTTON", FromUtf8(kMemoryTrimText),
                                    BS_AUTOCHECKBOX | BS_LEFT | BS_VCENTER | WS_TABSTOP, 0, 248, 32,
                                    88, 16, kIdMemoryTrim, instance);
  controls.list = MakeControl(WC_LISTVIEWW, L"", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                              WS_EX_CLIENTEDGE, 6, 57, 334, 374, kIdProcessList, instance);
  SendMessageW(controls.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
  SendMessageW(controls.list, LVM_SETTEXTCOLOR, 0, kWhite);
  SendMessageW(controls.list, LVM_SETTEXTBKCOLOR, 0, kListBack);
  SendMessageW(controls.list, LVM_SETBKCOLOR, 0, kListBack);
  AddColumn(controls.list, 0, kColumnName, 200);
  AddColumn(controls.list, 1, kColumnPid, 80);
  controls.strengthLabel = MakeControl(L"STATIC", FromUtf8(kStrengthText),
                                       SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, 1, 439, 87, 24,
                                       kIdStrengthLabel, instance);
  controls.slider = MakeControl(TRACKBAR_CLASSW, L"", TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | WS_TABSTOP,
                                0, 96, 432, 235, 39, kIdStrengthSlider, instance);
  SendMessageW(controls.slider, TBM_SETRANGEMIN, FALSE, 1);
  SendMessageW(controls.slider, TBM_SETRANGEMAX, FALSE, 99);
  SendMessageW(controls.slider, TBM_SETTICFREQ, 1, 0);
  SendMessageW(controls.slider, TBM_SETPAGESIZE, 0, 1);
  SendMessageW(controls.slider, TBM_SETLINESIZE, 0, 1);
  SendMessageW(controls.slider, TBM_SETPOS, TRUE, 1);
  controls.minimise = MakeControl(L"BUTTON", FromUtf8(kMinimiseText), BS_OWNERDRAW | WS_TABSTOP, 0,
                                  280, 0, 32, 27, kIdMinimise, instance);
  controls.close = MakeControl(L"BUTTON", FromUtf8(kCloseText), BS_OWNERDRAW | WS_TABSTOP, 0, 312, 0,
                               32, 27, kIdClose, instance);
  for (HWND button : {controls.minimise, controls.close}) {
    SetWindowSubclass(button, TitleButtonProc, 0, 0);
  }
  // The title label lies under the buttons: keep them above it.
  SetWindowPos(controls.title, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace

const MainWindowControls& MainControls() { return controls; }

SettingsControls& MainSettingsControls() { return settingsAdapter; }
WatchControls& MainWatchControls() { return watchAdapter; }
PickerList& MainPickerList() { return pickerAdapter; }
PositionSource& MainPositionSource() { return positionSource; }

bool LoadMainWindow(HINSTANCE instance, HashTable& watchedSet) {
  watched = &watchedSet;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = MainWindowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kAppIconId));
  cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kMainWindowClass;
  if (RegisterClassExW(&cls) == 0) return false;

  // Where the title's face is missing, a face that draws every text of the
  // window serves in its place.
  std::wstring sample = FromUtf8(std::string(kTitleText) + std::string(kCloseText) +
                                 std::string(kStrengthPrefix) + "0123456789%-PID.exe");
  std::wstring face = FaceWithGlyphs(FromUtf8(kTitleFontFace), GB2312_CHARSET, sample);
  titleFont = MakeFont(-13, face.c_str());
  buttonFont = MakeFont(-20, face.c_str());
  controlFont = MakeFont(-12, face.c_str());

  controls.window = CreateWindowExW(0, kMainWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU |
                                    WS_MINIMIZEBOX, 50, 50, 343, 475, nullptr, nullptr, instance, nullptr);
  if (controls.window == nullptr) return false;
  CreateControls(instance);
  SetNavigationWindow(controls.window);
  OnMainWindowCreated();
  ShowWindow(controls.window, SW_SHOW);
  UpdateWindow(controls.window);
  return true;
}

void OnMainWindowCreated() {
  FrameOptions options{};
  RunFlag = 1;
  ApplyBorderlessFrame(controls.window, options);
  watched->Init(3, 3);
  LoadSettings();
  MemoryTrimEnabled = ReadCheckState(controls.memoryTrim);
  StartWatchLoop(watchAdapter, *watched, positionSource);
}

void OnMainWindowDestroying() { SaveSettings(); }

void OnStrengthChanged() {
  std::string text = std::string(kStrengthPrefix) +
                     IntegerToText(ReadSliderPosition(controls.slider)) + "%";
  WriteText(controls.strengthLabel, FromUtf8(text));
}

void OnMemoryTrimClicked() {
  MemoryTrimEnabled = ReadCheckState(controls.memoryTrim);
  SaveMemoryTrimSetting();
}

void OnMinimiseClicked() {
  if (IsWindowVisible(controls.window)) ShowWindow(controls.window, SW_MINIMIZE);
}

void OnCloseClicked() {
  // A second close request while the first one waits would destroy twice.
  if (closing) return;
  closing = true;
  ShowWindow(controls.window, SW_HIDE);
  RunFlag = 0;
  PreciseWait(2000);
  if (!PostMessageW(controls.window, kDestroyMessage, 0, 0)) DestroyWindow(controls.window);
}

}  // namespace zarvik
