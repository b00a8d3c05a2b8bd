// Starting with Windows: the text of the user's Run value that starts this
// executable, and whether a value found there names it.
#pragma once

#include <string>
#include <string_view>

namespace zarvik {

// Under HKEY_CURRENT_USER.
inline constexpr wchar_t kRunKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValueName[] = L"Zarvik";

// The executable's full path, quoted (it may hold blanks), then /minimized:
// a tool started with Windows goes to the notification area.
std::wstring RunValueText(std::wstring_view executable);

// True when value starts executable: its program, quoted or not, is that
// path (letters compared without case, as Windows compares file names),
// followed by nothing or by arguments.
bool RunValueNamesThis(std::wstring_view value, std::wstring_view executable);

}  // namespace zarvik
