// Reading numbers from text, portable so that it is tested natively.
#include "platform/number_text.h"

#include <limits>

namespace zarvik {

namespace {

// The ASCII form of a full-width character at text[i], with its byte length;
// 0 when there is none. GBK codes full-width ASCII as A3 xx (xx = ASCII + 0x80)
// and the ideographic space as A1 A1; UTF-8 codes U+FF01..U+FF5E as
// EF BC 81..EF BD 9E and U+3000 as E3 80 80.
char FullWidthAt(std::string_view text, size_t i, size_t& length) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  size_t left = text.size() - i;
  if (left >= 2 && byte(i) == 0xA3 && byte(i + 1) >= 0xA1 && byte(i + 1) <= 0xFE) {
    length = 2;
    return static_cast<char>(byte(i + 1) - 0x80);
  }
  if (left >= 2 && byte(i) == 0xA1 && byte(i + 1) == 0xA1) {
    length = 2;
    return ' ';
  }
  if (left >= 3 && byte(i) == 0xEF && (byte(i + 1) == 0xBC || byte(i + 1) == 0xBD)) {
    unsigned code = 0xFF00u + ((byte(i + 1) & 0x03u) << 6) + (byte(i + 2) & 0x3Fu);
    if ((byte(i + 2) & 0xC0) == 0x80 && code >= 0xFF01 && code <= 0xFF5E) {
      length = 3;
      return static_cast<char>(code - 0xFF01 + 0x21);
    }
  }
  if (left >= 3 && byte(i) == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) {
    length = 3;
    return ' ';
  }
  length = 0;
  return 0;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string FoldFullWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    char ascii = FullWidthAt(text, i, length);
    if (length != 0) {
      out.push_back(ascii);
      i += length;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

int32_t TextToInteger(std::string_view text) {
  std::string folded = FoldFullWidth(text);
  size_t i = 0;
  while (i < folded.size() && IsBlank(folded[i])) ++i;
  bool negative = false;
  if (i < folded.size() && (folded[i] == '+' || folded[i] == '-')) {
    negative = folded[i] == '-';
    ++i;
  }
  // One past the int32 range is enough to know that the number saturates.
  constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  while (i < folded.size() && folded[i] >= '0' && folded[i] <= '9') {
    value = value * 10 + (folded[i] - '0');
    if (value > kCap) value = kCap;
    ++i;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace zarvik
