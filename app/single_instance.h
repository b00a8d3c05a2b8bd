// One tool per user and session, over Win32: a mutex in a private namespace
// bound to the user's SID, held by the running tool for its whole run, and
// the hand-over of a later start's options to the running tool's window.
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

// The instance mutex, opened or made, with the namespace it lives in.
struct InstanceLock {
  UniquePrivateNamespace place;  // empty where the system has no private namespaces
  UniqueHandle mutex;
  DWORD error = ERROR_SUCCESS;  // why there is no mutex
};

// The mutex "SingleInstance" in the private namespace "Zarvik" whose
// boundary is the user's SID and the session: no other user can make or
// enter it, so none can squat the lock. Namespace and mutex admit only the
// user. Where private namespaces do not exist (Wine), the session's
// namespace holds it instead, under a name with the user's SID
// (fallbackName).
InstanceLock OpenInstanceLock(const std::wstring& fallbackName);

// Local\ plus a fixed name plus the user's SID.
std::wstring InstanceMutexName();

struct InstanceClaimResult {
  ClaimOutcome outcome = ClaimOutcome::kFirst;
  // kFirst only. Declared in this order so the mutex is let go before the
  // namespace it is in.
  UniquePrivateNamespace place;
  HeldMutex held;
};

// Takes the instance mutex, or hands the options over to the tool that
// holds it (see ClaimInstance). A lock that can be neither made nor opened
// (an object of another user or kind in its place, access refused) is its
// own outcome, kNoLock: not a running tool, and no reason to run a second.
InstanceClaimResult ClaimOrHandOver(const CommandLineOptions& options);

// Whether the process a hand-over record names as its sender may be obeyed:
// another process, still running, of this user, from an executable of the
// running tool's own name (a start of the tool, of either build). Another
// user's process on the same desktop can send the window a message; it
// cannot pass this.
bool IsSameUserStart(uint32_t pid);

}  // namespace zarvik
#endif  // _WIN32
