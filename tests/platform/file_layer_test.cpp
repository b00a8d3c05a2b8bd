// Replacing a file through a file layer that fails on demand: whichever step
// fails, the file keeps its old bytes (or stays absent) and no scratch file
// is left; when none fails, the new bytes arrive by one rename.
#include "platform/file_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace zarvik {
namespace {

// Files as a map of path to bytes. Writes take at most `chunk` bytes a call;
// the step named in failAt fails (for writes, the call numbered failingWrite,
// after putting a byte down, as a full disk does). The file counts as held
// open by another program for the first inUseReplaces renames over it (-1:
// for ever); the write over it in place numbered failingInPlaceWrite fails
// (0: none), or every one from it on. A name in `linked` is a link: never
// opened in place, as neither system layer opens one.
class FakeFileLayer : public FileLayer {
 public:
  enum class Step { kNone, kCreateTemp, kWrite, kFlush, kClose, kReplace, kRemove, kOpenInPlace };

  class File : public WritableFile {
   public:
    File(FakeFileLayer& layer, std::string path, bool inPlace)
        : layer_(layer), path_(std::move(path)), inPlace_(inPlace) {
      ++layer_.openFiles;
    }
    ~File() override {
      if (open_) Close();
    }
    size_t WriteSome(std::string_view bytes) override {
      layer_.steps.push_back(inPlace_ ? "write in place" : "write");
      if (!open_) return 0;
      size_t n = std::min(bytes.size(), layer_.chunk);
      bool fails = inPlace_ ? layer_.InPlaceWriteFails()
                            : layer_.failAt == Step::kWrite && ++layer_.writes == layer_.failingWrite;
      if (fails) n = std::min<size_t>(bytes.size(), 1);
      layer_.files[path_].replace(position_, n, bytes.substr(0, n));
      position_ += n;
      return fails ? 0 : n;
    }
    bool Flush() override {
      layer_.steps.push_back("flush");
      return open_ && layer_.failAt != Step::kFlush;
    }
    bool Close() override {
      layer_.steps.push_back("close");
      if (!open_) return false;
      open_ = false;
      --layer_.openFiles;
      return layer_.failAt != Step::kClose;
    }
    bool EndHere() override {
      layer_.steps.push_back("end");
      if (!open_) return false;
      layer_.files[path_].resize(position_);
      return true;
    }

   private:
    FakeFileLayer& layer_;
    std::string path_;
    bool inPlace_;
    size_t position_ = 0;
    bool open_ = true;
  };

  State Inspect(const std::filesystem::path& file, std::string* content) override {
    auto it = files.find(file.string());
    if (it == files.end()) return State::kAbsent;
    if (readOnly) return State::kRefused;
    *content = it->second;
    return linked.count(file.string()) != 0 ? State::kLinked : State::kWritable;
  }
  std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                           const std::filesystem::path&) override {
    steps.push_back("create " + temp.string());
    if (failAt == Step::kCreateTemp) return nullptr;
    files[temp.string()].clear();
    return std::make_unique<File>(*this, temp.string(), false);
  }
  Replaced Replace(const std::filesystem::path& temp, const std::filesystem::path& file) override {
    steps.push_back("replace " + temp.string() + " " + file.string());
    if (failAt == Step::kReplace || openFiles != 0) return Replaced::kFailed;
    if (inUseReplaces != 0 && files.count(file.string()) != 0) {
      if (inUseReplaces > 0) --inUseReplaces;
      return Replaced::kInUse;
    }
    auto it = files.find(temp.string());
    if (it == files.end()) return Replaced::kFailed;
    files[file.string()] = it->second;
    files.erase(temp.string());
    linked.erase(file.string());
    return Replaced::kDone;
  }
  bool Remove(const std::filesystem::path& temp) override {
    steps.push_back("remove " + temp.string());
    if (failAt == Step::kRemove) return false;
    return files.erase(temp.string()) != 0;
  }
  std::unique_ptr<WritableFile> OpenInPlace(const std::filesystem::path& file) override {
    steps.push_back("open in place " + file.string());
    if (failAt == Step::kOpenInPlace || files.count(file.string()) == 0 || linked.count(file.string()) != 0) {
      return nullptr;
    }
    scratchAtInPlace.push_back(files.count(file.string() + ".tmp") != 0 ? files[file.string() + ".tmp"] : "(none)");
    return std::make_unique<File>(*this, file.string(), true);
  }
  void Pause(std::chrono::milliseconds time) override { pauses.push_back(time.count()); }

