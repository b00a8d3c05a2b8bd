// Conversions between the code pages the tool deals in (ANSI bytes, UTF-8
// literals, GBK) and the UTF-16 of the window functions.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace zarvik {

inline constexpr UINT kCodePageGbk = 936;

std::wstring Widen(std::string_view bytes, UINT codePage);
std::string Narrow(std::wstring_view text, UINT codePage);

inline std::wstring FromUtf8(std::string_view text) { return Widen(text, CP_UTF8); }
inline std::wstring FromAnsi(std::string_view bytes) { return Widen(bytes, CP_ACP); }
inline std::string ToAnsi(std::wstring_view text) { return Narrow(text, CP_ACP); }
inline std::string ToUtf8(std::wstring_view text) { return Narrow(text, CP_UTF8); }

}  // namespace zarvik
#endif  // _WIN32
