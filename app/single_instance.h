// One tool per user and session, over Win32: a named mutex in the session's
// namespace, held by the running tool for its whole run, and the hand-over
// of a later start's options to the running tool's window.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/instance_claim.h"
#include "platform/handles.h"

namespace zarvik {

// A mutex this process holds: released, then closed, when the owner goes.
// Move-only; empty when nothing is held.
class HeldMutex {
 public:
  HeldMutex() = default;
  explicit HeldMutex(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  ~HeldMutex() { Reset(); }
  HeldMutex(HeldMutex&& other) noexcept = default;
  HeldMutex& operator=(HeldMutex&& other) noexcept {
    if (this != &other) {
      Reset();
      mutex_ = std::move(other.mutex_);
    }
    return *this;
  }
  explicit operator bool() const { return static_cast<bool>(mutex_); }
  void Reset() {
    if (mutex_) ReleaseMutex(mutex_.get());
    mutex_.reset();
  }

 private:
  UniqueHandle mutex_;
};

struct InstanceClaimResult {
  ClaimOutcome outcome = ClaimOutcome::kFirst;
  HeldMutex held;  // kFirst only, when the mutex could be made at all
};

// Local\ plus a fixed name plus the user's SID: another user's tool in the
// same session does not count as this user's.
std::wstring InstanceMutexName();

// Takes the instance mutex, or hands the options over to the tool that
// holds it (see ClaimInstance). A start refused access to the mutex (an
// elevated tool of this user made it) ends with no answer; one whose mutex
// cannot be made for any other reason runs as the tool did before it had one.
InstanceClaimResult ClaimOrHandOver(const CommandLineOptions& options);

// Whether the process a hand-over record names as its sender may be obeyed:
// another process, still running, of this user, from an executable of the
// running tool's own name (a start of the tool, of either build). Another
// user's process on the same desktop can send the window a message; it
// cannot pass this.
bool IsSameUserStart(uint32_t pid);

}  // namespace zarvik
#endif  // _WIN32