  bool InPlaceWriteFails() {
    if (failingInPlaceWrite == 0) return false;
    ++inPlaceWrites;
    return everyLaterInPlaceWriteFails ? inPlaceWrites >= failingInPlaceWrite
                                       : inPlaceWrites == failingInPlaceWrite;
  }

  std::map<std::string, std::string> files;
  std::set<std::string> linked;
  bool readOnly = false;
  Step failAt = Step::kNone;
  int failingWrite = 1;
  int writes = 0;
  int inUseReplaces = 0;
  int failingInPlaceWrite = 0;
  bool everyLaterInPlaceWriteFails = false;
  int inPlaceWrites = 0;
  size_t chunk = 7;
  int openFiles = 0;
  std::vector<std::string> steps;
  std::vector<long long> pauses;              // in ms
  std::vector<std::string> scratchAtInPlace;  // the scratch file whenever the file was opened in place
};

const std::string kFile = "dir/settings.ini";
const std::string kTemp = "dir/settings.ini.tmp";
const std::string kOld = "[S]\r\nK=old\r\n; a comment that makes the file longer than one write\r\n";

TEST(FileLayerWrite, AFailureAtAnyStepLeavesTheOldBytesAndNoScratchFile) {
  using Step = FakeFileLayer::Step;
  struct Case {
    const char* name;
    Step failAt;
    int failingWrite;
  } cases[] = {
      {"creating the scratch file", Step::kCreateTemp, 0},
      {"the first write", Step::kWrite, 1},
      {"a write halfway", Step::kWrite, 5},
      {"the last write", Step::kWrite, -1},  // counted below
      {"flushing", Step::kFlush, 0},
      {"closing", Step::kClose, 0},
      {"the replacing rename", Step::kReplace, 0},
  };
  for (bool existed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (existed ? ", file present" : ", no file yet"));
      FakeFileLayer layer;
      if (existed) layer.files[kFile] = kOld;
      const std::map<std::string, std::string> before = layer.files;
      layer.failAt = c.failAt;
      const std::string value(60, 'n');
      const size_t newSize = ProfileSetString(existed ? kOld : "", "S", "K", value).size();
      layer.failingWrite = c.failingWrite >= 0 ? c.failingWrite : static_cast<int>((newSize + 6) / 7);
      EXPECT_FALSE(WriteProfileString(layer, kFile, "S", "K", value));
      EXPECT_EQ(layer.files, before);  // old bytes exactly, no scratch file
      EXPECT_EQ(layer.openFiles, 0);
      EXPECT_TRUE(layer.pauses.empty());  // only a file in use is waited for
      if (c.failAt == Step::kWrite) {
        EXPECT_EQ(layer.writes, layer.failingWrite);  // the failure was reached
      }
    }
  }
}

TEST(FileLayerWrite, NewBytesArriveByOneRenameAfterFlushAndClose) {
  FakeFileLayer layer;
  layer.files[kFile] = kOld;
  layer.chunk = 3;  // short writes: the writer goes on until all is down
  ASSERT_TRUE(WriteProfileString(layer, kFile, "S", "K", "new"));
  const std::string expected = ProfileSetString(kOld, "S", "K", "new");
  EXPECT_EQ(layer.files, (std::map<std::string, std::string>{{kFile, expected}}));
  ASSERT_GE(layer.steps.size(), 4u);
  EXPECT_EQ(layer.steps.front(), "create " + kTemp);
  EXPECT_EQ(static_cast<size_t>(std::count(layer.steps.begin(), layer.steps.end(), "write")),
            (expected.size() + 2) / 3);
  const std::vector<std::string> last(layer.steps.end() - 3, layer.steps.end());
  EXPECT_EQ(last, (std::vector<std::string>{"flush", "close", "replace " + kTemp + " " + kFile}));
}

