// The picker's fill, free of Win32 so that it runs against fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "watch/process_source.h"

namespace zarvik {

// The combo box's drop-down list. Names are ANSI-code-page bytes.
class PickerList {
 public:
  virtual ~PickerList() = default;
  // Appends one item at the end; its index, or -1.
  virtual int32_t AppendItem(const std::string& name) = 0;
  // Removes every item; the edit text stays as it is.
  virtual void Clear() = 0;
};

// Empties the list, then appends each executable name of the walk once, at
// its first occurrence; names compare byte for byte. Names that are never
// held (the desktop's, the session's, the tool's own, ownImageName among
// them) are left out: picking one would hold nothing.
void FillPickerFrom(ProcessSource& source, PickerList& list, std::string_view ownImageName = {});

}  // namespace zarvik
