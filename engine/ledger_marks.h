// What the throttling side knows of the guardian: the ledger the workers
// mark around each suspended half, and the guardian's PID, which no pass
// holds. The guardian's keeper (guardian/ledger_host.h) publishes both.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "guardian/suspension_ledger.h"

namespace zarvik {

// Ledger the workers mark around each suspended half; null when none.
inline std::atomic<LedgerTable*> ActiveLedger{nullptr};

// PID of the running guardian; 0 when none.
inline std::atomic<uint32_t> GuardianProcessId{0};

// The tool and its guardian are never throttled: a suspended tool could not
// resume anything, itself included.
inline bool IsToolProcess(uint32_t pid) {
  return pid == ::GetCurrentProcessId() || (pid != 0 && pid == GuardianProcessId.load());
}

}  // namespace zarvik
#endif  // _WIN32
