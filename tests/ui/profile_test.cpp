// Profile files on real files on disk: reading with defaults, damaged
// files, and writes that change only what they must.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/ini_file.h"

namespace zarvik {
namespace {

using ProfileFileTest = testing::IniFileTest;

// Every row asks for key K in section S. The default "dflt" differs from every stored value, so a
// key that is missing can be told from one that is there but empty.
TEST(ProfileGetString, Table) {
  struct Case {
    const char* name;
    // A std::string can carry a zero byte. The row that has one passes its length, 14, because a
    // plain literal would end at the zero: 5 bytes of header line, 7 of "K=ab", the zero and "cd",
    // 2 of line break.
    std::string content;
    std::string expected;
  } cases[] = {
      {"empty file", "", "dflt"},
      {"plain", "[S]\r\nK=v\r\n", "v"},
      {"LF only", "[S]\nK=v\n", "v"},
      {"empty value is not the default", "[S]\r\nK=\r\n", ""},
      {"outer blanks go", "[ S ]\r\n  K  =  a b  \r\n", "a b"},
      {"one pair of quotes goes", "[S]\r\nK=\"x y\"\r\n", "x y"},
      {"unmatched quote stays", "[S]\r\nK=\"x\r\n", "\"x"},
      {"letters fold in names", "[s]\r\nk=v\r\n", "v"},
      {"key in another section", "[T]\r\nK=v\r\n", "dflt"},
      {"key before any section", "K=v\r\n[S]\r\n", "dflt"},
      {"comment line", "[S]\r\n;K=v\r\n", "dflt"},
      {"first of two sections wins", "[S]\r\nK=1\r\n[S]\r\nK=2\r\n", "1"},
      {"second section holds the key", "[S]\r\nA=1\r\n[S]\r\nK=2\r\n", "2"},
      {"truncated last line", "[S]\r\nK=4", "4"},
      {"truncated section header", "[S", "dflt"},
      {"header without bracket still names", "[S\r\nK=7\r\n", "7"},
      {"zero byte ends the value", std::string("[S]\r\nK=ab\0cd\r\n", 14), "ab"},
      {"key without equals sign", "[S]\r\nK\r\n", ""},
      {"equals sign inside the value", "[S]\r\nK=a=b\r\n", "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProfileGetString(c.content, "S", "K", "dflt"), c.expected);
  }
}

TEST(ProfileGetString, GbkNamesCompareExactly) {
  // 0x81 0x61 and 0x81 0x41 are different double-byte characters even
  // though their trail bytes differ only as ASCII letters would.
  EXPECT_EQ(ProfileGetString("[\x81\x61]\r\nK=v\r\n", "\x81\x41", "K", "d"), "d");
  // The same bytes do find the section, so the miss above comes from the trail byte and not from
  // trouble reading a double-byte name.
  EXPECT_EQ(ProfileGetString("[\x81\x61]\r\nK=v\r\n", "\x81\x61", "K", "d"), "v");
}

// A section or key name that is empty once its outer blanks are trimmed gives empty text, not the
// default. The last line shows that trimming alone does no harm: "  S" and "\tK" still find the
// value.
TEST(ProfileGetString, EmptyNamesGiveEmptyText) {
  EXPECT_EQ(ProfileGetString("[S]\r\nK=v\r\n", "", "K", "d"), "");
  EXPECT_EQ(ProfileGetString("[S]\r\nK=v\r\n", "S", " \t", "d"), "");
  EXPECT_EQ(ProfileGetString("[S]\r\nK=v\r\n", "  S", "\tK", "d"), "v");
}

// The 10240 characters must exceed kProfileValueLimit, or the size check fails. The value keeps
// its beginning and loses its end.
TEST(ProfileGetString, LongValueIsCut) {
  std::string name(10 * 1024, 'n');
  std::string got = ProfileGetString("[S]\r\nK=" + name + "\r\n", "S", "K", "d");
  EXPECT_EQ(got.size(), kProfileValueLimit);
  EXPECT_EQ(got, name.substr(0, kProfileValueLimit));
}

// ProfileSetString works on the whole file's text and returns the new text. A replaced line keeps
// its own line ending, while an added line ends in CRLF, and a last line without a break is given
// one first.
TEST(ProfileSetString, Table) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"new file", "", "[S]\r\nK=v\r\n"},
      {"replace in place", "[S]\r\nA=1\r\nK=old\r\nB=2\r\n", "[S]\r\nA=1\r\nK=v\r\nB=2\r\n"},
      {"keeps LF endings elsewhere", "[S]\nK=old\nX=1\n", "[S]\nK=v\nX=1\n"},
      {"add at the end of its section", "[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n",
       "[S]\r\nA=1\r\nK=v\r\n\r\n[T]\r\nB=2\r\n"},
      {"last line without break", "[S]\r\nA=1", "[S]\r\nA=1\r\nK=v\r\n"},
      {"new section after others", "[T]\r\nB=2\r\n", "[T]\r\nB=2\r\n[S]\r\nK=v\r\n"},
      {"new section after a broken last line", "[T]\r\nB=2", "[T]\r\nB=2\r\n[S]\r\nK=v\r\n"},
      {"comments and unknown keys stay", "; note\r\n[S]\r\n; mine\r\nZ=9\r\n",
       "; note\r\n[S]\r\n; mine\r\nZ=9\r\nK=v\r\n"},
      {"replaces in the section that holds it", "[S]\r\nA=1\r\n[S]\r\nK=old\r\n",
       "[S]\r\nA=1\r\n[S]\r\nK=v\r\n"},
      {"spelling of the stored key is replaced", "[S]\r\n  k = old \r\n", "[S]\r\nK=v\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProfileSetString(c.before, "S", "K", "v"), c.after);
  }
}

// Without the cut, the rest of the value would become a section header and a key of its own in the
// file.
TEST(ProfileSetString, LineBreakInValueIsCut) {
  EXPECT_EQ(ProfileSetString("", "S", "K", "a\r\n[S]\r\nK=b"), "[S]\r\nK=a\r\n");
}

TEST_F(ProfileFileTest, AbsentFileReadsDefaultAndIsNotCreated) {
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "dflt"), "dflt");
  EXPECT_FALSE(Exists());
}

