// A rule's target and how it matches a process, as Windows compares file
// names (ordinal, ignoring case): a file name, with ".exe" optional when the
// target has no extension; a full path, which matches only processes whose
// image is that file; '*' and '?' in the file-name part. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvik {

// Text folded for comparison: one code point per element, each letter in
// one case. Bytes that are not UTF-8 stay apart from every character.
using FoldedText = std::u32string;
FoldedText FoldForCompare(std::string_view utf8);

class RuleTarget {
 public:
  RuleTarget() = default;
  // Blanks around the target are not part of it. An empty target names
  // nothing.
  explicit RuleTarget(std::string_view utf8);

  bool Empty() const { return file_.empty(); }
  // A full path: the image's folder must be this one too.
  bool NeedsImagePath() const { return !folder_.empty(); }
  // Whether a process whose image file is fileName (folded) may be named:
  // for a path target, the image path must then be asked.
  bool MatchesFileName(const FoldedText& fileName) const;
  // A path target against the full image path (folded; '/' counts as '\').
  bool MatchesImagePath(const FoldedText& imagePath) const;

 private:
  FoldedText folder_;  // with its trailing separator; empty for a file name
  FoldedText file_;
  bool wildcards_ = false;
  bool exeOptional_ = false;
};

}  // namespace zarvik
