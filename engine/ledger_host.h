// The tool's side of the suspension ledger: the shared memory that holds it,
// and the guardian process that resumes what the tool leaves suspended if
// the tool ends any other way than its close sequence.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <atomic>

#include "engine/suspension_ledger.h"
#include "platform/handles.h"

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

// A mapped view of the ledger's shared memory. Move-only.
class LedgerMapping {
 public:
  LedgerMapping() = default;
  ~LedgerMapping() { Reset(); }
  LedgerMapping(const LedgerMapping&) = delete;
  LedgerMapping& operator=(const LedgerMapping&) = delete;
  LedgerMapping(LedgerMapping&& other) noexcept;
  LedgerMapping& operator=(LedgerMapping&& other) noexcept;

  // New zero-filled ledger for this process, its handle inheritable.
  static LedgerMapping Create();
  // Maps the ledger behind a handle that a guardian inherited.
  static LedgerMapping Open(HANDLE mapping);

  LedgerTable* table() const { return table_; }
  HANDLE handle() const { return mapping_.get(); }
  explicit operator bool() const { return table_ != nullptr; }

 private:
  void Reset();
  UniqueHandle mapping_;
  LedgerTable* table_ = nullptr;
};

// Keeps one guardian process running beside the tool: starts it, and starts
// a new one if it dies while the tool runs. The guardian is
// zarvik-guard.exe in the tool's own folder.
class GuardianKeeper {
 public:
  // Publishes the ledger to the workers and starts the first guardian.
  // False when no guardian could start; throttling works the same.
  bool Start(LedgerMapping& ledger);
  // At the end of the close sequence: the guardian stands down unless some
  // process is still marked suspended, which it then resumes.
  void FinishCleanly();

 private:
  static void KeeperEntry(void* self);
  bool Launch();

  LedgerMapping* ledger_ = nullptr;
  UniqueHandle selfForGuardian_;
  UniqueProcessHandle guardian_;
  std::atomic<bool> stopping_{false};
};

// Path of zarvik-guard.exe beside the running executable.
bool GuardianPath(wchar_t* path, DWORD capacity);

// Starts the guardian at path to watch tool (a handle with SYNCHRONIZE) and
// the ledger behind mapping; both handles must be inheritable. Only those
// two handles are passed on. Returns the guardian's process, or empty.
UniqueProcessHandle LaunchGuardian(const wchar_t* path, HANDLE tool, HANDLE mapping, DWORD* pid);

}  // namespace zarvik
#endif  // _WIN32
