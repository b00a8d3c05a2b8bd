// Choosing an installed font face that can draw a given text.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace zarvik {

// A font face of the given character set that draws every character of
// sample: preferred when it does, else the first installed family that does
// (some CJK fallback fonts lack Latin letters); preferred when none does.
std::wstring FaceWithGlyphs(const std::wstring& preferred, BYTE charset, const std::wstring& sample);

}  // namespace zarvik
#endif  // _WIN32
