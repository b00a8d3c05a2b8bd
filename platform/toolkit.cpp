// Program-level toolkit services over user32, comctl32 and advapi32.
#include "platform/toolkit.h"

#include <commctrl.h>


namespace zarvik {

namespace {
void (*exitRoutine)() = nullptr;
HWND navigationWindow = nullptr;
}  // namespace

void ToolkitStartUp() {
  INITCOMMONCONTROLSEX init{sizeof(init), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
}

void RegisterExitRoutine(void (*routine)()) { exitRoutine = routine; }

void SetNavigationWindow(HWND window) { navigationWindow = window; }

int RunMessageLoop() {
  MSG msg;
  int code = 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) break;
    if (navigationWindow != nullptr && IsWindow(navigationWindow) &&
        IsDialogMessageW(navigationWindow, &msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (exitRoutine != nullptr) exitRoutine();
  return code;
}

std::wstring TempFilesDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  std::wstring path(buffer, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  return path;
}

uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LONG result = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return (result == ERROR_SUCCESS && type == REG_DWORD) ? value : 0;
}

}  // namespace zarvik
