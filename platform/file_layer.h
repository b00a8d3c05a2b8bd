// Replacing a small file's bytes so that a failure at any moment (disk full,
// the process killed) leaves either the old bytes or the new ones: the new
// bytes go to a scratch file beside it, which then takes the old file's name
// in one step. The steps are an interface, so the deciding logic runs
// against a file layer that fails on demand as well as against the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zarvik {

// A file open for writing alone; closed when it goes, if not already.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes a leading part of bytes: how many were written, 0 on failure.
  virtual size_t WriteSome(std::string_view bytes) = 0;
  virtual bool Flush() = 0;  // down to the disk
  virtual bool Close() = 0;
};

class FileLayer {
 public:
  enum class State { kAbsent, kWritable, kRefused };

  virtual ~FileLayer() = default;
  // Whether file exists and may be rewritten, with its bytes in *content when
  // it may. A read-only file, a directory or a file the system will not open
  // for writing is refused.
  virtual State Inspect(const std::filesystem::path& file, std::string* content) = 0;
  // Creates temp empty (emptying a leftover of an earlier run), for this
  // process alone; null when it cannot.
  virtual std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                                   const std::filesystem::path& file) = 0;
  // Gives temp the name file, replacing file, in one step.
  virtual bool Replace(const std::filesystem::path& temp, const std::filesystem::path& file) = 0;
  virtual bool Remove(const std::filesystem::path& temp) = 0;
};

// The file system itself: Win32 calls on Windows, POSIX calls elsewhere.
class SystemFileLayer final : public FileLayer {
 public:
  State Inspect(const std::filesystem::path& file, std::string* content) override;
  std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                           const std::filesystem::path& file) override;
  bool Replace(const std::filesystem::path& temp, const std::filesystem::path& file) override;
  bool Remove(const std::filesystem::path& temp) override;
};

// The scratch file that the new bytes of file go to: beside it, in the same
// folder, so that the replacing step is a rename within one volume.
std::filesystem::path TempPathFor(const std::filesystem::path& file);

// Puts bytes in file in one step. False when a step fails; file then holds
// its old bytes (or is still absent) and no scratch file is left behind.
bool ReplaceFileBytes(FileLayer& files, const std::filesystem::path& file, std::string_view bytes);

}  // namespace zarvik
