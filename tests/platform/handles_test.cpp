// The owners close exactly once, and each kind treats its own "empty" value.
#include "platform/handles.h"

#include <gtest/gtest.h>

namespace zarvik {
namespace {

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(Handles, ClosesOnceAndMoves) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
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
    EXPECT_EQ(a.release(), raw);
  }
  EXPECT_TRUE(IsOpen(raw));
  CloseHandle(raw);
}

}  // namespace
}  // namespace zarvik
