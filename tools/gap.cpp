// Helper for tests and the throttle benchmark: burns one core reading the
// clock in a loop and records every gap between two reads longer than a
// threshold, in a GapRecord (tools/gap_record.h) in shared memory named by
// its tag, so that what a user would feel (the longest stop, the time it ran
// while it should have been stopped) can be read while it runs.
//   gap <lifetime seconds> <tag> [threshold us = 20]
// Later arguments are ignored (tests tag their children with them).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/handles.h"
#include "tools/gap_record.h"
#include "tools/helper_process.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int64_t lifetime = std::strtoll(argv[1], nullptr, 10) * 10000000LL;
  const int64_t threshold = (argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 20) * 10;
  const std::wstring name = zarvik::tools::GapRecordName(argv[2]);
  const zarvik::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                          sizeof(zarvik::tools::GapRecord), name.c_str()));
  if (!mapping) return 3;
  auto* record = static_cast<zarvik::tools::GapRecord*>(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (record == nullptr) return 3;
  using zarvik::tools::Monotonic100ns;
  const int64_t end = Monotonic100ns() + lifetime;
  int64_t before = Monotonic100ns();
  uint32_t count = 0;
  for (;;) {
    const int64_t now = Monotonic100ns();
    if (now - before > threshold && count < zarvik::tools::GapRecord::kMaxGaps) {
      record->gaps[count][0] = before;
      record->gaps[count][1] = now;
      record->count.store(++count, std::memory_order_release);
    }
    before = now;
    if (now >= end) break;
  }
  ::UnmapViewOfFile(record);
  return 0;
}
