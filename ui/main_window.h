// The main window: its class, what a user can do in it and what it asks of
// the program. Its state, handlers and window procedure live in
// main_window.cpp; its controls' identifiers and places in
// main_window_layout.h; the title bar in title_bar.h; the adapters through
// which other threads reach its controls in control_adapters.h.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/main_window_layout.h"

namespace zarvik {

class LiveSettings;
class RuleBook;
class RunSignal;
class WatchControls;

inline constexpr wchar_t kMainWindowClass[] = L"ZarvikMainWindow";

// What a user can set in the window; each applied as the user's own action
// would be: the name typed into the combo box, the slider moved, a check box
// clicked, pause chosen from the icon's menu.
struct RuleChoice {
  std::string target;                // UTF-8
  std::optional<int32_t> strength;   // none: the rule goes
  std::optional<int32_t> cycleMs;
  bool operator==(const RuleChoice&) const = default;
};

struct WindowChoices {
  // The first rule: the name box and the slider while it is the one chosen.
  std::optional<std::string> name;  // UTF-8
  std::optional<int32_t> strength;  // 1..99
  std::optional<int32_t> cycleMs;   // the first rule's cycle
  // Rules added, changed (found by target) or removed, in order.
  std::vector<RuleChoice> rules;
  std::optional<bool> trim;
  std::optional<bool> frontFree;
  std::optional<bool> paused;
};

// What the window asks of the program that made it; called on the window's
// thread.
class MainWindowHost {
 public:
  virtual ~MainWindowHost() = default;
  // A close was asked for (close button, Alt+F4, the icon's Quit). The
  // window is hidden; it is destroyed at CloseReady, or when its close wait
  // (kCloseWaitMs) ends first.
  virtual void OnCloseRequested() = 0;
  // Another program's WM_COPYDATA (null when it carried none): the answer
  // goes back to the sender.
  virtual LRESULT OnCopyData(const COPYDATASTRUCT* data) = 0;
};

// The close wait's bound: every worker resumes its process and ends within
// moments of the stop; a worker held longer by a system call is not waited
// for past this.
inline constexpr UINT kCloseWaitMs = 2000;

// The main window: one per process. The watch loop uses its Watch() from
// its own thread: they must have ended (or be
// let go with the window kept) before it is destroyed.
class MainWindow {
 public:
  // live and rules are what the window sets for the watch loop and the
  // workers, whom it wakes through signal; all three must outlive it.
  MainWindow(LiveSettings& live, RuleBook& rules, RunSignal& signal);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window and its controls, loads the settings and applies
  // start over them; the window is not shown yet. False when it could not
  // be made.
  bool Create(HINSTANCE instance, MainWindowHost& host, const WindowChoices& start);
  void Show(bool minimized);

  void Apply(const WindowChoices& choices);
  // Restored if minimised, shown and brought to the front.
  void BringForward();
  void Minimise();
  // Inside the close sequence, from the request on.
  bool Closing() const;
  // Any thread: the close need wait no longer.
  void CloseReady();

  WatchControls& Watch();
  // The window whose controls take Tab and arrow keys in the message loop.
  HWND Handle() const;

 private:
  std::unique_ptr<class WindowState> state_;
};

}  // namespace zarvik
#endif  // _WIN32
