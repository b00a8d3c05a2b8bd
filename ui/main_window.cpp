// The main window over Win32: one object holding its state, one window
// procedure dispatching to its handlers, and its controls made from a table.
#include "ui/main_window.h"

#include <commctrl.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/run_state.h"
#include "engine/worker_wake.h"
#include "platform/controls.h"
#include "platform/fonts.h"
#include "platform/handles.h"
#include "platform/message_loop.h"
#include "platform/runtime.h"
#include "platform/text_encoding.h"
#include "ui/control_adapters.h"
#include "ui/frame.h"
#include "ui/front_logic.h"
#include "ui/main_window_controls.h"
#include "ui/settings.h"
#include "ui/texts.h"
#include "ui/title_bar.h"
#include "ui/tray_icon.h"
#include "watch/process_picker.h"
#include "watch/watch_pass.h"

namespace zarvik {

namespace {

constexpr COLORREF kLabelInk = 0x00000000;
constexpr COLORREF kStrengthInk = 0x00FF0000;
constexpr COLORREF kListInk = 0x00FFFFFF;
constexpr COLORREF kListBack = 0x0080A080;

// The program's icon resource (app/zarvik.rc).
constexpr int kAppIconId = 1;

// The close wait's bound; CloseReady's message ends it sooner.
constexpr UINT_PTR kCloseWaitTimer = 1;
constexpr UINT kCloseReadyMessage = WM_APP + 0x101;
// The icon's first add, posted so that it comes after the window is shown:
// the add waits for the shell, and a shell that does not answer must not
// keep the window hidden.
constexpr UINT kTrayAddMessage = WM_APP + 0x102;

// The icon's tooltip follows the name, the strength, the rows and pause.
constexpr UINT kTrayTipMs = 500;
constexpr UINT_PTR kTrayTipTimer = 2;

// The front option's check of the foreground window, only where the hook
// hears nothing of other processes (Wine 8 delivers it no foreground events
// of theirs): there a change is seen at this check, 10 ms at most later. On
// Windows the hook alone drives it, with no timer. The tracker wakes the
// workers only on a change.
constexpr UINT kFrontCheckMs = 10;
constexpr UINT_PTR kFrontCheckTimer = 3;

// The icon's menu.
enum TrayMenuId : UINT { kMenuShow = 201, kMenuPause = 202, kMenuQuit = 203 };

// The texts of the user's UI language, chosen before the window is made.
const UiTexts* texts = &TextsOf(Language::kChinese);

// The slider's handler, for the settings adapter to run after a load.
void RefreshStrengthLabel();

// The front option's publication: the process the workers let run, then their wake.
class WorkerFrontSink final : public FrontSink {
 public:
  void Publish(uint32_t pid) override { FrontProcessId = pid; }
  void WakeWorkers() override { zarvik::WakeWorkers(); }
};

// The process of the window in front; 0 when there is none.
uint32_t ProcessOfWindow(HWND window) {
  DWORD pid = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &pid);
  return pid;
}

void CALLBACK OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD);

}  // namespace

// Everything the window holds. The watch loop and the workers call the
// adapters from their own threads; what the adapters read (the control
// handles) is plain data. The fonts go with the window.
class WindowState {
 public:
  MainWindowControls controls;
  MainWindowHost* host = nullptr;
  WindowChoices startChoices;  // applied by the created handler
  bool closing = false;        // window thread only
  UniqueFont titleFont;
  UniqueFont buttonFont;
  UniqueFont controlFont;
  HICON smallIcon = nullptr;  // the window class's
  std::unique_ptr<TrayIcon> tray;
  UINT taskbarCreated = 0;  // the shell's message after it restarts
  WorkerFrontSink frontSink;
  FrontTracker front{GetCurrentProcessId(), frontSink};
  // Held while the front option is on: the system's foreground changes,
  // told to this thread's message loop.
  UniqueWinEventHook foregroundHook;

