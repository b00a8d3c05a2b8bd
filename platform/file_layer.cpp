// The order of the steps that replace a file, and the clean-up after any of
// them fails.
#include "platform/file_layer.h"

#include <string>

namespace zarvik {

std::filesystem::path TempPathFor(const std::filesystem::path& file) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  return temp;
}

namespace {

// Writes all of bytes, however many calls the layer needs for it.
bool WriteAll(WritableFile& out, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t written = out.WriteSome(bytes);
    if (written == 0 || written > bytes.size()) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

enum class InPlace { kWritten, kNotOpened, kBroken };

// Rewrites file in place with bytes. kNotOpened leaves it as it was;
// kBroken may leave any mix of its bytes and the new ones.
InPlace WriteInPlace(FileLayer& files, const std::filesystem::path& file, std::string_view bytes) {
  std::unique_ptr<WritableFile> out = files.OpenInPlace(file);
  if (!out) return InPlace::kNotOpened;
  bool written = WriteAll(*out, bytes) && out->EndHere() && out->Flush();
  written = out->Close() && written;
  return written ? InPlace::kWritten : InPlace::kBroken;
}

// Renames temp over file, trying again for a while when file is in use.
FileLayer::Replaced ReplaceWithRetries(FileLayer& files, const std::filesystem::path& temp,
                                       const std::filesystem::path& file) {
  FileLayer::Replaced replaced = files.Replace(temp, file);
  for (std::chrono::milliseconds pause : kInUsePauses) {
    if (replaced != FileLayer::Replaced::kInUse) break;
    files.Pause(pause);
    replaced = files.Replace(temp, file);
  }
  return replaced;
}

}  // namespace

bool ReplaceFileBytes(FileLayer& files, const std::filesystem::path& file, std::string_view bytes,
                      std::string_view oldBytes) {
  if (bytes == oldBytes) {
    // Nothing to change: the file is left as it is, and a link there stays
    // a link.
    std::string now;
    FileLayer::State state = files.Inspect(file, &now);
    if ((state == FileLayer::State::kWritable || state == FileLayer::State::kLinked) && now == bytes) return true;
  }
  const std::filesystem::path temp = TempPathFor(file);
  std::unique_ptr<WritableFile> out = files.CreateTemp(temp, file);
  if (!out) return false;  // nothing was created, so nothing is removed
  // Flushed before the rename: otherwise a crash soon after could leave the
  // new name on bytes that never reached the disk.
  bool written = WriteAll(*out, bytes) && out->Flush();
  written = out->Close() && written;
  out.reset();
  if (!written) {
    files.Remove(temp);
    return false;
  }
  FileLayer::Replaced replaced = ReplaceWithRetries(files, temp, file);
  if (replaced == FileLayer::Replaced::kDone) return true;
  if (replaced == FileLayer::Replaced::kFailed) {
    files.Remove(temp);
    return false;
  }
  // Still in use: the user's choice is not dropped but written over the
  // file where it lies. The complete new bytes stay in the scratch file
  // until that is done, and a failing step puts the old bytes back.
  InPlace inPlace = WriteInPlace(files, file, bytes);
  if (inPlace == InPlace::kWritten) {
    files.Remove(temp);
    return true;
  }
  bool asItWas = inPlace == InPlace::kNotOpened || WriteInPlace(files, file, oldBytes) == InPlace::kWritten;
  // Where not even the old bytes went back, the scratch file stays: it is
  // then the only whole copy of the file.
  if (asItWas) files.Remove(temp);
  return false;
}

}  // namespace zarvik
