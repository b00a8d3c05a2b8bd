// The picker's fill, free of Win32 so that it runs against fakes.
#pragma once

#include <string_view>

#include "watch/process_picker.h"
#include "watch/process_source.h"

namespace zarvik {

// Empties the list, then appends each executable name of the walk once, at
// its first occurrence; names compare byte for byte. Names that are never
// held (the desktop's, the session's, the tool's own, ownImageName among
// them) are left out: picking one would hold nothing.
void FillPickerFrom(ProcessSource& source, PickerList& list, std::string_view ownImageName = {});

}  // namespace zarvik