TEST(FileLayerWrite, RefusedOrUnchangedFilesAreNotTouched) {
  FakeFileLayer readOnly;
  readOnly.files[kFile] = kOld;
  readOnly.readOnly = true;
  EXPECT_FALSE(WriteProfileString(readOnly, kFile, "S", "K", "new"));
  EXPECT_TRUE(readOnly.steps.empty());
  EXPECT_EQ(readOnly.files.at(kFile), kOld);

  FakeFileLayer same;
  same.files[kFile] = kOld;
  EXPECT_TRUE(WriteProfileString(same, kFile, "S", "K", "old"));
  EXPECT_TRUE(same.steps.empty());
}

TEST(FileLayerWrite, ALinkedFileGetsAFileOfItsOwnAndIsNeverWrittenInPlace) {
  // The settings file's name is a link: a change replaces the name by a
  // file of its own, holding the bytes read through the link with the
  // change; no change leaves the link alone; and where the file is in use,
  // the save fails rather than write through the link.
  struct Case {
    const char* name;
    const char* value;
    int inUseReplaces;
    bool written;
    bool changed;
    bool stillLinked;
    size_t inPlaceOpens;
  } cases[] = {
      {"changed", "new", 0, true, true, false, 0},
      {"unchanged", "old", 0, true, false, true, 0},
      {"changed while in use", "new", -1, false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileLayer layer;
    layer.files[kFile] = kOld;
    layer.linked.insert(kFile);
    layer.inUseReplaces = c.inUseReplaces;
    EXPECT_EQ(WriteProfileString(layer, kFile, "S", "K", c.value), c.written);
    EXPECT_EQ(layer.files, (std::map<std::string, std::string>{
                               {kFile, c.changed ? ProfileSetString(kOld, "S", "K", c.value) : kOld}}));
    EXPECT_EQ(layer.linked.count(kFile) != 0, c.stillLinked);
    EXPECT_EQ(static_cast<size_t>(std::count(layer.steps.begin(), layer.steps.end(), "open in place " + kFile)),
              c.inPlaceOpens);
    EXPECT_EQ(std::count(layer.steps.begin(), layer.steps.end(), "write in place"), 0);
    if (!c.changed && c.written) {
      EXPECT_TRUE(layer.steps.empty());  // not even a scratch file
    }
    EXPECT_EQ(layer.openFiles, 0);
  }
}

TEST(FileLayerWrite, LeftoversOfEarlierRunsAreHandled) {
  // A run killed between creating and renaming its scratch file left one:
  // the next write empties it, uses it and renames it away.
  FakeFileLayer layer;
  layer.files[kFile] = kOld;
  layer.files[kTemp] = "stale bytes of a run that was killed, longer than the new file";
  ASSERT_TRUE(WriteProfileString(layer, kFile, "S", "K", "new"));
  EXPECT_EQ(layer.files, (std::map<std::string, std::string>{{kFile, ProfileSetString(kOld, "S", "K", "new")}}));

  // Where even the clean-up fails, the file itself still holds its old bytes.
  FakeFileLayer stuck;
  stuck.files[kFile] = kOld;
  stuck.failAt = FakeFileLayer::Step::kRemove;
  stuck.chunk = 0;  // every write puts nothing down: the write fails
  EXPECT_FALSE(WriteProfileString(stuck, kFile, "S", "K", "new"));
  EXPECT_EQ(stuck.files.at(kFile), kOld);
  EXPECT_EQ(stuck.steps.back(), "remove " + kTemp);
}

TEST(FileLayerWrite, AFileInUseIsWaitedForAndThenWrittenInPlace) {
  // Another program holds the file open and will not let it be renamed
  // over: the rename is tried again for about 200 ms, then the new bytes go
  // over the old ones in place. The complete new bytes stay in the scratch
  // file until that is done; a failure of it puts the old bytes back, and
  // where even that fails the scratch file stays as the only whole copy.
  using Step = FakeFileLayer::Step;
  const std::vector<long long> allPauses = {20, 40, 60, 80};
  const size_t attempts = allPauses.size() + 1;
  const char* const kLong = "a longer value, which changes the bytes further on as well";
  struct Case {
    const char* name;
    int inUseReplaces;
    const char* value;
    Step failAt;
    int failingInPlaceWrite;
    bool everyLaterInPlaceWriteFails;
    bool written;
    const char* fileHolds;  // "new", "old" or "broken" (a mix)
    bool scratchStays;
    size_t renames;
    size_t inPlaceOpens;
  } cases[] = {
      {"free after two tries", 2, "new", Step::kNone, 0, false, true, "new", false, 3, 0},
      {"free at the last try", 4, "new", Step::kNone, 0, false, true, "new", false, attempts, 0},
      {"in use throughout", -1, "new", Step::kNone, 0, false, true, "new", false, attempts, 1},
      {"in use, the new bytes shorter", -1, "x", Step::kNone, 0, false, true, "new", false, attempts, 1},
      {"in use, the new bytes longer", -1, kLong, Step::kNone, 0, false, true, "new", false, attempts, 1},
      {"in use, not even open to write", -1, "new", Step::kOpenInPlace, 0, false, false, "old", false, attempts, 1},
      {"in use, the write in place fails halfway", -1, kLong, Step::kNone, 3, false, false, "old", false, attempts, 2},
      {"in use, and the old bytes cannot go back", -1, kLong, Step::kNone, 3, true, false, "broken", true, attempts,
       2},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileLayer layer;
    layer.files[kFile] = kOld;
    layer.inUseReplaces = c.inUseReplaces;
    layer.failAt = c.failAt;
    layer.failingInPlaceWrite = c.failingInPlaceWrite;
    layer.everyLaterInPlaceWriteFails = c.everyLaterInPlaceWriteFails;
    const std::string expected = ProfileSetString(kOld, "S", "K", c.value);
    EXPECT_EQ(WriteProfileString(layer, kFile, "S", "K", c.value), c.written);
    EXPECT_EQ(static_cast<size_t>(std::count_if(layer.steps.begin(), layer.steps.end(),
                                                [](const std::string& s) { return s.rfind("replace ", 0) == 0; })),
              c.renames);
    EXPECT_EQ(layer.pauses, std::vector<long long>(allPauses.begin(), allPauses.begin() + (c.renames - 1)));
    EXPECT_EQ(static_cast<size_t>(std::count(layer.steps.begin(), layer.steps.end(), "open in place " + kFile)),
              c.inPlaceOpens);
    const std::string holds = c.fileHolds;
    if (holds == "new") {
      EXPECT_EQ(layer.files[kFile], expected);
    } else if (holds == "old") {
      EXPECT_EQ(layer.files[kFile], kOld);
    } else {
      EXPECT_NE(layer.files[kFile], kOld);
      EXPECT_NE(layer.files[kFile], expected);
    }
    if (c.scratchStays) {
      EXPECT_EQ(layer.files[kTemp], expected);
    } else {
      EXPECT_EQ(layer.files.count(kTemp), 0u);
    }
    EXPECT_EQ(layer.openFiles, 0);
    // Whenever the file was written in place, the scratch file held the
    // whole new bytes: a kill during that write still leaves a whole copy.
    for (const std::string& scratch : layer.scratchAtInPlace) EXPECT_EQ(scratch, expected);
  }
}

}  // namespace
}  // namespace zarvik
