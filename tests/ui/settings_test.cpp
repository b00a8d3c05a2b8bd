// The settings on real INI files: what loads into the controls from good and
// damaged files, what is written back, byte for byte.
#include "ui/settings_logic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "platform/limits.h"
#include "tests/platform/ini_file.h"
#include "ui/texts.h"

#ifdef _WIN32
#include "platform/text_encoding.h"
#else
#include <iconv.h>
#endif

namespace zarvik {
namespace {

// The controls as plain values; records what the label showed when it was
// refreshed, to see that the refresh follows the slider write.
class FakeControls : public SettingsControls {
 public:
  int32_t SliderPosition() override { return slider; }
  // Each of the four setters that log an event stores its value first and then adds its name, so a
  // test can compare the whole order of a load. Tests that assign the fields directly leave no
  // trace in the log.
  void SetSliderPosition(int32_t position) override {
    slider = position;
    events.push_back("slider");
  }
  std::string ComboText() override { return combo; }
  void SetComboText(const std::string& text) override {
    combo = text;
    events.push_back("combo");
  }
  int32_t CheckState() override { return check; }
  void SetCheckState(int32_t state) override {
    check = state;
    events.push_back("check");
  }
  int32_t FrontState() override { return front; }
  void SetFrontState(int32_t state) override {
    front = state;
    events.push_back("front");
  }
  // Copies the slider as it stands at the moment of the call. A refresh made ahead of the slider
  // write would keep the starting 1, while the slider goes on to the loaded value, so comparing
  // the two fields exposes the wrong order.
  void RefreshStrengthLabel() override {
    label = slider;
    events.push_back("label");
  }

  // The starting values differ from what a load of a missing file gives (5), so a load that
  // forgets the slider shows up as 1.
  int32_t slider = 1;
  std::string combo;
  int32_t check = 0;
  int32_t front = 0;
  // Lies outside the slider's range of 1 to 99, so a label that was not refreshed can't pass for a
  // loaded one.
  int32_t label = -1;
  // Holds slider, combo, label, check and front only. The setters for the further rules and the
  // allow list add nothing, so the expected lists in the tests stay at five entries.
  std::vector<std::string> events;

  // The rules beyond the three keys, kept as the window's rule book keeps them.
  StoredRule firstExtras;
  std::vector<StoredRule> more;
  std::string allowed;
  StoredRule FirstRuleExtras() override { return firstExtras; }
  // Takes just the switch and the cycle. The first rule's name and strength belong to the combo
  // and the slider, so those two members of firstExtras keep their defaults, and a plain load can
  // be compared with StoredRule{}.
  void SetFirstRuleExtras(bool enabled, int32_t cycleMs) override {
    firstExtras.enabled = enabled;
    firstExtras.cycleMs = cycleMs;
  }
  std::vector<StoredRule> MoreRules() override { return more; }
  void SetMoreRules(const std::vector<StoredRule>& rules) override { more = rules; }
  void SetHoldAllowList(const std::string& names) override { allowed = names; }
};

// Converts through the platform's own converter, so the byte strings in the text tables are
// checked against a second source and not against themselves.
std::string Gbk(const std::string& utf8) {
#ifdef _WIN32
  return Narrow(FromUtf8(utf8), kCodePageGbk);
#else
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string in = utf8;
  // Room for the worst case: GBK needs at most two bytes for a character, and a UTF-8 character
  // has at least one. The section name has 12 bytes in UTF-8, which gives 28 bytes of room.
  std::string out(in.size() * 2 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t srcLeft = in.size();
  size_t dstLeft = out.size();
  // Moves both pointers on and counts both remainders down, so dstLeft ends as the number of
  // output bytes not used.
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // Cuts the unused zeros off, or no comparison would match. For the section name 8 bytes are
  // written, 20 of the 28 are left, and the size becomes 8.
  out.resize(out.size() - dstLeft);
  return out;
#endif
}

// The keys are looked up in the file as bytes, so one wrong byte in a table would make the
// settings of existing files look absent.
TEST(SettingsTexts, NamesAreTheGbkBytesOfTheTexts) {
  EXPECT_EQ(std::string(kSectionGbk), Gbk("基本设置"));
  EXPECT_EQ(std::string(kStrengthKeyGbk), Gbk("优化强度"));
  EXPECT_EQ(std::string(kProcessKeyGbk), Gbk("进程名称"));
  EXPECT_EQ(std::string(kTrimKeyGbk), Gbk("内存优化"));
  EXPECT_EQ(std::string(kFrontKeyGbk), Gbk("前台放行"));
  EXPECT_EQ(std::string(kTrueGbk), Gbk("真"));
  EXPECT_EQ(std::string(kFalseGbk), Gbk("假"));
}

// Text that doesn't begin with a number gives 1, the lower end, and not the default of 5, which is
// for a key that is absent. Digits in front of other text count (12abc gives 12), and full-width
// digits read as ordinary ones. The twenty-digit numbers exceed 64 bits, so they must stop at the
// range's end in their own direction and not wrap round.
TEST(StrengthFromText, ClampsIntoTheSliderRange) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"5", 5}, {"40", 40}, {"150", 99}, {"0", 1}, {"-3", 1}, {"abc", 1}, {"", 1},
      {"07", 7}, {"\xA3\xB0\xA3\xB7", 7}, {"12abc", 12}, {"99999999999999999999", 99},
      {"-0", 1}, {"-99999999999999999999", 1}, {"99", 99}, {"1", 1}, {"100", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrengthFromText(c.text), c.expected);
  }
}

