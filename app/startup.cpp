// Start-up brings the process-wide objects up before the main window, whose
// created handler initialises them and starts the watch loop; the exit
// routine releases them after the message loop.
#include "app/startup.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/single_instance.h"
#include "engine/ledger_host.h"
#include "hashtable/hashtable.h"
#include "platform/codepage.h"
#include "platform/handles.h"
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

// The arguments after the program's name, as UTF-8.
std::vector<std::string> ProgramArguments() {
  int count = 0;
  LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
  UniqueLocalMemory owner(raw);
  std::vector<std::string> args;
  for (int i = 1; raw != nullptr && i < count; ++i) args.push_back(ToUtf8(raw[i]));
  return args;
}

}  // namespace

int ProgramMain(HINSTANCE instance) {
  // A bad option changes nothing: no mutex, no guardian, no settings.
  const CommandLineResult parsed = ParseCommandLine(ProgramArguments());
  if (!parsed.ok) {
    MessageBoxW(nullptr, FromUtf8(parsed.message).c_str(), L"Zarvik", MB_OK | MB_ICONERROR);
    return kExitBadOption;
  }
  // Held until the message loop and the exit routine are done, so that the
  // next start finds the settings written.
  InstanceClaimResult claim = ClaimOrHandOver(parsed.options);
  if (claim.outcome == ClaimOutcome::kHandedOver) return kExitOk;
  if (claim.outcome != ClaimOutcome::kFirst) return kExitNoAnswer;

  ToolkitStartUp();
  watchedSet = new HashTable();
  RegisterExitRoutine(ExitRoutine);
  InitHashModule();
  guardianKeeper = GuardianKeeper::Start();
  if (!LoadMainWindow(instance, *watchedSet, parsed.options)) {
    ExitRoutine();
    return 1;
  }
  return RunMessageLoop();
}

}  // namespace zarvik
