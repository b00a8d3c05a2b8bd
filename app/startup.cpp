// The one place that wires the tool: the watched set, the guardian, the main
// window and the watch loop are made here, each handed what it needs, and
// taken down here in order after the message loop.
#include "app/startup.h"

#include <shellapi.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/single_instance.h"
#include "app/start_sequence.h"
#include "engine/ledger_marks.h"
#include "engine/run_signal.h"
#include "guardian/ledger_host.h"
#include "hashtable/hashtable.h"
#include "platform/controls.h"
#include "platform/handles.h"
#include "platform/message_loop.h"
#include "platform/runtime.h"
#include "platform/text_encoding.h"
#include "ui/autostart.h"
#include "ui/main_window.h"
#include "engine/live_settings.h"
#include "watch/rules.h"
#include "watch/watch_loop.h"

namespace zarvik {

namespace {

// What the window is set to by a command line: its choices, minus what
// only the program acts on.
WindowChoices ChoicesOf(const CommandLineOptions& options) {
  WindowChoices choices{.name = options.name, .strength = options.strength, .cycleMs = options.cycleMs, .rules = {},
                        .trim = options.trim, .frontFree = options.frontFree, .paused = options.paused};
  for (const RuleOption& rule : options.rules) choices.rules.push_back({rule.target, rule.strength, rule.cycleMs});
  return choices;
}

// The tool while it runs. Its window, loop and workers end within the close
// wait; Finish then tells whether every thread it started has ended, and
// so whether it may be destroyed.
class RunningTool final : public MainWindowHost {
 public:
  bool Open(HINSTANCE instance, const CommandLineOptions& options) {
    RegisterControlClasses();
    InitHashModule();
    if (watched_.Init(kKeyInt32, kValueInt32) == 0) return false;
    // Null when no ledger could be made: throttling works the same without it.
    guardian_ = GuardianKeeper::Start(marks_);
    signal_.Start();
    // What came up goes down in Finish.
    if (!window_.Create(instance, *this, ChoicesOf(options))) return false;
    // The loop's last act, once its workers have ended: the close need wait
    // no longer.
    looping_ = loop_.Start([this] { window_.CloseReady(); });
    if (options.autostart) SetAutostart(*options.autostart);
    window_.Show(options.minimized);
    return true;
  }

  HWND Window() const { return window_.Handle(); }

  // After the message loop, or an Open that failed. True when every thread
  // has ended.
  bool Finish() {
    // A message loop ended some other way still stops everything.
    signal_.Stop();
    const uint32_t spent = closeAsked_ ? Uptime() - closeAskedAt_ : 0;
    const bool joined = !looping_ || loop_.Join(spent >= kCloseWaitMs ? 0 : kCloseWaitMs - spent);
    // Every worker has let its process run, or the guardian takes over (it
    // stays on duty while something is still marked held); with no guardian
    // alive, the tool resumes such a process itself.
    const bool keeperEnded = guardian_ == nullptr || guardian_->FinishCleanly();
    return joined && keeperEnded;
  }

  void OnCloseRequested() override {
    closeAsked_ = true;
    closeAskedAt_ = Uptime();
    signal_.Stop();
    if (!looping_) window_.CloseReady();
  }

  // A later start's options. A window message does not say who sent it:
  // the record names its sender, which must be a start of the tool by
  // this user, and is checked whole again; a window in its close sequence
  // takes nothing, and the sender waits for this process to end.
  LRESULT OnCopyData(const COPYDATASTRUCT* data) override {
    if (data == nullptr || data->dwData != kHandOverMagic) return kHandOverRefused;
    if (window_.Closing()) return kHandOverClosing;
    if (data->cbData != 0 && data->lpData == nullptr) return kHandOverRefused;
    const std::optional<HandOverRecord> record =
        DecodeHandOver({static_cast<const uint8_t*>(data->lpData), data->cbData});
    if (!record || !IsSameUserStart(record->senderPid)) return kHandOverRefused;
    const CommandLineOptions& options = record->options;
    window_.Apply(ChoicesOf(options));
    if (options.autostart) SetAutostart(*options.autostart);
    // A script's /pause, /resume, /front or /autostart alone leaves the window where it
    // is: brought to the front, the tool would take the front from the
    // program the user is in.
    const bool switchesOnly = (options.paused || options.frontFree || options.autostart) && !options.name &&
                              !options.strength && !options.cycleMs && options.rules.empty() && !options.trim &&
                              !options.minimized;
    if (switchesOnly) return kHandOverApplied;
    if (options.minimized) {
      window_.Minimise();
    } else {
      window_.BringForward();
    }
    return kHandOverApplied;
  }

