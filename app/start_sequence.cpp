// The order of a start and its exit codes.
#include "app/start_sequence.h"

namespace zarvik {

int RunStart(std::span<const std::string> args, StartSteps& steps, Language language) {
  // A bad option changes nothing: no lock, no guardian, no settings.
  const CommandLineResult parsed = ParseCommandLine(args, language);
  if (!parsed.ok) {
    steps.ReportBadOption(parsed.message, parsed.quiet);
    return kExitBadOption;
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
  return steps.RunMessageLoop();
}

}  // namespace zarvik
