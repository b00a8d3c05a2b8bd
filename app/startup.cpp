// Start-up brings the process-wide objects up before the main window, whose
// created handler initialises them and starts the watch loop; the exit
// routine releases them after the message loop.
#include "app/startup.h"

#include "engine/ledger_host.h"
#include "hashtable/hashtable.h"
#include "platform/runtime.h"
#include "platform/toolkit.h"
#include "ui/main_window.h"
#include "watch/watch_loop.h"

namespace zarvik {

namespace {

// The set of watched PIDs: made before the window, initialised by its created
// handler, written only by the watch loop.
HashTable* watchedSet = nullptr;

// The suspension ledger and the guardian beside the tool, in the keeper that
// owns them; it lives until the process ends, since worker threads may
// still mark the ledger while the exit routine and static destructors run.
// Null when no ledger could be made: throttling works the same without it.
GuardianKeeper* guardianKeeper = nullptr;

void ExitRoutine() {
  // The close sequence has let every worker resume its process: the
  // guardian may stand down (it stays on duty if something is still held).
  if (guardianKeeper != nullptr) guardianKeeper->FinishCleanly();
  // The close wait outlasts the watch loop's pass; should a pass still run,
  // the set stays for it and goes with the process.
  if (watchedSet != nullptr && !IsWatchLoopRunning()) {
    delete watchedSet;
    watchedSet = nullptr;
  }
}

}  // namespace

int ProgramMain(HINSTANCE instance) {
  ToolkitStartUp();
  watchedSet = new HashTable();
  RegisterExitRoutine(ExitRoutine);
  InitHashModule();
  guardianKeeper = GuardianKeeper::Start();
  if (!LoadMainWindow(instance, *watchedSet)) {
    ExitRoutine();
    return 1;
  }
  return RunMessageLoop();
}

}  // namespace zarvik
