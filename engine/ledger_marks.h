// What the throttling side knows of the guardian: the ledger the workers
// mark around each suspended half, and the guardian's PID, which no pass
// holds. One object, owned by the running tool and handed to the guardian's
// keeper (guardian/ledger_host.h), which publishes both, and to the watch
// loop and each worker, which read them.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "guardian/suspension_ledger.h"

namespace zarvik {

class LedgerMarks {
 public:
  // Ledger the workers mark around each suspended half; null when none.
  std::atomic<LedgerTable*> ledger{nullptr};
  // PID of the running guardian; 0 when none.
  std::atomic<uint32_t> guardianPid{0};

  // The tool and its guardian are never throttled: a suspended tool could
  // not resume anything, itself included.
  bool IsToolProcess(uint32_t pid) const {
    return pid == ::GetCurrentProcessId() || (pid != 0 && pid == guardianPid.load());
  }
};

}  // namespace zarvik
#endif  // _WIN32