 private:
  // The run flag, the stop event and the workers' wakes: started and
  // stopped here, read and waited on by the loop and each worker, woken by
  // the window. First, so that it goes last: every thread handed it has
  // ended before the tool is destroyed, or the tool is kept (TakeDown).
  RunSignal signal_;
  // What the window sets and the loop and the workers read, owned here and
  // handed to each; they all end before it goes.
  LiveSettings live_;
  RuleBook rules_{live_};
  HashTable watched_;
  // The ledger and the guardian's PID as the keeper publishes them, read by
  // the loop and the workers; it outlives them and the keeper's thread.
  LedgerMarks marks_;
  // Owns the ledger and the guardian beside the tool; never destroyed: the
  // ledger stays mapped to the process's end.
  GuardianKeeper* guardian_ = nullptr;
  MainWindow window_{live_, rules_, signal_};
  WatchLoop loop_{window_.Watch(), watched_, live_, rules_, marks_, signal_};
  bool looping_ = false;
  bool closeAsked_ = false;  // window thread only
  uint32_t closeAskedAt_ = 0;
};

// The arguments after the program's name, as UTF-8.
std::vector<std::string> ProgramArguments() {
  int count = 0;
  LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
  UniqueLocalMemory owner(raw);
  std::vector<std::string> args;
  for (int i = 1; raw != nullptr && i < count; ++i) args.push_back(ToUtf8(raw[i]));
  return args;
}

// A message on standard error or output (which): the handle the process
// was given, else the console of the process that started it. Nowhere when
// there is neither (a start from Explorer or a service).
void WriteToStandardHandle(DWORD which, const std::string& message) {
  std::string text;
  for (char c : message) {
    if (c == '\n') text += '\r';
    text += c;
  }
  text += "\r\n";
  HANDLE err = GetStdHandle(which);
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
      WriteToStandardHandle(STD_ERROR_HANDLE, message);
    } else {
      MessageBoxW(nullptr, FromUtf8(message).c_str(), L"Zarvik", MB_OK | MB_ICONERROR);
    }
  }

  void ShowUsage(const std::string& text, bool quiet) override {
    if (quiet) {
      WriteToStandardHandle(STD_OUTPUT_HANDLE, text);
    } else {
      MessageBoxW(nullptr, FromUtf8(text).c_str(), L"Zarvik", MB_OK | MB_ICONINFORMATION);
    }
  }

  ClaimOutcome ClaimOrHandOver(const CommandLineOptions& options) override {
    claim_ = zarvik::ClaimOrHandOver(options);
    return claim_.outcome;
  }

  bool OpenMainWindow(const CommandLineOptions& options) override {
    tool_ = std::make_unique<RunningTool>();
    bool opened = false;
    try {
      opened = tool_->Open(instance_, options);
    } catch (const std::bad_alloc&) {
      // What came up goes down as after the loop.
      TakeDown();
      throw;
    }
    if (!opened) TakeDown();
    return opened;
  }

  int RunMessageLoop() override {
    const int code = zarvik::RunMessageLoop(tool_->Window());
    TakeDown();
    return code;
  }

 private:
  void TakeDown() {
    // A thread still running past the close wait (stuck in a system call)
    // uses the tool's objects: they go with the process instead.
    if (!tool_->Finish()) static_cast<void>(tool_.release());
  }

  HINSTANCE instance_;
  // Held until the tool is taken down, so that the next start finds the
  // settings written.
  InstanceClaimResult claim_;
  std::unique_ptr<RunningTool> tool_;
};

}  // namespace

int ProgramMain(HINSTANCE instance) {
  EndUncaughtAllocationFailures();
  Win32Steps steps(instance);
  return RunStart(ProgramArguments(), steps, LanguageOfUiLanguage(GetUserDefaultUILanguage()));
}

}  // namespace zarvik
