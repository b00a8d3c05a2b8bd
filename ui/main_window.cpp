// The main window over Win32: one object holding its state, one window
// procedure dispatching to its handlers, and its controls made from a table.
#include "ui/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_state.h"
#include "engine/worker_wake.h"
#include "platform/controls.h"
#include "platform/fonts.h"
#include "platform/handles.h"
#include "platform/message_loop.h"
#include "platform/runtime.h"
#include "platform/text_encoding.h"
#include "ui/autostart.h"
#include "ui/control_adapters.h"
#include "ui/frame.h"
#include "ui/frame_logic.h"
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
enum TrayMenuId : UINT { kMenuShow = 201, kMenuPause = 202, kMenuQuit = 203, kMenuAutostart = 204, kMenuAbout = 205 };

// The texts of the user's UI language, chosen before the window is made.
const UiTexts* texts = &TextsOf(Language::kChinese);

std::string HoldTextOf(HoldState hold) { return HoldStateText(*texts, hold); }

// The slider's handler, for the settings adapter to run after a load.
void RefreshStrengthLabel();

// The front option's publication: the process the workers let run, then their wake.
class WorkerFrontSink final : public FrontSink {
 public:
  explicit WorkerFrontSink(LiveSettings& live) : live_(live) {}
  void Publish(uint32_t pid) override { live_.frontPid = pid; }
  void WakeWorkers() override { zarvik::WakeWorkers(); }

 private:
  LiveSettings& live_;
};

// The rules' list shows while there are several; the process list gives up
// the room.
constexpr int kWindowWidth = 343;
constexpr int kWindowHeight = 475;
constexpr int kListTop = 75;
constexpr int kListHeight = 356;
constexpr int kRulesHeight = 80;
constexpr int kRulesGap = 3;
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

// The process of the window in front; 0 when there is none.
uint32_t ProcessOfWindow(HWND window) {
  DWORD pid = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &pid);
  return pid;
}

void CALLBACK OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD) noexcept;

}  // namespace

// Everything the window holds. The watch loop and the workers call the
// adapters from their own threads; what the adapters read (the control
// handles) is plain data. The fonts go with the window.
class WindowState {
 public:
  WindowState(LiveSettings& liveSettings, RuleBook& ruleBook) : live(liveSettings), rules(ruleBook) {}

  LiveSettings& live;
  RuleBook& rules;
  // The rule the name box and the slider edit; the first at start.
  int32_t selected = 0;             // window thread only
  bool refreshingRules = false;     // window thread only: the rules' list is being refilled
  MainWindowControls controls;
  MainWindowHost* host = nullptr;
  WindowChoices startChoices;  // applied by the created handler
  bool closing = false;        // window thread only
  // The title tells of a settings file set aside until the first click.
  bool settingsNotice = false;  // window thread only
  UniqueFont titleFont;
  UniqueFont buttonFont;
  UniqueFont controlFont;
  std::wstring fontFace;
  // The DPI of the monitor the window is on; the layout is in 96-DPI
  // pixels, scaled by it.
  uint32_t dpi = 96;
  int Scaled(int at96) const { return ScaleForDpi(at96, dpi); }
  void ApplyDpi(uint32_t newDpi);
  void PlaceLists();
  HICON smallIcon = nullptr;  // the window class's
  UniqueIcon pausedIcon;      // the same in grey, in the notification area while paused
  std::unique_ptr<TrayIcon> tray;
  UINT taskbarCreated = 0;  // the shell's message after it restarts
  WorkerFrontSink frontSink{live};
  FrontTracker front{GetCurrentProcessId(), frontSink};
  // Held while the front option is on: the system's foreground changes,
  // told to this thread's message loop.
  UniqueWinEventHook foregroundHook;

  class Settings;
  std::unique_ptr<Settings> settings;
  WatchAdapter watch{controls, &HoldTextOf};
  PickerAdapter picker{controls};

  // The rules.
  void SelectRule(int32_t index);
  void OnNameEdited(const std::string& utf8);
  void OnNameChosen();
  void OnNewRule();
  void OnRulesNotify(const NMHDR& header);
  void RemoveRule(int32_t index);
  void RefreshRules();
  void ApplyRule(const RuleChoice& choice);
  void FillPicker();
  void OnCycleMenu();
  bool newRuleOffered = false;  // the drop-down's first item adds a rule

