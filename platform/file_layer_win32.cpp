// The file layer on Win32: the scratch file is written through one handle
// and takes the old file's name with MoveFileExW.
#include <windows.h>

#include "platform/file_layer.h"
#include "platform/handles.h"

namespace zarvik {

namespace {

constexpr DWORD kChunk = 1 << 20;  // bytes per WriteFile call

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(UniqueFileHandle file) : file_(std::move(file)) {}

  size_t WriteSome(std::string_view bytes) override {
    DWORD want = bytes.size() < kChunk ? static_cast<DWORD>(bytes.size()) : kChunk;
    DWORD written = 0;
    if (!file_ || !::WriteFile(file_.get(), bytes.data(), want, &written, nullptr)) return 0;
    return written;
  }
  bool Flush() override { return file_ && ::FlushFileBuffers(file_.get()) != 0; }
  bool Close() override { return file_ && ::CloseHandle(file_.release()) != 0; }

 private:
  UniqueFileHandle file_;
};

bool ReadAll(HANDLE file, std::string* content) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFFF) return false;
  content->resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < content->size()) {
    DWORD want = content->size() - done < kChunk ? static_cast<DWORD>(content->size() - done) : kChunk;
    DWORD got = 0;
    if (!::ReadFile(file, content->data() + done, want, &got, nullptr)) return false;
    if (got == 0) break;  // shorter than it said: keep what is there
    done += got;
  }
  content->resize(done);
  return true;
}

}  // namespace

FileLayer::State SystemFileLayer::Inspect(const std::filesystem::path& file, std::string* content) {
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? State::kAbsent : State::kRefused;
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return State::kRefused;
  // Opened for writing too: where the system refuses that, the file stays.
  UniqueFileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return State::kRefused;
  content->clear();
  return ReadAll(handle.get(), content) ? State::kWritable : State::kRefused;
}

std::unique_ptr<WritableFile> SystemFileLayer::CreateTemp(const std::filesystem::path& temp,
                                                          const std::filesystem::path&) {
  // No sharing: nobody else reads or writes it before it is complete.
  UniqueFileHandle handle(
      ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return nullptr;
  return std::make_unique<Win32WritableFile>(std::move(handle));
}

bool SystemFileLayer::Replace(const std::filesystem::path& temp, const std::filesystem::path& file) {
  return ::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SystemFileLayer::Remove(const std::filesystem::path& temp) { return ::DeleteFileW(temp.c_str()) != 0; }

}  // namespace zarvik
