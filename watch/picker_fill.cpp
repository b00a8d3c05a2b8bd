// The picker's fill: one item per distinct executable name, in snapshot order.
#include "watch/picker_fill.h"

#include <string>
#include <string_view>

#include "hashtable/hashtable.h"
#include "watch/never_held.h"

namespace zarvik {

void FillPickerFrom(ProcessSource& source, PickerList& list, std::string_view ownImageName) {
  // Names offered in this fill; the table lives for this one fill only.
  HashTable offered;
  offered.Init(kKeyText, kValueInt32);
  list.Clear();
  std::string name;
  ProcessVisitorFn visit([&](uint32_t, std::string_view entryName) {
    // An empty name can never be remembered, so it would repeat; and picking
    // it would watch nothing.
    if (entryName.empty()) return;
    if (NeverHeldReason(entryName) != NeverHeldWhy::kNone || IsToolImageName(entryName, ownImageName)) return;
    name.assign(entryName);
    const char* key = name.c_str();
    int32_t one = 1;
    // If Init failed, nothing is ever contained and every name is offered.
    if (offered.Contains(&key)) return;
    offered.Insert(&key, &one);
    list.AppendItem(name);
  });
  source.WalkProcesses(visit);
  offered.Clear();
}

}  // namespace zarvik
