// The front option's choice: a table of steps (the option, foreground
// changes) and what each must publish, and whether it wakes the workers.
#include "ui/front_logic.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarvik {
namespace {

constexpr uint32_t kOwn = 50;

class RecordingSink : public FrontSink {
 public:
  void Publish(uint32_t pid) override {
    published.push_back(pid);
    freeAtWake = pid;
  }
  void WakeWorkers() override {
    ++wakes;
    wokenWith.push_back(freeAtWake);
  }
  std::vector<uint32_t> published;
  std::vector<uint32_t> wokenWith;  // what a woken worker would read
  uint32_t freeAtWake = 0;
  int wakes = 0;
};

TEST(FrontTracker, OnlyTheProcessInFrontRunsFreeWhileTheOptionIsOn) {
  enum class Step { kEnable, kDisable, kForeground };
  struct Case {
    Step step;
    uint32_t pid;       // the foreground window's process
    uint32_t wantFree;  // published afterwards
    bool wantWake;
  } steps[] = {
      {Step::kForeground, 7, 0, false},  // option off: nothing runs free
      {Step::kEnable, 7, 7, true},       // turned on: the one in front now
      {Step::kForeground, 7, 7, false},  // another window of the same process
      {Step::kForeground, 8, 8, true},   // Alt+Tab to another
      {Step::kForeground, kOwn, 0, true},  // the tool's own window: none
      {Step::kForeground, 0, 0, false},  // no foreground window
      {Step::kForeground, 9, 9, true},
      {Step::kDisable, 9, 0, true},      // turned off: throttled again
      {Step::kForeground, 10, 0, false},
      {Step::kEnable, 0, 0, false},      // on, nothing in front
      {Step::kForeground, 10, 10, true},
  };
  RecordingSink sink;
  FrontTracker tracker(kOwn, sink);
  int wakes = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Case& c = steps[i];
    SCOPED_TRACE(i);
    switch (c.step) {
      case Step::kEnable: tracker.SetEnabled(true, c.pid); break;
      case Step::kDisable: tracker.SetEnabled(false, c.pid); break;
      case Step::kForeground: tracker.OnForeground(c.pid); break;
    }
    EXPECT_EQ(tracker.FreePid(), c.wantFree);
    wakes += c.wantWake ? 1 : 0;
    EXPECT_EQ(sink.wakes, wakes);
    if (c.wantWake) {
      // The wake comes after the publication, never before it.
      EXPECT_EQ(sink.published.back(), c.wantFree);
      EXPECT_EQ(sink.wokenWith.back(), c.wantFree);
    }
  }
  EXPECT_EQ(sink.published, (std::vector<uint32_t>{7, 8, 0, 9, 0, 10}));
}

}  // namespace
}  // namespace zarvik
