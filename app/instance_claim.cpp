// The start's choice between running and handing over.
#include "app/instance_claim.h"

#include "app/command_line.h"

namespace zarvik {

ClaimOutcome ClaimInstance(InstancePeers& peers, uint32_t boundMs) {
  if (peers.WaitForLock(0)) return ClaimOutcome::kFirst;
  const uint64_t start = peers.NowMs();
  for (;;) {
    // The holder's window may not exist yet (it waits for its guardian
    // first) or may be in its closing grace: look again after each wait.
    const std::optional<intptr_t> reply = peers.HandOver();
    if (reply == kHandOverApplied) return ClaimOutcome::kHandedOver;
    if (reply == kHandOverRefused) return ClaimOutcome::kRefused;
    if (peers.WaitForLock(kLockPollMs)) return ClaimOutcome::kFirst;
    if (peers.NowMs() - start >= boundMs) return ClaimOutcome::kNoAnswer;
  }
}

}  // namespace zarvik
