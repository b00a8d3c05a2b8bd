// Start-up brings the process-wide objects up before the main window, whose
// created handler initialises them and starts the watch loop; the exit
// routine releases them after the message loop.
#include "app/startup.h"

#include "hashtable/hashtable.h"
#include "platform/codepage.h"
#include "platform/runtime.h"
#include "platform/toolkit.h"
#include "ui/main_window.h"
#include "watch/watch_loop.h"
#include "windows/window_enum.h"

namespace zarvik {

namespace {

// The set of watched PIDs: made before the window, initialised by its created
// handler, written only by the watch loop.
HashTable* watchedSet = nullptr;

void ExitRoutine() {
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
  TitleCodePage = kCodePageGbk;
  if (!LoadMainWindow(instance, *watchedSet)) {
    ExitRoutine();
    return 1;
  }
  return RunMessageLoop();
}

}  // namespace zarvik
