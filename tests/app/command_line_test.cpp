// The command line: a table of arguments and what they parse to, the
// message a bad one gets, and the hand-over record, including records made
// to break it.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvik {
namespace {

using Args = std::vector<std::string>;

// Checks the command-line parser, the usage text and the hand-over record against one another.
// Tables of argument lists go through ParseCommandLine, and the outcome is compared whole with
// options built by Opts, so an option set by mistake shows as well as one missed; an optional
// passed as {} stays unset, which differs from false or an empty name. The hand-over tests take
// options to bytes with EncodeHandOver and back with DecodeHandOver, while Record builds bytes by
// hand to pin the layout and to make records that must be refused. The tests share no state and
// need no order.
CommandLineOptions Opts(std::optional<std::string> name, std::optional<int32_t> strength,
                        std::optional<bool> trim, bool minimized, std::optional<bool> frontFree = {},
                        std::optional<bool> paused = {}) {
  CommandLineOptions options;
  options.name = std::move(name);
  options.strength = strength;
  options.trim = trim;
  options.frontFree = frontFree;
  options.paused = paused;
  options.minimized = minimized;
  return options;
}

// One accepted line. quiet stands beside expected rather than in it, because the parser reports
// /quiet in the result and leaves the options as they would be without it. It comes last, with a
// default, so that rows without /quiet can leave it out.
struct GoodCase {
  const char* what;
  Args args;
  CommandLineOptions expected;
  bool quiet = false;
};

TEST(CommandLine, ValidArgumentsParse) {
  // The upper limit itself must pass; the table of bad arguments tries one byte more, so the two
  // tests pin the limit from both sides.
  const std::string longest(kMaxNameBytes, 'a');
  // Options match with a slash or a dash and in any letter case, while a name keeps its spelling:
  // -NAME X.EXE gives X.EXE. The word after /name is its value even when it starts with a dash, so
  // /name -quiet sets a name and leaves quiet false. Numbers go by value, not by digit count: a
  // long run of zeros before 42 still gives 42.
  const GoodCase cases[] = {
      {"nothing", {}, Opts({}, {}, {}, false)},
      {"all four", {"/name", "busy.exe", "/strength", "80", "/trim", "on", "/minimized"},
       Opts("busy.exe", 80, true, true)},
      {"any order", {"/minimized", "/trim", "off", "/strength", "1", "/name", "a.exe"},
       Opts("a.exe", 1, false, true)},
      {"dash and case", {"-NAME", "X.EXE", "-Strength", "99", "/TRIM", "On", "-MiNiMiZeD"},
       Opts("X.EXE", 99, true, true)},
      {"name kept as given", {"/name", "Notepad.EXE"}, Opts("Notepad.EXE", {}, {}, false)},
      {"empty name, as the window allows", {"/name", ""}, Opts("", {}, {}, false)},
      {"name with spaces and CJK", {"/name", "my tool 进程.exe"}, Opts("my tool 进程.exe", {}, {}, false)},
      {"name that looks like an option", {"/name", "-x.exe"}, Opts("-x.exe", {}, {}, false)},
      {"longest name the file reads back", {"/name", longest}, Opts(longest, {}, {}, false)},
      {"leading zeros", {"/strength", "05"}, Opts({}, 5, {}, false)},
      {"many leading zeros", {"/strength", "00000000000000000042"}, Opts({}, 42, {}, false)},
      {"trim OFF", {"/trim", "OFF"}, Opts({}, {}, false, false)},
      {"quiet alone", {"/quiet"}, Opts({}, {}, {}, false), true},
      {"quiet changes no option", {"/name", "a.exe", "/quiet", "/strength", "5", "/trim", "on", "/minimized"},
       Opts("a.exe", 5, true, true), true},
      {"quiet with dash and case", {"-QuIeT", "/minimized"}, Opts({}, {}, {}, true), true},
      {"quiet last", {"/trim", "off", "/QUIET"}, Opts({}, {}, false, false), true},
      {"a name spelled like quiet", {"/name", "-quiet"}, Opts("-quiet", {}, {}, false)},
      {"front free", {"/front", "free"}, Opts({}, {}, {}, false, true)},
      {"front held, dash and case", {"-FRONT", "Held"}, Opts({}, {}, {}, false, false)},
      {"pause", {"/pause"}, Opts({}, {}, {}, false, {}, true)},
      {"resume with dash and case", {"-ReSuMe"}, Opts({}, {}, {}, false, {}, false)},
      {"every option", {"/pause", "/front", "free", "/name", "a.exe", "/strength", "9", "/trim", "off", "/minimized"},
       Opts("a.exe", 9, false, true, true, true)},
      {"name as a full path", {"/name", "C:\\Games\\Foo\\game.exe"}, Opts("C:\\Games\\Foo\\game.exe", {}, {}, false)},
      {"name with wildcards", {"/name", "chrome*.exe"}, Opts("chrome*.exe", {}, {}, false)},
      {"autostart on", {"/autostart", "on"}, [] { CommandLineOptions o; o.autostart = true; return o; }()},
      {"autostart off, dash and case", {"-AUTOSTART", "Off"},
       [] { CommandLineOptions o; o.autostart = false; return o; }()},
  };
  for (const GoodCase& c : cases) {
    // The rows share the assertions below, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    CommandLineResult result = ParseCommandLine(c.args);
    // A refused row ends the whole test here, as its options would mean nothing; the message
    // printed says why it was refused.
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.options, c.expected);
    EXPECT_EQ(result.quiet, c.quiet);
    EXPECT_TRUE(result.message.empty());
  }
}