// The comparison is for the exact bytes: the right text with a space behind it, or only the first
// of its two bytes, counts as off. So do the English word and the digit 1.
TEST(MemoryTrimFromText, OnlyTrueChecks) {
  EXPECT_EQ(MemoryTrimFromText(kTrueGbk), 1);
  for (const char* text : {"\xBC\xD9", "", "true", "1", "\xD5\xE6 ", "\xD5", "TRUE"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MemoryTrimFromText(text), 0);
  }
}

class SettingsFileTest : public testing::IniFileTest {
 protected:
  // The returned function reads file_ when it is called, not when it is made. It holds the
  // fixture's this, so it must not outlive the test.
  SettingsPathFn Path() {
    return [this] { return file_; };
  }
  // Expected files are put together from this and Key, line ends included. Comparing the result
  // with Read() therefore also checks the order of the keys and the CR LF behind each line.
  std::string Section() { return "[" + std::string(kSectionGbk) + "]\r\n"; }
  std::string Key(std::string_view key, const std::string& value) {
    return std::string(key) + "=" + value + "\r\n";
  }
  // Loads the file into fresh controls and checks all three (and the label).
  void ExpectLoads(int32_t slider, const std::string& combo, int32_t check) {
    // Fresh controls for each call, so no value of an earlier case can stand in for one that the
    // load failed to set.
    FakeControls controls;
    LoadSettingsFrom(Path(), controls);
    EXPECT_EQ(controls.slider, slider);
    // The label must equal the slider, which holds only if the refresh came after the slider was
    // written.
    EXPECT_EQ(controls.label, slider);
    EXPECT_EQ(controls.combo, combo);
    EXPECT_EQ(controls.check, check);
  }
};

TEST_F(SettingsFileTest, FirstRunWithoutFile) {
  FakeControls controls;
  controls.check = 1;  // the load must clear it, not leave it
  LoadSettingsFrom(Path(), controls);
  EXPECT_EQ(controls.slider, 5);
  EXPECT_EQ(controls.label, 5);
  EXPECT_EQ(controls.combo, "");
  EXPECT_EQ(controls.check, 0);
  // The slider has to come before the label, which is worked out from it. The comparison also
  // fails if a control is written twice.
  EXPECT_EQ(controls.events, (std::vector<std::string>{"slider", "combo", "label", "check", "front"}));
  // Loading creates no file; the first save does.
  EXPECT_FALSE(Exists());

  // The load has moved the slider to 5, and that is what gets written. The front option is off and
  // has no key yet, so its key is left out, while the trim's key is written even when off.
  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), Section() + Key(kStrengthKeyGbk, "5") + Key(kProcessKeyGbk, "") +
                        Key(kTrimKeyGbk, std::string(kFalseGbk)));
}

TEST_F(SettingsFileTest, LoadsFromFiles) {
  // An absent key and an empty value are different cases below: without the strength key the
  // slider goes to 5, with an empty value it goes to 1. In the repeated section the first strength
  // (30) wins over the second (60), yet the process name that only the second one has is still
  // found. The cut section name is the bracket and 4 of the 8 name bytes, so no section is
  // recognised and the defaults load.
  std::string s = Section();
  struct Case {
    const char* name;
    std::string content;
    int32_t slider;
    std::string combo;
    int32_t check;
  } cases[] = {
      {"all three", s + Key(kStrengthKeyGbk, "40") + Key(kProcessKeyGbk, "busy.exe") +
                        Key(kTrimKeyGbk, std::string(kTrueGbk)),
       40, "busy.exe", 1},
      {"empty file", "", 5, "", 0},
      {"empty values", s + Key(kStrengthKeyGbk, "") + Key(kProcessKeyGbk, "") + Key(kTrimKeyGbk, ""),
       1, "", 0},
      {"150", s + Key(kStrengthKeyGbk, "150"), 99, "", 0},
      {"huge", s + Key(kStrengthKeyGbk, "99999999999999999999"), 99, "", 0},
      {"minus zero", s + Key(kStrengthKeyGbk, "-0"), 1, "", 0},
      {"full-width", s + Key(kStrengthKeyGbk, "\xA3\xB0\xA3\xB7"), 7, "", 0},
      {"true in English", s + Key(kTrimKeyGbk, "true"), 5, "", 0},
      {"one", s + Key(kTrimKeyGbk, "1"), 5, "", 0},
      {"section twice", s + Key(kStrengthKeyGbk, "30") + s + Key(kStrengthKeyGbk, "60") +
                            Key(kProcessKeyGbk, "b.exe"),
       30, "b.exe", 0},
      {"truncated", s + std::string(kStrengthKeyGbk) + "=3", 3, "", 0},
      {"truncated in a name", s.substr(0, 5), 5, "", 0},
      {"spaces and Chinese in the name", s + Key(kProcessKeyGbk, "my \xC4\xDA app.exe"), 5,
       "my \xC4\xDA app.exe", 0},
      {"other section only", "[x]\r\n" + Key(kStrengthKeyGbk, "50"), 5, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.content);
    ExpectLoads(c.slider, c.combo, c.check);
    // Compares the bytes after each load, so even a harmless tidying of the file, such as adding
    // the missing last line end, would fail.
    EXPECT_EQ(Read(), c.content);  // reading never writes
  }
}

