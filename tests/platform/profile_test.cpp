// Profile files on real files on disk: reading with defaults, damaged
// files, writes that change only what they must and replace the file in one
// step, and writes that fail for real and leave it as it was.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_layer.h"
#include "tests/platform/file_id.h"
#include "tests/platform/ini_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/file_layer_win32.h"
#include "platform/handles.h"
#undef WriteProfileString  // the Win32 macro, not ours
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace zarvik {
namespace {

using testing::FileId;
using testing::IdOf;

class ProfileFileTest : public testing::IniFileTest {
 protected:
  // The names in the test's folder.
  std::set<std::string> Listing() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST(ProfileGetString, Table) {
  struct Case {
    const char* name;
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
  EXPECT_EQ(ProfileGetString("[\x81\x61]\r\nK=v\r\n", "\x81\x61", "K", "d"), "v");
}

TEST(ProfileGetString, EmptyNamesGiveEmptyText) {
  EXPECT_EQ(ProfileGetString("[S]\r\nK=v\r\n", "", "K", "d"), "");
  EXPECT_EQ(ProfileGetString("[S]\r\nK=v\r\n", "S", " \t", "d"), "");
  EXPECT_EQ(ProfileGetString("[S]\r\nK=v\r\n", "  S", "\tK", "d"), "v");
}

TEST(ProfileGetString, LongValueIsCut) {
  std::string name(10 * 1024, 'n');
  std::string got = ProfileGetString("[S]\r\nK=" + name + "\r\n", "S", "K", "d");
  EXPECT_EQ(got.size(), kProfileValueLimit);
  EXPECT_EQ(got, name.substr(0, kProfileValueLimit));
}

// One pass for several keys gives each what a lookup of its own gives.
TEST(ProfileGetStrings, AgreesWithOneLookupPerKey) {
  const std::string contents[] = {
      "",
      "[S]\r\nK=v\r\nA=1\r\n",
      "[T]\r\nK=t\r\n[S]\r\nA=1\r\n[S]\r\nK=2\r\nA=3\r\n",
      "K=before\r\n[s]\r\n  k  = \"q\" \r\n;A=c\r\n\r\n\r\nA\r\n",
      "[S]\nK=ab\nK=cd\n[S]\nB=last",
      std::string("[S]\r\nK=x\0y\r\nB=") + std::string(kProfileValueLimit + 5, 'b'),
  };
  const std::string_view keys[] = {"K", "A", "B", " k ", "absent", "", "K"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.substr(0, 60));
    for (std::string_view section : {"S", " s ", "T", "none", ""}) {
      const std::vector<std::optional<std::string>> values = ProfileGetStrings(content, section, keys);
      ASSERT_EQ(values.size(), std::size(keys));
      for (size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(std::string(section) + "/" + std::string(keys[i]));
        // "\n" is a default no line can hold; an empty name gives "".
        const std::string one = ProfileGetString(content, section, keys[i], "\n");
        const bool named = std::string_view(section).find_first_not_of(' ') != std::string_view::npos &&
                           !keys[i].empty();
        EXPECT_EQ(values[i], named && one != "\n" ? std::optional<std::string>(one) : std::nullopt);
      }
    }
  }
}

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

TEST(ProfileSetString, LineBreakInValueIsCut) {
  EXPECT_EQ(ProfileSetString("", "S", "K", "a\r\n[S]\r\nK=b"), "[S]\r\nK=a\r\n");
}

TEST_F(ProfileFileTest, AbsentFileReadsDefaultAndIsNotCreated) {
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "dflt"), "dflt");
  EXPECT_FALSE(Exists());
}

// The size decides before a byte is read: at the bound the file is read,
// one byte more and it is not; absent or a folder reads as missing.
TEST_F(ProfileFileTest, ReadProfileFileHoldsToItsBound) {
  const std::string head = "[S]\r\nK=v\r\n";
  struct Case {
    const char* name;
    size_t size;
    ProfileFile::State state;
  } const cases[] = {
      {"below the bound", 100, ProfileFile::State::kRead},
      {"at the bound", 4096, ProfileFile::State::kRead},
      {"one byte over", 4097, ProfileFile::State::kTooLarge},
      {"far over", 100000, ProfileFile::State::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(head + std::string(c.size - head.size(), '\n'));
    const ProfileFile read = ReadProfileFile(file_, 4096);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.content, c.state == ProfileFile::State::kRead ? Read() : "");
  }
  EXPECT_EQ(ReadProfileFile(dir_ / "absent.ini", 4096).state, ProfileFile::State::kMissing);
  EXPECT_EQ(ReadProfileFile(dir_, 4096).state, ProfileFile::State::kMissing);
}

// A file of over kProfileFileMaxBytes reads as the default even where it
// holds the key.
TEST_F(ProfileFileTest, OversizedFileReadsAsTheDefault) {
  const std::string head = "[S]\r\nK=v\r\n";
  Write(head + std::string(kProfileFileMaxBytes - head.size(), '\n'));
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "v");
  Write(head + std::string(kProfileFileMaxBytes + 1 - head.size(), '\n'));
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "d");
}

