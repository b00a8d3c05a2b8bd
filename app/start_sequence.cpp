// The order of a start and its exit codes.
#include "app/start_sequence.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

namespace zarvik {

namespace {

// The start up to its message loop: the exit code of a start that ends
// before it, nothing once the window is open.
std::optional<int> StartUntilLoop(std::span<const std::string> args, StartSteps& steps, Language language) {
  // A bad option changes nothing: no lock, no guardian, no settings.
  const CommandLineResult parsed = ParseCommandLine(args, language);
  if (!parsed.ok) {
    steps.ReportBadOption(parsed.message, parsed.quiet);
    return kExitBadOption;
  }
  // Help changes nothing either, and is no fault.
  if (parsed.help) {
    steps.ShowUsage(parsed.message, parsed.quiet);
    return kExitOk;
  }
  switch (steps.ClaimOrHandOver(parsed.options)) {
    case ClaimOutcome::kFirst:
      break;
    case ClaimOutcome::kHandedOver:
      return kExitOk;
    case ClaimOutcome::kRefused:
    case ClaimOutcome::kNoAnswer:
      return kExitNoAnswer;
    case ClaimOutcome::kNoLock:
      // Running without the lock could make two throttlers of one user.
      return kExitNoLock;
  }
  if (!steps.OpenMainWindow(parsed.options)) return kExitNoWindow;
  return std::nullopt;
}

[[noreturn]] void OnTerminate() {
  if (const std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const std::bad_alloc&) {
      // No clean-up: whatever is left suspended, the guardian resumes.
      std::_Exit(kExitNoMemory);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

int RunStart(std::span<const std::string> args, StartSteps& steps, Language language) {
  std::optional<int> ended;
  try {
    ended = StartUntilLoop(args, steps, language);
  } catch (const std::bad_alloc&) {
    return kExitNoMemory;
  }
  return ended ? *ended : steps.RunMessageLoop();
}

void EndUncaughtAllocationFailures() { std::set_terminate(OnTerminate); }

}  // namespace zarvik
