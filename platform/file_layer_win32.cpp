// The file layer on Win32: the scratch file is written through one handle
// and takes the old file's name with MoveFileExW.
#include "platform/file_layer_win32.h"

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
  bool Flush() override { return file_ && FlushFile(file_.get()); }
  bool Close() override { return file_ && ::CloseHandle(file_.release()) != 0; }
  bool EndHere() override { return file_ && ::SetEndOfFile(file_.get()) != 0; }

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

bool FlushErrorMeansDone(DWORD error) { return error == ERROR_INVALID_FUNCTION; }

bool FlushFile(HANDLE file, BOOL(WINAPI* flush)(HANDLE)) {
  return flush(file) != 0 || FlushErrorMeansDone(::GetLastError());
}

bool ReplaceErrorMeansInUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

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

FileLayer::Replaced SystemFileLayer::Replace(const std::filesystem::path& temp,
                                             const std::filesystem::path& file) {
  if (::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Replaced::kDone;
  }
  return ReplaceErrorMeansInUse(::GetLastError()) ? Replaced::kInUse : Replaced::kFailed;
}

bool SystemFileLayer::Remove(const std::filesystem::path& temp) { return ::DeleteFileW(temp.c_str()) != 0; }

std::unique_ptr<WritableFile> SystemFileLayer::OpenInPlace(const std::filesystem::path& file) {
  // Shared every way: whoever keeps it open goes on reading it.
  UniqueFileHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return nullptr;
  return std::make_unique<Win32WritableFile>(std::move(handle));
}

void SystemFileLayer::Pause(std::chrono::milliseconds time) { ::Sleep(static_cast<DWORD>(time.count())); }

Renamed RenameIfFree(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name makes the move fail.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Renamed::kDone;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Renamed::kTaken : Renamed::kFailed;
}

}  // namespace zarvik
