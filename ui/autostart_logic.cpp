// The Run value's text and its detection.
#include "ui/autostart_logic.h"

namespace zarvik {

namespace {

wchar_t FoldCase(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool SamePath(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

}  // namespace

std::wstring RunValueText(std::wstring_view executable) {
  return L"\"" + std::wstring(executable) + L"\" /minimized";
}

bool RunValueNamesThis(std::wstring_view value, std::wstring_view executable) {
  while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
  if (!value.empty() && value.front() == L'"') {
    const size_t close = value.find(L'"', 1);
    if (close == std::wstring_view::npos) return false;
    const std::wstring_view rest = value.substr(close + 1);
    return SamePath(value.substr(1, close - 1), executable) && (rest.empty() || rest.front() == L' ');
  }
  // Unquoted, the path may hold blanks itself: it is the whole value or
  // the part before a blank.
  if (value.size() < executable.size()) return false;
  const std::wstring_view rest = value.substr(executable.size());
  return SamePath(value.substr(0, executable.size()), executable) && (rest.empty() || rest.front() == L' ');
}

}  // namespace zarvik
