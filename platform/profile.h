// Profile (INI) files read and written byte for byte, as the settings use
// them: section and key names and values are raw bytes in whatever code page
// the caller chose, so one file serves every system code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_layer.h"
#include "platform/limits.h"

namespace zarvik {

// A value read back holds at most this many bytes (a 10240-byte buffer with
// its terminating zero).
inline constexpr size_t kProfileValueLimit = kSettingValueMaxBytes;
// A larger file is not read: ReadProfileString gives the default for it.
inline constexpr uint64_t kProfileFileMaxBytes = kSettingsFileMaxBytes;

// The value of key in the first section called `section` that holds it, or
// defaultText when there is none. Names compare with ASCII letters folded and
// outer blanks ignored; the value loses its outer blanks and one pair of
// enclosing quotes, and ends at a zero byte or at kProfileValueLimit bytes.
// An empty section or key name gives the empty text.
std::string ProfileGetString(std::string_view content, std::string_view section,
                             std::string_view key, std::string_view defaultText);

// Several keys of one section in one pass over content: each value as
// ProfileGetString gives it, nothing for a key that is absent (or for an
// empty section or key name). Nothing is kept of the lines on the way.
std::vector<std::optional<std::string>> ProfileGetStrings(std::string_view content, std::string_view section,
                                                          std::span<const std::string_view> keys);

// A whole file's bytes, when it holds no more than maxBytes. Its size is
// looked at before anything is read, and the read stops past maxBytes
// should the file grow meanwhile.
struct ProfileFile {
  enum class State { kRead, kMissing, kTooLarge };  // kMissing: absent, or not readable
  State state = State::kMissing;
  std::string content;  // kRead only
};
ProfileFile ReadProfileFile(const std::filesystem::path& file, uint64_t maxBytes);

// content with key set to value: an existing key line is replaced in place,
// a missing key is added at the end of its section, a missing section at the
// end of the text. Every other line stays as it was. A value is cut at its
// first line break, which would otherwise make a line of its own.
std::string ProfileSetString(std::string_view content, std::string_view section,
                             std::string_view key, std::string_view value);

// The same on a file. A missing or unreadable file, or one of over
// kProfileFileMaxBytes, reads as the default and is never created by reading.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultText);

// Creates file, section and key as needed. The new bytes replace the old in
// one step, so the file never holds anything but the old bytes or the new.
// False, with the file untouched, when it cannot be written (read-only file,
// missing directory, a step that fails).
bool WriteProfileString(FileLayer& files, const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

// Several keys of one section set as WriteProfileString would set them one
// after the other, in that order, but in one replace: the file holds all
// the new values or none of them.
struct ProfileEntry {
  std::string_view key;
  std::string_view value;
};
bool WriteProfileStrings(FileLayer& files, const std::filesystem::path& file, std::string_view section,
                         std::span<const ProfileEntry> entries);
// Keys of several sections in one replace of the file.
struct ProfileSection {
  std::string_view section;
  std::span<const ProfileEntry> entries;
};
bool WriteProfileSections(FileLayer& files, const std::filesystem::path& file, std::span<const ProfileSection> sections);

}  // namespace zarvik