// One refused line. badOption is compared whole, but allowed is just a fragment looked for in the
// message, so the wording around it can change without touching the table.
struct BadCase {
  const char* what;
  Args args;
  const char* badOption;  // what the message must name
  const char* allowed;    // and a piece of what it says is allowed
  bool quiet = false;     // where the message goes
};

// /rule may be given again and again, each a target and a strength or off;
// /name and /strength stay the first rule's.
TEST(CommandLine, RulesAreGivenInOrder) {
  // Mixes the spellings: -RULE counts as /rule, OFF as off, and 099 is read as 99. The /name in
  // the middle must neither attach to a rule nor disturb their order.
  const Args args{"/rule", "game.exe", "30", "-RULE", "C:\\Tools\\*.exe", "OFF", "/name", "a.exe", "/rule", "b", "099"};
  CommandLineResult result = ParseCommandLine(args);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.options.name, "a.exe");
  // An empty strength stands for off. The last field is the rule's own cycle, empty here because
  // the line has no /cycle.
  const std::vector<RuleOption> expected{
      {"game.exe", 30, std::nullopt}, {"C:\\Tools\\*.exe", std::nullopt, std::nullopt}, {"b", 99, std::nullopt}};
  EXPECT_EQ(result.options.rules, expected);
  // Handed over, they come back the same.
  const std::optional<HandOverRecord> decoded = DecodeHandOver(EncodeHandOver(result.options, 77));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->options, result.options);

  // /cycle: the first rule's, and each rule's right after its /rule.
  const Args cycles{"/cycle", "100", "/rule", "a.exe", "30", "/cycle", "20", "/rule", "b.exe", "40"};
  // The place of /cycle decides whose it is: 100 comes before any /rule and goes to the options
  // themselves, 20 follows a.exe and goes to that rule. b.exe has none and stays empty; it does
  // not take over the 100.
  const CommandLineResult withCycles = ParseCommandLine(cycles);
  ASSERT_TRUE(withCycles.ok) << withCycles.message;
  EXPECT_EQ(withCycles.options.cycleMs, 100);
  EXPECT_EQ(withCycles.options.rules[0].cycleMs, 20);
  EXPECT_EQ(withCycles.options.rules[1].cycleMs, std::nullopt);
  EXPECT_EQ(DecodeHandOver(EncodeHandOver(withCycles.options, 5))->options, withCycles.options);
  // 19 and 1001 lie just outside the range, whose ends 20 and 1000 are accepted elsewhere in this
  // test. A second /cycle is refused where it would apply to the same target, before the first
  // rule as well as after one, and 1e3 is refused because a number is written in plain digits.
  for (const Args& bad : {Args{"/cycle", "19"}, Args{"/cycle", "1001"}, Args{"/cycle", "100", "/cycle", "200"},
                          Args{"/rule", "a", "5", "/cycle", "50", "/cycle", "60"}, Args{"/cycle", "1e3"}}) {
    const CommandLineResult result = ParseCommandLine(bad);
    EXPECT_FALSE(result.ok) << bad[1];
    EXPECT_EQ(result.badOption, "/cycle");
  }

  Args many;
  // With <= the loop makes kMaxRuleOptions + 1 rules, one too many, each of five arguments.
  for (size_t i = 0; i <= kMaxRuleOptions; ++i) {
    many.insert(many.end(), {"/rule", "p" + std::to_string(i) + ".exe", "50", "/cycle", "1000"});
  }
  EXPECT_FALSE(ParseCommandLine(many).ok);
  // Five arguments are one whole rule with its /cycle. Cutting any other number would leave a
  // broken rule at the end, and the line would fail for that instead of passing at the limit.
  many.resize(many.size() - 5);
  ASSERT_TRUE(ParseCommandLine(many).ok);
  // The longest list of rules the parser lets through must still fit in one record, or a valid
  // start could not be handed over.
  EXPECT_LE(EncodeHandOver(ParseCommandLine(many).options, 1).size(), kHandOverMaxBytes);
}

