// The picker over the real process snapshot.
#include "watch/process_picker.h"

#include "watch/picker_fill.h"
#include "watch/process_snapshot.h"

namespace zarvik {

void FillProcessPicker(PickerList& list) {
  SnapshotProcessSource source;
  FillPickerFrom(source, list);
}

}  // namespace zarvik