// A rename that never replaces: the free name is taken in one step, a
// taken one is left as it is, and so is the file that was to move.
TEST_F(ProfileFileTest, RenameIfFreeNeverReplaces) {
  const std::filesystem::path to = dir_ / "aside.ini";
  Write("mine");
  EXPECT_EQ(RenameIfFree(file_, to), Renamed::kDone);
  EXPECT_FALSE(Exists());
  EXPECT_EQ(Listing(), (std::set<std::string>{"aside.ini"}));
  Write("second");
  EXPECT_EQ(RenameIfFree(file_, to), Renamed::kTaken);
  EXPECT_EQ(Read(), "second");
  std::ifstream in(to, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "mine");
  EXPECT_EQ(RenameIfFree(dir_ / "absent.ini", dir_ / "other.ini"), Renamed::kFailed);
  EXPECT_EQ(Listing(), (std::set<std::string>{"aside.ini", "settings.ini"}));
}

TEST_F(ProfileFileTest, WriteCreatesAndRereads) {
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "v"));
  ASSERT_TRUE(WriteProfileString(file_, "S", "L", "w"));
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "x"));
  EXPECT_EQ(Read(), "[S]\r\nK=x\r\nL=w\r\n");
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "x");
}

TEST_F(ProfileFileTest, WriteIntoMissingDirectoryFails) {
  EXPECT_FALSE(WriteProfileString(dir_ / "absent" / "x.ini", "S", "K", "v"));
}

TEST_F(ProfileFileTest, BinaryFileSurvivesReadAndWrite) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  Write(junk);
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "d");
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "v"));
  std::string after = Read();
  EXPECT_EQ(after.substr(0, junk.size()), junk);
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "v");
}

TEST_F(ProfileFileTest, ReadOnlyFileIsLeftAlone) {
  Write("[S]\r\nK=old\r\n");
  MakeReadOnly();
  const FileId before = IdOf(file_);
  ASSERT_NE(before, FileId{});
  EXPECT_FALSE(WriteProfileString(file_, "S", "K", "new"));
  EXPECT_FALSE(WriteProfileString(file_, "S", "Other", "new"));
  EXPECT_EQ(Read(), "[S]\r\nK=old\r\n");
  EXPECT_EQ(ReadProfileString(file_, "S", "K", "d"), "old");
  EXPECT_EQ(IdOf(file_), before);  // the same file, not a copy put in its place
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini"}));
}

TEST_F(ProfileFileTest, WriteReplacesTheFileWithACompleteNewOne) {
  Write("[S]\r\nK=old\r\nZ=kept\r\n");
  const FileId before = IdOf(file_);
  ASSERT_NE(before, FileId{});
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "new"));
  EXPECT_EQ(Read(), "[S]\r\nK=new\r\nZ=kept\r\n");
  // Another file now bears the name: the old one was never rewritten in place.
  EXPECT_NE(IdOf(file_), before);
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini"}));
}

TEST_F(ProfileFileTest, BlockedScratchNameLeavesTheFileAsItWas) {
  // A directory where the scratch file would go: creating it fails for real.
  Write("[S]\r\nK=old\r\n");
  std::filesystem::create_directory(TempPathFor(file_));
  EXPECT_FALSE(WriteProfileString(file_, "S", "K", "new"));
  std::filesystem::create_directory(TempPathFor(dir_ / "fresh.ini"));
  EXPECT_FALSE(WriteProfileString(dir_ / "fresh.ini", "S", "K", "new"));  // an absent file stays absent
  EXPECT_EQ(Read(), "[S]\r\nK=old\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini", "settings.ini.tmp", "fresh.ini.tmp"}));
  EXPECT_TRUE(std::filesystem::is_empty(TempPathFor(file_)));
}