TEST_F(SettingsFileTest, BinaryFileLoadsDefaults) {
  std::string junk;
  // A fixed sequence, so a failure can be repeated. As 37 is odd, the low byte runs through all
  // 256 values before it starts again: 2048 bytes hold each value 8 times, zeros, brackets and
  // line ends among them.
  for (int i = 0; i < 2048; ++i) junk.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  Write(junk);
  ExpectLoads(5, "", 0);
}

TEST_F(SettingsFileTest, LongProcessNameIsCut) {
  // One byte more than what can load: 10240 are written and 10239 come back. The expected name is
  // a prefix, so the cut is at the end and the rest is unchanged.
  std::string name(10 * 1024, 'a');
  Write(Section() + Key(kProcessKeyGbk, name));
  FakeControls controls;
  LoadSettingsFrom(Path(), controls);
  EXPECT_EQ(controls.combo, name.substr(0, 10239));
}

// The clamping happens at the load, 150 becoming 99 on the slider. The save then only writes what
// the slider shows. The strength key keeps its place and the two absent keys follow it.
TEST_F(SettingsFileTest, StrengthOutOfRangeIsWrittenBackClamped) {
  Write(Section() + Key(kStrengthKeyGbk, "150"));
  FakeControls controls;
  LoadSettingsFrom(Path(), controls);
  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), Section() + Key(kStrengthKeyGbk, "99") + Key(kProcessKeyGbk, "") +
                        Key(kTrimKeyGbk, std::string(kFalseGbk)));
}

TEST_F(SettingsFileTest, CheckBoxClicksWriteOnlyItsKey) {
  FakeControls controls;
  controls.check = 1;
  // There is no file yet: this save makes it, with the section and a single key. The second click
  // replaces the value where it stands and adds no second line.
  SaveMemoryTrimSettingTo(Path(), controls);
  EXPECT_EQ(Read(), Section() + Key(kTrimKeyGbk, std::string(kTrueGbk)));
  controls.check = 0;
  SaveMemoryTrimSettingTo(Path(), controls);
  EXPECT_EQ(Read(), Section() + Key(kTrimKeyGbk, std::string(kFalseGbk)));
  // The exit adds the other two behind it.
  controls.slider = 42;
  controls.combo = "a b.exe";
  // A key that exists keeps its place and absent ones go behind it, so here the trim's key stays
  // first. In a file made by a full save it comes third.
  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), Section() + Key(kTrimKeyGbk, std::string(kFalseGbk)) +
                        Key(kStrengthKeyGbk, "42") + Key(kProcessKeyGbk, "a b.exe"));
  ExpectLoads(42, "a b.exe", 0);
}

// The front option's key: absent from the file until the option is first
// on, read as the trim's switch, and kept (on or off) once there.
TEST_F(SettingsFileTest, FrontKeyOnlyOnceTheOptionWasOn) {
  // What a full save of the defaults gives. It matches only because the load below first moves the
  // slider from its starting 1 to 5.
  const std::string three = Section() + Key(kStrengthKeyGbk, "5") + Key(kProcessKeyGbk, "") +
                            Key(kTrimKeyGbk, std::string(kFalseGbk));
  FakeControls controls;
  LoadSettingsFrom(Path(), controls);
  EXPECT_EQ(controls.front, 0);
  SaveFrontSettingTo(Path(), controls);
  EXPECT_FALSE(Exists()) << "an unchecked box that never was on writes nothing";
  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), three);

  // The first time the option is on its key goes in behind the three others, which stay byte for
  // byte as they were.
  controls.front = 1;
  SaveFrontSettingTo(Path(), controls);
  EXPECT_EQ(Read(), three + Key(kFrontKeyGbk, std::string(kTrueGbk)));
  FakeControls loaded;
  LoadSettingsFrom(Path(), loaded);
  EXPECT_EQ(loaded.front, 1);

  controls.front = 0;
  // The same call wrote nothing earlier, when the option was just as much off. The difference is
  // that the key now exists, so its value is changed in place.
  SaveFrontSettingTo(Path(), controls);
  EXPECT_EQ(Read(), three + Key(kFrontKeyGbk, std::string(kFalseGbk)));
  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), three + Key(kFrontKeyGbk, std::string(kFalseGbk))) << "off is kept, not dropped";

  for (const char* value : {"1", "true", ""}) {
    Write(three + Key(kFrontKeyGbk, value));
    FakeControls other;
    // Starts as on, so the load has to switch it off for the three values that are not the true
    // text. Left at 0, the check would pass without any write.
    other.front = 1;
    LoadSettingsFrom(Path(), other);
    EXPECT_EQ(other.front, 0) << value;
  }
}

