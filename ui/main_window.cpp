// The main window over Win32: one object holding its state, reached from the
// window's handle; a window procedure that hands each message to its
// handler; its controls made and placed from the layout table.
#include "ui/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_signal.h"
#include "platform/controls.h"
#include "platform/fonts.h"
#include "platform/handles.h"
#include "platform/runtime.h"
#include "platform/text_encoding.h"
#include "ui/autostart.h"
#include "ui/control_adapters.h"
#include "ui/frame.h"
#include "ui/frame_logic.h"
#include "ui/front_logic.h"
#include "ui/main_window_controls.h"
#include "ui/main_window_layout.h"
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
enum TrayMenuId : UINT { kMenuShow = 201, kMenuPause = 202, kMenuQuit = 203, kMenuAutostart = 204, kMenuAbout = 205 };

// The drop-down's first item adds a rule; the rest are the running names.
constexpr int kNewRuleItem = 0;
constexpr UINT kNewRuleMessage = WM_APP + 0x105;
constexpr UINT kSelectRuleMessage = WM_APP + 0x106;
constexpr UINT kRemoveRuleMessage = WM_APP + 0x107;
constexpr UINT kRuleMenuRemove = 301;
constexpr UINT kCycleMenuFirst = 310;
// About in the system menu: below 0xF000 and a multiple of 16, as a
// system command must be.
constexpr UINT kSysMenuAbout = 0x0110;

// The lists' column widths at 96 DPI.
constexpr int kListColumns[] = {112, 48, 104, 48};
constexpr int kRulesColumns[] = {48, 200, 64};

// The front option's publication: the process the workers let run, then their wake.
class WorkerFrontSink final : public FrontSink {
 public:
  WorkerFrontSink(LiveSettings& live, RunSignal& signal) : live_(live), signal_(signal) {}
  void Publish(uint32_t pid) override { live_.frontPid = pid; }
  void WakeWorkers() override { signal_.WakeWorkers(); }

 private:
  LiveSettings& live_;
  RunSignal& signal_;
};

// The process of the window in front; 0 when there is none.
uint32_t ProcessOfWindow(HWND window) {
  DWORD pid = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &pid);
  return pid;
}

}  // namespace

// Everything the window holds, reached from its handle. The watch loop and
// the workers call the adapters from their own threads; what the adapters
// read (the control handles) is plain data. The fonts go with the window.
class WindowState {
 public:
  WindowState(LiveSettings& live, RuleBook& rules, RunSignal& signal);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  bool Create(HINSTANCE instance, MainWindowHost& host, const WindowChoices& start);
  HWND Window() const { return controls_.window; }
  void Apply(const WindowChoices& choices);
  void BringForward();
  bool Closing() const { return closing_; }
  WatchControls& Watch() { return watch_; }

 private:
  class Settings;

  // The window procedure: finds the window's state and hands it the message.
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  static WindowState* FromWindow(HWND window);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // The front option's hook, told to this thread's message loop.
  static void CALLBACK OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD,
                                         DWORD) noexcept;

  // Creation and the layout.
  void CreateControls(HINSTANCE instance);
  void ApplyDpi(uint32_t newDpi);
  void PlaceLists();
  int Scaled(int at96) const { return ScaleForDpi(at96, dpi_); }
  void PlaceAt(HWND control, const LayoutRect& at96, BOOL repaint) const {
    MoveWindow(control, Scaled(at96.x), Scaled(at96.y), Scaled(at96.width), Scaled(at96.height), repaint);
  }

  // The messages, one handler each.
  void OnCommand(WPARAM wParam, LPARAM lParam);
  void OnDpiChanged(uint32_t newDpi, const RECT* suggested);
  bool OnSysCommand(WPARAM command);
  void OnTrayCallback(WPARAM icon, UINT mouseMessage);
  void OnHScroll(HWND control, WORD code);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  bool OnNotify(NMHDR& header);
  bool OnContextMenu(HWND control);
  void OnNewRule();
  void OnSelectRuleMessage(int32_t index);
  void OnRemoveRuleMessage(int32_t index);
  void OnParentNotify(WORD event);
  void OnButtonDown();
  LRESULT OnCtlColorStatic(HDC dc, HWND control);
  LRESULT OnCopyData(const COPYDATASTRUCT* data);
  void OnClose();
  void OnTrayAdd();
  void OnCloseReady();
  void OnFrontCheckTimer();
  void OnTrayTipTimer();
  void OnCloseWaitTimer();
  void OnDestroy();
  void OnNcDestroy();
  void OnTaskbarCreated();

  // What the messages and the controls' notices lead to.
  void OnCreated();
  void OnStrengthChanged();
  void OnMemoryTrimClicked();
  void OnFrontFreeClicked(bool save);
  void OnMinimiseClicked();
  void OnCloseClicked();
  LRESULT OnListInfoTip(NMLVGETINFOTIPW& tip);
  void SetPaused(bool paused);
  void RefreshTitle();
  void EndSettingsNotice();
  void ShowOrHide();
  void OnTrayMenu(UINT id);
  std::wstring TrayTip();
  void ShowAbout();

  // The rules.
  void SelectRule(int32_t index);
  void OnNameEdited(const std::string& utf8);
  void OnNameChosen();
  void OnRulesNotify(const NMHDR& header);
  void RemoveRule(int32_t index);
  void RefreshRules();
  void ApplyRule(const RuleChoice& choice);
  void FillPicker();
  void OnCycleMenu();

  LiveSettings& live_;
  RuleBook& rules_;
  RunSignal& signal_;  // its workers woken when pause changes
  // The user's UI language, chosen before the window is made, and its texts.
  const Language language_;
  const UiTexts& texts_;
  // The rule the name box and the slider edit; the first at start.
  int32_t selected_ = 0;
  bool refreshingRules_ = false;  // the rules' list is being refilled
  bool newRuleOffered_ = false;   // the drop-down's first item adds a rule
  MainWindowControls controls_;
  MainWindowHost* host_ = nullptr;
  WindowChoices startChoices_;  // applied by the created handler
  bool closing_ = false;
  // The title tells of a settings file set aside until the first click.
  bool settingsNotice_ = false;
  UniqueFont titleFont_;
  UniqueFont buttonFont_;
  UniqueFont controlFont_;
  std::wstring fontFace_;
  // The DPI of the monitor the window is on; the layout is in 96-DPI
  // pixels, scaled by it.
  uint32_t dpi_ = 96;
  HICON smallIcon_ = nullptr;  // the window class's
  UniqueIcon pausedIcon_;      // the same in grey, in the notification area while paused
  std::unique_ptr<TrayIcon> tray_;
  UINT taskbarCreated_ = 0;  // the shell's message after it restarts
  WorkerFrontSink frontSink_{live_, signal_};
  FrontTracker front_{GetCurrentProcessId(), frontSink_};
  // Held while the front option is on: the system's foreground changes,
  // told to this thread's message loop.
  UniqueWinEventHook foregroundHook_;
  std::unique_ptr<Settings> settings_;
  WatchAdapter watch_{controls_, [this](HoldState hold) { return HoldStateText(texts_, hold); }};
  PickerAdapter picker_{controls_};
};