  void OnCreated();
  void OnDestroying();
  void OnStrengthChanged();
  void OnMemoryTrimClicked();
  void OnFrontFreeClicked(bool save);
  void OnMinimiseClicked();
  void OnCloseClicked();
  void SetPaused(bool paused);
  void RefreshTitle();
  void EndSettingsNotice();
  void ShowOrHide();
  void BringForward();
  void OnTrayCallback(UINT mouseMessage);
  void OnTrayMenu(UINT id);
  std::wstring TrayTip();
  void OnTaskbarCreated();
  void ShowAbout();
  void Apply(const WindowChoices& choices);
};

namespace {

// The one main window of the process, for the window procedure and the
// system's callbacks, which carry no context; set while it exists.
WindowState* current = nullptr;

void RefreshStrengthLabel() {
  if (current != nullptr) current->OnStrengthChanged();
}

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

}  // namespace

// ---- settings ------------------------------------------------------------------

// The settings as the window holds them: the first rule in the rule book
// (shown in the name box and the slider while it is the one chosen), the
// check boxes in their controls. Texts cross in the ANSI code page, as the
// file stores them.
class WindowState::Settings final : public SettingsControls {
 public:
  explicit Settings(WindowState& window) : w_(window) {}
  int32_t SliderPosition() override { return w_.rules.Get(0).strength; }
  void SetSliderPosition(int32_t position) override {
    Rule first = w_.rules.Get(0);
    first.strength = position;
    w_.rules.Set(0, first);
    if (w_.selected == 0) WriteSliderPosition(w_.controls.slider, position);
  }
  std::string ComboText() override { return ToAnsi(FromUtf8(w_.rules.Get(0).target)); }
  void SetComboText(const std::string& text) override {
    Rule first = w_.rules.Get(0);
    first.target = ToUtf8(FromAnsi(text));
    w_.rules.Set(0, first);
    if (w_.selected == 0) WriteText(w_.controls.combo, FromAnsi(text));
  }
  int32_t CheckState() override { return ReadCheckState(w_.controls.memoryTrim); }
  void SetCheckState(int32_t state) override { WriteCheckState(w_.controls.memoryTrim, state); }
  int32_t FrontState() override { return ReadCheckState(w_.controls.frontFree); }
  void SetFrontState(int32_t state) override { WriteCheckState(w_.controls.frontFree, state); }
  void RefreshStrengthLabel() override { w_.OnStrengthChanged(); }
  StoredRule FirstRuleExtras() override {
    const Rule first = w_.rules.Get(0);
    return {.target = {}, .strength = first.strength, .enabled = first.enabled, .cycleMs = first.cycleMs};
  }
  void SetFirstRuleExtras(bool enabled, int32_t cycleMs) override {
    Rule first = w_.rules.Get(0);
    first.enabled = enabled;
    first.cycleMs = cycleMs;
    w_.rules.Set(0, first);
  }
  std::vector<StoredRule> MoreRules() override {
    std::vector<StoredRule> more;
    const std::vector<Rule> all = w_.rules.All();
    for (size_t i = 1; i < all.size(); ++i) {
      // A rule added and never given a target holds nothing to keep.
      if (all[i].target.empty()) continue;
      more.push_back({ToAnsi(FromUtf8(all[i].target)), all[i].strength, all[i].enabled, all[i].cycleMs});
    }
    return more;
  }
  void SetMoreRules(const std::vector<StoredRule>& rules) override {
    for (const StoredRule& rule : rules) {
      w_.rules.Add({ToUtf8(FromAnsi(rule.target)), rule.strength, rule.enabled, rule.cycleMs});
    }
  }
  void SetHoldAllowList(const std::string& names) override {
    w_.rules.SetAllowList(HoldAllowList(ToUtf8(FromAnsi(names))));
  }

 private:
  WindowState& w_;
};

// ---- handlers ------------------------------------------------------------------