// A user with one rule keeps today's file: the three keys and nothing else.
// Further rules go in a section of their own that an older version leaves
// alone (it still finds its first rule where it always was); their keys are
// written again whole at each save, so a rule removed is gone from the file.
TEST_F(SettingsFileTest, RulesBeyondTheFirstKeepASectionOfTheirOwn) {
  // The section's name and line end, for building the expected file the way Section() does for the
  // first one.
  const std::string rules = "[" + std::string(kRulesSectionGbk) + "]\r\n";
  FakeControls controls;
  controls.slider = 40;
  controls.combo = "game.exe";
  SaveSettingsTo(Path(), controls);
  const std::string today = Section() + Key(kStrengthKeyGbk, "40") + Key(kProcessKeyGbk, "game.exe") +
                            Key(kTrimKeyGbk, std::string(kFalseGbk));
  EXPECT_EQ(Read(), today);

  // The members are the name, the strength, the switch and the cycle in milliseconds. In the file
  // the name goes last, after the three numbers.
  controls.more = {{"chrome*.exe", 30, true, 1000}, {"C:\\Tools\\zip.exe", 90, false, 100}};
  SaveSettingsTo(Path(), controls);
  // The count covers only the rules beyond the first, 2 here, while the keys are numbered over all
  // rules, so these two get the keys 2 and 3. Key 1 stands for the first rule's switch and cycle,
  // and is empty as long as both have their defaults. The new section follows the old one, whose
  // bytes are unchanged.
  EXPECT_EQ(Read(), today + rules + Key(kRuleCountKeyGbk, "2") + Key("1", "") + Key("2", "30,1,1000,chrome*.exe") +
                        Key("3", "90,0,100,C:\\Tools\\zip.exe"));

  FakeControls loaded;
  LoadSettingsFrom(Path(), loaded);
  EXPECT_EQ(loaded.slider, 40);
  EXPECT_EQ(loaded.combo, "game.exe");
  EXPECT_EQ(loaded.more, controls.more);
  // The empty value of key 1 reads back as the defaults and not as a rule switched off.
  EXPECT_EQ(loaded.firstExtras, StoredRule{});

  // One removed, the first switched off: the count says which keys count.
  controls.more.pop_back();
  // Only the switch changes here. The first rule's name and strength are still those of the combo
  // and the slider, so they go to the old section and the switch goes to the rules' own.
  controls.firstExtras.enabled = false;
  SaveSettingsTo(Path(), controls);
  FakeControls again;
  LoadSettingsFrom(Path(), again);
  EXPECT_EQ(again.more, controls.more);
  EXPECT_FALSE(again.firstExtras.enabled);
}

TEST_F(SettingsFileTest, StoredRulesReadBackHeldToTheirRanges) {
  struct Case {
    const char* text;
    // Empty when the text is not a rule at all. A number outside its range is not such a case: it
    // is moved to the nearer end.
    std::optional<StoredRule> rule;
  };
  // Only the first three commas separate, so a name may have commas of its own: "0,0,5,a,b.exe"
  // gives the name "a,b.exe". The strength is held to 1 to 99 and the cycle to 20 to 1000, so 0
  // becomes 1, 5 becomes 20 and 99999 becomes 1000. A switch that is not a number, as the x, reads
  // as on, and an empty name is accepted. With fewer than three commas there is no rule.
  const Case cases[] = {
      {"30,1,1000,a.exe", StoredRule{"a.exe", 30, true, 1000}},
      {"0,0,5,a,b.exe", StoredRule{"a,b.exe", 1, false, 20}},
      {"150,x,99999,", StoredRule{"", 99, true, 1000}},
      {"30,1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StoredRuleFromText(c.text), c.rule);
  }
  // The allow list is a key of the first section and reaches the controls as one string, not split
  // at the semicolons. Without the rules' section the list of further rules stays empty.
  Write(Section() + Key(kAllowHoldingKey, "svchost.exe; dwm.exe"));
  FakeControls controls;
  LoadSettingsFrom(Path(), controls);
  EXPECT_EQ(controls.allowed, "svchost.exe; dwm.exe");
  EXPECT_TRUE(controls.more.empty());
}

TEST_F(SettingsFileTest, UnknownKeysStay) {
  // Has a comment line, an unknown key and a second section, each of which must come through a
  // save unchanged.
  std::string before = "; mine\r\n" + Section() + "Extra=1\r\n" + Key(kStrengthKeyGbk, "8") +
                       "[Other]\r\nX=y\r\n";
  Write(before);
  FakeControls controls;
  LoadSettingsFrom(Path(), controls);
  controls.slider = 9;
  SaveSettingsTo(Path(), controls);
  // The two absent keys go to the end of their own section, in front of [Other]. Put at the end of
  // the file they would belong to the wrong section, and the next load would not find them.
  EXPECT_EQ(Read(), "; mine\r\n" + Section() + "Extra=1\r\n" + Key(kStrengthKeyGbk, "9") +
                        Key(kProcessKeyGbk, "") + Key(kTrimKeyGbk, std::string(kFalseGbk)) +
                        "[Other]\r\nX=y\r\n");
}

TEST_F(SettingsFileTest, ReadOnlyFileKeepsFileAndControls) {
  std::string content = Section() + Key(kStrengthKeyGbk, "20") + Key(kProcessKeyGbk, "x.exe") +
                        Key(kTrimKeyGbk, std::string(kFalseGbk));
  Write(content);
  MakeReadOnly();
  FakeControls controls;
  LoadSettingsFrom(Path(), controls);
  EXPECT_EQ(controls.slider, 20);
  // Changed after the load, so both saves have something new to write, and the unchanged file
  // shows that the writes were refused and not just unnecessary.
  controls.check = 1;
  controls.slider = 70;
  SaveMemoryTrimSettingTo(Path(), controls);
  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), content);
  // A save that fails must not set the controls back to what the file holds: the user's choice
  // stays on screen.
  EXPECT_EQ(controls.slider, 70);
  EXPECT_EQ(controls.check, 1);
}

