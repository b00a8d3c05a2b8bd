// Profile (INI) files: a line-based parser that remembers where each line
// lies, so a write changes only the one line it must and keeps the rest of
// the file byte for byte.
#include "platform/profile.h"

#include <fstream>
#include <utility>

namespace zarvik {

namespace {

bool IsBlankByte(unsigned char c) { return c <= 0x20; }

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlankByte(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  size_t n = s.size();
  while (n > 0 && IsBlankByte(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.substr(0, n);
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII letters compare without case; a double-byte character (lead byte
// 0x81..0xFE) compares exactly, so its trail byte is never folded.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(a[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
      return false;
    }
  }
  return true;
}

enum class LineKind { kOther, kSection, kKey };

struct Line {
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // one past its last byte, before the line break
  size_t next = 0;   // first byte of the following line
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed, quotes kept
};

// The line that starts at pos.
Line LineAt(std::string_view content, size_t pos) {
  Line line;
  line.begin = pos;
  size_t lf = content.find('\n', pos);
  line.next = lf == std::string_view::npos ? content.size() : lf + 1;
  line.end = lf == std::string_view::npos ? content.size() : lf;
  if (line.end > line.begin && content[line.end - 1] == '\r') --line.end;
  std::string_view text = TrimLeft(content.substr(line.begin, line.end - line.begin));
  if (!text.empty() && text[0] == '[') {
    line.kind = LineKind::kSection;
    std::string_view inner = text.substr(1);
    size_t close = inner.find(']');
    line.name = Trim(close == std::string_view::npos ? inner : inner.substr(0, close));
  } else if (!text.empty() && text[0] != ';') {
    line.kind = LineKind::kKey;
    size_t eq = text.find('=');
    line.name = Trim(eq == std::string_view::npos ? text : text.substr(0, eq));
    line.value = eq == std::string_view::npos ? std::string_view() : Trim(text.substr(eq + 1));
  }
  return line;
}

// The section and key lines. Blank lines and comments are never looked up
// nor written next to, so they are not kept: a file of blank lines costs
// nothing here.
std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  for (size_t pos = 0; pos < content.size();) {
    Line line = LineAt(content, pos);
    pos = line.next;
    if (line.kind != LineKind::kOther) lines.push_back(line);
  }
  return lines;
}

// The key line of `key` in the first section called `section` that holds
// it; otherwise the index of the first such section's last line (in
// insertAfter), or nothing when the section is absent.
struct Lookup {
  std::optional<size_t> keyLine;
  std::optional<size_t> insertAfter;
};

Lookup Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Lookup found;
  bool inSection = false;
  bool firstSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::kSection) {
      inSection = NamesEqual(line.name, section);
      firstSection = inSection && !found.insertAfter;
      if (firstSection) found.insertAfter = i;
      continue;
    }
    if (!inSection) continue;
    if (line.kind == LineKind::kKey && NamesEqual(line.name, key)) {
      found.keyLine = i;
      return found;
    }
    if (firstSection) found.insertAfter = i;
  }
  return found;
}

std::string_view CleanValue(std::string_view value) {
  size_t zero = value.find('\0');
  if (zero != std::string_view::npos) value = value.substr(0, zero);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > kProfileValueLimit) value = value.substr(0, kProfileValueLimit);
  return value;
}

}  // namespace

ProfileFile ReadProfileFile(const std::filesystem::path& file, uint64_t maxBytes) {
  ProfileFile read;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return read;
  if (size > maxBytes) {
    read.state = ProfileFile::State::kTooLarge;
    return read;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return read;
  read.content.reserve(static_cast<size_t>(size));
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    read.content.append(buffer, static_cast<size_t>(in.gcount()));
    if (read.content.size() > maxBytes) {
      read.content = std::string();
      read.state = ProfileFile::State::kTooLarge;
      return read;
    }
  }
  if (in.bad()) {
    read.content = std::string();
    return read;
  }
  read.state = ProfileFile::State::kRead;
  return read;
}