// The third write replaces K where it stands, so K stays ahead of L and no second K line appears.
TEST_F(ProfileFileTest, WriteCreatesAndRereads) {
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "v"));
  ASSERT_TRUE(WriteProfileString(file_, "S", "L", "w"));
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "x"));
  EXPECT_EQ(Read(), "[S]\r\nK=x\r\nL=w\r\n");
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "x");
}

// Writing creates a missing file but not a missing directory, and reports that by returning false.
TEST_F(ProfileFileTest, WriteIntoMissingDirectoryFails) {
  EXPECT_FALSE(WriteProfileString(dir_ / "absent" / "x.ini", "S", "K", "v"));
}

TEST_F(ProfileFileTest, BinaryFileSurvivesReadAndWrite) {
  std::string junk;
  // 131 is odd, so each run of 256 steps gives every byte value once, and 4096 bytes hold 16 such
  // runs. Zeros, line breaks and brackets are therefore all among them, and the content is the
  // same on each run.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  Write(junk);
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "d");
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "v"));
  std::string after = Read();
  // The new section may only be appended, so the old bytes must remain an unchanged prefix.
  EXPECT_EQ(after.substr(0, junk.size()), junk);
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "v");
}

TEST_F(ProfileFileTest, ReadOnlyFileIsLeftAlone) {
  Write("[S]\r\nK=old\r\n");
  MakeReadOnly();
  // Both kinds of write are tried, replacing a stored key and adding a new one. Each must report
  // failure and leave the bytes as they were, while reading still works.
  EXPECT_FALSE(WriteProfileString(file_, "S", "K", "new"));
  EXPECT_FALSE(WriteProfileString(file_, "S", "Other", "new"));
  EXPECT_EQ(Read(), "[S]\r\nK=old\r\n");
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "old");
}

}  // namespace
}  // namespace zarvik
