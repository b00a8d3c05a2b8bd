// The command line for scripts, apart from any window: parsing the options,
// the message a bad one gets, and the record that hands options over to an
// instance already running (which parses them again: the sender of a window
// message cannot be authenticated, so this strict check is the only one).
//   zarvik.exe [/name <executable>] [/strength <1-99>] [/cycle <20-1000>]
//              [/rule <target> <1-99|off> [/cycle <20-1000>]]...
//              [/trim on|off] [/front free|held] [/pause | /resume] [/minimized] [/quiet]
//              [/autostart on|off] [/? | /help | -h]
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/limits.h"
#include "ui/texts.h"

namespace zarvik {

// The longest process name the settings file reads back (its read buffer
// holds 10239 bytes and the terminator). Counted in UTF-8, which is never
// shorter than the ANSI bytes the file stores.
inline constexpr size_t kMaxNameBytes = kSettingValueMaxBytes;  // what the settings file reads back

// Exit codes of zarvik.exe.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoAnswer = 1;  // an instance runs but took no hand-over
inline constexpr int kExitBadOption = 2;
inline constexpr int kExitNoWindow = 3;  // this start could not make its main window
inline constexpr int kExitNoLock = 4;    // the one-tool lock could be neither made nor opened
inline constexpr int kExitNoMemory = 5;  // an allocation failed: during the start, or any later one nothing caught

// /rule <target> <1-99|off>: a rule added or changed, or removed with off.
struct RuleOption {
  std::string target;               // UTF-8, not empty
  std::optional<int32_t> strength;  // none: off, the rule goes
  std::optional<int32_t> cycleMs;   // the /cycle right after it
  bool operator==(const RuleOption&) const = default;
};
// /rule may be given this many times in one start.
inline constexpr size_t kMaxRuleOptions = 16;

struct CommandLineOptions {
  std::optional<std::string> name;  // UTF-8; may be empty, as in the window
  std::optional<int32_t> strength;  // 1..99
  std::optional<int32_t> cycleMs;   // the first rule's cycle, 20..1000 ms
  std::vector<RuleOption> rules;    // in the order given
  std::optional<bool> trim;
  std::optional<bool> frontFree;  // /front free | held
  std::optional<bool> paused;     // /pause | /resume; never saved
  std::optional<bool> autostart;  // /autostart on|off: the user's Run value
  bool minimized = false;

  bool operator==(const CommandLineOptions&) const = default;
};

struct CommandLineResult {
  bool ok = false;
  CommandLineOptions options;
  // /quiet: a bad command line's message goes to standard error, never to a
  // box. About this start only, so it is not one of the options handed
  // over; set even when the parse fails, wherever /quiet stands.
  bool quiet = false;
  // /?, /help or -h anywhere: ok, no options, the usage in message.
  bool help = false;
  std::string badOption;  // the option at fault, e.g. "/strength"; or the stray value
  std::string message;    // what the message box says; empty when ok without help
};

// args: the arguments after the program's name, UTF-8. Options in any order,
// case-insensitive, '-' for '/'; each at most once. The message is in the
// language of the user's window.
CommandLineResult ParseCommandLine(std::span<const std::string> args, Language language = Language::kEnglish);

// What /? shows, in the language of the user's window: every line short
// enough that a message box breaks none.
inline constexpr size_t kUsageLineMax = 60;
std::string UsageText(Language language = Language::kEnglish);

// Canonical arguments that parse back to the same options; never /quiet,
// which a running tool of the previous version would refuse.
std::vector<std::string> ToArguments(const CommandLineOptions& options);

// ---- the hand-over record ----------------------------------------------------
// A WM_COPYDATA payload: dwData is kHandOverMagic; the bytes are a version,
// the sending process's ID, an argument count and the arguments, each a
// length and its UTF-8 bytes (little-endian 32-bit words: the same bytes
// from a 32-bit and a 64-bit start). The receiver decodes and parses again,
// and obeys only a sender that is a start of the tool by the same user (a
// window message itself does not say who sent it).

inline constexpr uint32_t kHandOverMagic = 0x5A4B4831;  // "ZKH1"
inline constexpr uint32_t kHandOverVersion = 2;
// A sender makes ten arguments at most; anything larger than the longest valid
// record is refused before it is looked at. (A running tool of an earlier
// version refuses a record with the newer options, as it would refuse them
// on its own command line.)
inline constexpr uint32_t kHandOverMaxArgs = 14 + 5 * kMaxRuleOptions;
inline constexpr size_t kHandOverMaxBytes = 12 + kHandOverMaxArgs * 4 + (1 + kMaxRuleOptions) * (kMaxNameBytes + 8) + 64;

// Replies of the receiving window.
inline constexpr intptr_t kHandOverRefused = 0;   // malformed, or not ours
inline constexpr intptr_t kHandOverApplied = 1;
inline constexpr intptr_t kHandOverClosing = 2;   // inside its close sequence

struct HandOverRecord {
  uint32_t senderPid = 0;
  CommandLineOptions options;
};

std::vector<uint8_t> EncodeHandOver(const CommandLineOptions& options, uint32_t senderPid);

// The sender and options of a well-formed record whose arguments parse;
// nothing otherwise (wrong version, no sender, counts or lengths that do
// not add up, trailing bytes, too large, a bad option, /quiet: no sender
// puts it in).
std::optional<HandOverRecord> DecodeHandOver(std::span<const uint8_t> bytes);

}  // namespace zarvik
