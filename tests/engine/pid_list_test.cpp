// The live-PID check with a process list larger than its first buffer.
#include "engine/pid_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace zarvik {
namespace {

// Fills like EnumProcesses: as many PIDs as fit, filled bytes reported.
struct FakeList {
  std::vector<uint32_t> pids;
  int calls = 0;
  bool fail = false;
  bool operator()(uint32_t* buffer, uint32_t bytes, uint32_t* filled) {
    ++calls;
    if (fail) return false;
    const std::size_t n = std::min<std::size_t>(pids.size(), bytes / sizeof(uint32_t));
    std::copy_n(pids.begin(), n, buffer);
    *filled = static_cast<uint32_t>(n * sizeof(uint32_t));
    return true;
  }
};

FakeList ListOf(uint32_t count) {
  FakeList list;
  for (uint32_t i = 0; i < count; ++i) list.pids.push_back(4 * (i + 1));
  return list;
}

TEST(PidListTest, FindsPidsBeyondTheFirstBuffer) {
  struct Case {
    uint32_t count;
    uint32_t pid;
    bool found;
  };
  const Case cases[] = {
      {10, 4 * 3, true},   {10, 4 * 11, false},   {1023, 4 * 1023, true},
      {1024, 4 * 1024, true}, {1025, 4 * 1025, true}, {5000, 4 * 5000, true},
      {5000, 4 * 5001, false}, {5000, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " processes, pid " << c.pid);
    FakeList list = ListOf(c.count);
    EXPECT_EQ(PidListContains<uint32_t>(c.pid, std::ref(list)), c.found);
  }
}

TEST(PidListTest, FullBufferIsAskedAgainLarger) {
  FakeList list = ListOf(1024);  // fills 1024 slots exactly: maybe cut off
  EXPECT_FALSE(PidListContains<uint32_t>(1, std::ref(list)));
  EXPECT_EQ(list.calls, 2);
}

TEST(PidListTest, PidZeroAndFailuresAreNotAlive) {
  FakeList list = ListOf(10);
  EXPECT_FALSE(PidListContains<uint32_t>(0, std::ref(list)));
  EXPECT_EQ(list.calls, 0) << "PID 0 needs no enumeration";
  list.fail = true;
  EXPECT_FALSE(PidListContains<uint32_t>(8, std::ref(list)));
}

TEST(PidListTest, ListThatNeverFitsStillEnds) {
  // Pretends every buffer is exactly full; the growth stops at its cap.
  int calls = 0;
  auto alwaysFull = [&calls](uint32_t* buffer, uint32_t bytes, uint32_t* filled) {
    ++calls;
    buffer[bytes / sizeof(uint32_t) - 1] = 77;
    *filled = bytes;
    return true;
  };
  EXPECT_TRUE(PidListContains<uint32_t>(77, alwaysFull));
  EXPECT_EQ(calls, kMaxPidListGrowths + 1);
}

}  // namespace
}  // namespace zarvik
