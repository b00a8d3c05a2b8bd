// Start-up brings the process-wide objects up before the main window, whose
// created handler initialises them and starts the watch loop; the exit
// routine releases them after the message loop.
#include "app/startup.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/single_instance.h"
#include "app/start_sequence.h"
#include "engine/ledger_host.h"
#include "hashtable/hashtable.h"
#include "platform/controls.h"
#include "platform/handles.h"
#include "platform/message_loop.h"
#include "platform/runtime.h"
#include "platform/text_encoding.h"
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

// A bad option's message on standard error: the handle the process was
// given, else the console of the process that started it. Nowhere when
// there is neither (a start from Explorer or a service).
void WriteToStandardError(const std::string& message) {
  std::string text;
  for (char c : message) {
    if (c == '\n') text += '\r';
    text += c;
  }
  text += "\r\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  UniqueHandle console;
  if (err == nullptr || err == INVALID_HANDLE_VALUE) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    console.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!console) return;
    err = console.get();
  }
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(err, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring wide = FromUtf8(text);
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    // A pipe or a file gets UTF-8.
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

class Win32Steps final : public StartSteps {
 public:
  explicit Win32Steps(HINSTANCE instance) : instance_(instance) {}

  void ReportBadOption(const std::string& message, bool quiet) override {
    // A script's start has no one to click a box away.
    if (quiet) {
      WriteToStandardError(message);
    } else {
      MessageBoxW(nullptr, FromUtf8(message).c_str(), L"Zarvik", MB_OK | MB_ICONERROR);
    }
  }

  ClaimOutcome ClaimOrHandOver(const CommandLineOptions& options) override {
    // Held until the message loop and the exit routine are done, so that
    // the next start finds the settings written.
    claim_ = zarvik::ClaimOrHandOver(options);
    return claim_.outcome;
  }

  bool OpenMainWindow(const CommandLineOptions& options) override {
    RegisterControlClasses();
    watchedSet = new HashTable();
    RegisterExitRoutine(ExitRoutine);
    InitHashModule();
    guardianKeeper = GuardianKeeper::Start();
    if (!CreateMainWindow(instance_, *watchedSet, options, &IsSameUserStart)) {
      ExitRoutine();
      return false;
    }
    return true;
  }

  int RunMessageLoop() override { return zarvik::RunMessageLoop(); }

 private:
  HINSTANCE instance_;
  InstanceClaimResult claim_;
};

}  // namespace

int ProgramMain(HINSTANCE instance) {
  Win32Steps steps(instance);
  return RunStart(ProgramArguments(), steps, LanguageOfUiLanguage(GetUserDefaultUILanguage()));
}

}  // namespace zarvik
