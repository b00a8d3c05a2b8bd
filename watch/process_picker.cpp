// The picker over the real process snapshot.
#include "watch/process_picker.h"

#include <string>

#include "platform/runtime.h"
#include "platform/text_encoding.h"
#include "watch/picker_fill.h"
#include "watch/process_snapshot.h"

namespace zarvik {

// Cuts the running program's own path down to its file name, in ANSI like the snapshot's names, so
// that FillPickerFrom leaves the tool itself out.
void FillProcessPicker(PickerList& list) {
  SnapshotProcessSource source;
  const std::wstring path = OwnExecutablePath();
  const size_t slash = path.find_last_of(L"\\/");
  const std::string own = ToAnsi(slash == std::wstring::npos ? path : path.substr(slash + 1));
  FillPickerFrom(source, list, own);
}

}  // namespace zarvik
