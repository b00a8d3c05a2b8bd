// Folding and matching of rule targets.
#include "watch/rule_target.h"

namespace zarvik {

namespace {

// The lower-case form Windows' ordinal comparison treats as the same letter:
// ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and full-width Latin.
// Scripts without case (CJK among them) compare as they are.
char32_t FoldLetter(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Pairs: even upper, odd lower, but for 0x139..0x148 and 0x179..0x17E.
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c & 1) != 0 ? c + 1 : c;
    return (c & 1) == 0 ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

// One code point from UTF-8 at text[i], advancing i; a byte that does not
// start a well-formed sequence stands for itself, apart from every
// character (0x110000 + byte).
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  }
  bool ok = length != 0 && i + static_cast<size_t>(length) <= text.size();
  for (int k = 1; ok && k < length; ++k) {
    const unsigned char next = byte(i + static_cast<size_t>(k));
    ok = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (!ok || c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0x110000 + lead;
  }
  i += static_cast<size_t>(length);
  return c;
}

bool IsSeparator(char32_t c) { return c == '\\' || c == '/'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// '*' any run, '?' one character; iterative, with one point to go back to.
bool Glob(const FoldedText& pattern, const FoldedText& text) {
  size_t p = 0, t = 0, star = FoldedText::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != FoldedText::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const FoldedText kExe = U".exe";

}  // namespace

FoldedText FoldForCompare(std::string_view utf8) {
  FoldedText folded;
  folded.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = FoldLetter(NextCodePoint(utf8, i));
    if (c == '/') c = '\\';
    folded.push_back(c);
  }
  return folded;
}

RuleTarget::RuleTarget(std::string_view utf8) {
  while (!utf8.empty() && IsBlank(utf8.front())) utf8.remove_prefix(1);
  while (!utf8.empty() && IsBlank(utf8.back())) utf8.remove_suffix(1);
  const FoldedText folded = FoldForCompare(utf8);
  size_t split = 0;
  for (size_t i = 0; i < folded.size(); ++i) {
    if (IsSeparator(folded[i])) split = i + 1;
  }
  folder_ = folded.substr(0, split);
  file_ = folded.substr(split);
  wildcards_ = file_.find_first_of(U"*?") != FoldedText::npos;
  exeOptional_ = !file_.empty() && file_.find('.') == FoldedText::npos;
}

bool RuleTarget::MatchesFileName(const FoldedText& fileName) const {
  if (file_.empty()) return false;
  if (wildcards_) {
    return Glob(file_, fileName) || (exeOptional_ && Glob(file_ + kExe, fileName));
  }
  if (fileName == file_) return true;
  return exeOptional_ && fileName.size() == file_.size() + kExe.size() &&
         fileName.compare(0, file_.size(), file_) == 0 && fileName.compare(file_.size(), kExe.size(), kExe) == 0;
}

bool RuleTarget::MatchesImagePath(const FoldedText& imagePath) const {
  if (file_.empty()) return false;
  size_t split = 0;
  for (size_t i = 0; i < imagePath.size(); ++i) {
    if (IsSeparator(imagePath[i])) split = i + 1;
  }
  if (imagePath.compare(0, split, folder_) != 0 || split != folder_.size()) return false;
  return MatchesFileName(imagePath.substr(split));
}

}  // namespace zarvik
