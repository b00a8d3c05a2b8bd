// A start's choice against a scripted lock and window: the window that
// appears late, the closing grace, a refusal, and a holder that never
// answers within the bound.
#include "app/instance_claim.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "app/command_line.h"

namespace zarvik {
namespace {

// The lock is free from freeAtMs on; the window's replies come from a
// script, one per hand-over, the last one repeating.
class FakePeers final : public InstancePeers {
 public:
  FakePeers(uint64_t freeAtMs, std::deque<std::optional<intptr_t>> replies)
      : freeAt_(freeAtMs), replies_(std::move(replies)) {}
  bool WaitForLock(uint32_t ms) override {
    ++waits;
    if (now_ >= freeAt_) return true;
    if (now_ + ms >= freeAt_) {
      now_ = freeAt_;
      return true;
    }
    now_ += ms;
    return false;
  }
  std::optional<intptr_t> HandOver() override {
    ++handOvers;
    now_ += 1;
    std::optional<intptr_t> reply = replies_.front();
    if (replies_.size() > 1) replies_.pop_front();
    return reply;
  }
  uint64_t NowMs() override { return now_; }
  int waits = 0;
  int handOvers = 0;
  uint64_t now() const { return now_; }

 private:
  uint64_t now_ = 0;
  uint64_t freeAt_;
  std::deque<std::optional<intptr_t>> replies_;
};

constexpr uint64_t kNever = UINT64_MAX;
const std::optional<intptr_t> kNone;

TEST(InstanceClaim, Steps) {
  struct Case {
    const char* what;
    uint64_t freeAt;
    std::deque<std::optional<intptr_t>> replies;
    ClaimOutcome expected;
    int handOvers;  // -1: any
  };
  const Case cases[] = {
      {"nobody runs", 0, {kNone}, ClaimOutcome::kFirst, 0},
      {"a running window takes the options", kNever, {kHandOverApplied}, ClaimOutcome::kHandedOver, 1},
      {"another version refuses", kNever, {kHandOverRefused}, ClaimOutcome::kRefused, 1},
      {"window appears after 3 s (holder waits for its guardian)", kNever,
       {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
        kNone, kHandOverApplied},
       ClaimOutcome::kHandedOver, 16},
      {"closing grace: the lock comes free 2 s later", 2000, {kHandOverClosing}, ClaimOutcome::kFirst, -1},
      {"closing, then the window is gone, then the lock is free", 2500,
       {kHandOverClosing, kHandOverClosing, kNone}, ClaimOutcome::kFirst, -1},
      {"holder never answers", kNever, {kNone}, ClaimOutcome::kNoAnswer, -1},
      {"holder stays closing past the bound", kNever, {kHandOverClosing}, ClaimOutcome::kNoAnswer, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePeers peers(c.freeAt, c.replies);
    EXPECT_EQ(ClaimInstance(peers), c.expected);
    if (c.handOvers >= 0) {
      EXPECT_EQ(peers.handOvers, c.handOvers);
    }
    // Never much past the bound, whatever the holder does.
    EXPECT_LE(peers.now(), kClaimBoundMs + kLockPollMs + 100);
    if (c.expected == ClaimOutcome::kNoAnswer) {
      EXPECT_GE(peers.now(), kClaimBoundMs);
    }
  }
}

}  // namespace
}  // namespace zarvik
