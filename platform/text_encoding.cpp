// Code-page conversions over MultiByteToWideChar and WideCharToMultiByte.
#include "platform/text_encoding.h"

#include <climits>

namespace zarvik {

// Converts text in two passes: the first call measures, the second fills a string of just that
// length. Lengths are passed explicitly, so no terminator is needed in the input or counted in the
// output.
std::wstring Widen(std::string_view bytes, UINT codePage) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  int size = static_cast<int>(bytes.size());
  int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, out.data(), needed);
  return out;
}

std::string Narrow(std::wstring_view text, UINT codePage) {
  // The API takes an int length and treats 0 as an error.
  if (text.empty() || text.size() > INT_MAX) return std::string();
  int size = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  // The last two arguments must be null for CP_UTF8.
  WideCharToMultiByte(codePage, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace zarvik