  SettingsAdapter settings{controls, &RefreshStrengthLabel};
  WatchAdapter watch{controls};
  PickerAdapter picker{controls};
  SliderStrengthSource position;

  void OnCreated();
  void OnDestroying();
  void OnStrengthChanged();
  void OnMemoryTrimClicked();
  void OnFrontFreeClicked(bool save);
  void OnMinimiseClicked();
  void OnCloseClicked();
  void SetPaused(bool paused);
  void ShowOrHide();
  void BringForward();
  void OnTrayCallback(UINT mouseMessage);
  void OnTrayMenu(UINT id);
  std::wstring TrayTip();
  void OnTaskbarCreated();
  void Apply(const WindowChoices& choices);
};

namespace {

// The one main window of the process, for the window procedure and the
// system's callbacks, which carry no context; set while it exists.
WindowState* current = nullptr;

void RefreshStrengthLabel() {
  if (current != nullptr) current->OnStrengthChanged();
}

UniqueFont MakeFont(int height, const wchar_t* face) {
  return UniqueFont(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, face));
}

}  // namespace

// ---- handlers ------------------------------------------------------------------

void WindowState::OnCreated() {
  ApplyBorderlessFrame(controls.window, FrameOptions{});
  LoadSettings(settings);
  OnFrontFreeClicked(false);
  Apply(startChoices);
  MemoryTrimEnabled = ReadCheckState(controls.memoryTrim) != 0;
  tray = std::make_unique<TrayIcon>(controls.window, smallIcon);
  PostMessageW(controls.window, kTrayAddMessage, 0, 0);
  SetTimer(controls.window, kTrayTipTimer, kTrayTipMs, nullptr);
}

void WindowState::OnDestroying() {
  tray.reset();
  foregroundHook.reset();
  SaveSettings(settings);
}

// Pause and resume: every worker is woken, so each lets its process run at
// once, or throttles it again from now. Shown in the title and the tooltip.
void WindowState::SetPaused(bool paused) {
  ThrottlePaused = paused;
  WakeWorkers();
  WriteText(controls.title, FromUtf8(TitleText(*texts, paused)));
  InvalidateRect(controls.title, nullptr, TRUE);
  if (tray) tray->SetTip(TrayTip());
}

std::wstring WindowState::TrayTip() {
  const std::string name = ToUtf8(ReadText(controls.combo));
  const int32_t rows = static_cast<int32_t>(SendMessageW(controls.list, LVM_GETITEMCOUNT, 0, 0));
  return FromUtf8(TrayTipText(*texts, name, ReadSliderPosition(controls.slider), rows, ThrottlePaused.load()));
}

// The icon's left click: a window in view goes to the icon; one hidden or
// minimised comes back to the front.
void WindowState::ShowOrHide() {
  HWND window = controls.window;
  if (closing) return;
  if (IsWindowVisible(window) && !IsIconic(window)) {
    ShowWindow(window, SW_HIDE);
    return;
  }
  BringForward();
}

void WindowState::BringForward() {
  HWND window = controls.window;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
}

void WindowState::OnTrayCallback(UINT mouseMessage) {
  if (closing) return;
  if (mouseMessage == WM_LBUTTONUP) ShowOrHide();
  if (mouseMessage != WM_RBUTTONUP && mouseMessage != WM_CONTEXTMENU) return;
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  const bool paused = ThrottlePaused.load();
  AppendMenuW(menu.get(), MF_STRING, kMenuShow, FromUtf8(texts->menuShow).c_str());
  AppendMenuW(menu.get(), MF_STRING, kMenuPause, FromUtf8(paused ? texts->menuResume : texts->menuPause).c_str());
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, kMenuQuit, FromUtf8(texts->menuQuit).c_str());
  SetMenuDefaultItem(menu.get(), kMenuShow, FALSE);
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if the window is
  // in front; the message after it lets the shell's next click through.
  SetForegroundWindow(controls.window);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                                       at.x, at.y, 0, controls.window, nullptr));
  PostMessageW(controls.window, WM_NULL, 0, 0);
  if (chosen != 0) OnTrayMenu(chosen);
}