void WindowState::OnCreated() {
  ApplyBorderlessFrame(controls.window, FrameOptions{});
  if (HMENU system = GetSystemMenu(controls.window, FALSE)) {
    AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(system, MF_STRING, kSysMenuAbout, FromUtf8(texts->menuAbout).c_str());
  }
  settings = std::make_unique<Settings>(*this);
  settingsNotice = LoadSettings(*settings).tooLarge;
  if (settingsNotice) RefreshTitle();
  OnFrontFreeClicked(false);
  Apply(startChoices);
  SelectRule(0);
  live.trim = ReadCheckState(controls.memoryTrim) != 0;
  pausedIcon = GreyIcon(smallIcon);
  tray = std::make_unique<TrayIcon>(controls.window, live.paused.load() && pausedIcon ? pausedIcon.get() : smallIcon);
  // Added once the window is shown: a shell that does not answer must not
  // keep the window hidden.
  PostMessageW(controls.window, kTrayAddMessage, 0, 0);
  SetTimer(controls.window, kTrayTipTimer, kTrayTipMs, nullptr);
}

void WindowState::OnDestroying() {
  tray.reset();
  foregroundHook.reset();
  SaveSettings(*settings);
}

// Pause and resume: every worker is woken, so each lets its process run at
// once, or throttles it again from now. Shown in the title and the tooltip.
void WindowState::SetPaused(bool paused) {
  live.paused = paused;
  WakeWorkers();
  RefreshTitle();
  WriteText(controls.pause, FromUtf8(paused ? texts->resume : texts->pause));  // for screen readers
  InvalidateRect(controls.pause, nullptr, TRUE);
  if (tray) {
    tray->SetIcon(paused && pausedIcon ? pausedIcon.get() : smallIcon);
    tray->SetTip(TrayTip());
  }
}

void WindowState::RefreshTitle() {
  WriteText(controls.title, FromUtf8(TitleText(*texts, live.paused.load(), settingsNotice)));
  InvalidateRect(controls.title, nullptr, TRUE);
}

void WindowState::EndSettingsNotice() {
  if (!settingsNotice) return;
  settingsNotice = false;
  RefreshTitle();
}

