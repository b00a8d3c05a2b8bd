// Conversions between the UTF-16 of the window functions and byte text: the
// ANSI code page, UTF-8 (the program's literals) and GBK (the settings file's
// keys). One pair of functions does every conversion; the rest name the code
// page.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace zarvik {

inline constexpr UINT kCodePageGbk = 936;

// Empty for empty text and for text the code page cannot convert.
std::wstring Widen(std::string_view bytes, UINT codePage);
std::string Narrow(std::wstring_view text, UINT codePage);

inline std::wstring FromUtf8(std::string_view text) { return Widen(text, CP_UTF8); }
inline std::wstring FromAnsi(std::string_view bytes) { return Widen(bytes, CP_ACP); }
inline std::string ToAnsi(std::wstring_view text) { return Narrow(text, CP_ACP); }
inline std::string ToUtf8(std::wstring_view text) { return Narrow(text, CP_UTF8); }

}  // namespace zarvik
#endif  // _WIN32