// One load: the path asked for once, so the file is read once, and every
// key taken from that one read. A save asks once too.
TEST_F(SettingsFileTest, ALoadReadsTheFileOnce) {
  Write(Section() + Key(kStrengthKeyGbk, "40") + Key(kProcessKeyGbk, "busy.exe") +
        Key(kTrimKeyGbk, std::string(kTrueGbk)) + Key(kFrontKeyGbk, std::string(kTrueGbk)));
  int asked = 0;
  // Counts through a reference, so the number arrives in asked even if the function object is
  // copied on the way.
  const SettingsPathFn counted = [this, &asked] {
    ++asked;
    return file_;
  };
  FakeControls controls;
  EXPECT_FALSE(LoadSettingsFrom(counted, controls).tooLarge);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(controls.slider, 40);
  EXPECT_EQ(controls.combo, "busy.exe");
  EXPECT_EQ(controls.check, 1);
  EXPECT_EQ(controls.front, 1);
  // The three saves share one signature, so one loop covers them. SaveSettingsTo also has a form
  // that takes a FileLayer first; the type of this list picks the one without it.
  for (void (*save)(const SettingsPathFn&, SettingsControls&) :
       {&SaveSettingsTo, &SaveMemoryTrimSettingTo, &SaveFrontSettingTo}) {
    // Set back for each save, so the check is on one save and not on a running total.
    asked = 0;
    save(counted, controls);
    EXPECT_EQ(asked, 1);
  }
}

