// Numbers typed as text: the tolerant text-to-integer reading that the
// settings file and the strength box rely on. Portable, tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvik {

// Full-width digits, signs and spaces (GBK or UTF-8 coded) become their ASCII
// forms; every other byte is kept.
std::string FoldFullWidth(std::string_view text);

// After folding full-width forms: leading blanks, an optional sign and the
// leading decimal digits make the number; no digits give 0. Numbers beyond
// the 32-bit range saturate instead of wrapping.
int32_t TextToInteger(std::string_view text);

}  // namespace zarvik
