// The temporary-files directory, registry reads and font choice on a real
// prefix (Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/fonts.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/temp_dir.h"

namespace zarvik {
namespace {

// Checks the temporary directory, registry number reads and font choice against the live system
// instead of fakes. The registry tests write their own values under HKEY_CURRENT_USER, read them
// back through RegistryNumber and delete them afterwards. The directory and font results depend on
// the machine, so those tests check properties of the answer, not a fixed text.
TEST(TempFilesDirectory, IsAnExistingDirectoryEndingInABackslash) {
  const std::wstring dir = TempFilesDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), L'\\');
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(dir)));
}

// Stores 144 as four registry types under one key, so that a read giving 0 can only come from the
// type being refused, not from the data.
class RegistryNumberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = L"Software\\ZarvikTest\\registry" + std::to_wstring(GetCurrentProcessId());
    HKEY made = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &made, nullptr),
              ERROR_SUCCESS);
    // Takes the key before the next ASSERT, which returns from SetUp on failure; the key is closed
    // on that path too.
    UniqueRegistryKey key(made);
    const DWORD number = 144;
    const wchar_t text[] = L"144";
    const uint64_t wide = 144;
    ASSERT_EQ(RegSetValueExW(key.get(), L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: four wchar_t of two bytes make 8.
    ASSERT_EQ(RegSetValueExW(key.get(), L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
              ERROR_SUCCESS);
    // Four bytes, as a DWORD has, but of another type.
    ASSERT_EQ(RegSetValueExW(key.get(), L"Binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
    // The low four bytes of this value are also 144, so a read that ignored the type could return
    // 144 where 0 is expected.
    ASSERT_EQ(RegSetValueExW(key.get(), L"Wide", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), sizeof(wide)),
              ERROR_SUCCESS);
  }
  // Deletes the parent key with everything below it, including key_.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZarvikTest"); }

  std::wstring key_;
};

TEST_F(RegistryNumberTest, ReadsOnlyADwordThatIsThere) {
  // Kept in a named string because the table stores only its c_str() pointer, which must stay
  // valid through the loop.
  const std::wstring absentKey = key_ + L"\\none";
  struct Case {
    const char* name;
    const wchar_t* key;
    const wchar_t* value;
    uint32_t expected;
  } cases[] = {
      {"a DWORD", key_.c_str(), L"Number", 144},
      {"a string", key_.c_str(), L"Text", 0},
      {"a QWORD", key_.c_str(), L"Wide", 0},
      {"four bytes of binary", key_.c_str(), L"Binary", 0},
      {"an absent value", key_.c_str(), L"Absent", 0},
      {"an absent key", absentKey.c_str(), L"Number", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegistryNumber(c.key, c.value), c.expected);
  }
}

TEST(FaceWithGlyphs, AFaceThatIsNotInstalledGivesWayToOneThatDraws) {
  const std::wstring missing = L"Zarvik No Such Face";
  const std::wstring sample = L"Zarvik 40%";
  const std::wstring face = FaceWithGlyphs(missing, DEFAULT_CHARSET, sample);
  // Which face comes back depends on the installed fonts, so only a non-empty name other than the
  // missing one is required.
  ASSERT_FALSE(face.empty());
  EXPECT_NE(face, missing);
  // The face found draws the sample itself, so it is kept when preferred.
  EXPECT_EQ(FaceWithGlyphs(face, DEFAULT_CHARSET, sample), face);
}

}  // namespace
}  // namespace zarvik