namespace {

// The version in this executable's version resource, the one place it is
// kept; empty when there is none.
std::wstring OwnVersionText() {
  const std::wstring self = OwnExecutablePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(self.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(self.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return {};
  }
  return FromUtf8(VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
}

// The icon in grey, its transparency kept: paused at a glance.
UniqueIcon GreyIcon(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return UniqueIcon();
  UniqueBitmap colour(info.hbmColor);
  UniqueBitmap mask(info.hbmMask);
  BITMAP bitmap{};
  if (!colour || GetObjectW(colour.get(), sizeof(bitmap), &bitmap) == 0) return UniqueIcon();
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = bitmap.bmWidth;
  format.bmiHeader.biHeight = -bitmap.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth) * static_cast<size_t>(bitmap.bmHeight));
  HDC screen = GetDC(nullptr);
  const auto rows = static_cast<UINT>(bitmap.bmHeight);
  const bool read = GetDIBits(screen, colour.get(), 0, rows, pixels.data(), &format, DIB_RGB_COLORS) != 0;
  for (uint32_t& pixel : pixels) {
    const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    // Lightened as well, so that it reads as switched off.
    const uint32_t grey = 128 + (r * 30 + g * 59 + b * 11) / 200;
    pixel = (pixel & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
  }
  const bool written = read && SetDIBits(screen, colour.get(), 0, rows, pixels.data(), &format, DIB_RGB_COLORS) != 0;
  ReleaseDC(nullptr, screen);
  if (!written) return UniqueIcon();
  ICONINFO grey{TRUE, 0, 0, mask.get(), colour.get()};
  return UniqueIcon(CreateIconIndirect(&grey));
}

UniqueFont MakeFont(int height, const wchar_t* face) {
  return UniqueFont(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, face));
}


// The window's DPI: its monitor's where the system tells it (Windows 10
// 1607 on), the system's otherwise.
uint32_t WindowDpi(HWND window) {
  using DpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto forWindow = reinterpret_cast<DpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (forWindow != nullptr) {
    const UINT dpi = forWindow(window);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<uint32_t>(dpi) : 96;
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

// This thread's main window, for the system's callbacks that carry no
// context: they run on the thread that asked for them, the window's.
BOOL CALLBACK TakeMainWindow(HWND window, LPARAM found) noexcept {
  wchar_t name[std::size(kMainWindowClass) + 1] = {};
  if (GetClassNameW(window, name, static_cast<int>(std::size(name))) == 0 ||
      std::wcscmp(name, kMainWindowClass) != 0) {
    return TRUE;
  }
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

HWND MainWindowOfThisThread() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), TakeMainWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

// ---- settings ------------------------------------------------------------------

// The settings as the window holds them: the first rule in the rule book
// (shown in the name box and the slider while it is the one chosen), the
// check boxes in their controls. Texts cross in the ANSI code page, as the
// file stores them.
class WindowState::Settings final : public SettingsControls {
 public:
  explicit Settings(WindowState& window) : w_(window) {}
  int32_t SliderPosition() override { return w_.rules_.Get(0).strength; }
  void SetSliderPosition(int32_t position) override {
    Rule first = w_.rules_.Get(0);
    first.strength = position;
    w_.rules_.Set(0, first);
    if (w_.selected_ == 0) WriteSliderPosition(w_.controls_.slider, position);
  }
  std::string ComboText() override { return ToAnsi(FromUtf8(w_.rules_.Get(0).target)); }
  void SetComboText(const std::string& text) override {
    Rule first = w_.rules_.Get(0);
    first.target = ToUtf8(FromAnsi(text));
    w_.rules_.Set(0, first);
    if (w_.selected_ == 0) WriteText(w_.controls_.combo, FromAnsi(text));
  }
  int32_t CheckState() override { return ReadCheckState(w_.controls_.memoryTrim); }
  void SetCheckState(int32_t state) override { WriteCheckState(w_.controls_.memoryTrim, state); }
  int32_t FrontState() override { return ReadCheckState(w_.controls_.frontFree); }
  void SetFrontState(int32_t state) override { WriteCheckState(w_.controls_.frontFree, state); }
  void RefreshStrengthLabel() override { w_.OnStrengthChanged(); }
  StoredRule FirstRuleExtras() override {
    const Rule first = w_.rules_.Get(0);
    return {.target = {}, .strength = first.strength, .enabled = first.enabled, .cycleMs = first.cycleMs};
  }
  void SetFirstRuleExtras(bool enabled, int32_t cycleMs) override {
    Rule first = w_.rules_.Get(0);
    first.enabled = enabled;
    first.cycleMs = cycleMs;
    w_.rules_.Set(0, first);
  }
  std::vector<StoredRule> MoreRules() override {
    std::vector<StoredRule> more;
    const std::vector<Rule> all = w_.rules_.All();
    for (size_t i = 1; i < all.size(); ++i) {
      // A rule added and never given a target holds nothing to keep.
      if (all[i].target.empty()) continue;
      more.push_back({ToAnsi(FromUtf8(all[i].target)), all[i].strength, all[i].enabled, all[i].cycleMs});
    }
    return more;
  }
  void SetMoreRules(const std::vector<StoredRule>& rules) override {
    for (const StoredRule& rule : rules) {
      w_.rules_.Add({ToUtf8(FromAnsi(rule.target)), rule.strength, rule.enabled, rule.cycleMs});
    }
  }
  void SetHoldAllowList(const std::string& names) override {
    w_.rules_.SetAllowList(HoldAllowList(ToUtf8(FromAnsi(names))));
  }

 private:
  WindowState& w_;
};

// ---- handlers ------------------------------------------------------------------

void WindowState::OnCreated() {
  ApplyBorderlessFrame(controls_.window, FrameOptions{});
  if (HMENU system = GetSystemMenu(controls_.window, FALSE)) {
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(system, MF_STRING, kSysMenuAbout, FromUtf8(texts_.menuAbout).c_str());
  }
  settings_ = std::make_unique<Settings>(*this);
  settingsNotice_ = LoadSettings(*settings_).tooLarge;
  if (settingsNotice_) RefreshTitle();
  OnFrontFreeClicked(false);
  Apply(startChoices_);
  SelectRule(0);
  live_.trim = ReadCheckState(controls_.memoryTrim) != 0;
  pausedIcon_ = GreyIcon(smallIcon_);
  tray_ = std::make_unique<TrayIcon>(controls_.window, live_.paused.load() && pausedIcon_ ? pausedIcon_.get() : smallIcon_);
  // Added once the window is shown: a shell that does not answer must not
  // keep the window hidden.
  PostMessageW(controls_.window, kTrayAddMessage, 0, 0);
  SetTimer(controls_.window, kTrayTipTimer, kTrayTipMs, nullptr);
}

// The window goes: the icon and the hook with it, the settings kept, the
// message loop ended.
void WindowState::OnDestroy() {
  tray_.reset();
  foregroundHook_.reset();
  SaveSettings(*settings_);
  PostQuitMessage(0);
}

// Pause and resume: every worker is woken, so each lets its process run at
// once, or throttles it again from now. Shown in the title and the tooltip.
void WindowState::SetPaused(bool paused) {
  live_.paused = paused;
  signal_.WakeWorkers();
  RefreshTitle();
  WriteText(controls_.pause, FromUtf8(paused ? texts_.resume : texts_.pause));  // for screen readers
  InvalidateRect(controls_.pause, nullptr, TRUE);
  if (tray_) {
    tray_->SetIcon(paused && pausedIcon_ ? pausedIcon_.get() : smallIcon_);
    tray_->SetTip(TrayTip());
  }
}

void WindowState::RefreshTitle() {
  WriteText(controls_.title, FromUtf8(TitleText(texts_, live_.paused.load(), settingsNotice_)));
  InvalidateRect(controls_.title, nullptr, TRUE);
}

void WindowState::EndSettingsNotice() {
  if (!settingsNotice_) return;
  settingsNotice_ = false;
  RefreshTitle();
}

std::wstring WindowState::TrayTip() {
  const Rule first = rules_.Get(0);
  const int32_t rows = static_cast<int32_t>(SendMessageW(controls_.list, LVM_GETITEMCOUNT, 0, 0));
  return FromUtf8(TrayTipText(texts_, first.target, first.strength, rows, live_.paused.load(),
                              RowsNotHeld(controls_.list), rules_.Count()));
}

// The icon's left click: a window in view goes to the icon; one hidden or
// minimised comes back to the front.
void WindowState::ShowOrHide() {
  HWND window = controls_.window;
  if (closing_) return;
  if (IsWindowVisible(window) && !IsIconic(window)) {
    ShowWindow(window, SW_HIDE);
    return;
  }
  BringForward();
}

void WindowState::BringForward() {
  HWND window = controls_.window;
  ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
}

// The icon's clicks, as the shell tells them.
void WindowState::OnTrayCallback(WPARAM icon, UINT mouseMessage) {
  if (icon != kTrayIconId || closing_) return;
  if (mouseMessage == WM_LBUTTONUP) ShowOrHide();
  if (mouseMessage != WM_RBUTTONUP && mouseMessage != WM_CONTEXTMENU) return;
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  const bool paused = live_.paused.load();
  AppendMenuW(menu.get(), MF_STRING, kMenuShow, FromUtf8(texts_.menuShow).c_str());
  AppendMenuW(menu.get(), MF_STRING, kMenuPause, FromUtf8(paused ? texts_.menuResume : texts_.menuPause).c_str());
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  // Checked only when the Run value starts this very executable.
  AppendMenuW(menu.get(), MF_STRING | (AutostartIsOn() ? MF_CHECKED : MF_UNCHECKED), kMenuAutostart,
              FromUtf8(texts_.menuAutostart).c_str());
  AppendMenuW(menu.get(), MF_STRING, kMenuAbout, FromUtf8(texts_.menuAbout).c_str());
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, kMenuQuit, FromUtf8(texts_.menuQuit).c_str());
  SetMenuDefaultItem(menu.get(), kMenuShow, FALSE);
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if the window is
  // in front; the message after it lets the shell's next click through.
  SetForegroundWindow(controls_.window);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                                       at.x, at.y, 0, controls_.window, nullptr));
  PostMessageW(controls_.window, WM_NULL, 0, 0);
  if (chosen != 0) OnTrayMenu(chosen);
}

