// What one start of zarvik.exe does, in order, and the exit code it ends
// with, apart from the Win32 calls that carry the steps out: the codes are
// decided here and checked against fakes natively.
#pragma once

#include <span>
#include <string>

#include "app/command_line.h"
#include "app/instance_claim.h"

namespace zarvik {

class StartSteps {
 public:
  virtual ~StartSteps() = default;
  // A bad command line's message: quiet, on standard error if the process
  // has one and nowhere else; otherwise in a message box.
  virtual void ReportBadOption(const std::string& message, bool quiet) = 0;
  // /?'s text: quiet, on standard output; otherwise in a message box.
  virtual void ShowUsage(const std::string& text, bool quiet) = 0;
  // Holds the instance lock from here to the end of the start, or hands
  // the options to the tool already running.
  virtual ClaimOutcome ClaimOrHandOver(const CommandLineOptions& options) = 0;
  // The process-wide objects and the main window; false when the window
  // could not be made (what was brought up is released again, also when
  // it ends in std::bad_alloc).
  virtual bool OpenMainWindow(const CommandLineOptions& options) = 0;
  // The message loop; its exit code.
  virtual int RunMessageLoop() = 0;
};

// args: the arguments after the program's name, UTF-8.
// language: that of the window's texts, for a bad option's message.
// Memory that runs out before the message loop ends the start with
// kExitNoMemory; in the loop, the handler below ends the process.
int RunStart(std::span<const std::string> args, StartSteps& steps, Language language = Language::kEnglish);

// From here on, a std::bad_alloc that nothing catches (on any thread, or
// where unwinding stops at the system's frames around a window procedure)
// ends the process at once with kExitNoMemory instead of abort's 3, which
// is kExitNoWindow on Windows. Any other uncaught exception still aborts.
void EndUncaughtAllocationFailures();

}  // namespace zarvik
