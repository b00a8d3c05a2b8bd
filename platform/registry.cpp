// Registry reads over advapi32.
#include "platform/registry.h"

#include <windows.h>

#include "platform/handles.h"

namespace zarvik {

// Reads, writes and deletes single values under HKEY_CURRENT_USER. Each function opens the key
// with just the access right it needs and hands the raw handle to a UniqueRegistryKey at once, so
// the returns that follow need no close of their own. No state is shared between calls. A read
// that fails gives 0 or nothing, a write or delete that fails gives false.
uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return 0;
  UniqueRegistryKey key(opened);
  DWORD type = 0;
  DWORD value = 0;
  // Tells the query that 4 bytes fit: a longer value fails instead of overrunning value. A short
  // value of another type could still fit, hence the type check below.
  DWORD size = sizeof(value);
  LONG result = RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  return (result == ERROR_SUCCESS && type == REG_DWORD) ? value : 0;
}

std::optional<std::wstring> RegistryText(const wchar_t* keyPath, const wchar_t* valueName) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return std::nullopt;
  UniqueRegistryKey key(opened);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // size is in bytes, and the extra character also covers an odd count: 11 bytes give 11 / 2 + 1 =
  // 6 characters, room for 12 bytes.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The stored text need not end in a terminator.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type == REG_SZ) return text;
  // With no buffer the call returns the length needed in characters, terminator included.
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring expanded(needed, L'\0');
  if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) == 0) return std::nullopt;
  while (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
  return expanded;
}

bool SetRegistryText(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  UniqueRegistryKey key(opened);
  // A REG_SZ length counts the terminator: "on" is stored as (2 + 1) * 2 = 6 bytes.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) ==
         ERROR_SUCCESS;
}

bool DeleteRegistryValue(const wchar_t* keyPath, const wchar_t* valueName) {
  HKEY opened = nullptr;
  const LONG open = RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_SET_VALUE, &opened);
  // Without the key there can be no value, so the caller's goal is already met.
  if (open == ERROR_FILE_NOT_FOUND) return true;
  if (open != ERROR_SUCCESS) return false;
  UniqueRegistryKey key(opened);
  const LONG result = RegDeleteValueW(key.get(), valueName);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

}  // namespace zarvik