#ifdef _WIN32
TEST_F(ProfileFileTest, FileHeldOpenWithoutShareDeleteGetsTheNewBytesInPlace) {
  // Another program (an indexer, a virus scanner) reads the file and lets
  // others write it but not rename over it: after the retries the new bytes
  // go over the old ones in the same file, and that program reads them too.
  Write("[S]\r\nK=old value\r\n");
  const FileId before = IdOf(file_);
  UniqueFileHandle held(::CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "new"));
  EXPECT_EQ(Read(), "[S]\r\nK=new\r\n");  // shorter: the old tail went
  EXPECT_EQ(IdOf(file_), before);
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini"}));
  char seen[64] = {};
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(held.get(), seen, sizeof seen, &got, nullptr));
  EXPECT_EQ(std::string(seen, got), "[S]\r\nK=new\r\n");
  held.reset();
  ASSERT_TRUE(WriteProfileString(file_, "S", "K", "newer"));  // and the next write renames again
  EXPECT_EQ(Read(), "[S]\r\nK=newer\r\n");
  EXPECT_NE(IdOf(file_), before);
}

TEST_F(ProfileFileTest, FileHeldOpenAgainstWritingToo) {
  // Held without FILE_SHARE_WRITE as well: nothing may write it, so the
  // save fails and the file keeps its old bytes.
  Write("[S]\r\nK=old\r\n");
  UniqueFileHandle held(::CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  EXPECT_FALSE(WriteProfileString(file_, "S", "K", "new"));
  EXPECT_EQ(Read(), "[S]\r\nK=old\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini"}));
}

// Flushes that answer as the caller says.
BOOL WINAPI FlushAnswersInvalidFunction(HANDLE) {
  ::SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
BOOL WINAPI FlushAnswersDiskFull(HANDLE) {
  ::SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL WINAPI FlushAnswersIoError(HANDLE) {
  ::SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}

TEST_F(ProfileFileTest, FlushWithNothingToFlushCountsAsDone) {
  // A drive that answers a flush with ERROR_INVALID_FUNCTION would refuse
  // every save; any other failure still refuses it.
  Write("x");
  UniqueFileHandle file(::CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  EXPECT_TRUE(FlushFile(file.get()));
  EXPECT_TRUE(FlushFile(file.get(), &FlushAnswersInvalidFunction));
  EXPECT_FALSE(FlushFile(file.get(), &FlushAnswersDiskFull));
  EXPECT_FALSE(FlushFile(file.get(), &FlushAnswersIoError));
}
#else
TEST_F(ProfileFileTest, DiskFullHalfwayLeavesTheFileAsItWas) {
  // A file size limit makes writes past 64 bytes fail as a full disk does.
  const std::string old = "[S]\r\nK=old\r\n";
  Write(old);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteProfileString(file_, "S", "K", std::string(200, 'v'));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini"}));
}

TEST_F(ProfileFileTest, LinkPlantedAtTheScratchNameIsNotFollowed) {
  // Someone put a link where the scratch file goes, to a file of theirs or
  // to nowhere yet: the write must neither write through it nor leave the
  // link in the settings file's place.
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "link to a file" : "dangling link");
    const std::filesystem::path target = dir_ / "victim";
    std::filesystem::remove(target);
    std::filesystem::remove(TempPathFor(file_));
    if (targetExists) {
      std::ofstream(target, std::ios::binary) << "victim's bytes";
    }
    Write("[S]\r\nK=old\r\n");
    std::filesystem::create_symlink(target, TempPathFor(file_));
    ASSERT_TRUE(WriteProfileString(file_, "S", "K", "new"));
    EXPECT_FALSE(std::filesystem::is_symlink(file_));
    EXPECT_EQ(Read(), "[S]\r\nK=new\r\n");
    EXPECT_EQ(std::filesystem::exists(target), targetExists);
    if (targetExists) {
      std::ifstream in(target, std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                "victim's bytes");
    }
    std::set<std::string> expected = {"settings.ini"};
    if (targetExists) expected.insert("victim");
    EXPECT_EQ(Listing(), expected);  // the link went with the scratch file
  }
}
#endif

}  // namespace
}  // namespace zarvik
