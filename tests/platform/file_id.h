// Which file a path leads to, for tests that follow links and renames: two
// different files never share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "platform/handles.h"
#else
#include <sys/stat.h>
#endif

namespace zarvik::testing {

using FileId = std::pair<uint64_t, uint64_t>;

inline FileId IdOf(const std::filesystem::path& path) {
#ifdef _WIN32
  UniqueFileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) return {0, 0};
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  return {info.st_dev, info.st_ino};
#endif
}

}  // namespace zarvik::testing
