// The owners close exactly once, and each kind treats its own "empty" value.
#include "platform/handles.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

namespace zarvik {
namespace {

// Hands real Win32 objects to the owning handle types and then asks the system itself whether each
// object still exists. Where a raw value is kept beside its owner, small probes built on
// GetHandleInformation, GetObjectW and RegQueryInfoKeyW can still question it after the owner has
// let go. Windows may reuse a closed handle's value, so such a probe should run before anything
// else creates an object of that kind.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(Handles, ClosesOnceAndMoves) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    // The inner block makes the destructors of a, b and c run while raw is still known. Only c
    // holds the event by then, so the two emptied owners must close nothing.
    UniqueHandle a(raw);
    UniqueHandle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_TRUE(IsOpen(raw));
    UniqueHandle c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(Handles, EmptyValuesPerKind) {
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(UniqueFileHandle(INVALID_HANDLE_VALUE));
  EXPECT_TRUE(UniqueFileHandle(nullptr).release() == nullptr);
  // The current-process pseudo-handle is a valid process handle; closing it is harmless.
  UniqueProcessHandle self(GetCurrentProcess());
  EXPECT_TRUE(self);
}

TEST(Handles, ReleaseGivesUpOwnership) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    UniqueHandle a(raw);
    // After release the destructor of a has nothing to close, so the event outlives the block and
    // the test closes it by hand.
    EXPECT_EQ(a.release(), raw);
  }
  EXPECT_TRUE(IsOpen(raw));
  CloseHandle(raw);
}

// A font is alive while GDI still describes it.
bool FontAlive(HFONT font) {
  LOGFONTW info{};
  // GetObjectW returns the number of bytes it stored and 0 for a deleted font, so only a fully
  // filled LOGFONTW counts as alive.
  return GetObjectW(font, sizeof(info), &info) == sizeof(info);
}

HFONT MakeTestFont() {
  return CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
}

TEST(Handles, FontDeletedOnceByItsLastOwner) {
  HFONT raw = MakeTestFont();
  ASSERT_NE(raw, nullptr);
  // Declared outside the block so that the moved-from owner dies first; the font must survive
  // that.
  UniqueFont kept;
  {
    UniqueFont made(raw);
    kept = std::move(made);
    EXPECT_FALSE(made);
    EXPECT_TRUE(FontAlive(raw));
  }
  EXPECT_TRUE(FontAlive(raw));
  // Made while the first font still exists, so the two handles differ and the probe on raw cannot
  // see the second font instead.
  HFONT second = MakeTestFont();
  kept.reset(second);  // the first one goes, the second is held
  EXPECT_FALSE(FontAlive(raw));
  EXPECT_TRUE(FontAlive(second));
  kept.reset();
  EXPECT_FALSE(FontAlive(second));
  EXPECT_FALSE(kept);
  EXPECT_EQ(kept.get(), nullptr);
}

// A key is open while it can still be queried.
bool KeyOpen(HKEY key) {
  DWORD subKeys = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

TEST(Handles, RegistryKeyClosedByOwner) {
  HKEY raw = nullptr;
  // RegQueryInfoKeyW needs KEY_QUERY_VALUE; without it KeyOpen would report an open key as closed.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_QUERY_VALUE, &raw), ERROR_SUCCESS);
  {
    UniqueRegistryKey a(raw);
    UniqueRegistryKey b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(KeyOpen(b.get()));
  }
  EXPECT_FALSE(KeyOpen(raw));
  EXPECT_FALSE(UniqueRegistryKey());
}

TEST(Handles, FindHandleEmptyIsInvalidHandleValue) {
  // A failed search is INVALID_HANDLE_VALUE, never closed; NULL is not its empty value.
  WIN32_FIND_DATAW entry{};
  UniqueFindHandle none(FindFirstFileW(L"C:\\zarvik-no-such-dir\\*", &entry));
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(UniqueFindHandle());

  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  UniqueFindHandle found(FindFirstFileW((std::wstring(system) + L"\\*").c_str(), &entry));
  ASSERT_TRUE(found);
  const HANDLE raw = found.get();
  UniqueFindHandle moved;
  moved = std::move(found);
  EXPECT_FALSE(found);
  EXPECT_EQ(found.get(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindNextFileW(moved.get(), &entry));
  moved.reset();
  EXPECT_EQ(moved.get(), INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(FindNextFileW(raw, &entry));  // the search was closed
}

TEST(Handles, LocalMemoryFreedByOwner) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(L"zarvik.exe one two", &count);
  ASSERT_NE(argv, nullptr);
  UniqueLocalMemory owner(argv);
  // The program name counts too: zarvik.exe, one, two.
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(owner);
  owner.reset();
  EXPECT_FALSE(owner);
}

TEST(Handles, WindowDcReleasedAndMoved) {
  // The argument is a window, and null means the whole screen, so this owner holds a real DC while
  // a default-constructed one is empty.
  UniqueWindowDc screen(nullptr);
  ASSERT_TRUE(screen);
  const HDC raw = screen.get();
  EXPECT_GT(GetDeviceCaps(raw, LOGPIXELSX), 0);
  UniqueWindowDc moved(std::move(screen));
  EXPECT_FALSE(screen);
  EXPECT_EQ(screen.get(), nullptr);
  EXPECT_EQ(moved.get(), raw);
  UniqueWindowDc assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved);
  EXPECT_EQ(assigned.get(), raw);
  assigned.reset();
  EXPECT_FALSE(assigned);
  EXPECT_FALSE(UniqueWindowDc());
}

}  // namespace
}  // namespace zarvik
