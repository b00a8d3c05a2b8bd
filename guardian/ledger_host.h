// The tool's side of the suspension ledger: the shared memory that holds it,
// and the guardian process that resumes what the tool leaves suspended if
// the tool ends any other way than its close sequence.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "guardian/suspension_ledger.h"
#include "platform/handles.h"
#include "platform/runtime.h"

namespace zarvik {

class LedgerMarks;

// A mapped view of the ledger's shared memory. Move-only.
class LedgerMapping {
 public:
  LedgerMapping() = default;
  ~LedgerMapping() { Reset(); }
  LedgerMapping(const LedgerMapping&) = delete;
  LedgerMapping& operator=(const LedgerMapping&) = delete;
  LedgerMapping(LedgerMapping&& other) noexcept;
  LedgerMapping& operator=(LedgerMapping&& other) noexcept;

  // New zero-filled ledger for this process. Unnamed and not inheritable:
  // only a process that may duplicate handles from the tool can reach it.
  static LedgerMapping Create();
  // Maps the ledger behind a handle; takes the handle over.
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
// a new one if it dies or could not start. The guardian is zarvik-guard.exe
// in the tool's own folder, started outside the tool's process tree where
// the system allows, so that ending the tool's process tree leaves it
// running.
class GuardianKeeper {
 public:
  // Creates the ledger, publishes it in marks (with each guardian's PID
  // from then on), starts the first guardian and the keeper thread. Null
  // when no ledger could be made (throttling works the same, uncovered).
  // The keeper returned owns the ledger and is never destroyed: workers let
  // go past the close's bound may mark it until the process ends. marks
  // must outlive the keeper thread (see FinishCleanly).
  static GuardianKeeper* Start(LedgerMarks& marks);
  // At the end of the close sequence: the keeper ends, and the guardian
  // stands down unless some process is still marked suspended (after a
  // bounded wait for the workers), which it then resumes; with no guardian
  // alive, the tool resumes such a process itself. True once the keeper
  // thread has ended; false leaves it running (a launch stuck in a system
  // call), and marks must then stay alive until the process ends.
  bool FinishCleanly();

 private:
  explicit GuardianKeeper(LedgerMarks& marks) : marks_(marks) {}
  void Run();
  bool Launch();

  LedgerMarks& marks_;
  LedgerMapping ledger_;
  UniqueHandle stop_;   // set once, at the clean finish
  UniqueHandle ready_;  // a new guardian has taken its handles
  uint64_t created_ = 0;
  // Touched by Start, then only by the keeper thread.
  UniqueProcessHandle guardian_;
  JoinableThread thread_;
};

// Path of zarvik-guard.exe beside the running executable.
bool GuardianPath(wchar_t* path, DWORD capacity);

// What a guardian is told on its command line: the tool to watch, named by
// PID and creation time (a PID reused after the tool's end names another
// process), and the tool's own values of the two handles the guardian
// duplicates from it: the ledger, and an event it sets once it has them.
struct GuardianHandoff {
  uint32_t toolPid = 0;
  uint64_t toolCreated = 0;
  HANDLE mapping = nullptr;
  HANDLE ready = nullptr;
};

// Starts the guardian at path, as a child of parent (a handle with
// PROCESS_CREATE_PROCESS) or, when parent is null, of the caller. Nothing is
// inherited. Returns the guardian's process, or empty. With firstThread, the
// guardian starts suspended and its first thread is handed back: the caller
// publishes the PID, then lets it run, so no pass ever sees it unpublished.
UniqueProcessHandle LaunchGuardian(const wchar_t* path, const GuardianHandoff& handoff, HANDLE parent,
                                   DWORD* pid, UniqueHandle* firstThread = nullptr);

// The parent a guardian is started under, so that it is outside the tool's
// process tree: a zarvik-guard.exe that only waits on the tool, started as
// the tool's child and ended (and waited for) on destruction, right after
// the guardian is created. The guardian's parent PID then names an ended
// process, so a tree walked down from the tool by parent PIDs never reaches
// it; and, the stand-in being the tool's child, the guardian still gets the
// tool's token and job. Empty when it could not start.
class StandInParent {
 public:
  StandInParent(const wchar_t* path, const GuardianHandoff& handoff);
  ~StandInParent();
  StandInParent(const StandInParent&) = delete;
  StandInParent& operator=(const StandInParent&) = delete;

  HANDLE get() const { return process_.get(); }
  explicit operator bool() const { return static_cast<bool>(process_); }

 private:
  UniqueProcessHandle process_;
};

}  // namespace zarvik
#endif  // _WIN32