std::wstring WindowState::TrayTip() {
  const Rule first = rules.Get(0);
  const int32_t rows = static_cast<int32_t>(SendMessageW(controls.list, LVM_GETITEMCOUNT, 0, 0));
  return FromUtf8(TrayTipText(*texts, first.target, first.strength, rows, live.paused.load(),
                              RowsNotHeld(controls.list), rules.Count()));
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
  const bool paused = live.paused.load();
  AppendMenuW(menu.get(), MF_STRING, kMenuShow, FromUtf8(texts->menuShow).c_str());
  AppendMenuW(menu.get(), MF_STRING, kMenuPause, FromUtf8(paused ? texts->menuResume : texts->menuPause).c_str());
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  // Checked only when the Run value starts this very executable.
  AppendMenuW(menu.get(), MF_STRING | (AutostartIsOn() ? MF_CHECKED : MF_UNCHECKED), kMenuAutostart,
              FromUtf8(texts->menuAutostart).c_str());
  AppendMenuW(menu.get(), MF_STRING, kMenuAbout, FromUtf8(texts->menuAbout).c_str());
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
      SetPaused(!live.paused.load());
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
      AboutText(*texts, ToUtf8(OwnVersionText()), ToUtf8(SettingsFilePath().wstring()));
  MessageBoxW(controls.window, FromUtf8(text).c_str(), FromUtf8(texts->aboutTitle).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

void WindowState::OnTaskbarCreated() {
  if (tray && !closing) tray->Add(TrayTip());
}

void WindowState::OnStrengthChanged() {
  const int32_t strength = ReadSliderPosition(controls.slider);
  Rule rule = rules.Get(selected);
  if (rule.strength != strength) {
    rule.strength = strength;
    rules.Set(selected, rule);
    RefreshRules();
  }
  WriteText(controls.strengthLabel, FromUtf8(StrengthLabelText(*texts, strength, rule.cycleMs)));
}

// ---- rules ---------------------------------------------------------------------

// The running names, after an item that adds a rule while there is room.
void WindowState::FillPicker() {
  FillProcessPicker(picker);
  newRuleOffered = rules.Count() < kMaxRules;
  if (newRuleOffered) {
    SendMessageW(controls.combo, CB_INSERTSTRING, kNewRuleItem,
                 reinterpret_cast<LPARAM>(FromUtf8(texts->newRule).c_str()));
  }
}

// The name box and the slider show the rule chosen, and edit it. A rule
// added and left without a target goes once another is chosen.
void WindowState::SelectRule(int32_t index) {
  const int32_t count = rules.Count();
  if (index < 0 || index >= count) index = 0;
  if (selected != index && selected > 0 && selected < count && rules.Get(selected).target.empty()) {
    rules.Remove(selected);
    if (index > selected) --index;
  }
  selected = index;
  const Rule rule = rules.Get(selected);
  WriteText(controls.combo, FromUtf8(rule.target));
  WriteSliderPosition(controls.slider, rule.strength);
  WriteText(controls.strengthLabel, FromUtf8(StrengthLabelText(*texts, rule.strength, rule.cycleMs)));
  RefreshRules();
}

// The slider's right click: the chosen rule's cycle, a second or shorter
// (100 ms is smooth enough that a game or a video does not stutter).
void WindowState::OnCycleMenu() {
  if (closing) return;
  UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  const Rule rule = rules.Get(selected);
  UINT id = kCycleMenuFirst;
  for (const int32_t ms : kCycleChoicesMs) {
    AppendMenuW(menu.get(), MF_STRING | (rule.cycleMs == ms ? MF_CHECKED : 0), id++, FromUtf8(CycleMenuText(*texts, ms)).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, controls.window, nullptr));
  if (chosen < kCycleMenuFirst || chosen >= kCycleMenuFirst + std::size(kCycleChoicesMs)) return;
  Rule changed = rules.Get(selected);
  changed.cycleMs = kCycleChoicesMs[chosen - kCycleMenuFirst];
  rules.Set(selected, changed);
  SelectRule(selected);
}

void WindowState::OnNameEdited(const std::string& utf8) {
  Rule rule = rules.Get(selected);
  if (rule.target == utf8) return;
  rule.target = utf8;
  rules.Set(selected, rule);
  RefreshRules();
}

// A drop-down item chosen: a running name becomes the chosen rule's target;
// the first item adds a rule (the edit text takes the item's text only after
// this notification, so the new rule is made from a message after it).
void WindowState::OnNameChosen() {
  const int32_t item = static_cast<int32_t>(SendMessageW(controls.combo, CB_GETCURSEL, 0, 0));
  if (item < 0) return;
  if (item == kNewRuleItem && newRuleOffered) {
    PostMessageW(controls.window, kNewRuleMessage, 0, 0);
    return;
  }
  const LRESULT length = SendMessageW(controls.combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(item), 0);
  if (length == CB_ERR) return;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(controls.combo, CB_GETLBTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  OnNameEdited(ToUtf8(text));
}

// A new rule at the chosen one's strength, chosen at once, and the names
// dropped down again to pick its target from: three actions in all.
void WindowState::OnNewRule() {
  if (closing) return;
  const int32_t index = rules.Add({.target = {}, .strength = rules.Get(selected).strength});
  if (index < 0) return;
  SelectRule(index);
  SetFocus(controls.combo);
  SendMessageW(controls.combo, CB_SHOWDROPDOWN, TRUE, 0);
}

void WindowState::RemoveRule(int32_t index) {
  if (index < 0 || index >= rules.Count()) return;
  rules.Remove(index);
  SelectRule(index == 0 ? 0 : index - 1);
}

// Rules added, changed or removed by a command line: found by their target.
// A rule the first one could hold (it names nothing yet) takes the first's
// place.
void WindowState::ApplyRule(const RuleChoice& choice) {
  const int32_t found = rules.Find(choice.target);
  if (!choice.strength) {
    if (found >= 0) RemoveRule(found);
    return;
  }
  const int32_t index = found >= 0 ? found : rules.Get(0).target.empty() ? 0 : -1;
  Rule rule = index >= 0 ? rules.Get(index) : Rule{};
  rule.target = found >= 0 ? rule.target : choice.target;
  rule.strength = *choice.strength;
  rule.enabled = true;
  if (choice.cycleMs) rule.cycleMs = *choice.cycleMs;
  if (index >= 0) {
    rules.Set(index, rule);
  } else {
    rules.Add(rule);
  }
}

// The process list gives the rules' list its room while that is shown.
void WindowState::PlaceLists() {
  // Its own style, not IsWindowVisible: the main window may not be shown yet.
  const bool several = (GetWindowLongW(controls.rules, GWL_STYLE) & WS_VISIBLE) != 0;
  const int height = several ? kListHeight - kRulesHeight - kRulesGap : kListHeight;
  MoveWindow(controls.list, Scaled(6), Scaled(kListTop), Scaled(334), Scaled(height), TRUE);
  MoveWindow(controls.rules, Scaled(6), Scaled(kListTop + kListHeight - kRulesHeight), Scaled(334),
             Scaled(kRulesHeight), TRUE);
}

// The rules' list: shown while there are several, each with its switch, its
// target and its strength, the chosen one selected.
void WindowState::RefreshRules() {
  HWND list = controls.rules;
  if (list == nullptr) return;
  const std::vector<Rule> all = rules.All();
  const bool several = all.size() > 1;
  const bool shown = IsWindowVisible(list) != FALSE;
  if (several != shown) {
    ShowWindow(list, several ? SW_SHOWNA : SW_HIDE);
    PlaceLists();
  }
  if (!several) return;
  refreshingRules = true;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  const int32_t count = ListRowCount(list);
  for (int32_t row = count - 1; row >= static_cast<int32_t>(all.size()); --row) ListDeleteRow(list, row);
  for (size_t i = 0; i < all.size(); ++i) {
    const int32_t row = static_cast<int32_t>(i);
    const std::wstring number = L"#" + std::to_wstring(i + 1);
    if (row >= ListRowCount(list)) ListInsertRow(list, row, number);
    ListSetCell(list, row, 0, number);
    ListSetCell(list, row, 1, FromUtf8(all[i].target));
    ListSetCell(list, row, 2, FromUtf8(RuleStrengthText(*texts, all[i].strength, all[i].cycleMs)));
    ListView_SetCheckState(list, row, all[i].enabled ? TRUE : FALSE);
    const UINT state = row == selected ? LVIS_SELECTED | LVIS_FOCUSED : 0;
    ListView_SetItemState(list, row, state, LVIS_SELECTED | LVIS_FOCUSED);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  refreshingRules = false;
}

// A click on a rule chooses it; its check box switches it; Delete or the
// menu of a right click removes it.
void WindowState::OnRulesNotify(const NMHDR& header) {
  if (refreshingRules || closing) return;
  if (header.code == LVN_ITEMCHANGED) {
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    if (change.iItem < 0 || (change.uChanged & LVIF_STATE) == 0) return;
    const UINT before = change.uOldState & LVIS_STATEIMAGEMASK;
    const UINT after = change.uNewState & LVIS_STATEIMAGEMASK;
    if (before != 0 && after != 0 && before != after) {
      Rule rule = rules.Get(change.iItem);
      rule.enabled = after == INDEXTOSTATEIMAGEMASK(2);
      rules.Set(change.iItem, rule);
    }
    if ((change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0 && change.iItem != selected) {
      // Refilled after the list has finished this notification.
      PostMessageW(controls.window, kSelectRuleMessage, static_cast<WPARAM>(change.iItem), 0);
    }
    return;
  }
  if (header.code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_DELETE) {
    PostMessageW(controls.window, kRemoveRuleMessage, static_cast<WPARAM>(selected), 0);
    return;
  }
  if (header.code == NM_RCLICK) {
    const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
    if (click.iItem < 0) return;
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return;
    AppendMenuW(menu.get(), MF_STRING, kRuleMenuRemove, FromUtf8(texts->menuRemoveRule).c_str());
    POINT at{};
    GetCursorPos(&at);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, controls.window, nullptr));
    if (chosen == kRuleMenuRemove) PostMessageW(controls.window, kRemoveRuleMessage, static_cast<WPARAM>(click.iItem), 0);
  }
}

void WindowState::OnMemoryTrimClicked() {
  live.trim = ReadCheckState(controls.memoryTrim) != 0;
  SaveMemoryTrimSetting(*settings);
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
  if (save) SaveFrontSetting(*settings);
}

namespace {

void CALLBACK OnForegroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD) noexcept {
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
// rule), the check box clicked (its handler writes the switch at once). The
// name and the strength are the first rule's, whichever rule is chosen.
void WindowState::Apply(const WindowChoices& choices) {
  if (choices.name || choices.strength || choices.cycleMs) {
    Rule first = rules.Get(0);
    if (choices.name) first.target = *choices.name;
    if (choices.strength) first.strength = *choices.strength;
    if (choices.cycleMs) first.cycleMs = *choices.cycleMs;
    rules.Set(0, first);
  }
  for (const RuleChoice& choice : choices.rules) ApplyRule(choice);
  // The controls show the chosen rule as it now is.
  SelectRule(selected);
  if (choices.trim && (ReadCheckState(controls.memoryTrim) != 0) != *choices.trim) {
    WriteCheckState(controls.memoryTrim, *choices.trim ? 1 : 0);
    OnMemoryTrimClicked();
  }
  if (choices.frontFree && (ReadCheckState(controls.frontFree) != 0) != *choices.frontFree) {
    WriteCheckState(controls.frontFree, *choices.frontFree ? 1 : 0);
    OnFrontFreeClicked(true);
  }
  if (choices.paused && *choices.paused != live.paused.load()) SetPaused(*choices.paused);
}

namespace {

// ---- window procedure --------------------------------------------------------

void OnCommand(int id, int code) {
  if (id == kIdProcessCombo && code == CBN_EDITCHANGE) current->OnNameEdited(ToUtf8(ReadText(current->controls.combo)));
  // Only a choice made (a click, or Enter), not an item passed over with the arrow keys.
  if (id == kIdProcessCombo && code == CBN_SELENDOK) current->OnNameChosen();
  if (id == kIdMemoryTrim && code == BN_CLICKED) current->OnMemoryTrimClicked();
  if (id == kIdFrontFree && code == BN_CLICKED) current->OnFrontFreeClicked(true);
  if (id == kIdMinimise && code == BN_CLICKED) current->OnMinimiseClicked();
  // An owner-drawn button tells a second quick click as a double click.
  if (id == kIdPause && (code == BN_CLICKED || code == BN_DOUBLECLICKED)) {
    current->SetPaused(!current->live.paused.load());
  }
  if (id == kIdClose && code == BN_CLICKED) current->OnCloseClicked();
  if (id == kIdProcessCombo && code == CBN_DROPDOWN) current->FillPicker();
}

// The tip of a row whose process is never held says why.
LRESULT OnListInfoTip(NMLVGETINFOTIPW& tip) {
  HWND list = current->controls.list;
  if (tip.pszText == nullptr || tip.cchTextMax <= 0 || RowHold(list, tip.iItem) != HoldState::kNeverHeld) return 0;
  const std::wstring text = FromUtf8(NeverHeldTipText(*texts, ToUtf8(ListCellText(list, tip.iItem, kNameColumn))));
  if (text.empty()) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(tip.cchTextMax) - 1);
  text.copy(tip.pszText, n);
  tip.pszText[n] = L'\0';
  return 0;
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

// noexcept: an exception must not unwind into the system's frames, which
// may swallow it (Wine does inside CreateWindowExW) and go on in a broken
// state; it ends the process here, a failed allocation with its own exit
// code (EndUncaughtAllocationFailures).
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (current == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      if (lParam != 0) OnCommand(LOWORD(wParam), HIWORD(wParam));
      // The frame's popup of the system menu sends its items as commands.
      if (lParam == 0 && LOWORD(wParam) == kSysMenuAbout) current->ShowAbout();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: laid out again, where the
      // system suggests.
      current->ApplyDpi(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      if (suggested != nullptr) {
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kSysMenuAbout) {
        current->ShowAbout();
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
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
      if (item.CtlID == kIdTitle) {
        DrawTitleLabel(item, TitleText(*texts, current->live.paused.load(), current->settingsNotice),
                       current->titleFont.get());
      }
      if (item.CtlID == kIdMinimise || item.CtlID == kIdClose) DrawTitleButton(item, current->buttonFont.get());
      if (item.CtlID == kIdPause) DrawPauseButton(item, current->live.paused.load());
      return TRUE;
    }
    case WM_NOTIFY: {
      auto& header = *reinterpret_cast<NMHDR*>(lParam);
      if (header.hwndFrom == current->controls.list && header.code == LVN_GETINFOTIPW) {
        return OnListInfoTip(*reinterpret_cast<NMLVGETINFOTIPW*>(lParam));
      }
      if (header.hwndFrom == current->controls.rules) {
        current->OnRulesNotify(header);
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_CONTEXTMENU:
      // The slider's menu: the chosen rule's cycle.
      if (reinterpret_cast<HWND>(wParam) == current->controls.slider) {
        current->OnCycleMenu();
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case kNewRuleMessage:
      current->OnNewRule();
      return 0;
    case kSelectRuleMessage:
      if (!current->closing) current->SelectRule(static_cast<int32_t>(wParam));
      return 0;
    case kRemoveRuleMessage:
      if (!current->closing) current->RemoveRule(static_cast<int32_t>(wParam));
      return 0;
    case WM_PARENTNOTIFY:
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
      // A click anywhere in the window (on a control: its parent notice)
      // means the user has seen the title's notice.
      if (message != WM_PARENTNOTIFY || LOWORD(wParam) == WM_LBUTTONDOWN || LOWORD(wParam) == WM_RBUTTONDOWN) {
        current->EndSettingsNotice();
      }
      return DefWindowProcW(window, message, wParam, lParam);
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
    {.slot = &MainWindowControls::rules, .windowClass = WC_LISTVIEWW, .text = nullptr,
     .style = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP,
     .exStyle = WS_EX_CLIENTEDGE, .x = 6, .y = kListTop + kListHeight - kRulesHeight, .width = 334,
     .height = kRulesHeight, .id = kIdRulesList},
    {.slot = &MainWindowControls::strengthLabel, .windowClass = L"STATIC", .text = &UiTexts::strength,
     .style = SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, .exStyle = 0, .x = 1, .y = 439, .width = 87,
     .height = 24, .id = kIdStrengthLabel},
    {.slot = &MainWindowControls::slider, .windowClass = TRACKBAR_CLASSW, .text = nullptr,
     .style = TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS | WS_TABSTOP, .exStyle = 0, .x = 96, .y = 432,
     .width = 235, .height = 39, .id = kIdStrengthSlider},
    // Pause in reach, not only in the icon's menu: at the title bar's
    // left, clear of the centred title.
    {.slot = &MainWindowControls::pause, .windowClass = L"BUTTON", .text = &UiTexts::pause,
     .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .x = 0, .y = 0, .width = 32, .height = 27,
     .id = kIdPause},
    {.slot = &MainWindowControls::minimise, .windowClass = L"BUTTON", .text = &UiTexts::minimise,
     .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .x = 280, .y = 0, .width = 32, .height = 27,
     .id = kIdMinimise},
    {.slot = &MainWindowControls::close, .windowClass = L"BUTTON", .text = &UiTexts::close,
     .style = BS_OWNERDRAW | WS_TABSTOP, .exStyle = 0, .x = 312, .y = 0, .width = 32, .height = 27,
     .id = kIdClose},
};

// The lists' column widths at 96 DPI.
constexpr int kListColumns[] = {112, 48, 104, 48};
constexpr int kRulesColumns[] = {48, 200, 64};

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
  SendMessageW(controls.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_INFOTIP,
               LVS_EX_GRIDLINES | LVS_EX_INFOTIP);
  SendMessageW(controls.list, LVM_SETTEXTCOLOR, 0, kListInk);
  SendMessageW(controls.list, LVM_SETTEXTBKCOLOR, 0, kListBack);
  SendMessageW(controls.list, LVM_SETBKCOLOR, 0, kListBack);
  // Together narrower than the list less a vertical scroll bar: a long list
  // never needs a horizontal one.
  // The CPU column also says why a process is not held ("needs administrator").
  AddColumn(controls.list, 0, texts->columnName, kListColumns[0]);
  AddColumn(controls.list, 1, texts->columnPid, kListColumns[1]);
  AddColumn(controls.list, kCpuColumn, texts->columnCpu, kListColumns[kCpuColumn], LVCFMT_RIGHT);
  AddColumn(controls.list, kRuleColumn, texts->columnRule, kListColumns[kRuleColumn], LVCFMT_RIGHT);
  // The rules: hidden while there is one.
  ShowWindow(controls.rules, SW_HIDE);
  constexpr DWORD kRulesStyle = LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
  SendMessageW(controls.rules, LVM_SETEXTENDEDLISTVIEWSTYLE, kRulesStyle, kRulesStyle);
  AddColumn(controls.rules, 0, "#", kRulesColumns[0]);
  AddColumn(controls.rules, 1, texts->rulesColumnTarget, kRulesColumns[1]);
  AddColumn(controls.rules, 2, texts->rulesColumnStrength, kRulesColumns[2], LVCFMT_RIGHT);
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

}  // namespace

// Fonts, controls, columns and the window at the DPI: on creation and when
// the window moves to a monitor of another DPI.
void WindowState::ApplyDpi(uint32_t newDpi) {
  dpi = newDpi;
  UniqueFont title = MakeFont(-Scaled(13), fontFace.c_str());
  UniqueFont button = MakeFont(-Scaled(20), fontFace.c_str());
  UniqueFont control = MakeFont(-Scaled(12), fontFace.c_str());
  for (const ControlLayout& layout : kControlTable) {
    HWND child = controls.*layout.slot;
    MoveWindow(child, Scaled(layout.x), Scaled(layout.y), Scaled(layout.width), Scaled(layout.height), FALSE);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(control.get()), FALSE);
  }
  const int left = texts->checkBoxLeft;
  MoveWindow(controls.combo, Scaled(62), Scaled(32), Scaled(left - 8 - 62), Scaled(160), FALSE);
  MoveWindow(controls.memoryTrim, Scaled(left), Scaled(32), Scaled(336 - left), Scaled(16), FALSE);
  MoveWindow(controls.frontFree, Scaled(left), Scaled(55), Scaled(342 - left), Scaled(16), FALSE);
  PlaceLists();
  for (int i = 0; i < static_cast<int>(std::size(kListColumns)); ++i) {
    SendMessageW(controls.list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), Scaled(kListColumns[i]));
  }
  for (int i = 0; i < static_cast<int>(std::size(kRulesColumns)); ++i) {
    SendMessageW(controls.rules, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), Scaled(kRulesColumns[i]));
  }
  // The controls hold the new fonts: the old ones may go.
  titleFont = std::move(title);
  buttonFont = std::move(button);
  controlFont = std::move(control);
  SetWindowPos(controls.window, nullptr, 0, 0, Scaled(kWindowWidth), Scaled(kWindowHeight),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(controls.window, nullptr, TRUE);
}

MainWindow::MainWindow(LiveSettings& live, RuleBook& rules) : state_(std::make_unique<WindowState>(live, rules)) {}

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
  std::wstring sample = FromUtf8(TitleText(*texts, true) + std::string(texts->settingsSetAside) +
                                 std::string(texts->close) + std::string(texts->strengthPrefix) +
                                 "0123456789%-PID.exe");
  std::wstring face = FaceWithGlyphs(FromUtf8(kTitleFontFace), GB2312_CHARSET, sample);
  current->fontFace = face;
  current->titleFont = MakeFont(-13, face.c_str());
  current->buttonFont = MakeFont(-20, face.c_str());
  current->controlFont = MakeFont(-12, face.c_str());

  HWND window = CreateWindowExW(0, kMainWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU |
                                WS_MINIMIZEBOX, 50, 50, kWindowWidth, kWindowHeight, nullptr, nullptr, instance,
                                nullptr);
  current->controls.window = window;
  if (window == nullptr) return false;
  CreateControls(instance);
  // Laid out at 96 DPI; at the monitor's own before the frame centres it.
  const uint32_t dpi = WindowDpi(window);
  if (dpi != 96) current->ApplyDpi(dpi);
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


}  // namespace zarvik
