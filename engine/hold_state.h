// Why a process the user named is not held, as its row says it. The worker
// reports it as it meets it; the watch pass knows the cases that need no
// worker at all.
#pragma once

#include <cstdint>

namespace zarvik {

enum class HoldState : int32_t {
  kHeld = 0,        // throttled (or not yet tried)
  kNeedsAdmin,      // access denied: the process runs elevated or protected
  kCannotOpen,      // the process could not be opened for another reason
  kCannotSuspend,   // opened, but the suspend failed (another program's holds at the limit, say)
  kLedgerFull,      // every ledger slot taken: no suspend without a mark
  kNeverHeld,       // its suspension would stop the user's session or the machine
  kOtherSession,    // a process of another session
};

}  // namespace zarvik
