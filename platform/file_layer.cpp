// The order of the steps that replace a file, and the clean-up after any of
// them fails.
#include "platform/file_layer.h"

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

}  // namespace

bool ReplaceFileBytes(FileLayer& files, const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path temp = TempPathFor(file);
  std::unique_ptr<WritableFile> out = files.CreateTemp(temp, file);
  if (!out) return false;  // nothing was created, so nothing is removed
  // Flushed before the rename: otherwise a crash soon after could leave the
  // new name on bytes that never reached the disk.
  bool written = WriteAll(*out, bytes) && out->Flush();
  written = out->Close() && written;
  out.reset();
  if (!written || !files.Replace(temp, file)) {
    files.Remove(temp);
    return false;
  }
  return true;
}

}  // namespace zarvik
