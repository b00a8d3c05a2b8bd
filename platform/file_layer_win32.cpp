// The file layer on Win32: the scratch file is written through one handle
// and takes the old file's name with MoveFileExW. No name is written,
// renamed or removed through a link: Wine follows a Linux link planted under
// a name in all three (it even deletes the file a symbolic link leads to and
// leaves the link), and a Windows link leads just as far.
#include "platform/file_layer_win32.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <system_error>

#include "platform/file_layer.h"
#include "platform/handles.h"

namespace zarvik {

namespace {

constexpr DWORD kChunk = 1 << 20;  // bytes per WriteFile call
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// The name itself, a link as the link where the system can (Wine opens what
// a Linux link leads to whatever the flag says).
UniqueFileHandle OpenName(const std::filesystem::path& name, DWORD access) {
  return UniqueFileHandle(::CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A file made under name, never one that is there: CREATE_NEW fails on any
// name that is taken and follows no link, dangling or not.
UniqueFileHandle CreateNew(const std::filesystem::path& name, DWORD access, DWORD share) {
  return UniqueFileHandle(::CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // too short: length is the size it needs
  }
}

// Whether the handle's file is the one its name names rather than one that
// a link there leads to. A system that gives no final paths (some network
// drives) counts as saying yes: its links still show in the attributes and
// the link count.
bool ReachedByItsOwnName(HANDLE handle, const std::filesystem::path& name) {
  std::filesystem::path folder = name.parent_path();
  if (folder.empty()) folder = L".";
  UniqueFileHandle folderHandle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const std::wstring folderPath = folderHandle ? FinalPath(folderHandle.get()) : std::wstring();
  const std::wstring filePath = FinalPath(handle);
  if (folderPath.empty() || filePath.empty()) return true;
  return FinalPathIsName(filePath, folderPath, name.filename().native());
}

enum class NameKind { kOwn, kLink, kUnknown };

// What the name that handle was opened by is; kUnknown where the system
// will not say.
NameKind Examine(HANDLE handle, const std::filesystem::path& name, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return NameKind::kUnknown;
  if (attributes) *attributes = info.dwFileAttributes;
  return NameIsLink(info.dwFileAttributes, info.nNumberOfLinks, ReachedByItsOwnName(handle, name))
             ? NameKind::kLink
             : NameKind::kOwn;
}

// Removes the name the handle was opened by (the handle needs DELETE), when
// it closes.
bool DeleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

// Gives the file of handle (opened with DELETE) the name to, replacing
// whatever bears it: a link there goes, and nothing it leads to.
bool RenameByHandle(HANDLE handle, const std::filesystem::path& to) {
  std::error_code error;
  const std::wstring name = std::filesystem::absolute(to, error).native();
  if (error) return false;
  std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::wmemcpy(info->FileName, name.data(), name.size());
  return ::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// The scratch name is taken, by the leftover of a run that was killed or by
// a link planted there. Removing it by name could remove what a link leads
// to; a file made under a spare name and renamed over it replaces the name
// itself instead. The spare name is new each time, and a taken one is
// passed over.
UniqueFileHandle TakeOverName(const std::filesystem::path& temp) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    wchar_t suffix[48];
    std::swprintf(suffix, 48, L".%lx-%llx", ::GetCurrentProcessId(), static_cast<unsigned long long>(now.QuadPart));
    std::filesystem::path spare = temp;
    spare += suffix;
    UniqueFileHandle handle = CreateNew(spare, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0);
    if (!handle) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return UniqueFileHandle();
    }
    if (RenameByHandle(handle.get(), temp)) return handle;
    DeleteByHandle(handle.get());
    return UniqueFileHandle();
  }
  return UniqueFileHandle();
}

}  // namespace

bool FlushErrorMeansDone(DWORD error) { return error == ERROR_INVALID_FUNCTION; }

bool FlushFile(HANDLE file, BOOL(WINAPI* flush)(HANDLE)) {
  return flush(file) != 0 || FlushErrorMeansDone(::GetLastError());
}

bool ReplaceErrorMeansInUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

bool NameIsLink(DWORD attributes, DWORD links, bool reachedByItsOwnName) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || links > 1 || !reachedByItsOwnName;
}

