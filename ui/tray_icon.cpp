// Shell_NotifyIconW over one icon of the main window.
#include "ui/tray_icon.h"

#include <shellapi.h>

#include <cwchar>

namespace zarvik {

namespace {

// The window and the ID together name the icon to the shell, so add, modify and delete must all
// start from here. The flags say which other members the shell reads.
NOTIFYICONDATAW IconData(HWND window, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = flags;
  return data;
}

void CopyTip(NOTIFYICONDATAW& data, const std::wstring& tip) {
  // One place is kept back for the terminator; a longer tip is cut.
  const size_t room = sizeof(data.szTip) / sizeof(data.szTip[0]) - 1;
  const size_t n = tip.size() < room ? tip.size() : room;
  std::wmemcpy(data.szTip, tip.data(), n);
  data.szTip[n] = L'\0';
}

}  // namespace

bool TrayIcon::Add(const std::wstring& tip) {
  NOTIFYICONDATAW data = IconData(window_, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_;
  CopyTip(data, tip);
  // After a shell restart the old icon is gone: add reports the truth.
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  tip_ = tip;
  return shown_;
}

void TrayIcon::SetTip(const std::wstring& tip) {
  if (!shown_ || tip == tip_) return;
  NOTIFYICONDATAW data = IconData(window_, NIF_TIP);
  CopyTip(data, tip);
  // The tip is remembered only once the shell took it, so a failed change is tried again on the
  // next call.
  if (::Shell_NotifyIconW(NIM_MODIFY, &data)) tip_ = tip;
}

void TrayIcon::SetIcon(HICON icon) {
  if (icon == nullptr || icon == icon_) return;
  // Kept even while no icon is shown, so that the next Add uses it.
  icon_ = icon;
  if (!shown_) return;
  NOTIFYICONDATAW data = IconData(window_, NIF_ICON);
  data.hIcon = icon_;
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayIcon::Remove() {
  // Makes a second call harmless, as when the destructor follows an explicit Remove.
  if (!shown_) return;
  NOTIFYICONDATAW data = IconData(window_, 0);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  shown_ = false;
}

}  // namespace zarvik
