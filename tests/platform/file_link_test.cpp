// Links planted at the names a save writes, on real files: hard and
// symbolic links made as on Linux (under Wine, by ln on the Linux side, since
// a name on Z: follows Linux links). Whatever a link leads to keeps its
// bytes and its name, and the setting is saved where it can be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_layer.h"
#include "platform/profile.h"
#include "tests/platform/file_id.h"
#include "tests/platform/ini_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/file_layer_win32.h"
#include "platform/handles.h"
#undef WriteProfileString  // the Win32 macro, not ours
#else
#include <sys/stat.h>
#endif

namespace zarvik {
namespace {

enum class Link { kHard, kSymbolic, kDangling };

const char* NameOf(Link kind) {
  switch (kind) {
    case Link::kHard: return "hard link";
    case Link::kSymbolic: return "symbolic link";
    case Link::kDangling: return "dangling symbolic link";
  }
  return "?";
}

const std::string kVictimBytes = "[S]\r\nK=old\r\n; the victim's own bytes\r\n";

using testing::FileId;
using testing::IdOf;

#ifdef _WIN32
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

class FileLinkTest : public testing::IniFileTest {
 protected:
  void TearDown() override {
#ifdef _WIN32
    // Under Wine, deleting a symbolic link by its name deletes what it
    // leads to and leaves the link: the Linux side clears the folder.
    if (UnderWine()) {
      EXPECT_EQ(RunOnLinux(dir_, "rm -rf case*"), 0);
    }
#endif
    IniFileTest::TearDown();
  }

  // A folder of its own for each case.
  std::filesystem::path NewFolder() {
    std::filesystem::path folder = dir_ / ("case" + std::to_string(cases_++));
    std::filesystem::create_directory(folder);
    return folder;
  }