void WindowState::OnTrayMenu(UINT id) {
  if (closing) return;
  switch (id) {
    case kMenuShow:
      BringForward();
      break;
    case kMenuPause:
      SetPaused(!ThrottlePaused.load());
      break;
    case kMenuQuit:
      OnCloseClicked();
      break;
    default:
      break;
  }
}

void WindowState::OnTaskbarCreated() {
  if (tray && !closing) tray->Add(TrayTip());
}

void WindowState::OnStrengthChanged() {
  const int32_t strength = ReadSliderPosition(controls.slider);
  position.Update(strength);
  WriteText(controls.strengthLabel, FromUtf8(StrengthLabelText(*texts, strength)));
}

void WindowState::OnMemoryTrimClicked() {
  MemoryTrimEnabled = ReadCheckState(controls.memoryTrim) != 0;
  SaveMemoryTrimSetting(settings);
}

// The front option: the hook runs only while it is on. A load sets the box
// without a save; a click saves it at once, as the trim's does.
void WindowState::OnFrontFreeClicked(bool save) {
  const bool on = ReadCheckState(controls.frontFree) != 0;
  if (on && !foregroundHook) {
    foregroundHook.reset(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                         OnForegroundEvent, 0, 0, WINEVENT_OUTOFCONTEXT));
  }
  if (!on) foregroundHook.reset();
  if (on && SystemIsWine()) {
    SetTimer(controls.window, kFrontCheckTimer, kFrontCheckMs, nullptr);
  } else {
    KillTimer(controls.window, kFrontCheckTimer);
  }
  front.SetEnabled(on, ProcessOfWindow(GetForegroundWindow()));
  if (save) SaveFrontSetting(settings);
}

namespace {

void CALLBACK OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD) {
  if (event == EVENT_SYSTEM_FOREGROUND && current != nullptr) current->front.OnForeground(ProcessOfWindow(window));
}

}  // namespace

void WindowState::OnMinimiseClicked() {
  HWND window = controls.window;
  if (IsWindowVisible(window)) ShowWindow(window, SW_MINIMIZE);
}

void WindowState::OnCloseClicked() {
  // A second close request while the first one waits would destroy twice.
  if (closing) return;
  closing = true;
  HWND window = controls.window;
  // The program stops the workers: each resumes its process and ends, and
  // CloseReady's message then ends the wait.
  host->OnCloseRequested();
  // The icon goes with the window.
  tray.reset();
  // The wait runs in the message loop, so the hide reaches the screen at
  // once and a later start is answered "closing" meanwhile. The timer is
  // armed before the hide: under Wine with no window manager, hiding a
  // managed window blocks for up to 2 s, which then overlaps the wait.
  const bool timed = SetTimer(window, kCloseWaitTimer, kCloseWaitMs, nullptr) != 0;
  ShowWindow(window, SW_HIDE);
  // Without the bound, the window goes now; the program waits for the
  // workers after the message loop, with the same bound.
  if (!timed) DestroyWindow(window);
}

// Choices as the user's own actions would set them: the name typed into the
// combo box, the slider moved (its handler updates the label and the
// workers' mirror), the check box clicked (its handler writes the switch at
// once).
void WindowState::Apply(const WindowChoices& choices) {
  if (choices.name) WriteText(controls.combo, FromUtf8(*choices.name));
  if (choices.strength) {
    WriteSliderPosition(controls.slider, *choices.strength);
    OnStrengthChanged();
  }
  if (choices.trim && (ReadCheckState(controls.memoryTrim) != 0) != *choices.trim) {
    WriteCheckState(controls.memoryTrim, *choices.trim ? 1 : 0);
    OnMemoryTrimClicked();
  }
  if (choices.frontFree && (ReadCheckState(controls.frontFree) != 0) != *choices.frontFree) {
    WriteCheckState(controls.frontFree, *choices.frontFree ? 1 : 0);
    OnFrontFreeClicked(true);
  }
  if (choices.paused && *choices.paused != ThrottlePaused.load()) SetPaused(*choices.paused);
}