std::vector<std::optional<std::string>> ProfileGetStrings(std::string_view content, std::string_view section,
                                                          std::span<const std::string_view> keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  section = Trim(section);
  size_t missing = 0;
  for (std::string_view key : keys) missing += Trim(key).empty() ? 0 : 1;
  if (section.empty()) missing = 0;
  // A key takes its value from the first key line of its name in any
  // section of that name, as Find does.
  bool inSection = false;
  for (size_t pos = 0; pos < content.size() && missing > 0;) {
    const Line line = LineAt(content, pos);
    pos = line.next;
    if (line.kind == LineKind::kSection) inSection = NamesEqual(line.name, section);
    if (!inSection || line.kind != LineKind::kKey) continue;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string_view key = Trim(keys[i]);
      if (values[i] || key.empty() || !NamesEqual(line.name, key)) continue;
      values[i] = std::string(CleanValue(line.value));
      --missing;
    }
  }
  return values;
}

std::string ProfileGetString(std::string_view content, std::string_view section,
                             std::string_view key, std::string_view defaultText) {
  if (Trim(section).empty() || Trim(key).empty()) return std::string();
  std::optional<std::string> value = std::move(ProfileGetStrings(content, section, std::span(&key, 1)).front());
  return value ? std::move(*value) : std::string(defaultText);
}

std::string ProfileSetString(std::string_view content, std::string_view section,
                             std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  size_t lineBreak = value.find_first_of("\r\n");
  if (lineBreak != std::string_view::npos) value = value.substr(0, lineBreak);
  if (section.empty() || key.empty()) return std::string(content);

  std::vector<Line> lines = SplitLines(content);
  Lookup found = Find(lines, section, key);
  std::string keyLine = std::string(key) + "=" + std::string(value);
  std::string out;
  if (found.keyLine) {
    const Line& line = lines[*found.keyLine];
    out.append(content.substr(0, line.begin));
    out.append(keyLine);
    out.append(content.substr(line.end));
  } else if (found.insertAfter) {
    const Line& line = lines[*found.insertAfter];
    out.append(content.substr(0, line.next));
    if (line.next == line.end) out.append("\r\n");  // the last line had no break
    out.append(keyLine).append("\r\n");
    out.append(content.substr(line.next));
  } else {
    out.append(content);
    if (!out.empty() && out.back() != '\n') out.append("\r\n");
    out.append("[").append(section).append("]\r\n");
    out.append(keyLine).append("\r\n");
  }
  return out;
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultText) {
  const ProfileFile read = ReadProfileFile(file, kProfileFileMaxBytes);
  return ProfileGetString(read.content, section, key, defaultText);
}

bool WriteProfileSections(FileLayer& files, const std::filesystem::path& file, std::span<const ProfileSection> sections) {
  std::string content;
  FileLayer::State state = files.Inspect(file, &content);
  if (state == FileLayer::State::kRefused) return false;
  std::string updated = content;
  for (const ProfileSection& section : sections) {
    for (const ProfileEntry& entry : section.entries) {
      updated = ProfileSetString(updated, section.section, entry.key, entry.value);
    }
  }
  if (state == FileLayer::State::kWritable && updated == content) return true;
  return ReplaceFileBytes(files, file, updated, content);
}

bool WriteProfileStrings(FileLayer& files, const std::filesystem::path& file, std::string_view section,
                         std::span<const ProfileEntry> entries) {
  const ProfileSection one{section, entries};
  return WriteProfileSections(files, file, std::span<const ProfileSection>(&one, 1));
}

bool WriteProfileString(FileLayer& files, const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
  const ProfileEntry entry{key, value};
  return WriteProfileStrings(files, file, section, std::span<const ProfileEntry>(&entry, 1));
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
  SystemFileLayer files;
  return WriteProfileString(files, file, section, key, value);
}

}  // namespace zarvik
