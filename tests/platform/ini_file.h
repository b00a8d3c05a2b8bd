// A scratch directory per test and whole-file helpers for profile tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zarvik::testing {

// Gives each test a fresh directory under the system's temporary directory and the path of a
// settings.ini inside it, which does not exist until something writes it. SetUp fixes both paths,
// the helpers work on that one file, and TearDown removes the whole directory. A derived fixture
// with its own SetUp must call this one before it uses either path.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zarvik-ui-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
            std::to_string(counter++));
    // The counter starts at 0 in every process, so a later run can arrive at the same name;
    // leftovers are cleared first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "settings.ini";
  }
  void TearDown() override {
    std::error_code error;
    // Windows can refuse to delete a read-only file, so write permission comes back before the
    // removal. The error_code overloads report failure without throwing.
    if (std::filesystem::exists(file_, error)) {
      std::filesystem::permissions(file_, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(dir_, error);
  }

  void Write(const std::string& bytes) {
    // Binary mode keeps "\r\n" and "\n" exactly as the test gave them.
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read() {
    std::ifstream in(file_, std::ios::binary);
    // A file that cannot be opened reads as "", just like an empty one; Exists tells an absent
    // file apart.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Exists() { return std::filesystem::exists(file_); }

  // Makes the file read-only (on Windows the read-only attribute).
  void MakeReadOnly() {
    std::filesystem::permissions(file_,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace zarvik::testing
