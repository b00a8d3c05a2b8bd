// Replacing a small file's bytes so that a failure at any moment (disk full,
// the process killed) leaves either the old bytes or the new ones: the new
// bytes go to a scratch file beside it, which then takes the old file's name
// in one step. (Only a file that another program keeps from being renamed
// over is rewritten in place, the scratch file holding a whole copy of the
// new bytes until that is done.) The steps are an interface, so the
// deciding logic runs against a file layer that fails on demand as well as
// against the disk.
#pragma once

#include <chrono>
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
  // Ends the file where the writing stands (after rewriting it in place).
  virtual bool EndHere() = 0;
};

class FileLayer {
 public:
  // kLinked: file's name is a link (a symbolic link or other reparse point,
  // or one of several hard links of one file).
  enum class State { kAbsent, kWritable, kLinked, kRefused };
  // kInUse: another program holds file open and does not let it be renamed
  // over (an indexer, a virus scanner, a backup); that passes.
  enum class Replaced { kDone, kInUse, kFailed };

  virtual ~FileLayer() = default;
  // Whether file exists and may be rewritten, with its bytes in *content when
  // it may. A read-only file, a directory or a file the system will not open
  // for writing is refused. A link is never opened for writing: *content
  // gets the bytes it leads to, and a save gives the name a file of its own
  // (a dangling link counts as absent).
  virtual State Inspect(const std::filesystem::path& file, std::string* content) = 0;
  // Creates temp empty, for this process alone; null when it cannot.
  // Whatever bears the name (a leftover of an earlier run, a link planted
  // there) is replaced, never opened or followed.
  virtual std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                                   const std::filesystem::path& file) = 0;
  // Gives temp the name file, replacing file (a link there, not what it
  // leads to), in one step. kFailed where a link has taken temp's place.
  virtual Replaced Replace(const std::filesystem::path& temp, const std::filesystem::path& file) = 0;
  // Removes temp; a link that has taken its place is left, never followed.
  virtual bool Remove(const std::filesystem::path& temp) = 0;
  // The existing file open for writing from its first byte, sharing it with
  // whoever holds it open; null when it cannot, or when file is a link.
  virtual std::unique_ptr<WritableFile> OpenInPlace(const std::filesystem::path& file) = 0;
  virtual void Pause(std::chrono::milliseconds time) = 0;
};

// The file system itself: Win32 calls on Windows, POSIX calls elsewhere.
class SystemFileLayer final : public FileLayer {
 public:
  State Inspect(const std::filesystem::path& file, std::string* content) override;
  std::unique_ptr<WritableFile> CreateTemp(const std::filesystem::path& temp,
                                           const std::filesystem::path& file) override;
  Replaced Replace(const std::filesystem::path& temp, const std::filesystem::path& file) override;
  bool Remove(const std::filesystem::path& temp) override;
  std::unique_ptr<WritableFile> OpenInPlace(const std::filesystem::path& file) override;
  void Pause(std::chrono::milliseconds time) override;
};

// The scratch file that the new bytes of file go to: beside it, in the same
// folder, so that the replacing step is a rename within one volume.
std::filesystem::path TempPathFor(const std::filesystem::path& file);

// The pauses between attempts to rename over a file that is in use: about
// 200 ms in all, short enough for a window that is closing.
inline constexpr std::chrono::milliseconds kInUsePauses[] = {
    std::chrono::milliseconds(20), std::chrono::milliseconds(40), std::chrono::milliseconds(60),
    std::chrono::milliseconds(80)};

// Puts bytes in file in one step. False when a step fails; file then holds
// its old bytes (or is still absent) and no scratch file is left behind.
// A file that holds bytes already is left as it is, a link too.
// oldBytes are file's present bytes: where file stays in use past the
// retries, the new bytes are written over it in place instead, and a failure
// of that puts oldBytes back; where even that fails, the scratch file stays
// as the one whole copy.
bool ReplaceFileBytes(FileLayer& files, const std::filesystem::path& file, std::string_view bytes,
                      std::string_view oldBytes);

// Gives from the name to, in one step, unless something bears that name
// already: what is there is never replaced (kTaken).
enum class Renamed { kDone, kTaken, kFailed };
Renamed RenameIfFree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zarvik