class OversizedSettingsTest : public SettingsFileTest {
 protected:
  // The three keys of a save of the defaults.
  std::string Defaults() {
    // The same bytes as a first start followed by a save, for checking that nothing of the
    // oversized file got into the fresh one.
    return Section() + Key(kStrengthKeyGbk, "5") + Key(kProcessKeyGbk, "") +
           Key(kTrimKeyGbk, std::string(kFalseGbk));
  }
  // Good keys in front of empty lines, size bytes in all.
  std::string Oversized(uint64_t size) {
    // Good keys come first on purpose: a load that read just the beginning of the file would show
    // 40 and busy.exe in place of the defaults.
    const std::string head = Section() + Key(kStrengthKeyGbk, "40") + Key(kProcessKeyGbk, "busy.exe") +
                             Key(kTrimKeyGbk, std::string(kTrueGbk));
    // The size must not be below that of the keys, or the unsigned subtraction would wrap to a
    // huge count.
    return head + std::string(static_cast<size_t>(size) - head.size(), '\n');
  }
  static std::string ReadAt(const std::filesystem::path& path) {
    std::error_code error;
    std::string bytes(static_cast<size_t>(std::filesystem::file_size(path, error)), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return error ? std::string() : bytes;
  }
  // A set, because a directory is listed in no particular order. The tests use it to see that a
  // save leaves no extra file behind.
  std::set<std::string> Listing() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(OversizedSettingsTest, SetAsideNamesKeepTheFolderAndTheExtension) {
  // The number goes between the stem and the extension, so the copy still opens as an INI file. A
  // bare name without a folder has to work as well and gets no folder added.
  const std::filesystem::path file = dir_ / "ROVarurizurconfig.ini";
  EXPECT_EQ(SetAsidePath(file, 1), dir_ / "ROVarurizurconfig-too-large-1.ini");
  EXPECT_EQ(SetAsidePath(file, 100), dir_ / "ROVarurizurconfig-too-large-100.ini");
  EXPECT_EQ(SetAsidePath("ROVarurizurconfig.ini", 2), std::filesystem::path("ROVarurizurconfig-too-large-2.ini"));
}

// 16 MB of empty lines (the file that made the 32-bit tool abort at start):
// not read, so the defaults load, even over good keys; the file goes aside
// whole, and the save at exit makes a fresh one beside it.
TEST_F(OversizedSettingsTest, IsSetAsideAndTheDefaultsLoad) {
  const std::string big = Oversized(16 << 20);
  Write(big);
  FakeControls controls;
  // Both boxes start as on, so the defaults must really be written to them, the same way as when
  // there is no file.
  controls.check = 1;
  controls.front = 1;
  const SettingsLoad load = LoadSettingsFrom(Path(), controls);
  EXPECT_TRUE(load.tooLarge);
  // The result names the place the file went to. Here it is the first number, as no such name is
  // taken yet.
  EXPECT_EQ(load.setAsideAs, SetAsidePath(file_, 1));
  EXPECT_EQ(controls.slider, 5);
  EXPECT_EQ(controls.label, 5);
  EXPECT_EQ(controls.combo, "");
  EXPECT_EQ(controls.check, 0);
  EXPECT_EQ(controls.front, 0);
  EXPECT_EQ(controls.events, (std::vector<std::string>{"slider", "combo", "label", "check", "front"}));
  EXPECT_FALSE(Exists());
  // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both strings of 16 MB
  // when they differ.
  EXPECT_TRUE(ReadAt(SetAsidePath(file_, 1)) == big);

  SaveSettingsTo(Path(), controls);
  EXPECT_EQ(Read(), Defaults());
  EXPECT_TRUE(ReadAt(SetAsidePath(file_, 1)) == big);
  // Exactly these two files: the save has left no temporary file, and the large one was moved and
  // not copied.
  EXPECT_EQ(Listing(), (std::set<std::string>{"settings.ini", "settings-too-large-1.ini"}));
}

// The bound is on the file's size: at it the file loads, one byte over it
// does not.
TEST_F(OversizedSettingsTest, TheBoundIsTheFilesSize) {
  // The keys are the same in both files and only the number of empty lines differs, so the size
  // alone decides between 40 with busy.exe and the defaults.
  for (uint64_t size : {kSettingsFileMaxBytes, kSettingsFileMaxBytes + 1}) {
    const bool over = size > kSettingsFileMaxBytes;
    SCOPED_TRACE(size);
    Write(Oversized(size));
    FakeControls controls;
    EXPECT_EQ(LoadSettingsFrom(Path(), controls).tooLarge, over);
    EXPECT_EQ(controls.slider, over ? 5 : 40);
    EXPECT_EQ(controls.combo, over ? "" : "busy.exe");
    EXPECT_EQ(Exists(), !over);
    // Frees the first name again, so no size depends on the one before it. Where nothing was set
    // aside this removes nothing and is no error.
    std::filesystem::remove(SetAsidePath(file_, 1));
  }
}

TEST_F(OversizedSettingsTest, AnEarlierSetAsideFileIsNeverReplaced) {
  // Different contents in the two files, so a swap would show as well as an overwrite. With 1 and
  // 2 taken the next free number is 3.
  for (int n : {1, 2}) std::ofstream(SetAsidePath(file_, n), std::ios::binary) << "earlier " << n;
  const std::string big = Oversized(kSettingsFileMaxBytes + 100);
  Write(big);
  FakeControls controls;
  EXPECT_EQ(LoadSettingsFrom(Path(), controls).setAsideAs, SetAsidePath(file_, 3));
  EXPECT_EQ(ReadAt(SetAsidePath(file_, 1)), "earlier 1");
  EXPECT_EQ(ReadAt(SetAsidePath(file_, 2)), "earlier 2");
  EXPECT_TRUE(ReadAt(SetAsidePath(file_, 3)) == big);
}

// Every name taken: the file stays where it is, and none of the saves
// writes over it.
TEST_F(OversizedSettingsTest, AFileThatCannotGoAsideIsNeverWritten) {
  // Takes every number that is tried, from 1 to kSetAsideNames inclusive, so the search for a free
  // name must end without one.
  for (int n = 1; n <= kSetAsideNames; ++n) std::ofstream(SetAsidePath(file_, n), std::ios::binary) << n;
  const std::string big = Oversized(kSettingsFileMaxBytes + 100);
  Write(big);
  FakeControls controls;
  const SettingsLoad load = LoadSettingsFrom(Path(), controls);
  EXPECT_TRUE(load.tooLarge);
  // tooLarge with an empty path is how a caller tells that the file is still in the way. The
  // defaults load in this case too.
  EXPECT_TRUE(load.setAsideAs.empty());
  EXPECT_EQ(controls.slider, 5);
  controls.check = 1;
  // The front save writes nothing for an option that is off and has no key, so it has to be on
  // here for the check to mean something.
  controls.front = 1;
  SaveMemoryTrimSettingTo(Path(), controls);
  SaveFrontSettingTo(Path(), controls);
  SaveSettingsTo(Path(), controls);
  EXPECT_TRUE(Read() == big);
  // The names taken above and the settings file itself. One more would be a temporary file left by
  // one of the three refused saves.
  EXPECT_EQ(Listing().size(), static_cast<size_t>(kSetAsideNames) + 1);
}

// A file that grew too large while the tool ran (another program wrote
// it) goes aside at the next save, which then writes a fresh file.
TEST_F(OversizedSettingsTest, ASaveSetsAsideAFileThatGrewTooLarge) {
  Write(Section() + Key(kStrengthKeyGbk, "20"));
  FakeControls controls;
  EXPECT_FALSE(LoadSettingsFrom(Path(), controls).tooLarge);
  // Written behind the tool's back, after a load that found nothing wrong, so the save has to look
  // at the size itself and can't rely on the load.
  const std::string big = Oversized(kSettingsFileMaxBytes + 100);
  Write(big);
  controls.slider = 30;
  SaveSettingsTo(Path(), controls);
  EXPECT_TRUE(ReadAt(SetAsidePath(file_, 1)) == big);
  // The strength comes from the slider (30) and not from the 40 in the large file: the fresh file
  // is made from the controls alone.
  EXPECT_EQ(Read(), Section() + Key(kStrengthKeyGbk, "30") + Key(kProcessKeyGbk, "") +
                        Key(kTrimKeyGbk, std::string(kFalseGbk)));
  Write(big);
  controls.check = 1;
  // The single-key save goes the same way, with the number 2 because 1 is still there. Its fresh
  // file holds only the trim's key; the strength is missing until a full save adds it.
  SaveMemoryTrimSettingTo(Path(), controls);
  EXPECT_TRUE(ReadAt(SetAsidePath(file_, 2)) == big);
  EXPECT_EQ(Read(), Section() + Key(kTrimKeyGbk, std::string(kTrueGbk)));
}

// The disk itself, until the process is killed after a given number of
// replaces of the file: from then on nothing more reaches the disk.
class KilledAfterReplaces : public FileLayer {
 public:
  // With 0 the process counts as dead from the start, so not even the first look at the file
  // succeeds.
  explicit KilledAfterReplaces(int replaces) : left_(replaces) {}
  State Inspect(const std::filesystem::path& file, std::string* content) override {
    return left_ > 0 ? disk_.Inspect(file, content) : State::kRefused;
  }
  std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                           const std::filesystem::path& file) override {
    return left_ > 0 ? disk_.CreateTemp(temp, file) : nullptr;
  }
  // The last permitted replace still reaches the disk. The count drops before the call, so a
  // replace that the disk refuses uses one up as well.
  Replaced Replace(const std::filesystem::path& temp, const std::filesystem::path& file) override {
    if (left_ <= 0) return Replaced::kFailed;
    --left_;
    return disk_.Replace(temp, file);
  }
  // Fails once the process is dead, as a killed process can't tidy up: a temporary file it had
  // made would stay in the folder.
  bool Remove(const std::filesystem::path& temp) override { return left_ > 0 && disk_.Remove(temp); }
  std::unique_ptr<WritableFile> OpenInPlace(const std::filesystem::path& file) override {
    return left_ > 0 ? disk_.OpenInPlace(file) : nullptr;
  }
  // Returns at once, so a wait asked of this layer costs the test no time.
  void Pause(std::chrono::milliseconds) override {}

 private:
  SystemFileLayer disk_;
  // How many replaces may still happen. Each of the other calls only looks at it: above 0 they go
  // to the disk, at 0 they fail.
  int left_;
};

TEST_F(SettingsFileTest, AKillDuringTheSaveAtCloseNeverLeavesAMix) {
  const std::string old = Section() + Key(kStrengthKeyGbk, "20") + Key(kProcessKeyGbk, "x.exe") +
                          Key(kTrimKeyGbk, std::string(kFalseGbk));
  const std::string saved = Section() + Key(kStrengthKeyGbk, "70") + Key(kProcessKeyGbk, "y.exe") +
                            Key(kTrimKeyGbk, std::string(kTrueGbk));
  FakeControls controls;
  controls.slider = 70;
  controls.combo = "y.exe";
  controls.check = 1;
  // After 0 replaces the old file must be whole. After 1 all three keys must be new, so the save
  // has to put them in with a single replace. Replacing the file once for each key would leave the
  // strength 70 beside the old x.exe here. With 2 the save runs to its end undisturbed.
  for (int replaces : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << "killed after " << replaces << " replaces");
    Write(old);
    KilledAfterReplaces files(replaces);
    SaveSettingsTo(files, Path(), controls);
    EXPECT_EQ(Read(), replaces == 0 ? old : saved);
  }
}

}  // namespace
}  // namespace zarvik

