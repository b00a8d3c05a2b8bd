// The tool's icon in the notification area: added when made, its tooltip
// changed on demand, removed when it goes. The shell tells the window of
// clicks on it through the callback message.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace zarvik {

inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

class TrayIcon {
 public:
  TrayIcon(HWND window, HICON icon) : window_(window), icon_(icon) {}
  ~TrayIcon() { Remove(); }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon (again, after the shell restarted); true when the shell took it.
  bool Add(const std::wstring& tip);
  // A new tooltip; nothing when it is the one shown.
  void SetTip(const std::wstring& tip);
  // Another picture (the paused one); not owned, kept alive by the caller.
  void SetIcon(HICON icon);
  void Remove();
  bool Shown() const { return shown_; }

 private:
  HWND window_;
  HICON icon_;  // the window class's or the paused one, not owned
  bool shown_ = false;
  std::wstring tip_;
};

}  // namespace zarvik
#endif  // _WIN32