namespace {

// ---- window procedure --------------------------------------------------------

void OnCommand(int id, int code) {
  if (id == kIdMemoryTrim && code == BN_CLICKED) current->OnMemoryTrimClicked();
  if (id == kIdFrontFree && code == BN_CLICKED) current->OnFrontFreeClicked(true);
  if (id == kIdMinimise && code == BN_CLICKED) current->OnMinimiseClicked();
  if (id == kIdClose && code == BN_CLICKED) current->OnCloseClicked();
  if (id == kIdProcessCombo && code == CBN_DROPDOWN) FillProcessPicker(current->picker);
}

LRESULT OnControlColour(HDC dc, HWND control) {
  const MainWindowControls& controls = current->controls;
  if (control == controls.nameLabel || control == controls.strengthLabel) {
    SetTextColor(dc, control == controls.strengthLabel ? kStrengthInk : kLabelInk);
  }
  // The labels show the window's own background: transparent on a plain face.
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (current == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      if (lParam != 0) OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case kTrayCallbackMessage:
      if (wParam == kTrayIconId) current->OnTrayCallback(LOWORD(lParam));
      return 0;
    case WM_HSCROLL:
      // Every scroll notification of the slider but the end of a track.
      if (reinterpret_cast<HWND>(lParam) == current->controls.slider && LOWORD(wParam) != TB_ENDTRACK) {
        current->OnStrengthChanged();
      }
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item.CtlID == kIdTitle) DrawTitleLabel(item, TitleText(*texts, ThrottlePaused.load()), current->titleFont.get());
      if (item.CtlID == kIdMinimise || item.CtlID == kIdClose) DrawTitleButton(item, current->buttonFont.get());
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      return OnControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COPYDATA:
      return current->host->OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case kApplyListEditsMessage:
      // A watch pass's changes to the list, in one go.
      return current->watch.OnApplyEditsMessage();
    case WM_CLOSE:
      // Every way of closing runs the close sequence.
      current->OnCloseClicked();
      return 0;
    case kTrayAddMessage:
      // A shell restart before it may have added the icon already.
      if (current->tray && !current->tray->Shown() && !current->closing) current->tray->Add(current->TrayTip());
      return 0;
    case kCloseReadyMessage:
      // Only inside the close sequence; a stray one changes nothing.
      if (!current->closing) return 0;
      KillTimer(window, kCloseWaitTimer);
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      if (wParam == kFrontCheckTimer) {
        current->front.OnForeground(ProcessOfWindow(GetForegroundWindow()));
        return 0;
      }
      if (wParam == kTrayTipTimer) {
        if (current->tray && !current->closing) current->tray->SetTip(current->TrayTip());
        return 0;
      }
      if (wParam != kCloseWaitTimer) return DefWindowProcW(window, message, wParam, lParam);
      KillTimer(window, kCloseWaitTimer);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      current->OnDestroying();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The controls are gone: so are the fonts they were drawn with.
      current->titleFont.reset();
      current->buttonFont.reset();
      current->controlFont.reset();
      return DefWindowProcW(window, message, wParam, lParam);
    default:
      if (message != 0 && message == current->taskbarCreated) {
        current->OnTaskbarCreated();
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// ---- creation ------------------------------------------------------------------

// One control of the window, in tab order.
struct ControlLayout {
  HWND MainWindowControls::*slot;
  const wchar_t* windowClass;
  std::string_view UiTexts::*text;  // none: no text
  DWORD style;            // besides WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS
  DWORD exStyle;
  int x, y, width, height;
  MainControlId id;
};

// Created in tab order: combo box, check box, list, slider, buttons.
constexpr ControlLayout kControlTable[] = {
    {.slot = &MainWindowControls::title, .windowClass = L"STATIC", .text = &UiTexts::title,
     .style = SS_OWNERDRAW | WS_DISABLED, .exStyle = 0, .x = 0, .y = 0, .width = 344, .height = 27,
     .id = kIdTitle},
    {.slot = &MainWindowControls::nameLabel, .windowClass = L"STATIC", .text = &UiTexts::processNameLabel,
     .style = SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, .exStyle = 0, .x = 3, .y = 35, .width = 48, .height = 16,
     .id = kIdNameLabel},
    {.slot = &MainWindowControls::combo, .windowClass = WC_COMBOBOXW, .text = nullptr,
     .style = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, .exStyle = 0, .x = 62, .y = 32,
     .width = 178, .height = 160, .id = kIdProcessCombo},
    {.slot = &MainWindowControls::memoryTrim, .windowClass = L"BUTTON", .text = &UiTexts::memoryTrim,
     .style = BS_AUTOCHECKBOX | BS_LEFT | BS_VCENTER | WS_TABSTOP, .exStyle = 0, .x = 248, .y = 32,
     .width = 88, .height = 16, .id = kIdMemoryTrim},
    // Under the memory trim; the list gives up the height of its row.
    {.slot = &MainWindowControls::frontFree, .windowClass = L"BUTTON", .text = &UiTexts::frontFree,
     .style = BS_AUTOCHECKBOX | BS_LEFT | BS_VCENTER | WS_TABSTOP, .exStyle = 0, .x = 248, .y = 55,
     .width = 94, .height = 16, .id = kIdFrontFree},
    {.slot = &MainWindowControls::list, .windowClass = WC_LISTVIEWW, .text = nullptr,
     .style = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP, .exStyle = WS_EX_CLIENTEDGE,
     .x = 6, .y = 75, .width = 334, .height = 356, .id = kIdProcessList},
    {.slot = &MainWindowControls::strengthLabel, .windowClass = L"STATIC", .text = &UiTexts::strength,
     .style = SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, .exStyle = 0, .x = 1, .y = 439, .width = 87,
     .height = 24, .id = kIdStrengthLabel},
    {.slot = &MainWindowControls::slider, .windowClass = TRACKBAR_CLASSW, .text = nullptr,
     .style = TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | WS_TABSTOP, .exStyle = 0, .x = 96, .y = 432,
     .width = 235, .height = 39, .id = kIdStrengthSlider},
    {.slot = &MainWindowControls::minimise, .windowClass = L"BUTTON", .text = &UiTexts::minimise,
     .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .x = 280, .y = 0, .width = 32, .height = 27,
     .id = kIdMinimise},
    {.slot = &MainWindowControls::close, .windowClass = L"BUTTON", .text = &UiTexts::close,
     .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .x = 312, .y = 0, .width = 32, .height = 27,
     .id = kIdClose},
};

HWND MakeControl(const ControlLayout& layout, HINSTANCE instance) {
  HWND control = CreateWindowExW(layout.exStyle, layout.windowClass, layout.text == nullptr ? L"" : FromUtf8(texts->*layout.text).c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | layout.style, layout.x, layout.y,
                                 layout.width, layout.height, current->controls.window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(current->controlFont.get()), FALSE);
  return control;
}

void AddColumn(HWND list, int index, std::string_view title, int width, int format = LVCFMT_LEFT) {
  std::wstring text = FromUtf8(title);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  column.fmt = format;
  column.cx = width;
  column.pszText = text.data();
  column.iSubItem = index;
  SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

void CreateControls(HINSTANCE instance) {
  MainWindowControls& controls = current->controls;
  for (const ControlLayout& layout : kControlTable) controls.*layout.slot = MakeControl(layout, instance);

  // The check boxes' labels take their room from the process-name box:
  // the table's places are those of the Chinese texts.
  const int left = texts->checkBoxLeft;
  MoveWindow(controls.combo, 62, 32, left - 8 - 62, 160, FALSE);
  MoveWindow(controls.memoryTrim, left, 32, 336 - left, 16, FALSE);
  MoveWindow(controls.frontFree, left, 55, 342 - left, 16, FALSE);
  SendMessageW(controls.combo, CB_LIMITTEXT, 0, 0);
  SendMessageW(controls.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
  SendMessageW(controls.list, LVM_SETTEXTCOLOR, 0, kListInk);
  SendMessageW(controls.list, LVM_SETTEXTBKCOLOR, 0, kListBack);
  SendMessageW(controls.list, LVM_SETBKCOLOR, 0, kListBack);
  // Together narrower than the list less a vertical scroll bar: a long list
  // never needs a horizontal one.
  AddColumn(controls.list, 0, texts->columnName, 180);
  AddColumn(controls.list, 1, texts->columnPid, 70);
  AddColumn(controls.list, kCpuColumn, texts->columnCpu, 62, LVCFMT_RIGHT);
  SendMessageW(controls.slider, TBM_SETRANGEMIN, FALSE, kStrengthMin);
  SendMessageW(controls.slider, TBM_SETRANGEMAX, FALSE, kStrengthMax);
  SendMessageW(controls.slider, TBM_SETTICFREQ, 1, 0);
  SendMessageW(controls.slider, TBM_SETPAGESIZE, 0, 1);
  SendMessageW(controls.slider, TBM_SETLINESIZE, 0, 1);
  SendMessageW(controls.slider, TBM_SETPOS, TRUE, 1);
  for (HWND button : {controls.minimise, controls.close}) TrackTitleButtonHover(button);
  // The title label lies under the buttons: keep them above it.
  SetWindowPos(controls.title, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace

MainWindow::MainWindow() : state_(std::make_unique<WindowState>()) {}

MainWindow::~MainWindow() {
  if (current == state_.get()) current = nullptr;
}

bool MainWindow::Create(HINSTANCE instance, MainWindowHost& host, const WindowChoices& start) {
  if (current != nullptr) return false;  // one main window per process
  current = state_.get();
  current->host = &host;
  current->startChoices = start;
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
  current->smallIcon = cls.hIconSm != nullptr ? cls.hIconSm : cls.hIcon;
  current->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

  // Where the title's face is missing, a face that draws every text of the
  // window serves in its place.
  texts = &TextsOf(LanguageOfUiLanguage(GetUserDefaultUILanguage()));
  std::wstring sample = FromUtf8(TitleText(*texts, true) + std::string(texts->close) +
                                 std::string(texts->strengthPrefix) + "0123456789%-PID.exe");
  std::wstring face = FaceWithGlyphs(FromUtf8(kTitleFontFace), GB2312_CHARSET, sample);
  current->titleFont = MakeFont(-13, face.c_str());
  current->buttonFont = MakeFont(-20, face.c_str());
  current->controlFont = MakeFont(-12, face.c_str());

  HWND window = CreateWindowExW(0, kMainWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU |
                                WS_MINIMIZEBOX, 50, 50, 343, 475, nullptr, nullptr, instance, nullptr);
  current->controls.window = window;
  if (window == nullptr) return false;
  CreateControls(instance);
  SetNavigationWindow(window);
  current->OnCreated();
  return true;
}

void MainWindow::Show(bool minimized) {
  HWND window = state_->controls.window;
  ShowWindow(window, minimized ? SW_SHOWMINIMIZED : SW_SHOW);
  UpdateWindow(window);
}

void MainWindow::Apply(const WindowChoices& choices) { state_->Apply(choices); }

void MainWindow::BringForward() { state_->BringForward(); }

void MainWindow::Minimise() { ShowWindow(state_->controls.window, SW_MINIMIZE); }

bool MainWindow::Closing() const { return state_->closing; }

void MainWindow::CloseReady() { PostMessageW(state_->controls.window, kCloseReadyMessage, 0, 0); }

WatchControls& MainWindow::Watch() { return state_->watch; }

StrengthSource& MainWindow::Strength() { return state_->position; }

}  // namespace zarvik
