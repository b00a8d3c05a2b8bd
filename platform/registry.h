// Reads of the current user's registry.
#pragma once

#ifdef _WIN32
#include <cstdint>
#include <optional>
#include <string>

namespace zarvik {

// A REG_DWORD value under HKEY_CURRENT_USER; 0 when absent or of another type.
uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName);

// A REG_SZ value (or REG_EXPAND_SZ, expanded); nothing when absent or of
// another type.
std::optional<std::wstring> RegistryText(const wchar_t* keyPath, const wchar_t* valueName);
// Writes a REG_SZ value, making the key as needed.
bool SetRegistryText(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text);
// True when the value is gone, also when there was none.
bool DeleteRegistryValue(const wchar_t* keyPath, const wchar_t* valueName);

}  // namespace zarvik
#endif  // _WIN32
