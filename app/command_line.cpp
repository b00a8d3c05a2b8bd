// Command-line parsing and the hand-over record.
#include "app/command_line.h"

#include <array>
#include <utility>

namespace zarvik {

namespace {

// Turns an argument list into CommandLineOptions and back, and packs the same arguments into a
// byte record for a running instance. ParseCommandLine looks for a help request first, then lets
// ParseFrom walk the arguments once, with one table of options supplying spelling, value rules and
// message text. ToArguments writes options in an order that this parser reads back to the same
// meaning. EncodeHandOver builds on it, and DecodeHandOver checks the framing before it sends the
// arguments through ParseCommandLine again, so both routes share one set of value rules. The code
// keeps no mutable state between calls.
enum class Option { kName, kStrength, kTrim, kFront, kPause, kResume, kMinimized, kQuiet, kRule, kCycle, kAutostart };

// One row ties an option's spelling to its message texts and to how many arguments ParseFrom
// consumes. FindOption hands out pointers to rows, so rows must live in static storage.
struct OptionInfo {
  Option option;
  // FindOption lowers the argument and not this field, so a capital letter here would make the
  // option impossible to match.
  std::string_view name;       // as shown, lower case
  std::string_view allowed;    // what the message says it takes
  std::string_view allowedZh;  // the same in Chinese
  // True makes ParseFrom take the following argument as the value; /rule then takes a second one
  // itself.
  bool takesValue;
};

// Lookup is by name, so the order of rows is free. The array's size also sizes the seen flags in
// ParseFrom, which are indexed by enumerator value, so a new Option needs both a row here and a
// larger count.
constexpr std::array<OptionInfo, 11> kOptions{{
    {Option::kName, "/name", "an executable name or full path without a line break, at most 10239 bytes "
                             "(for example notepad.exe; empty to watch nothing)",
     "不含换行的可执行文件名或完整路径，最多 10239 字节（例如 notepad.exe；为空则不监视任何进程）", true},
    {Option::kStrength, "/strength", "a whole number from 1 to 99", "1 到 99 的整数", true},
    {Option::kTrim, "/trim", "on or off", "on 或 off", true},
    {Option::kFront, "/front", "free or held", "free 或 held", true},
    {Option::kPause, "/pause", "no value", "不带值", false},
    {Option::kResume, "/resume", "no value", "不带值", false},
    {Option::kMinimized, "/minimized", "no value", "不带值", false},
    {Option::kQuiet, "/quiet", "no value", "不带值", false},
    {Option::kRule, "/rule", "a target (a name, a full path, * and ?) and a strength from 1 to 99, or off",
     "一个目标（文件名、完整路径、* 和 ?）和 1 到 99 的强度，或 off", true},
    {Option::kCycle, "/cycle", "a cycle length in milliseconds from 20 to 1000, once for the first rule and once after each /rule",
     "20 到 1000 的周期毫秒数，第一条规则一次，每个 /rule 之后一次", true},
    {Option::kAutostart, "/autostart", "on or off", "on 或 off", true},
}};

// Short lines, so that a message box breaks none of them.
constexpr std::string_view kSyntax =
    "zarvik.exe [/name <executable>] [/strength <1-99>]\n"
    "    [/cycle <20-1000>]\n"
    "    [/rule <target> <1-99|off> [/cycle <20-1000>]]...\n"
    "    [/trim on|off] [/front free|held]\n"
    "    [/pause | /resume] [/minimized] [/quiet]\n"
    "    [/autostart on|off] [/? | /help | -h]";

// The message's words, by the language of the window; the options and
// values quoted stay as they are.
struct Messages {
  // These are fragments joined around quoted text, so their leading and trailing spaces and
  // punctuation are part of the sentence. Changing one means rereading the joined result in both
  // languages.
  std::string_view usage;
  std::string_view unknownOption, optionsAre;
  std::string_view unexpectedValue, valuesFollow;
  std::string_view givenTwice, sentenceEnd;
  std::string_view needsValue;
  // BadValue joins these: /strength with the value 0 gives 'Bad value "0" for /strength.' and, on
  // the next line, '/strength takes a whole number from 1 to 99.'
  std::string_view badValue, badValueFor, takes;
  std::string_view pauseAndResume;
};

// Designated initialisers must follow the order of the fields, and a field left out would silently
// become empty text.
constexpr Messages kEnglish{
    .usage = "Usage: ",
    .unknownOption = "Unknown option ",
    .optionsAre = ".\nThe options are /name, /strength, /cycle, /rule, /trim, /front, /pause, /resume, /minimized, "
                  "/quiet and /autostart (or with -); /? lists them.",
    .unexpectedValue = "Unexpected value ",
    .valuesFollow = ".\nEvery value follows its option: /name, /strength, /cycle, /rule, /trim, /front or /autostart.",
    .givenTwice = " is given more than once.\nGive it once, with ",
    .sentenceEnd = ".",
    .needsValue = " needs a value: ",
    .badValue = "Bad value ",
    .badValueFor = " for ",
    .takes = " takes ",
    .pauseAndResume = "/pause and /resume are given together.\nGive one of them.",
};

// Allowed recognises Chinese by this object's address, so pass it by reference; a copy would bring
// back the English value descriptions.
constexpr Messages kChinese{
    .usage = "用法：",
    .unknownOption = "未知的选项 ",
    .optionsAre = "。\n选项有 /name、/strength、/cycle、/rule、/trim、/front、/pause、/resume、/minimized、/quiet 和 "
                  "/autostart（也可用 - 开头）；/? 列出它们。",
    .unexpectedValue = "多余的值 ",
    .valuesFollow = "。\n每个值都跟在它的选项后面：/name、/strength、/cycle、/rule、/trim、/front 或 /autostart。",
    .givenTwice = " 给了不止一次。\n只给一次，取值：",
    .sentenceEnd = "。",
    .needsValue = " 缺少值：",
    .badValue = "不对的值 ",
    .badValueFor = "，用于 ",
    .takes = " 的取值：",
    .pauseAndResume = "/pause 和 /resume 同时给出。\n只给其中一个。",
};

// What /? shows: the synopsis, then one option a line, each line short.
constexpr std::string_view kAboutEnglish = "Zarvik holds back the CPU use of the programs you name.";
// Line breaks stand just where they are written, and a longer line must stay within kUsageLineMax.
// The exit codes repeat the kExit constants in the header and have to change with them.
constexpr std::string_view kHelpEnglish =
    "Options (any order, any case, - for /):\n"
    "/name <executable>  the program to hold back\n"
    "/strength <1-99>  how hard it is held back\n"
    "/cycle <20-1000>  its cycle in ms (100: smooth)\n"
    "/rule <target> <1-99|off>  one more target, or none\n"
    "/trim on|off  trim the memory of a held program\n"
    "/front free|held  let the program in front run free\n"
    "/pause, /resume  stop or go on holding back\n"
    "/minimized  start (or go) in the notification area\n"
    "/quiet  messages to the console, no box\n"
    "/autostart on|off  start with Windows, or not\n"
    "/?, /help, -h  this text\n"
    "\n"
    "Exit codes: 0 done, 1 the running tool did not answer,\n"
    "2 bad option, 3 no window, 4 no lock, 5 out of memory.";

constexpr std::string_view kAboutChinese = "Zarvik 限制你指定的程序占用的处理器时间。";
// Keep this line for line in step with the English text, exit codes included.
constexpr std::string_view kHelpChinese =
    "选项（顺序、大小写不限，也可用 - 开头）：\n"
    "/name <可执行文件>  要限制的程序\n"
    "/strength <1-99>  限制的强度\n"
    "/cycle <20-1000>  周期毫秒数（100 较平滑）\n"
    "/rule <目标> <1-99|off>  再加一个目标，或去掉它\n"
    "/trim on|off  整理被限制程序的内存\n"
    "/front free|held  前台程序是否放开\n"
    "/pause, /resume  暂停或继续限制\n"
    "/minimized  启动（或转）到通知区域\n"
    "/quiet  消息写到控制台，不弹框\n"
    "/autostart on|off  随 Windows 启动，或不\n"
    "/?, /help, -h  本说明\n"
    "\n"
    "退出码：0 完成，1 运行中的工具没有回应，\n"
    "2 选项不对，3 无法建立窗口，4 无法取得锁，5 内存不足。";

// /?, /help and -h, with either leading character.
bool IsHelp(std::string_view arg) {
  // The length is tested first, so an empty argument is not indexed and a lone "/" or "-" is not
  // taken for help.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string rest(arg.substr(1));
  for (char& c : rest) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // One leading character was removed, so "-HELP" matches, while "--help" leaves "-help" and goes
  // on to be reported as an unknown option.
  return rest == "?" || rest == "help" || rest == "h";
}

// The language is told by the identity of the Messages object, which saves passing a Language
// through each helper.
std::string_view Allowed(const Messages& m, const OptionInfo& info) {
  return &m == &kChinese ? info.allowedZh : info.allowed;
}

// Works on ASCII letters alone and ignores the locale, so the bytes of a multi-byte UTF-8
// character pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Used for comparing options and keywords; names and rule targets are stored with the case the
// user gave.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Matches the whole argument, not a prefix: "-Strength" finds /strength, "/str" finds nothing. The
// pointer returned refers to the static table and stays valid.
const OptionInfo* FindOption(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return nullptr;
  std::string wanted = LowerAscii(arg);
  // Folds '-' into '/', so the table needs one spelling for each option.
  wanted[0] = '/';
  for (const OptionInfo& info : kOptions) {
    if (info.name == wanted) return &info;
  }
  return nullptr;
}

// Judges by the first character alone, so "-5" counts as an option too. ParseFrom uses it to
// choose between two messages and to notice a /rule whose strength was left out.
bool LooksLikeOption(std::string_view arg) { return !arg.empty() && (arg[0] == '/' || arg[0] == '-'); }

// A value as the message quotes it: short, cut on a character boundary.
std::string Quote(std::string_view value) {
  // Counted in bytes, not characters; the quotes and the dots come on top.
  constexpr size_t kShown = 60;
  std::string out = "\"";
  if (value.size() <= kShown) {
    out += value;
  } else {
    // Steps back over UTF-8 continuation bytes so that no character is split. One ASCII letter and
    // twenty three-byte characters make 61 bytes: byte 60 ends a character that began at 58, so
    // the cut moves to 58.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    out += value.substr(0, cut);
    out += "...";
  }
  return out + "\"";
}

// Leaves ok at its default of false and quiet unset; ParseCommandLine fills in quiet afterwards.
// The option's text is copied, so the result does not depend on the argument list.
CommandLineResult Fail(const Messages& m, std::string_view option, std::string message) {
  CommandLineResult result;
  result.badOption = std::string(option);
  result.message = std::move(message) + "\n\n" + std::string(m.usage) + std::string(kSyntax);
  return result;
}

CommandLineResult BadValue(const Messages& m, const OptionInfo& info, std::string_view value) {
  const std::string name(info.name);
  return Fail(m, info.name, std::string(m.badValue) + Quote(value) + std::string(m.badValueFor) + name +
                             std::string(m.sentenceEnd) + "\n" + name + std::string(m.takes) +
                             std::string(Allowed(m, info)) + std::string(m.sentenceEnd));
}

// Plain ASCII digits only: no sign, no blanks, no other forms; leading
// zeros are allowed, as the settings file allows them.
std::optional<int32_t> StrictNumber(std::string_view text, size_t maxDigits) {
  // Needed on its own only for clarity of the rule: an empty text is no number, just as a text of
  // nothing but zeros is none after the stripping below.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  // The digit limit applies after leading zeros are gone: with a limit of 2, "007" is 7 and "100"
  // is refused. "000" ends up empty and is refused, so zero is not a possible result.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int32_t value = 0;
  // The callers allow at most four digits, so the value stays within 9999 and cannot overflow.
  // "42" goes 4, then 4 * 10 + 2.
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Two digits already cap the value at 99; the callers still compare with the strength limits.
std::optional<int32_t> StrictStrength(std::string_view text) { return StrictNumber(text, 2); }

// An empty name passes, because /name may be empty; /rule refuses an empty target itself.
bool ValidName(std::string_view name) {
  // A line break would end the settings file's line and start another key.
  return name.size() <= kMaxNameBytes && name.find_first_of("\r\n") == std::string_view::npos;
}

// i ends at the argument at fault when the parse fails; quiet tells
// whether /quiet was read as an option before it.
CommandLineResult ParseFrom(std::span<const std::string> args, size_t& i, bool& quiet, const Messages& m) {
  CommandLineOptions options;
  // One flag for each option, set when it is first met. For /rule and /cycle the flag alone does
  // not decide a repeat.
  std::array<bool, kOptions.size()> seen{};
  for (i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionInfo* info = FindOption(arg);
    if (info == nullptr) {
      if (LooksLikeOption(arg)) {
        // The argument at fault goes into badOption whole, while the message shows the shortened
        // quote.
        return Fail(m, arg, std::string(m.unknownOption) + Quote(arg) + std::string(m.optionsAre));
      }
      return Fail(m, arg, std::string(m.unexpectedValue) + Quote(arg) + std::string(m.valuesFollow));
    }
    // The enumerator's value serves as the index, which holds as long as the enumerators count up
    // from zero without gaps.
    const size_t slot = static_cast<size_t>(info->option);
    // /rule may come again and again; /cycle once for the first rule and
    // once after each /rule.
    const bool again = info->option == Option::kRule   ? options.rules.size() >= kMaxRuleOptions
                       : info->option == Option::kCycle ? (options.rules.empty() ? options.cycleMs.has_value()
                                                                                 : options.rules.back().cycleMs.has_value())
                                                        : true;
    // For most options a second appearance is enough to fail. "/cycle 100 /rule a.exe 50 /cycle
    // 200" passes, since the second /cycle meets a rule that has no cycle yet; a third would fail.
    // A /rule beyond kMaxRuleOptions fails here with the same message.
    if (seen[slot] && again) {
      return Fail(m, info->name, std::string(info->name) + std::string(m.givenTwice) +
                                     std::string(Allowed(m, *info)) + std::string(m.sentenceEnd));
    }
    seen[slot] = true;
    if (!info->takesValue) {
      switch (info->option) {
        case Option::kQuiet:
          // Goes out through the parameter and not through options, so it survives a later failure
          // and stays out of the record handed over.
          quiet = true;
          break;
        case Option::kPause:
        case Option::kResume:
          // Tests whether a value is present, not whether it is true: after /resume it holds false
          // and a /pause must still be refused. The same option twice was already caught by the
          // seen flags.
          if (options.paused) {
            return Fail(m, info->name, std::string(m.pauseAndResume));
          }
          options.paused = info->option == Option::kPause;
          break;
        default:
          // Of the options without a value, just /minimized is left for this branch. A new one
          // without a value would land here too unless it gets its own case.
          options.minimized = true;
          break;
      }
      continue;
    }
    if (i + 1 >= args.size()) {
      return Fail(m, info->name, std::string(info->name) + std::string(m.needsValue) +
                                     std::string(Allowed(m, *info)) + std::string(m.sentenceEnd));
    }
    // The next argument is taken as the value even when it looks like an option; the checks below
    // decide. From here i rests on the value, so in "/trim /quiet" the fault lies at "/quiet" and
    // ParseCommandLine still counts it.
    const std::string& value = args[++i];
    if (info->option == Option::kCycle) {
      // Four digits are needed for 1000; the range test then refuses values such as 19 or 1001.
      const std::optional<int32_t> ms = StrictNumber(value, 4);
      if (!ms || *ms < kCycleMinMs || *ms > kCycleMaxMs) return BadValue(m, *info, value);
      (options.rules.empty() ? options.cycleMs : options.rules.back().cycleMs) = *ms;
      continue;
    }
    if (info->option == Option::kRule) {
      // Two values: the target and its strength.
      if (i + 1 >= args.size() || value.empty() || !ValidName(value) || LooksLikeOption(args[i + 1])) {
        // The target is quoted even when the strength is what is missing. In "/rule a.exe /cycle
        // 100" the /cycle would otherwise be read as the strength and the message would blame the
        // wrong thing.
        return BadValue(m, *info, value);
      }
      const std::string& level = args[++i];
      RuleOption rule{value, StrictStrength(level), std::nullopt};
      // Both "off" and a malformed number leave the strength empty, so this flag is what tells a
      // removal from a mistake.
      const bool off = LowerAscii(level) == "off";
      if (!off && (!rule.strength || *rule.strength < kStrengthMin || *rule.strength > kStrengthMax)) {
        return BadValue(m, *info, level);
      }
      if (off) rule.strength.reset();
      // From now on a /cycle belongs to this rule, because the last element decides where it goes.
      // Repeated targets are kept as separate entries in the order given.
      options.rules.push_back(std::move(rule));
      continue;
    }
    switch (info->option) {
      // Reading the first character of an empty value is defined for std::string and gives a NUL,
      // so an empty name gets through. A path such as /tools/a.exe passes as well, since
      // FindOption wants a full match.
      case Option::kName:
        // A path may hold '/', but "/quiet" after /name is an option, not a name.
        if (!ValidName(value) || (value[0] == '/' && FindOption(value) != nullptr)) return BadValue(m, *info, value);
        options.name = value;
        break;
      case Option::kStrength: {
        std::optional<int32_t> strength = StrictStrength(value);
        if (!strength || *strength < kStrengthMin || *strength > kStrengthMax) return BadValue(m, *info, value);
        options.strength = *strength;
        break;
      }
      // The field stays empty when the option is absent, so "not given" remains distinct from
      // "off".
      case Option::kTrim: {
        const std::string lower = LowerAscii(value);
        if (lower != "on" && lower != "off") return BadValue(m, *info, value);
        options.trim = lower == "on";
        break;
      }
      case Option::kFront: {
        const std::string lower = LowerAscii(value);
        if (lower != "free" && lower != "held") return BadValue(m, *info, value);
        options.frontFree = lower == "free";
        break;
      }
      case Option::kAutostart: {
        const std::string lower = LowerAscii(value);
        if (lower != "on" && lower != "off") return BadValue(m, *info, value);
        options.autostart = lower == "on";
        break;
      }
      // None of these arrive here: those without a value, /rule and /cycle have already continued
      // the loop. They are listed in place of a default so that a compiler can warn about an
      // Option that no case handles.
      case Option::kPause:
      case Option::kResume:
      case Option::kMinimized:
      case Option::kQuiet:
      case Option::kRule:
      case Option::kCycle:
        break;
    }
  }
  CommandLineResult result;
  result.ok = true;
  result.options = std::move(options);
  return result;
}

// Goes through FindOption, so "-QUIET" counts as well.
bool IsQuiet(std::string_view arg) {
  const OptionInfo* info = FindOption(arg);
  return info != nullptr && info->option == Option::kQuiet;
}

}  // namespace

std::string UsageText(Language language) {
  const bool zh = language == Language::kChinese;
  const Messages& m = zh ? kChinese : kEnglish;
  return std::string(zh ? kAboutChinese : kAboutEnglish) + "\n\n" + std::string(m.usage) + std::string(kSyntax) +
         "\n\n" + std::string(zh ? kHelpChinese : kHelpEnglish);
}

CommandLineResult ParseCommandLine(std::span<const std::string> args, Language language) {
  const Messages& m = language == Language::kChinese ? kChinese : kEnglish;
  // Asked for help, the rest of the line is not looked at: whatever it
  // holds, the user learns how to write it.
  for (const std::string& arg : args) {
    // The position does not matter, so "/name -h" shows the help too instead of setting a name.
    if (!IsHelp(arg)) continue;
    CommandLineResult help;
    help.ok = true;
    help.help = true;
    // Looks at the whole list, including arguments after the help request and those standing where
    // a value would.
    for (const std::string& other : args) help.quiet = help.quiet || IsQuiet(other);
    help.message = UsageText(language);
    return help;
  }
  // Both are kept outside ParseFrom because a failed result carries neither the position of the
  // fault nor what was read before it.
  size_t at = 0;
  bool quiet = false;
  CommandLineResult result = ParseFrom(args, at, quiet, m);
  // A script that asks for quiet gets it however its line is wrong: before
  // the fault /quiet counts where it was read as an option; from the fault
  // on nothing is known of the line, so any argument spelled /quiet counts.
  if (!result.ok) {
    // Starts at the argument at fault itself, since that one may be the /quiet that was wrongly
    // taken for a value.
    for (size_t i = at; i < args.size(); ++i) quiet = quiet || IsQuiet(args[i]);
  }
  result.quiet = quiet;
  return result;
}

// Writes just the fields that hold something, so default options give an empty list. The order is
// part of the meaning for /cycle and /rule.
std::vector<std::string> ToArguments(const CommandLineOptions& options) {
  std::vector<std::string> args;
  // Tests presence, not content: an empty name is still written as "/name" and an empty argument,
  // so the receiver can tell it from a name not given.
  if (options.name) {
    args.emplace_back("/name");
    args.push_back(*options.name);
  }
  if (options.strength) {
    args.emplace_back("/strength");
    args.push_back(std::to_string(*options.strength));
  }
  // Must come before the rules; after them the parser would attach this cycle to the last rule.
  if (options.cycleMs) {
    args.emplace_back("/cycle");
    args.push_back(std::to_string(*options.cycleMs));
  }
  for (const RuleOption& rule : options.rules) {
    args.emplace_back("/rule");
    args.push_back(rule.target);
    // An empty strength stands for removal, and "off" is the word that parses back to it.
    args.push_back(rule.strength ? std::to_string(*rule.strength) : std::string("off"));
    // Has to follow its own rule directly, before the next /rule is written.
    if (rule.cycleMs) {
      args.emplace_back("/cycle");
      args.push_back(std::to_string(*rule.cycleMs));
    }
  }
  if (options.trim) {
    args.emplace_back("/trim");
    args.emplace_back(*options.trim ? "on" : "off");
  }
  if (options.frontFree) {
    args.emplace_back("/front");
    args.emplace_back(*options.frontFree ? "free" : "held");
  }
  if (options.paused) args.emplace_back(*options.paused ? "/pause" : "/resume");
  if (options.autostart) {
    args.emplace_back("/autostart");
    args.emplace_back(*options.autostart ? "on" : "off");
  }
  if (options.minimized) args.emplace_back("/minimized");
  return args;
}

// ---- the hand-over record ------------------------------------------------------

namespace {

// Lowest byte first, whatever the machine's own order: the word 2 becomes 02 00 00 00.
void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

// Reads one word; false when fewer than four bytes are left.
bool TakeWord(std::span<const uint8_t>& bytes, uint32_t& word) {
  // Checked before anything is consumed, so a failed call leaves the span as it was.
  if (bytes.size() < 4) return false;
  word = 0;
  // Runs from the highest byte down to undo PutWord: 02 01 00 00 gives 0x102, which is 258.
  for (int i = 3; i >= 0; --i) word = (word << 8) | bytes[static_cast<size_t>(i)];
  bytes = bytes.subspan(4);
  return true;
}

}  // namespace

// Three words come first, then a length and the bytes of each argument. For "/trim on" that is 12
// + (4 + 5) + (4 + 2) = 27 bytes.
std::vector<uint8_t> EncodeHandOver(const CommandLineOptions& options, uint32_t senderPid) {
  const std::vector<std::string> args = ToArguments(options);
  std::vector<uint8_t> out;
  PutWord(out, kHandOverVersion);
  PutWord(out, senderPid);
  PutWord(out, static_cast<uint32_t>(args.size()));
  for (const std::string& arg : args) {
    PutWord(out, static_cast<uint32_t>(arg.size()));
    // No terminator is written; the length in front is what separates one argument from the next.
    out.insert(out.end(), arg.begin(), arg.end());
  }
  return out;
}

std::optional<HandOverRecord> DecodeHandOver(std::span<const uint8_t> bytes) {
  if (bytes.size() > kHandOverMaxBytes) return std::nullopt;
  uint32_t version = 0;
  uint32_t sender = 0;
  uint32_t count = 0;
  // The version is checked first because the meaning of the remaining bytes depends on it.
  if (!TakeWord(bytes, version) || version != kHandOverVersion) return std::nullopt;
  if (!TakeWord(bytes, sender) || sender == 0) return std::nullopt;
  // Bounds the loop below before any argument is copied; with 16 rules allowed the limit is 14 + 5
  // * 16 = 94.
  if (!TakeWord(bytes, count) || count > kHandOverMaxArgs) return std::nullopt;
  std::vector<std::string> args;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // The length is compared with what is left after its own word was taken, so the copy and the
    // subspan below stay inside the record.
    if (!TakeWord(bytes, length) || length > bytes.size()) return std::nullopt;
    // Copies the bytes, so the decoded arguments do not depend on the sender's buffer.
    args.emplace_back(reinterpret_cast<const char*>(bytes.data()), length);
    // No command line can hold a NUL; a record that does is not a sender's.
    if (args.back().find('\0') != std::string::npos) return std::nullopt;
    bytes = bytes.subspan(length);
  }
  // The count and lengths must use up the record exactly; bytes left over mean that they do not
  // describe it.
  if (!bytes.empty()) return std::nullopt;
  // The language is left at its default because a failed parse's message is dropped here.
  CommandLineResult parsed = ParseCommandLine(args);
  // /quiet is about a start's own message: no sender hands it over.
  if (!parsed.ok || parsed.quiet || parsed.help) return std::nullopt;
  return HandOverRecord{sender, parsed.options};
}

}  // namespace zarvik