namespace zarvik {
namespace {

// ---- where the file lives ----------------------------------------------------

TEST(SettingsPlace, PortableThenApplicationDataWithTheTemporaryFileMigratedOnce) {
  const std::filesystem::path exe = "exe";
  const std::filesystem::path appData = "roaming";
  const std::filesystem::path temp = "temp";
  // Braces, because with round brackets this would declare a function and not a path.
  const std::filesystem::path name{std::string(kSettingsFileName)};
  // The place in the user's application data, in a folder of the tool's own.
  const std::filesystem::path home = appData / "Zarvik" / name;
  struct Case {
    const char* what;
    // In the order executable, application data, temporary folder. An empty path means that the
    // folder is not known.
    SettingsFolders folders;
    std::set<std::filesystem::path> present;
    // The file to use, the file to copy from (empty for none) and whether the copy is portable.
    // The order of choice is the file beside the executable, then the one in the application data,
    // then a first copy from the temporary folder. Two cases have the bare name present: an empty
    // folder joined with the name gives just that, so without a check for it a file in the current
    // directory would be taken. Without application data the temporary file is used where it is.
    SettingsPlace expected;
  } const cases[] = {
      {"first start", {exe, appData, temp}, {}, {home, {}, false}},
      {"an earlier version's file", {exe, appData, temp}, {temp / name}, {home, temp / name, false}},
      {"already migrated", {exe, appData, temp}, {temp / name, home}, {home, {}, false}},
      {"portable copy", {exe, appData, temp}, {exe / name, home, temp / name}, {exe / name, {}, true}},
      {"portable copy alone", {exe, appData, temp}, {exe / name}, {exe / name, {}, true}},
      {"no executable folder", {{}, appData, temp}, {name}, {home, {}, false}},
      {"no temporary folder", {exe, appData, {}}, {name}, {home, {}, false}},
      {"no application data", {exe, {}, temp}, {temp / name}, {temp / name, {}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The question whether a file exists is passed in, so these cases run on made-up paths without
    // touching the disk.
    const SettingsPlace place =
        ChooseSettingsFile(c.folders, [&](const std::filesystem::path& file) { return c.present.count(file) != 0; });
    EXPECT_EQ(place.file, c.expected.file);
    EXPECT_EQ(place.migrateFrom, c.expected.migrateFrom);
    EXPECT_EQ(place.portable, c.expected.portable);
  }
}

// On real folders: the temporary folder's file is copied once and left;
// later changes to either stay apart; emptying the temporary folder loses
// nothing; a portable file wins.
class SettingsResolveTest : public testing::IniFileTest {
 protected:
  void SetUp() override {
    // The base goes first; the three folders are placed under its dir_.
    IniFileTest::SetUp();
    folders_ = {dir_ / "exe", dir_ / "roaming", dir_ / "temp"};
    // The application data folder is left out on purpose. One test checks that it gets made, and
    // another that a portable copy does not make it.
    for (const auto& folder : {folders_.executable, folders_.temp}) std::filesystem::create_directories(folder);
  }
  // Replaces what is there. The folder must exist, as opening a file for writing makes none.
  static void Put(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // A file that can't be opened reads as empty, so a missing copy fails the comparison with its
  // expected text.
  static std::string Get(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path Name() const { return std::string(kSettingsFileName); }
  SettingsFolders folders_;
};

TEST_F(SettingsResolveTest, TheTemporaryFileIsCopiedOnceAndLeft) {
  const std::filesystem::path old = folders_.temp / Name();
  const std::filesystem::path home = folders_.appData / "Zarvik" / Name();
  Put(old, "old");
  EXPECT_EQ(ResolveSettingsFile(folders_), home);
  EXPECT_EQ(Get(home), "old");
  EXPECT_EQ(Get(old), "old") << "left in place";
  // Once there, the new file is the user's: a later temporary file is not read.
  Put(home, "new");
  // Three different texts (old, new, older) show which file each value came from: a second copy
  // from the temporary folder would turn new into older.
  Put(old, "older");
  EXPECT_EQ(ResolveSettingsFile(folders_), home);
  EXPECT_EQ(Get(home), "new");
  // A clean-up empties the temporary folder: nothing goes with it.
  std::filesystem::remove_all(folders_.temp);
  // The third call finds neither the temporary file nor its folder, and must still give the same
  // place with the same content.
  EXPECT_EQ(ResolveSettingsFile(folders_), home);
  EXPECT_EQ(Get(home), "new");
}

TEST_F(SettingsResolveTest, FirstStartMakesTheFolderAndNoFile) {
  const std::filesystem::path home = folders_.appData / "Zarvik" / Name();
  EXPECT_EQ(ResolveSettingsFile(folders_), home);
  // Only the folder is made at this point; the file itself waits for a save.
  EXPECT_TRUE(std::filesystem::is_directory(home.parent_path())) << "so that the first save can write";
  EXPECT_FALSE(std::filesystem::exists(home));
}

TEST_F(SettingsResolveTest, AFileBesideTheExecutableIsPreferred) {
  Put(folders_.executable / Name(), "portable");
  Put(folders_.temp / Name(), "old");
  EXPECT_EQ(ResolveSettingsFile(folders_), folders_.executable / Name());
  // Checks the application data folder itself, so making even an empty folder there would fail.
  EXPECT_FALSE(std::filesystem::exists(folders_.appData)) << "a portable copy leaves the user's folders alone";
}

TEST_F(SettingsResolveTest, AFolderThatCannotBeMadeKeepsTheEarlierPlace) {
  // A file where the tool's folder would go.
  std::filesystem::create_directories(folders_.appData);
  // A plain file has the name the folder needs, so creating the folder fails. The temporary file
  // must then stay in use, as a path below a plain file could not be written.
  Put(folders_.appData / "Zarvik", "not a folder");
  Put(folders_.temp / Name(), "old");
  EXPECT_EQ(ResolveSettingsFile(folders_), folders_.temp / Name());
}

}  // namespace
}  // namespace zarvik
