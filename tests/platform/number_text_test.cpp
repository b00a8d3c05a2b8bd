// Text-to-integer reading: full-width forms, blanks, signs, saturation.
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace zarvik {
namespace {

TEST(TextToInteger, Table) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"5", 5},
      {"40", 40},
      {"07", 7},
      {"\xA3\xB0\xA3\xB7", 7},            // GBK full-width 07
      {"\xEF\xBC\x90\xEF\xBC\x97", 7},    // UTF-8 full-width 07
      {"\xA3\xB1\xA3\xB2x", 12},          // GBK full-width 12 then a letter
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-0", 0},
      {"+15", 15},
      {"-3", -3},
      {"\xA3\xAD" "3", -3},               // GBK full-width minus
      {" \t 42", 42},
      {"\xA1\xA1" "5", 5},                // GBK ideographic space
      {"1 2", 1},
      {"- 4", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
      {"\xBB\xF9", 0},                    // a Chinese character is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToInteger(c.text), c.expected);
  }
}

TEST(FoldFullWidth, KeepsOtherBytes) {
  // A GBK character whose lead byte is not A3 stays as it is.
  EXPECT_EQ(FoldFullWidth("\xBB\xF9\xA3\xB9z"), "\xBB\xF9" "9z");
  // A lone A3 at the end is kept.
  EXPECT_EQ(FoldFullWidth("1\xA3"), "1\xA3");
}

}  // namespace
}  // namespace zarvik
