// The running processes from a toolhelp snapshot (Windows only).
#pragma once

#include "watch/process_source.h"

namespace zarvik {

// Visits every entry of a fresh snapshot, in its order; the snapshot is
// closed before returning. False when no snapshot could be taken.
bool WalkProcessSnapshot(ProcessVisitor& visitor);

class SnapshotProcessSource : public ProcessSource {
 public:
  bool WalkProcesses(ProcessVisitor& visitor) override { return WalkProcessSnapshot(visitor); }
};

}  // namespace zarvik
