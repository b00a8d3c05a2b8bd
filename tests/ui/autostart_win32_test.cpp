// The Run value written to the real registry (under Wine), read back,
// recognised and removed.
#include "ui/autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/handles.h"

#include "platform/registry.h"
#include "platform/runtime.h"
#include "ui/autostart_logic.h"

namespace zarvik {
namespace {

// Each test changes the current user's real Run value, so the fixture saves it before the test and
// restores it afterwards, also when a failed ASSERT ends the test early.
class AutostartKey : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = RegistryText(kRunKeyPath, kRunValueName); }
  void TearDown() override {
    // An empty optional means there was no value before the test, so restoring it means deleting
    // the value.
    if (saved_) {
      SetRegistryText(kRunKeyPath, kRunValueName, *saved_);
    } else {
      DeleteRegistryValue(kRunKeyPath, kRunValueName);
    }
  }

 private:
  std::optional<std::wstring> saved_;
};

TEST_F(AutostartKey, OnWritesThisExecutableAndOffRemovesIt) {
  // Switching off first gives a known start, whatever value the user already had.
  ASSERT_TRUE(SetAutostart(false));
  EXPECT_FALSE(RegistryText(kRunKeyPath, kRunValueName).has_value());
  EXPECT_FALSE(AutostartIsOn());

  ASSERT_TRUE(SetAutostart(true));
  EXPECT_EQ(RegistryText(kRunKeyPath, kRunValueName), RunValueText(OwnExecutablePath()));
  EXPECT_TRUE(AutostartIsOn());
  // Twice on is the same value.
  ASSERT_TRUE(SetAutostart(true));
  EXPECT_TRUE(AutostartIsOn());

  ASSERT_TRUE(SetAutostart(false));
  EXPECT_FALSE(RegistryText(kRunKeyPath, kRunValueName).has_value());
  EXPECT_FALSE(AutostartIsOn());
  EXPECT_TRUE(SetAutostart(false)) << "removing what is not there is no fault";
}

TEST_F(AutostartKey, AnotherCopysValueIsNotShownOnAndOffRemovesIt) {
  // The value's name alone does not count as on, because the path must be this executable's.
  // Switching off goes by the name and removes any text.
  ASSERT_TRUE(SetRegistryText(kRunKeyPath, kRunValueName, L"\"C:\\elsewhere\\zarvik.exe\" /minimized"));
  EXPECT_FALSE(AutostartIsOn());
  ASSERT_TRUE(SetAutostart(false));
  EXPECT_FALSE(RegistryText(kRunKeyPath, kRunValueName).has_value());
}

TEST_F(AutostartKey, AnExpandableValueIsExpanded) {
  // A value written by hand with %VARIABLE% in it is compared expanded.
  SetEnvironmentVariableW(L"ZARVIK_TEST_DIR", L"C:\\x");
  HKEY opened = nullptr;
  // The raw API is used here because the value's type must be REG_EXPAND_SZ, which the
  // SetRegistryText call has no argument for.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  UniqueRegistryKey key(opened);
  const wchar_t text[] = L"\"%ZARVIK_TEST_DIR%\\z.exe\"";
  // The size is in bytes and includes the terminating null, as registry strings require.
  EXPECT_EQ(RegSetValueExW(key.get(), kRunValueName, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof(text)),
            ERROR_SUCCESS);
  EXPECT_EQ(RegistryText(kRunKeyPath, kRunValueName), std::wstring(L"\"C:\\x\\z.exe\""));
}

}  // namespace
}  // namespace zarvik