void WindowState::OnTrayMenu(UINT id) {
  if (closing_) return;
  switch (id) {
    case kMenuShow:
      BringForward();
      break;
    case kMenuPause:
      SetPaused(!live_.paused.load());
      break;
    case kMenuQuit:
      OnCloseClicked();
      break;
    case kMenuAutostart:
      SetAutostart(!AutostartIsOn());
      break;
    case kMenuAbout:
      ShowAbout();
      break;
    default:
      break;
  }
}

// Name, version (the file's version resource), licence and the settings
// file in use.
void WindowState::ShowAbout() {
  const std::string text =
      AboutText(texts_, ToUtf8(OwnVersionText()), ToUtf8(SettingsFilePath().wstring()));
  MessageBoxW(controls_.window, FromUtf8(text).c_str(), FromUtf8(texts_.aboutTitle).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

// The shell restarted: the icon it lost is added again.
void WindowState::OnTaskbarCreated() {
  if (tray_ && !closing_) tray_->Add(TrayTip());
}

void WindowState::OnStrengthChanged() {
  const int32_t strength = ReadSliderPosition(controls_.slider);
  Rule rule = rules_.Get(selected_);
  if (rule.strength != strength) {
    rule.strength = strength;
    rules_.Set(selected_, rule);
    RefreshRules();
  }
  WriteText(controls_.strengthLabel, FromUtf8(StrengthLabelText(texts_, strength, rule.cycleMs)));
}

// ---- rules ---------------------------------------------------------------------

// The running names, after an item that adds a rule while there is room.
void WindowState::FillPicker() {
  FillProcessPicker(picker_);
  newRuleOffered_ = rules_.Count() < kMaxRules;
  if (newRuleOffered_) {
    SendMessageW(controls_.combo, CB_INSERTSTRING, kNewRuleItem,
                 reinterpret_cast<LPARAM>(FromUtf8(texts_.newRule).c_str()));
  }
}

// The name box and the slider show the rule chosen, and edit it. A rule
// added and left without a target goes once another is chosen.
void WindowState::SelectRule(int32_t index) {
  const int32_t count = rules_.Count();
  if (index < 0 || index >= count) index = 0;
  if (selected_ != index && selected_ > 0 && selected_ < count && rules_.Get(selected_).target.empty()) {
    rules_.Remove(selected_);
    if (index > selected_) --index;
  }
  selected_ = index;
  const Rule rule = rules_.Get(selected_);
  WriteText(controls_.combo, FromUtf8(rule.target));
  WriteSliderPosition(controls_.slider, rule.strength);
  WriteText(controls_.strengthLabel, FromUtf8(StrengthLabelText(texts_, rule.strength, rule.cycleMs)));
  RefreshRules();
}

// The slider's right click: the chosen rule's cycle, a second or shorter
// (100 ms is smooth enough that a game or a video does not stutter).
void WindowState::OnCycleMenu() {
  if (closing_) return;
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  const Rule rule = rules_.Get(selected_);
  UINT id = kCycleMenuFirst;
  for (const int32_t ms : kCycleChoicesMs) {
    AppendMenuW(menu.get(), MF_STRING | (rule.cycleMs == ms ? MF_CHECKED : 0), id++, FromUtf8(CycleMenuText(texts_, ms)).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, controls_.window, nullptr));
  if (chosen < kCycleMenuFirst || chosen >= kCycleMenuFirst + std::size(kCycleChoicesMs)) return;
  Rule changed = rules_.Get(selected_);
  changed.cycleMs = kCycleChoicesMs[chosen - kCycleMenuFirst];
  rules_.Set(selected_, changed);
  SelectRule(selected_);
}

void WindowState::OnNameEdited(const std::string& utf8) {
  Rule rule = rules_.Get(selected_);
  if (rule.target == utf8) return;
  rule.target = utf8;
  rules_.Set(selected_, rule);
  RefreshRules();
}

// A drop-down item chosen: a running name becomes the chosen rule's target;
// the first item adds a rule (the edit text takes the item's text only after
// this notification, so the new rule is made from a message after it).
void WindowState::OnNameChosen() {
  const int32_t item = static_cast<int32_t>(SendMessageW(controls_.combo, CB_GETCURSEL, 0, 0));
  if (item < 0) return;
  if (item == kNewRuleItem && newRuleOffered_) {
    PostMessageW(controls_.window, kNewRuleMessage, 0, 0);
    return;
  }
  const LRESULT length = SendMessageW(controls_.combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(item), 0);
  if (length == CB_ERR) return;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(controls_.combo, CB_GETLBTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  OnNameEdited(ToUtf8(text));
}

// A new rule at the chosen one's strength, chosen at once, and the names
// dropped down again to pick its target from: three actions in all.
void WindowState::OnNewRule() {
  if (closing_) return;
  const int32_t index = rules_.Add({.target = {}, .strength = rules_.Get(selected_).strength});
  if (index < 0) return;
  SelectRule(index);
  SetFocus(controls_.combo);
  SendMessageW(controls_.combo, CB_SHOWDROPDOWN, TRUE, 0);
}

void WindowState::RemoveRule(int32_t index) {
  if (index < 0 || index >= rules_.Count()) return;
  rules_.Remove(index);
  SelectRule(index == 0 ? 0 : index - 1);
}

// Rules added, changed or removed by a command line: found by their target.
// A rule the first one could hold (it names nothing yet) takes the first's
// place.
void WindowState::ApplyRule(const RuleChoice& choice) {
  const int32_t found = rules_.Find(choice.target);
  if (!choice.strength) {
    if (found >= 0) RemoveRule(found);
    return;
  }
  const int32_t index = found >= 0 ? found : rules_.Get(0).target.empty() ? 0 : -1;
  Rule rule = index >= 0 ? rules_.Get(index) : Rule{};
  rule.target = found >= 0 ? rule.target : choice.target;
  rule.strength = *choice.strength;
  rule.enabled = true;
  if (choice.cycleMs) rule.cycleMs = *choice.cycleMs;
  if (index >= 0) {
    rules_.Set(index, rule);
  } else {
    rules_.Add(rule);
  }
}

// The process list gives the rules' list its room while that is shown.
void WindowState::PlaceLists() {
  // Its own style, not IsWindowVisible: the main window may not be shown yet.
  const bool several = (GetWindowLongW(controls_.rules, GWL_STYLE) & WS_VISIBLE) != 0;
  const LayoutRect list = PlaceOf(LayoutOf(kIdProcessList), language_);
  const LayoutRect rules = PlaceOf(LayoutOf(kIdRulesList), language_);
  LayoutRect shortened = list;
  if (several) shortened.height = rules.y - kRulesGap - list.y;
  PlaceAt(controls_.list, shortened, TRUE);
  PlaceAt(controls_.rules, rules, TRUE);
}

// The rules' list: shown while there are several, each with its switch, its
// target and its strength, the chosen one selected.
void WindowState::RefreshRules() {
  HWND list = controls_.rules;
  if (list == nullptr) return;
  const std::vector<Rule> all = rules_.All();
  const bool several = all.size() > 1;
  const bool shown = IsWindowVisible(list) != FALSE;
  if (several != shown) {
    ShowWindow(list, several ? SW_SHOWNA : SW_HIDE);
    PlaceLists();
  }
  if (!several) return;
  refreshingRules_ = true;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  const int32_t count = ListRowCount(list);
  for (int32_t row = count - 1; row >= static_cast<int32_t>(all.size()); --row) ListDeleteRow(list, row);
  for (size_t i = 0; i < all.size(); ++i) {
    const int32_t row = static_cast<int32_t>(i);
    const std::wstring number = L"#" + std::to_wstring(i + 1);
    if (row >= ListRowCount(list)) ListInsertRow(list, row, number);
    ListSetCell(list, row, 0, number);
    ListSetCell(list, row, 1, FromUtf8(all[i].target));
    ListSetCell(list, row, 2, FromUtf8(RuleStrengthText(texts_, all[i].strength, all[i].cycleMs)));
    ListView_SetCheckState(list, row, all[i].enabled ? TRUE : FALSE);
    const UINT state = row == selected_ ? LVIS_SELECTED | LVIS_FOCUSED : 0;
    ListView_SetItemState(list, row, state, LVIS_SELECTED | LVIS_FOCUSED);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  refreshingRules_ = false;
}

// A click on a rule chooses it; its check box switches it; Delete or the
// menu of a right click removes it.
void WindowState::OnRulesNotify(const NMHDR& header) {
  if (refreshingRules_ || closing_) return;
  if (header.code == LVN_ITEMCHANGED) {
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    if (change.iItem < 0 || (change.uChanged & LVIF_STATE) == 0) return;
    const UINT before = change.uOldState & LVIS_STATEIMAGEMASK;
    const UINT after = change.uNewState & LVIS_STATEIMAGEMASK;
    if (before != 0 && after != 0 && before != after) {
      Rule rule = rules_.Get(change.iItem);
      rule.enabled = after == INDEXTOSTATEIMAGEMASK(2);
      rules_.Set(change.iItem, rule);
    }
    if ((change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0 && change.iItem != selected_) {
      // Refilled after the list has finished this notification.
      PostMessageW(controls_.window, kSelectRuleMessage, static_cast<WPARAM>(change.iItem), 0);
    }
    return;
  }
  if (header.code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_DELETE) {
    PostMessageW(controls_.window, kRemoveRuleMessage, static_cast<WPARAM>(selected_), 0);
    return;
  }
  if (header.code == NM_RCLICK) {
    const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
    if (click.iItem < 0) return;
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return;
    AppendMenuW(menu.get(), MF_STRING, kRuleMenuRemove, FromUtf8(texts_.menuRemoveRule).c_str());
    POINT at{};
    GetCursorPos(&at);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, controls_.window, nullptr));
    if (chosen == kRuleMenuRemove) PostMessageW(controls_.window, kRemoveRuleMessage, static_cast<WPARAM>(click.iItem), 0);
  }
}

void WindowState::OnMemoryTrimClicked() {
  live_.trim = ReadCheckState(controls_.memoryTrim) != 0;
  SaveMemoryTrimSetting(*settings_);
}

// The front option: the hook runs only while it is on. A load sets the box
// without a save; a click saves it at once, as the trim's does.
void WindowState::OnFrontFreeClicked(bool save) {
  const bool on = ReadCheckState(controls_.frontFree) != 0;
  if (on && !foregroundHook_) {
    foregroundHook_.reset(SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                         OnForegroundEvent, 0, 0, WINEVENT_OUTOFCONTEXT));
  }
  if (!on) foregroundHook_.reset();
  if (on && SystemIsWine()) {
    SetTimer(controls_.window, kFrontCheckTimer, kFrontCheckMs, nullptr);
  } else {
    KillTimer(controls_.window, kFrontCheckTimer);
  }
  front_.SetEnabled(on, ProcessOfWindow(GetForegroundWindow()));
  if (save) SaveFrontSetting(*settings_);
}

void WindowState::OnMinimiseClicked() {
  HWND window = controls_.window;
  if (IsWindowVisible(window)) ShowWindow(window, SW_MINIMIZE);
}

void WindowState::OnCloseClicked() {
  // A second close request while the first one waits would destroy twice.
  if (closing_) return;
  closing_ = true;
  HWND window = controls_.window;
  // The program stops the workers: each resumes its process and ends, and
  // CloseReady's message then ends the wait.
  host_->OnCloseRequested();
  // The icon goes with the window.
  tray_.reset();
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
// rule), the check box clicked (its handler writes the switch at once). The
// name and the strength are the first rule's, whichever rule is chosen.
void WindowState::Apply(const WindowChoices& choices) {
  if (choices.name || choices.strength || choices.cycleMs) {
    Rule first = rules_.Get(0);
    if (choices.name) first.target = *choices.name;
    if (choices.strength) first.strength = *choices.strength;
    if (choices.cycleMs) first.cycleMs = *choices.cycleMs;
    rules_.Set(0, first);
  }
  for (const RuleChoice& choice : choices.rules) ApplyRule(choice);
  // The controls show the chosen rule as it now is.
  SelectRule(selected_);
  if (choices.trim && (ReadCheckState(controls_.memoryTrim) != 0) != *choices.trim) {
    WriteCheckState(controls_.memoryTrim, *choices.trim ? 1 : 0);
    OnMemoryTrimClicked();
  }
  if (choices.frontFree && (ReadCheckState(controls_.frontFree) != 0) != *choices.frontFree) {
    WriteCheckState(controls_.frontFree, *choices.frontFree ? 1 : 0);
    OnFrontFreeClicked(true);
  }
  if (choices.paused && *choices.paused != live_.paused.load()) SetPaused(*choices.paused);
}

// ---- window procedure --------------------------------------------------------

WindowState* WindowState::FromWindow(HWND window) {
  return window == nullptr ? nullptr : reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The state comes with the window's first message, from CreateWindowExW,
// and stays with the window until its last. noexcept: an exception must not
// unwind into the system's frames, which may swallow it (Wine does inside
// CreateWindowExW) and go on in a broken state; it ends the process here, a
// failed allocation with its own exit code (EndUncaughtAllocationFailures).
LRESULT CALLBACK WindowState::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WindowState*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->controls_.window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  WindowState* self = FromWindow(window);
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  const LRESULT result = self->HandleMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return result;
}

LRESULT WindowState::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = controls_.window;
  switch (message) {
    case WM_COMMAND:
      OnCommand(wParam, lParam);
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SYSCOMMAND:
      if (OnSysCommand(wParam)) return 0;
      break;
    case kTrayCallbackMessage:
      OnTrayCallback(wParam, LOWORD(lParam));
      return 0;
    case WM_HSCROLL:
      OnHScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return 0;
    case WM_DRAWITEM:
      OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_NOTIFY:
      if (OnNotify(*reinterpret_cast<NMHDR*>(lParam))) return 0;
      break;
    case WM_CONTEXTMENU:
      if (OnContextMenu(reinterpret_cast<HWND>(wParam))) return 0;
      break;
    case kNewRuleMessage:
      OnNewRule();
      return 0;
    case kSelectRuleMessage:
      OnSelectRuleMessage(static_cast<int32_t>(wParam));
      return 0;
    case kRemoveRuleMessage:
      OnRemoveRuleMessage(static_cast<int32_t>(wParam));
      return 0;
    case WM_PARENTNOTIFY:
      OnParentNotify(LOWORD(wParam));
      break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
      OnButtonDown();
      break;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case kApplyListEditsMessage:
      // A watch pass's changes to the list, in one go.
      return watch_.OnApplyEditsMessage();
    case WM_CLOSE:
      OnClose();
      return 0;
    case kTrayAddMessage:
      OnTrayAdd();
      return 0;
    case kCloseReadyMessage:
      OnCloseReady();
      return 0;
    case WM_TIMER:
      switch (wParam) {
        case kFrontCheckTimer:
          OnFrontCheckTimer();
          return 0;
        case kTrayTipTimer:
          OnTrayTipTimer();
          return 0;
        case kCloseWaitTimer:
          OnCloseWaitTimer();
          return 0;
        default:
          break;
      }
      break;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_NCDESTROY:
      OnNcDestroy();
      break;
    default:
      if (message != 0 && message == taskbarCreated_) {
        OnTaskbarCreated();
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A control's notice, or an item of the frame's popup of the system menu
// (sent as a command with no control).
void WindowState::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if (lParam == 0) {
    if (id == kSysMenuAbout) ShowAbout();
    return;
  }
  if (id == kIdProcessCombo && code == CBN_EDITCHANGE) OnNameEdited(ToUtf8(ReadText(controls_.combo)));
  // Only a choice made (a click, or Enter), not an item passed over with the arrow keys.
  if (id == kIdProcessCombo && code == CBN_SELENDOK) OnNameChosen();
  if (id == kIdMemoryTrim && code == BN_CLICKED) OnMemoryTrimClicked();
  if (id == kIdFrontFree && code == BN_CLICKED) OnFrontFreeClicked(true);
  if (id == kIdMinimise && code == BN_CLICKED) OnMinimiseClicked();
  // An owner-drawn button tells a second quick click as a double click.
  if (id == kIdPause && (code == BN_CLICKED || code == BN_DOUBLECLICKED)) SetPaused(!live_.paused.load());
  if (id == kIdClose && code == BN_CLICKED) OnCloseClicked();
  if (id == kIdProcessCombo && code == CBN_DROPDOWN) FillPicker();
}

// Moved to a monitor of another DPI: laid out again, where the system
// suggests.
void WindowState::OnDpiChanged(uint32_t newDpi, const RECT* suggested) {
  ApplyDpi(newDpi);
  if (suggested != nullptr) {
    SetWindowPos(controls_.window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// About, added to the system menu.
bool WindowState::OnSysCommand(WPARAM command) {
  if ((command & 0xFFF0) != kSysMenuAbout) return false;
  ShowAbout();
  return true;
}

// Every scroll notification of the slider but the end of a track.
void WindowState::OnHScroll(HWND control, WORD code) {
  if (control == controls_.slider && code != TB_ENDTRACK) OnStrengthChanged();
}

// The owner-drawn title and title bar buttons.
void WindowState::OnDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.CtlID == kIdTitle) {
    DrawTitleLabel(item, TitleText(texts_, live_.paused.load(), settingsNotice_), titleFont_.get());
  }
  if (item.CtlID == kIdMinimise || item.CtlID == kIdClose) DrawTitleButton(item, buttonFont_.get());
  if (item.CtlID == kIdPause) DrawPauseButton(item, live_.paused.load());
}

// The process list's tips and the rules' list's notices; false for the rest.
bool WindowState::OnNotify(NMHDR& header) {
  if (header.hwndFrom == controls_.list && header.code == LVN_GETINFOTIPW) {
    OnListInfoTip(reinterpret_cast<NMLVGETINFOTIPW&>(header));
    return true;
  }
  if (header.hwndFrom == controls_.rules) {
    OnRulesNotify(header);
    return true;
  }
  return false;
}

// The tip of a row whose process is never held says why.
LRESULT WindowState::OnListInfoTip(NMLVGETINFOTIPW& tip) {
  HWND list = controls_.list;
  if (tip.pszText == nullptr || tip.cchTextMax <= 0 || RowHold(list, tip.iItem) != HoldState::kNeverHeld) return 0;
  const std::wstring text = FromUtf8(NeverHeldTipText(texts_, ToUtf8(ListCellText(list, tip.iItem, kNameColumn))));
  if (text.empty()) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(tip.cchTextMax) - 1);
  text.copy(tip.pszText, n);
  tip.pszText[n] = L'\0';
  return 0;
}

// The slider's menu: the chosen rule's cycle; false for the rest.
bool WindowState::OnContextMenu(HWND control) {
  if (control != controls_.slider) return false;
  OnCycleMenu();
  return true;
}

// A rule chosen in the rules' list, after its notification.
void WindowState::OnSelectRuleMessage(int32_t index) {
  if (!closing_) SelectRule(index);
}

// A rule removed (Delete, or its menu), after the list's notification.
void WindowState::OnRemoveRuleMessage(int32_t index) {
  if (!closing_) RemoveRule(index);
}

// A click anywhere in the window (on a control: its parent notice) means
// the user has seen the title's notice.
void WindowState::OnParentNotify(WORD event) {
  if (event == WM_LBUTTONDOWN || event == WM_RBUTTONDOWN) EndSettingsNotice();
}

// A click on the window's own face or its frame.
void WindowState::OnButtonDown() { EndSettingsNotice(); }

// The labels show the window's own background: transparent on a plain face.
LRESULT WindowState::OnCtlColorStatic(HDC dc, HWND control) {
  if (control == controls_.nameLabel || control == controls_.strengthLabel) {
    SetTextColor(dc, control == controls_.strengthLabel ? kStrengthInk : kLabelInk);
  }
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

// Another program's record: the program answers it.
LRESULT WindowState::OnCopyData(const COPYDATASTRUCT* data) { return host_->OnCopyData(data); }

// Every way of closing runs the close sequence.
void WindowState::OnClose() { OnCloseClicked(); }

// A shell restart before it may have added the icon already.
void WindowState::OnTrayAdd() {
  if (tray_ && !tray_->Shown() && !closing_) tray_->Add(TrayTip());
}

// Every worker has let its process go: the close need wait no longer. Only
// inside the close sequence; a stray one changes nothing.
void WindowState::OnCloseReady() {
  if (!closing_) return;
  KillTimer(controls_.window, kCloseWaitTimer);
  DestroyWindow(controls_.window);
}

// Where the hook hears nothing of other processes: the window in front, looked at.
void WindowState::OnFrontCheckTimer() { front_.OnForeground(ProcessOfWindow(GetForegroundWindow())); }

// The icon's tooltip follows the name, the strength, the rows and pause.
void WindowState::OnTrayTipTimer() {
  if (tray_ && !closing_) tray_->SetTip(TrayTip());
}

// The close wait's bound reached: the window goes without waiting longer.
void WindowState::OnCloseWaitTimer() {
  KillTimer(controls_.window, kCloseWaitTimer);
  DestroyWindow(controls_.window);
}

// The controls are gone: so are the fonts they were drawn with.
void WindowState::OnNcDestroy() {
  titleFont_.reset();
  buttonFont_.reset();
  controlFont_.reset();
}

// The hook's callback carries no context of its own; it runs on the thread
// that set the hook, whose main window holds the tracker.
void CALLBACK WindowState::OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD,
                                             DWORD) noexcept {
  if (event != EVENT_SYSTEM_FOREGROUND) return;
  if (WindowState* self = FromWindow(MainWindowOfThisThread())) self->front_.OnForeground(ProcessOfWindow(window));
}

// ---- creation ------------------------------------------------------------------

WindowState::WindowState(LiveSettings& live, RuleBook& rules, RunSignal& signal)
    : live_(live),
      rules_(rules),
      signal_(signal),
      language_(LanguageOfUiLanguage(GetUserDefaultUILanguage())),
      texts_(TextsOf(language_)) {}

// A window that outlives its state (its creation failed half way) finds
// none from here on.
WindowState::~WindowState() {
  HWND window = controls_.window;
  if (window != nullptr && IsWindow(window) && FromWindow(window) == this) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
}

bool WindowState::Create(HINSTANCE instance, MainWindowHost& host, const WindowChoices& start) {
  if (controls_.window != nullptr) return false;
  host_ = &host;
  startChoices_ = start;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = &WindowState::WindowProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kAppIconId));
  cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kMainWindowClass;
  // Registered once: one main window per process.
  if (RegisterClassExW(&cls) == 0) return false;
  smallIcon_ = cls.hIconSm != nullptr ? cls.hIconSm : cls.hIcon;
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");

  // Where the title's face is missing, a face that draws every text of the
  // window serves in its place.
  std::wstring sample = FromUtf8(TitleText(texts_, true) + std::string(texts_.settingsSetAside) +
                                 std::string(texts_.close) + std::string(texts_.strengthPrefix) +
                                 "0123456789%-PID.exe");
  fontFace_ = FaceWithGlyphs(FromUtf8(kTitleFontFace), GB2312_CHARSET, sample);
  titleFont_ = MakeFont(-13, fontFace_.c_str());
  buttonFont_ = MakeFont(-20, fontFace_.c_str());
  controlFont_ = MakeFont(-12, fontFace_.c_str());

  HWND window = CreateWindowExW(0, kMainWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU |
                                WS_MINIMIZEBOX, 50, 50, kWindowWidth, kWindowHeight, nullptr, nullptr, instance,
                                this);
  if (window == nullptr) return false;
  controls_.window = window;
  CreateControls(instance);
  // Laid out at 96 DPI; at the monitor's own before the frame centres it.
  const uint32_t dpi = WindowDpi(window);
  if (dpi != 96) ApplyDpi(dpi);
  OnCreated();
  return true;
}

// The controls from the layout table, at 96 DPI, in the language's places.
void WindowState::CreateControls(HINSTANCE instance) {
  for (const ControlLayout& layout : kMainLayout) {
    const LayoutRect at = PlaceOf(layout, language_);
    const std::wstring text = layout.text == nullptr ? std::wstring() : FromUtf8(texts_.*layout.text);
    HWND control = CreateWindowExW(layout.exStyle, layout.windowClass, text.c_str(),
                                   WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | layout.style, at.x, at.y, at.width,
                                   at.height, controls_.window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont_.get()), FALSE);
    controls_.*layout.slot = control;
  }
  MainWindowControls& controls = controls_;
  SendMessageW(controls.combo, CB_LIMITTEXT, 0, 0);
  SendMessageW(controls.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_INFOTIP,
               LVS_EX_GRIDLINES | LVS_EX_INFOTIP);
  SendMessageW(controls.list, LVM_SETTEXTCOLOR, 0, kListInk);
  SendMessageW(controls.list, LVM_SETTEXTBKCOLOR, 0, kListBack);
  SendMessageW(controls.list, LVM_SETBKCOLOR, 0, kListBack);
  // Together narrower than the list less a vertical scroll bar: a long list
  // never needs a horizontal one.
  // The CPU column also says why a process is not held ("needs administrator").
  AddColumn(controls.list, 0, texts_.columnName, kListColumns[0]);
  AddColumn(controls.list, 1, texts_.columnPid, kListColumns[1]);
  AddColumn(controls.list, kCpuColumn, texts_.columnCpu, kListColumns[kCpuColumn], LVCFMT_RIGHT);
  AddColumn(controls.list, kRuleColumn, texts_.columnRule, kListColumns[kRuleColumn], LVCFMT_RIGHT);
  // The rules: hidden while there is one.
  ShowWindow(controls.rules, SW_HIDE);
  constexpr DWORD kRulesStyle = LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
  SendMessageW(controls.rules, LVM_SETEXTENDEDLISTVIEWSTYLE, kRulesStyle, kRulesStyle);
  AddColumn(controls.rules, 0, "#", kRulesColumns[0]);
  AddColumn(controls.rules, 1, texts_.rulesColumnTarget, kRulesColumns[1]);
  AddColumn(controls.rules, 2, texts_.rulesColumnStrength, kRulesColumns[2], LVCFMT_RIGHT);
  SendMessageW(controls.slider, TBM_SETRANGEMIN, FALSE, kStrengthMin);
  SendMessageW(controls.slider, TBM_SETRANGEMAX, FALSE, kStrengthMax);
  SendMessageW(controls.slider, TBM_SETTICFREQ, 1, 0);
  // PageUp and PageDown move by ten, the arrows by one.
  SendMessageW(controls.slider, TBM_SETPAGESIZE, 0, 10);
  SendMessageW(controls.slider, TBM_SETLINESIZE, 0, 1);
  SendMessageW(controls.slider, TBM_SETPOS, TRUE, 1);
  for (HWND button : {controls.pause, controls.minimise, controls.close}) TrackTitleButtonHover(button);
  // The title label lies under the buttons: keep them above it.
  SetWindowPos(controls.title, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Fonts, controls, columns and the window at the DPI: on creation and when
// the window moves to a monitor of another DPI.
void WindowState::ApplyDpi(uint32_t newDpi) {
  dpi_ = newDpi;
  UniqueFont title = MakeFont(-Scaled(13), fontFace_.c_str());
  UniqueFont button = MakeFont(-Scaled(20), fontFace_.c_str());
  UniqueFont control = MakeFont(-Scaled(12), fontFace_.c_str());
  for (const ControlLayout& layout : kMainLayout) {
    HWND child = controls_.*layout.slot;
    const LayoutRect at = PlaceOf(layout, language_);
    PlaceAt(child, at, FALSE);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(control.get()), FALSE);
  }
  PlaceLists();
  for (int i = 0; i < static_cast<int>(std::size(kListColumns)); ++i) {
    SendMessageW(controls_.list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), Scaled(kListColumns[i]));
  }
  for (int i = 0; i < static_cast<int>(std::size(kRulesColumns)); ++i) {
    SendMessageW(controls_.rules, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), Scaled(kRulesColumns[i]));
  }
  // The controls hold the new fonts: the old ones may go.
  titleFont_ = std::move(title);
  buttonFont_ = std::move(button);
  controlFont_ = std::move(control);
  SetWindowPos(controls_.window, nullptr, 0, 0, Scaled(kWindowWidth), Scaled(kWindowHeight),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(controls_.window, nullptr, TRUE);
}

// ---- the program's side --------------------------------------------------------

MainWindow::MainWindow(LiveSettings& live, RuleBook& rules, RunSignal& signal)
    : state_(std::make_unique<WindowState>(live, rules, signal)) {}

MainWindow::~MainWindow() = default;

bool MainWindow::Create(HINSTANCE instance, MainWindowHost& host, const WindowChoices& start) {
  return state_->Create(instance, host, start);
}

void MainWindow::Show(bool minimized) {
  HWND window = state_->Window();
  ShowWindow(window, minimized ? SW_SHOWMINIMIZED : SW_SHOW);
  UpdateWindow(window);
}

void MainWindow::Apply(const WindowChoices& choices) { state_->Apply(choices); }

void MainWindow::BringForward() { state_->BringForward(); }

void MainWindow::Minimise() { ShowWindow(state_->Window(), SW_MINIMIZE); }

bool MainWindow::Closing() const { return state_->Closing(); }

void MainWindow::CloseReady() { PostMessageW(state_->Window(), kCloseReadyMessage, 0, 0); }

WatchControls& MainWindow::Watch() { return state_->Watch(); }

HWND MainWindow::Handle() const { return state_->Window(); }

}  // namespace zarvik
