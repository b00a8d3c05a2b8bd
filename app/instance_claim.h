// Whether this start runs the tool or hands its options to the instance
// already running, apart from the mutex and the window it asks: the steps
// and their bound run against fakes natively.
#pragma once

#include <cstdint>
#include <optional>

namespace zarvik {

// What a start of the tool meets.
class InstancePeers {
 public:
  virtual ~InstancePeers() = default;
  // Waits up to ms for the instance lock; true once this process holds it
  // (a lock left by a process that ended counts as held).
  virtual bool WaitForLock(uint32_t ms) = 0;
  // Hands the options to the running instance's window: its reply, or
  // nothing when no window answered (none yet, none left, or hung).
  virtual std::optional<intptr_t> HandOver() = 0;
  virtual uint64_t NowMs() = 0;
};

enum class ClaimOutcome {
  kFirst,       // this start holds the lock and runs the tool
  kHandedOver,  // the running instance took the options
  kRefused,     // the running instance refused them (another version?)
  kNoAnswer,    // the lock stayed held and no window took them within the bound
  kNoLock,      // the lock could be neither made nor opened (another user's object
                // in its place, access refused): nothing is known of a running tool
};

// Between two looks for the window, the lock is waited on this long.
inline constexpr uint32_t kLockPollMs = 200;
// The longest a start looks for a running instance: more than its guardian
// wait (5 s) before its window exists, and more than its closing grace (2 s).
inline constexpr uint32_t kClaimBoundMs = 10000;

ClaimOutcome ClaimInstance(InstancePeers& peers, uint32_t boundMs = kClaimBoundMs);

}  // namespace zarvik
