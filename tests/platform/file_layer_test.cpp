// Replacing a file through a file layer that fails on demand: whichever step
// fails, the file keeps its old bytes (or stays absent) and no scratch file
// is left; when none fails, the new bytes arrive by one rename.
#include "platform/file_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace zarvik {
namespace {

// Files as a map of path to bytes. Writes take at most `chunk` bytes a call;
// the step named in failAt fails (for writes, the call numbered failingWrite,
// after putting a byte down, as a full disk does).
class FakeFileLayer : public FileLayer {
 public:
  enum class Step { kNone, kCreateTemp, kWrite, kFlush, kClose, kReplace, kRemove };

  class File : public WritableFile {
   public:
    File(FakeFileLayer& layer, std::string path) : layer_(layer), path_(std::move(path)) { ++layer_.openFiles; }
    ~File() override {
      if (open_) Close();
    }
    size_t WriteSome(std::string_view bytes) override {
      layer_.steps.push_back("write");
      if (!open_) return 0;
      size_t n = std::min(bytes.size(), layer_.chunk);
      if (layer_.failAt == Step::kWrite && ++layer_.writes == layer_.failingWrite) {
        layer_.files[path_].append(bytes.substr(0, 1));
        return 0;
      }
      layer_.files[path_].append(bytes.substr(0, n));
      return n;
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

   private:
    FakeFileLayer& layer_;
    std::string path_;
    bool open_ = true;
  };

  State Inspect(const std::filesystem::path& file, std::string* content) override {
    auto it = files.find(file.string());
    if (it == files.end()) return State::kAbsent;
    if (readOnly) return State::kRefused;
    *content = it->second;
    return State::kWritable;
  }
  std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                           const std::filesystem::path&) override {
    steps.push_back("create " + temp.string());
    if (failAt == Step::kCreateTemp) return nullptr;
    files[temp.string()].clear();
    return std::make_unique<File>(*this, temp.string());
  }
  bool Replace(const std::filesystem::path& temp, const std::filesystem::path& file) override {
    steps.push_back("replace " + temp.string() + " " + file.string());
    if (failAt == Step::kReplace || openFiles != 0) return false;
    auto it = files.find(temp.string());
    if (it == files.end()) return false;
    files[file.string()] = it->second;
    files.erase(temp.string());
    return true;
  }
  bool Remove(const std::filesystem::path& temp) override {
    steps.push_back("remove " + temp.string());
    if (failAt == Step::kRemove) return false;
    return files.erase(temp.string()) != 0;
  }

  std::map<std::string, std::string> files;
  bool readOnly = false;
  Step failAt = Step::kNone;
  int failingWrite = 1;
  int writes = 0;
  size_t chunk = 7;
  int openFiles = 0;
  std::vector<std::string> steps;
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

}  // namespace
}  // namespace zarvik