TEST(CommandLine, BadArgumentsNameTheOptionAndWhatItTakes) {
  // One byte past the longest name that ValidArgumentsParse accepts.
  const std::string tooLong(kMaxNameBytes + 1, 'a');
  const char* const number = "a whole number from 1 to 99";
  const char* const name = "without a line break";
  const char* const rule = "a strength from 1 to 99, or off";
  // Some rows guard against a lenient number reader: 4294967301 is 2^32 + 5 and would pass as 5 if
  // cut to 32 bits, and a full-width digit is no digit here. A repeated option is refused even
  // with the same value, as in /front free twice. Of /pause and /resume the one given second is
  // blamed. After /name a word such as /quiet, with a slash, is a fault and still counts as the
  // quiet option, while -quiet is taken as the name and does not.
  const BadCase cases[] = {
      {"strength 0", {"/strength", "0"}, "/strength", number},
      {"strength 00", {"/strength", "00"}, "/strength", number},
      {"strength 100", {"/strength", "100"}, "/strength", number},
      {"strength 150", {"/strength", "150"}, "/strength", number},
      {"strength -5", {"/strength", "-5"}, "/strength", number},
      {"strength +5", {"/strength", "+5"}, "/strength", number},
      {"strength with a blank", {"/strength", " 5"}, "/strength", number},
      {"strength with a trailing blank", {"/strength", "5 "}, "/strength", number},
      {"strength 5x", {"/strength", "5x"}, "/strength", number},
      {"strength 5.0", {"/strength", "5.0"}, "/strength", number},
      {"strength empty", {"/strength", ""}, "/strength", number},
      {"strength full-width", {"/strength", "\xEF\xBC\x95"}, "/strength", number},
      {"strength huge", {"/strength", "99999999999999999999999"}, "/strength", number},
      {"strength 2^32 + 5", {"/strength", "4294967301"}, "/strength", number},
      {"strength missing", {"/name", "a.exe", "/strength"}, "/strength", number},
      {"strength followed by an option", {"/strength", "/trim", "on"}, "/strength", number},
      {"strength twice", {"/strength", "10", "/strength", "90"}, "/strength", number},
      {"rule without a strength", {"/rule", "a.exe"}, "/rule", rule},
      {"rule with an empty target", {"/rule", "", "50"}, "/rule", rule},
      {"rule at 0", {"/rule", "a.exe", "0"}, "/rule", rule},
      {"rule at 100", {"/rule", "a.exe", "100"}, "/rule", rule},
      {"rule on", {"/rule", "a.exe", "on"}, "/rule", rule},
      {"rule followed by an option", {"/rule", "a.exe", "/trim", "on"}, "/rule", rule},
      {"name with CR", {"/name", "a\r.exe"}, "/name", name},
      {"name with LF", {"/name", "a.exe\n[x]"}, "/name", name},
      {"name one byte too long", {"/name", tooLong}, "/name", "at most 10239 bytes"},
      {"name missing", {"/name"}, "/name", name},
      {"name twice", {"/name", "a.exe", "-NAME", "b.exe"}, "/name", name},
      {"trim yes", {"/trim", "yes"}, "/trim", "on or off"},
      {"trim 1", {"/trim", "1"}, "/trim", "on or off"},
      {"trim missing", {"/trim"}, "/trim", "on or off"},
      {"minimized twice", {"/minimized", "-minimized"}, "/minimized", "no value"},
      {"front on", {"/front", "on"}, "/front", "free or held"},
      {"front missing", {"/front"}, "/front", "free or held"},
      {"front twice", {"/front", "free", "/front", "free"}, "/front", "free or held"},
      {"pause twice", {"/pause", "-PAUSE"}, "/pause", "no value"},
      {"pause and resume", {"/pause", "/resume"}, "/resume", "given together"},
      {"resume and pause", {"/resume", "/name", "a.exe", "/pause"}, "/pause", "given together"},
      {"pause with a value", {"/pause", "on"}, "on", "/name, /strength, /cycle, /rule, /trim, /front or /autostart"},
      {"unknown option", {"/bogus"}, "/bogus", "/rule, /trim, /front, /pause, /resume, /minimized, /quiet and /autostart"},
      {"long form", {"--name", "a.exe"}, "--name", "/rule, /trim, /front, /pause, /resume, /minimized, /quiet and /autostart"},
      {"option with =", {"/strength=5"}, "/strength=5", "/rule, /trim, /front, /pause, /resume, /minimized, /quiet and /autostart"},
      {"bare dash", {"-"}, "-", "/rule, /trim, /front, /pause, /resume, /minimized, /quiet and /autostart"},
      {"bare value", {"busy.exe"}, "busy.exe", "Every value follows its option"},
      {"value after a flag", {"/minimized", "yes"}, "yes", "Every value follows its option"},
      {"later error after good ones", {"/strength", "20", "/trim", "on", "/what"}, "/what", "/minimized"},
      {"unknown option names quiet too", {"/bogus"}, "/bogus", "/minimized, /quiet and /autostart"},
      // /quiet holds for a bad line wherever it stands, except as a value
      // taken before the fault.
      {"quiet first", {"/quiet", "/strength", "0"}, "/strength", number, true},
      {"quiet after the fault", {"/strength", "0", "/quiet"}, "/strength", number, true},
      {"quiet after an unknown option", {"/bogus", "-QUIET"}, "/bogus", "/minimized, /quiet and /autostart", true},
      {"quiet after a stray value", {"busy.exe", "/quiet"}, "busy.exe", "Every value follows its option",
       true},
      {"quiet as a missing value", {"/strength", "/quiet"}, "/strength", number, true},
      {"quiet as a bad name", {"/name", "/quiet"}, "/name", name, true},
      {"quiet twice", {"/quiet", "-quiet"}, "/quiet", "no value", true},
      {"quiet with a value", {"/quiet", "on"}, "on", "Every value follows its option", true},
      {"quiet spelled as a taken name", {"/name", "-quiet", "/bogus"}, "/bogus", "/minimized"},
      {"quiet with =", {"/quiet=1", "/bogus"}, "/quiet=1", "/minimized, /quiet and /autostart"},
      {"autostart without a value", {"/autostart"}, "/autostart", "on or off"},
      {"autostart yes", {"/autostart", "yes"}, "/autostart", "on or off"},
      {"autostart twice", {"/autostart", "on", "/autostart", "off"}, "/autostart", "more than once"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLineResult result = ParseCommandLine(c.args);
    EXPECT_FALSE(result.ok);
    // A known option is reported in its slash, lower-case form however it was typed, so the
    // repeated -NAME gives /name. An unknown one comes back as given, such as --name.
    EXPECT_EQ(result.badOption, c.badOption);
    EXPECT_NE(result.message.find(c.badOption), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(c.allowed), std::string::npos) << result.message;
    // The usage follows the fault in the message, so the reader sees the right form at once.
    EXPECT_NE(result.message.find("Usage: zarvik.exe"), std::string::npos);
    // A failed parse hands nothing on.
    EXPECT_EQ(result.options, CommandLineOptions{});
    // quiet has to be right on a failed parse too, since it decides where this very message goes.
    EXPECT_EQ(result.quiet, c.quiet);
  }
}

// Where the window is Chinese, so is the message: the same faults, the
// option and the value quoted as given, the usage line after it.
TEST(CommandLine, ChineseMessagesForAChineseWindow) {
  // says is a fragment of the Chinese text; badOption stays the same ASCII word in both languages,
  // which lets the loop compare the two results directly.
  struct Case {
    Args args;
    std::string badOption;
    std::string says;  // besides the option itself
  } cases[] = {
      {{"/bogus"}, "/bogus", "未知的选项 \"/bogus\""},
      {{"busy.exe"}, "busy.exe", "多余的值 \"busy.exe\""},
      {{"/strength", "0"}, "/strength", "1 到 99 的整数"},
      {{"/strength"}, "/strength", "缺少值：1 到 99 的整数"},
      {{"/trim", "yes"}, "/trim", "on 或 off"},
      {{"/front", "on"}, "/front", "free 或 held"},
      {{"/name", "a\r.exe"}, "/name", "最多 10239 字节"},
      {{"/rule", "a.exe", "0"}, "/rule", "1 到 99 的强度，或 off"},
      {{"/minimized", "/minimized"}, "/minimized", "给了不止一次"},
      {{"/pause", "/resume"}, "/resume", "/pause 和 /resume 同时给出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badOption);
    // The same line is parsed in both languages, so a difference in the fault found, and not just
    // in its wording, shows up.
    const CommandLineResult zh = ParseCommandLine(c.args, Language::kChinese);
    const CommandLineResult en = ParseCommandLine(c.args, Language::kEnglish);
    EXPECT_FALSE(zh.ok);
    EXPECT_EQ(zh.badOption, c.badOption);
    EXPECT_EQ(zh.badOption, en.badOption) << "the language changes the words only";
    EXPECT_NE(zh.message.find(c.badOption), std::string::npos) << zh.message;
    EXPECT_NE(zh.message.find(c.says), std::string::npos) << zh.message;
    EXPECT_NE(zh.message.find("用法：zarvik.exe [/name"), std::string::npos) << zh.message;
    // Finding no English heading shows that the usage was translated along with the fault and not
    // appended in English.
    EXPECT_EQ(zh.message.find("Usage"), std::string::npos) << zh.message;
    EXPECT_EQ(ParseCommandLine(c.args).message, en.message) << "English unless asked";
  }
  // A good line parses the same in either language.
  const Args good{"/name", "a.exe", "/pause"};
  // The language may affect messages but never the options parsed.
  EXPECT_EQ(ParseCommandLine(good, Language::kChinese).options, ParseCommandLine(good).options);
}

// Columns a line takes in a message box: a CJK character is about two.
size_t Columns(std::string_view line) {
  size_t columns = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx and belong to a character already counted at
    // its first byte. In "a进" the a adds 1, the first byte of 进 adds 2 and its other two bytes
    // nothing, so the result is 3.
    if ((byte & 0xC0) == 0x80) continue;
    columns += byte < 0x80 ? 1 : 2;
  }
  return columns;
}

// /?, /help and -h anywhere give the usage, whatever else the line holds;
// the usage was once two lines of 80 and 90 characters that a message box
// broke in the middle of options.
TEST(CommandLine, HelpGivesTheUsageLaidOutShort) {
  // quiet is part of each row because help still has to report it: the usage is a message too, and
  // /quiet may stand before or after the request.
  struct Case {
    const char* what;
    Args args;
    bool quiet;
  } const cases[] = {
      {"/?", {"/?"}, false},
      {"/help", {"/help"}, false},
      {"-h", {"-h"}, false},
      {"dash, upper case", {"-HELP"}, false},
      {"slash h", {"/H"}, false},
      {"after good options", {"/strength", "5", "/?"}, false},
      {"on a bad line", {"/bogus", "/strength", "0", "/?"}, false},
      {"quiet before", {"/quiet", "/?"}, true},
      {"quiet after", {"-h", "-QUIET"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLineResult result = ParseCommandLine(c.args);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.help);
    EXPECT_EQ(result.quiet, c.quiet);
    // Options read before the request are dropped as well: /strength 5 /? must not come back with
    // a strength of 5.
    EXPECT_EQ(result.options, CommandLineOptions{}) << "help sets nothing";
    EXPECT_EQ(result.message, UsageText());
  }
  EXPECT_FALSE(ParseCommandLine(Args{"/strength", "5"}).help);
  EXPECT_FALSE(ParseCommandLine(Args{"/hel"}).ok);
  EXPECT_FALSE(ParseCommandLine(Args{"/??"}).ok);

  for (Language language : {Language::kEnglish, Language::kChinese}) {
    SCOPED_TRACE(language == Language::kEnglish ? "English" : "Chinese");
    const std::string usage = UsageText(language);
    // Without this a language that fell back to the other's text would pass the layout checks
    // below unnoticed.
    EXPECT_NE(usage, UsageText(language == Language::kEnglish ? Language::kChinese : Language::kEnglish));
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts the usage at its line feeds. When the loop ends, start is just past the last line feed,
    // so the text after it is still to be added; "a\nb" gives "a" here and "b" from the push that
    // follows.
    for (size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(usage.substr(start, end - start));
    }
    lines.push_back(usage.substr(start));
    for (const std::string& line : lines) EXPECT_LE(Columns(line), kUsageLineMax) << line;
    // Each option begins a line of its own.
    for (const char* option : {"/name ", "/strength ", "/rule ", "/trim ", "/front ", "/pause, /resume ",
                               "/minimized ", "/quiet ", "/autostart ", "/?, /help, -h "}) {
      // Counts the lines that begin with the option. rfind with position 0 can match at the very
      // start of a line and nowhere else, so an option mentioned inside another's description is
      // not counted. The blank that ends each option keeps a longer word from matching.
      size_t starting = 0;
      for (const std::string& line : lines) starting += line.rfind(option, 0) == 0 ? 1 : 0;
      EXPECT_EQ(starting, 1u) << option;
    }
    // A bad option's usage is laid out the same.
    const std::string message = ParseCommandLine(Args{"/bogus"}, language).message;
    // The usage part of an error message is what follows its last blank line. It must occur word
    // for word in the full usage, so the two texts cannot drift apart.
    const std::string bad = message.substr(message.rfind("\n\n") + 2);
    EXPECT_NE(usage.find(bad), std::string::npos) << bad;
    start = 0;
    // <= lets the last line, which has no line feed after it, be checked too: end becomes
    // bad.size(), and start then moves one past it, which ends the loop.
    for (size_t end; start <= bad.size(); start = end + 1) {
      end = bad.find('\n', start);
      if (end == std::string::npos) end = bad.size();
      EXPECT_LE(Columns(bad.substr(start, end - start)), kUsageLineMax) << bad.substr(start, end - start);
    }
  }
}

TEST(CommandLine, MessageQuotesLongValuesShortOnACharacterBoundary) {
  // The line break makes the name invalid, which is what gets it quoted in a message. With 2 + 100
  // * 3 = 302 bytes it is far over the 60 the quote may take.
  std::string name = "a\n";
  for (int i = 0; i < 100; ++i) name += "进";  // three bytes each
  CommandLineResult result = ParseCommandLine(Args{"/name", name});
  ASSERT_FALSE(result.ok);
  // The quoted value lies between the first quotation mark and the dots that show it was cut. Both
  // must be found before the difference of the two positions means anything.
  const size_t open = result.message.find('"');
  const size_t close = result.message.find("...\"");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string shown = result.message.substr(open + 1, close - open - 1);
  EXPECT_LE(shown.size(), 60u);
  // What is shown must be the start of the name unchanged, its line break included.
  EXPECT_EQ(shown, name.substr(0, shown.size()));
  // After the two bytes of "a\n" whole characters add three each: 59 bytes pass, as 57 is 19
  // characters, while 60 would leave one byte of a twentieth.
  EXPECT_EQ((shown.size() - 2) % 3, 0u) << "cut inside a character";
}

TEST(CommandLine, CanonicalArgumentsParseBack) {
  // Set and unset must stay apart on the way through: an empty name and a trim of false have to be
  // written out as arguments, while an unset option must leave none.
  const CommandLineOptions cases[] = {
      Opts({}, {}, {}, false),          Opts("", {}, {}, false),
      Opts("busy.exe", 80, true, true), Opts({}, 1, false, false),
      Opts("名 字.exe", 99, {}, true),
  };
  for (const CommandLineOptions& options : cases) {
    // ToArguments is checked through the parser rather than against a fixed list, so what matters
    // is that the options survive, in whatever order they are written.
    const Args args = ToArguments(options);
    CommandLineResult result = ParseCommandLine(args);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.options, options);
  }
}

// ---- the hand-over record ----------------------------------------------------

std::vector<uint8_t> Record(std::initializer_list<uint32_t> words, std::string_view tail = {}) {
  // Writes each word as four bytes, lowest first, on any machine: 0x1234 becomes 34 12 00 00. The
  // tail follows the words as raw bytes, so a length that comes after some text has to be spelled
  // out inside the tail.
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(w >> shift));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(HandOver, RecordsRoundTrip) {
  // Takes in the empty options, values that are false or empty rather than unset, and names at the
  // length limit. A field that the encoder left out, or read as unset when false, would break the
  // comparison.
  const CommandLineOptions cases[] = {
      Opts({}, {}, {}, false),
      Opts("busy.exe", 90, false, false),
      Opts(std::string(kMaxNameBytes, 'n'), 99, true, true),
      Opts("", 1, {}, false),
      Opts({}, {}, {}, false, true, true),
      Opts({}, {}, {}, false, false, false),
      Opts(std::string(kMaxNameBytes, 'n'), 99, true, true, true, true),
      [] {
        CommandLineOptions o = Opts(std::string(kMaxNameBytes, 'n'), 99, true, true, true, true);
        o.autostart = false;
        // Fills the rules to their count limit, each with a target of the greatest length, to show
        // that such a record still stays within kHandOverMaxBytes.
        for (size_t i = 0; i < kMaxRuleOptions; ++i) o.rules.push_back({std::string(kMaxNameBytes, 'r'), 9, std::nullopt});
        return o;
      }(),
  };
  for (const CommandLineOptions& options : cases) {
    // A sender number with its high bit set shows that all 32 bits survive, with no sign or
    // narrowing slip on the way.
    const std::vector<uint8_t> bytes = EncodeHandOver(options, 0xFFFFFFF0u);
    EXPECT_LE(bytes.size(), kHandOverMaxBytes);
    std::optional<HandOverRecord> decoded = DecodeHandOver(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->options, options);
    EXPECT_EQ(decoded->senderPid, 0xFFFFFFF0u);
    // /quiet is never handed over: what a tool of the previous version
    // reads is what it always read.
    for (const std::string& arg : ToArguments(options)) EXPECT_NE(arg, "/quiet");
  }
  // The options of a quiet start make the very record a start without it
  // makes.
  const Args line{"/name", "busy.exe", "/quiet", "/strength", "30", "/trim", "off", "/minimized"};
  Args withoutQuiet = line;
  // Index 2 is /quiet, which takes no value, so removing that one word leaves the other options
  // with their values.
  withoutQuiet.erase(withoutQuiet.begin() + 2);
  const CommandLineResult quiet = ParseCommandLine(line);
  const CommandLineResult plain = ParseCommandLine(withoutQuiet);
  ASSERT_TRUE(quiet.ok && plain.ok);
  // Both records name sender 8, so the options are all that could make the bytes differ.
  EXPECT_EQ(EncodeHandOver(quiet.options, 8), EncodeHandOver(plain.options, 8));
  // This equality also rests on the line already being in the order and spelling ToArguments uses:
  // name, strength, trim, minimized, in lower case and without leading zeros.
  EXPECT_EQ(ToArguments(quiet.options), withoutQuiet);
  // The layout itself: version 2, the sender, two arguments, each a length
  // and its bytes; the same bytes in 32-bit and 64-bit builds.
  EXPECT_EQ(EncodeHandOver(Opts({}, 7, {}, false), 0x1234),
            Record({2, 0x1234, 2, 9}, std::string("/strength") + std::string("\x01\0\0\0", 4) + "7"));
}

TEST(HandOver, MalformedRecordsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // A record that decodes, so that the copies below differ from it by a single byte at the end and
  // can be refused for nothing else.
  std::vector<uint8_t> good = EncodeHandOver(Opts("a.exe", 50, true, false), 8);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> cut = good;
  cut.pop_back();
  // One byte over the size limit.
  std::vector<uint8_t> oversized(kHandOverMaxBytes + 1, 0);
  // Counts and lengths come from the sender and may claim more than the bytes hold. A length of
  // 0xFFFFFFFF is the sharpest case: the text starts at byte 16, and 16 + 4294967295 in 32 bits
  // wraps to 15, which would seem to lie inside the 26-byte record. A sender of 0 is refused as no
  // sender at all.
  const Case cases[] = {
      {"empty", {}},
      {"version only", Record({2})},
      // The previous version names no sender: it cannot be checked.
      {"version 1", Record({1, 1, 10}, "/minimized")},
      {"wrong version", Record({3, 8, 0})},
      {"version 0", Record({0, 8, 0})},
      {"no sender", Record({2, 0, 1, 10}, "/minimized")},
      {"too many arguments", Record({2, 8, kHandOverMaxArgs + 1})},
      {"count beyond the bytes", Record({2, 8, 1})},
      {"length beyond the bytes", Record({2, 8, 1, 100}, "/minimized")},
      {"length near 2^32", Record({2, 8, 1, 0xFFFFFFFFu}, "/minimized")},
      {"trailing byte", trailing},
      {"last byte missing", cut},
      {"oversized", oversized},
      {"strength out of range", Record({2, 8, 2, 9, 3}, std::string("/strength") + "100")},
      {"name with a path", Record({2, 8, 2, 5, 9}, std::string("/name") + "C:\\a.exe")},
      {"NUL inside a name", Record({2, 8, 2, 5, 5}, std::string("/name") + std::string("a\0.ex", 5))},
      {"unknown option", Record({2, 8, 1, 6}, "/bogus")},
      // No sender puts /quiet in; a tool of the previous version refuses it.
      {"quiet", Record({2, 8, 1, 6}, "/quiet")},
      {"quiet beside a good option", Record({2, 8, 2, 10, 6}, std::string("/minimized") + "/quiet")},
      // Help is about the start that asked: nothing to hand over.
      {"help", Record({2, 8, 1, 2}, "/?")},
      {"help beside a good option", Record({2, 8, 2, 10, 5}, std::string("/minimized") + "/help")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refusal means no record at all, never one with part of the options filled in.
    EXPECT_FALSE(DecodeHandOver(c.bytes).has_value());
  }
  // The length words are read little-endian whatever the sender's order.
  EXPECT_TRUE(DecodeHandOver(Record({2, 8, 1, 10}, "/minimized")).has_value());
}

}  // namespace
}  // namespace zarvik
