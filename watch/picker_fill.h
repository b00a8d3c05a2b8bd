// The picker's fill, free of Win32 so that it runs against fakes.
#pragma once

#include "watch/process_picker.h"
#include "watch/process_source.h"

namespace zarvik {

// Empties the list, then appends each executable name of the walk once, at
// its first occurrence; names compare byte for byte.
void FillPickerFrom(ProcessSource& source, PickerList& list);

}  // namespace zarvik