bool FinalPathIsName(std::wstring_view finalPath, std::wstring_view folderFinalPath, std::wstring_view name) {
  // The folder's path ends in a separator only at a drive's root.
  const bool separated = !folderFinalPath.empty() && folderFinalPath.back() == L'\\';
  if (finalPath.size() != folderFinalPath.size() + (separated ? 0 : 1) + name.size()) return false;
  auto same = [](std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  };
  if (!same(finalPath.substr(0, folderFinalPath.size()), folderFinalPath)) return false;
  if (!separated && finalPath[folderFinalPath.size()] != L'\\') return false;
  return same(finalPath.substr(finalPath.size() - name.size()), name);
}

FileLayer::State SystemFileLayer::Inspect(const std::filesystem::path& file, std::string* content) {
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? State::kAbsent : State::kRefused;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return State::kRefused;
  UniqueFileHandle handle = OpenName(file, FILE_READ_ATTRIBUTES);
  NameKind kind = handle ? Examine(handle.get(), file, &attributes) : NameKind::kUnknown;
  if (kind == NameKind::kUnknown) return State::kRefused;
  if (kind == NameKind::kLink) {
    // Never opened for writing: a save gives the name a file of its own.
    // The bytes are those the link leads to (a reparse point holds none).
    handle = UniqueFileHandle(::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
      // A link that leads nowhere: as good as no file (Windows shows it;
      // Wine and POSIX systems do not even find it).
      DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? State::kAbsent : State::kRefused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
      return State::kRefused;
    }
    content->clear();
    return ReadAll(handle.get(), content) ? State::kLinked : State::kRefused;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) return State::kRefused;
  // Opened for writing too: where the system refuses that, the file stays.
  handle = OpenName(file, GENERIC_READ | GENERIC_WRITE);
  if (!handle) return State::kRefused;
  content->clear();
  return ReadAll(handle.get(), content) ? State::kWritable : State::kRefused;
}

std::unique_ptr<WritableFile> SystemFileLayer::CreateTemp(const std::filesystem::path& temp,
                                                          const std::filesystem::path&) {
  // No sharing: nobody else reads or writes it before it is complete.
  UniqueFileHandle handle = CreateNew(temp, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0);
  if (!handle) {
    if (::GetLastError() != ERROR_FILE_EXISTS) return nullptr;
    handle = TakeOverName(temp);
    if (!handle) return nullptr;
  }
  // New, so a name of its own: a link made to it meanwhile would show the
  // bytes under another name too.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info) ||
      NameIsLink(info.dwFileAttributes, info.nNumberOfLinks, true)) {
    DeleteByHandle(handle.get());
    return nullptr;
  }
  return std::make_unique<Win32WritableFile>(std::move(handle));
}

FileLayer::Replaced SystemFileLayer::Replace(const std::filesystem::path& temp,
                                             const std::filesystem::path& file) {
  // The scratch file itself, not a link put in its place: by that name
  // MoveFileExW would move the link, or under Wine what it leads to.
  {
    UniqueFileHandle scratch = OpenName(temp, FILE_READ_ATTRIBUTES);
    if (!scratch || Examine(scratch.get(), temp) != NameKind::kOwn) return Replaced::kFailed;
  }
  if (::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Replaced::kDone;
  }
  return ReplaceErrorMeansInUse(::GetLastError()) ? Replaced::kInUse : Replaced::kFailed;
}

bool SystemFileLayer::Remove(const std::filesystem::path& temp) {
  // Only the scratch file itself goes: a link put in its place stays, since
  // Wine, asked to delete a Linux link, deletes what it leads to.
  UniqueFileHandle scratch = OpenName(temp, DELETE | FILE_READ_ATTRIBUTES);
  return scratch && Examine(scratch.get(), temp) == NameKind::kOwn && DeleteByHandle(scratch.get());
}

std::unique_ptr<WritableFile> SystemFileLayer::OpenInPlace(const std::filesystem::path& file) {
  // Shared every way: whoever keeps it open goes on reading it. Never
  // through a link: what it leads to is another file.
  UniqueFileHandle handle = OpenName(file, GENERIC_WRITE | FILE_READ_ATTRIBUTES);
  if (!handle || Examine(handle.get(), file) != NameKind::kOwn) return nullptr;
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