  // Makes `at`, in folder, a link to `target` (a name in the same folder).
  void Plant(Link kind, const std::filesystem::path& folder, const std::string& at, const std::string& target) {
#ifdef _WIN32
    if (UnderWine()) {
      const std::string command = std::string(kind == Link::kHard ? "ln " : "ln -s ") + target + " " + at;
      ASSERT_EQ(RunOnLinux(folder, command), 0) << command;
      return;
    }
    const std::filesystem::path link = folder / at, to = folder / target;
    if (kind == Link::kHard) {
      ASSERT_TRUE(::CreateHardLinkW(link.c_str(), to.c_str(), nullptr));
    } else {
      ASSERT_TRUE(::CreateSymbolicLinkW(link.c_str(), std::filesystem::path(target).c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    }
#else
    if (kind == Link::kHard) {
      std::filesystem::create_hard_link(folder / target, folder / at);
    } else {
      std::filesystem::create_symlink(target, folder / at);
    }
#endif
  }

#ifdef _WIN32
  // Runs a shell command on the Linux side in folder; its exit status, -1
  // when it gave none. Wine starts a Linux program but hands back no
  // process to wait for: the command leaves its status in a file beside its
  // work, which is waited for.
  int RunOnLinux(const std::filesystem::path& folder, const std::string& command) {
    const std::filesystem::path status = folder / ".status";
    std::wstring line = L"Z:\\bin\\sh -c \"" + std::filesystem::path(command).wstring() +
                        L"; echo $? > .status.part && mv .status.part .status\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &started)) {
      return -1;
    }
    if (started.hProcess) ::CloseHandle(started.hProcess);
    if (started.hThread) ::CloseHandle(started.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Present(status) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string code = Bytes(status);
    std::error_code ignored;
    std::filesystem::remove(status, ignored);
    return code.empty() ? -1 : std::stoi(code);
  }
#endif

  static void Put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static bool Present(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
  }
  // Anything bears the name in folder, a dangling link too (which Wine
  // neither opens nor lists).
  bool NameTaken(const std::filesystem::path& folder, const std::string& name) {
#ifdef _WIN32
    if (UnderWine()) return RunOnLinux(folder, "test -e " + name + " || test -L " + name) == 0;
#endif
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(folder / name, ignored));
  }
  static std::set<std::string> Listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  int cases_ = 0;
};

TEST_F(FileLinkTest, LinksAtTheScratchNameAreReplacedNotFollowed) {
  // A link where the scratch file goes: the save neither writes through it
  // nor moves what it leads to, and the link goes with the scratch file.
  for (bool present : {true, false}) {
    for (Link kind : {Link::kHard, Link::kSymbolic, Link::kDangling}) {
      SCOPED_TRACE(::testing::Message() << NameOf(kind) << (present ? ", settings file present" : ", no settings file"));
      const std::filesystem::path folder = NewFolder();
      const std::filesystem::path file = folder / "settings.ini";
      const std::string old = "[S]\r\nK=before\r\n";
      if (present) Put(file, old);
      const bool victim = kind != Link::kDangling;
      if (victim) Put(folder / "victim", kVictimBytes);
      Plant(kind, folder, "settings.ini.tmp", victim ? "victim" : "nowhere");

      ASSERT_TRUE(WriteProfileString(file, "S", "K", "new"));
      EXPECT_EQ(Bytes(file), ProfileSetString(present ? old : "", "S", "K", "new"));
      std::set<std::string> expected = {"settings.ini"};
      if (victim) {
        EXPECT_EQ(Bytes(folder / "victim"), kVictimBytes);
        EXPECT_NE(IdOf(file), IdOf(folder / "victim"));
        expected.insert("victim");
      }
      EXPECT_FALSE(Present(folder / "nowhere"));  // nothing made where the link led
      EXPECT_EQ(Listing(folder), expected);
      EXPECT_FALSE(NameTaken(folder, "settings.ini.tmp"));
    }
  }
}

TEST_F(FileLinkTest, ALeftoverScratchFileIsReplaced) {
  // A run killed before its rename left a scratch file, longer than the
  // next one: the next save takes its name over and leaves nothing beside.
  const std::filesystem::path folder = NewFolder();
  const std::filesystem::path file = folder / "settings.ini";
  Put(file, "[S]\r\nK=old\r\n");
  Put(TempPathFor(file), "stale bytes of a run that was killed, longer than the new file");
  ASSERT_TRUE(WriteProfileString(file, "S", "K", "new"));
  EXPECT_EQ(Bytes(file), "[S]\r\nK=new\r\n");
  EXPECT_EQ(Listing(folder), (std::set<std::string>{"settings.ini"}));
}

TEST_F(FileLinkTest, ASettingsFileThatIsALinkGetsAFileOfItsOwn) {
  // The settings file's own name is a link. Its bytes, as the tool reads
  // them, go into a new file that takes the name; the file the link leads
  // to is never written and keeps its bytes.
  for (Link kind : {Link::kHard, Link::kSymbolic, Link::kDangling}) {
    SCOPED_TRACE(NameOf(kind));
    const std::filesystem::path folder = NewFolder();
    const std::filesystem::path file = folder / "settings.ini";
    const bool victim = kind != Link::kDangling;
    if (victim) Put(folder / "victim", kVictimBytes);
    Plant(kind, folder, "settings.ini", victim ? "victim" : "nowhere");

    SystemFileLayer disk;
    std::string content = "unset";
    EXPECT_EQ(disk.Inspect(file, &content), victim ? FileLayer::State::kLinked : FileLayer::State::kAbsent);
    if (victim) {
      EXPECT_EQ(content, kVictimBytes);
    }

    // Nothing to change: nothing is written, and the link stays.
    ASSERT_TRUE(WriteProfileString(file, "S", "K", victim ? "old" : "new"));
    if (victim) {
      EXPECT_EQ(IdOf(file), IdOf(folder / "victim"));
      ASSERT_TRUE(WriteProfileString(file, "S", "K", "new"));
    }
    EXPECT_EQ(Bytes(file), ProfileSetString(victim ? kVictimBytes : "", "S", "K", "new"));
    EXPECT_EQ(disk.Inspect(file, &content), FileLayer::State::kWritable);
    std::set<std::string> expected = {"settings.ini"};
    if (victim) {
      EXPECT_EQ(Bytes(folder / "victim"), kVictimBytes);
      EXPECT_NE(IdOf(file), IdOf(folder / "victim"));
      expected.insert("victim");
    }
    EXPECT_FALSE(Present(folder / "nowhere"));
    EXPECT_EQ(Listing(folder), expected);
  }
}

TEST_F(FileLinkTest, AScratchFileSwappedForALinkIsNeitherRenamedNorRemovedThroughIt) {
  // Between the writing and the rename, a link takes the scratch file's
  // place: renaming or removing by that name must not move or delete the
  // file it leads to.
  for (Link kind : {Link::kHard, Link::kSymbolic}) {
    SCOPED_TRACE(NameOf(kind));
    const std::filesystem::path folder = NewFolder();
    const std::filesystem::path file = folder / "settings.ini";
    const std::filesystem::path temp = TempPathFor(file);
    Put(file, "[S]\r\nK=old\r\n");
    Put(folder / "victim", kVictimBytes);
    SystemFileLayer disk;
    std::unique_ptr<WritableFile> out = disk.CreateTemp(temp, file);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->WriteSome("scratch"), 7u);
    ASSERT_TRUE(out->Close());
    ASSERT_TRUE(disk.Remove(temp));  // a plain scratch file goes
    Plant(kind, folder, "settings.ini.tmp", "victim");

    EXPECT_EQ(disk.Replace(temp, file), FileLayer::Replaced::kFailed);
    EXPECT_EQ(Bytes(file), "[S]\r\nK=old\r\n");
    EXPECT_NE(IdOf(file), IdOf(folder / "victim"));
    disk.Remove(temp);
    EXPECT_EQ(Bytes(folder / "victim"), kVictimBytes);
  }
}

#ifdef _WIN32
TEST(FileLinkAnswers, WhatCountsAsALink) {
  // Wine shows no reparse point for a Linux link: these answers stand in
  // for those of Windows.
  struct Case {
    const char* name;
    DWORD attributes;
    DWORD links;
    bool ownName;
    bool link;
  } cases[] = {
      {"a plain file", FILE_ATTRIBUTE_NORMAL, 1, true, false},
      {"archive and hidden bits", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, 1, true, false},
      {"a file whose last name is going", FILE_ATTRIBUTE_ARCHIVE, 0, true, false},
      {"a symbolic link (Windows)", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 1, true, true},
      {"a reparse point of one name", FILE_ATTRIBUTE_REPARSE_POINT, 1, true, true},
      {"two hard links", FILE_ATTRIBUTE_ARCHIVE, 2, true, true},
      {"many hard links", FILE_ATTRIBUTE_ARCHIVE, 1023, true, true},
      {"a symbolic link (Wine): another file's path", FILE_ATTRIBUTE_ARCHIVE, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameIsLink(c.attributes, c.links, c.ownName), c.link);
  }
}

TEST(FileLinkAnswers, FinalPathAgainstTheName) {
  struct Case {
    const wchar_t* finalPath;
    const wchar_t* folder;
    const wchar_t* name;
    bool same;
  } cases[] = {
      {L"\\\\?\\C:\\users\\root\\Temp\\a.ini", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", true},
      {L"\\\\?\\C:\\Users\\Root\\TEMP\\A.INI", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", true},
      {L"\\\\?\\C:\\a.ini", L"\\\\?\\C:\\", L"a.ini", true},  // a drive's root ends in its separator
      {L"\\\\?\\C:\\users\\root\\Temp\\victim", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", false},
      {L"\\\\?\\C:\\users\\root\\Temp\\b\\a.ini", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", false},
      {L"\\\\?\\Z:\\elsewhere\\a.ini", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", false},
      {L"\\\\?\\C:\\users\\root\\Tempxa.ini", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", false},
      {L"\\\\?\\C:\\users\\root\\Temp\\a.ini.tmp", L"\\\\?\\C:\\users\\root\\Temp", L"a.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.finalPath).string());
    EXPECT_EQ(FinalPathIsName(c.finalPath, c.folder, c.name), c.same);
  }
}

TEST_F(FileLinkTest, ALinkedSettingsFileInUseIsNotWrittenInPlace) {
  // The file a linked settings name leads to is held open by a program that
  // lets others write it but not rename over it: after the retries the save
  // would write in place, through the link. It fails instead, and every
  // file keeps its bytes.
  for (Link kind : {Link::kHard, Link::kSymbolic}) {
    SCOPED_TRACE(NameOf(kind));
    const std::filesystem::path folder = NewFolder();
    const std::filesystem::path file = folder / "settings.ini";
    Put(folder / "victim", kVictimBytes);
    Plant(kind, folder, "settings.ini", "victim");
    UniqueFileHandle held(::CreateFileW((folder / "victim").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    EXPECT_FALSE(WriteProfileString(file, "S", "K", "new"));
    held.reset();
    EXPECT_EQ(Bytes(folder / "victim"), kVictimBytes);
    EXPECT_EQ(Bytes(file), kVictimBytes);
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"settings.ini", "victim"}));
  }
}
#endif

}  // namespace
}  // namespace zarvik
