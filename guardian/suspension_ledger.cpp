// Slot bookkeeping of the suspension ledger and the guardian's decision.
#include "guardian/suspension_ledger.h"

namespace zarvik {

// Records in a table shared between processes which ones are held suspended, and settles who
// resumes them when the tool ends. A worker claims a slot by PID, stores the identity and raises
// state before its suspend, then clears the slot after the resume. The cleanExit flag ties the two
// sides together: LedgerFinish raises it and takes it back while a mark remains,
// LedgerMarkSuspended gives up when it sees it, and ResumeLeftovers acts only while it is down.
// LedgerInit must come first.
void LedgerInit(LedgerTable& table, uint32_t toolPid) {
  for (LedgerSlot& slot : table.slots) {
    slot.state.store(0, std::memory_order_relaxed);
    slot.identityLow.store(0, std::memory_order_relaxed);
    slot.identityHigh.store(0, std::memory_order_relaxed);
    slot.pid.store(0, std::memory_order_relaxed);
  }
  table.cleanExit.store(0, std::memory_order_relaxed);
  table.guardianPid.store(0, std::memory_order_relaxed);
  table.toolPid.store(toolPid, std::memory_order_relaxed);
  table.slotCount.store(kLedgerSlots, std::memory_order_relaxed);
  // Stored last with release, so a process that reads this value in LedgerValid also sees the
  // fields set above.
  table.magic.store(kLedgerMagic, std::memory_order_release);
}

bool LedgerValid(const LedgerTable& table) {
  return table.magic.load(std::memory_order_acquire) == kLedgerMagic &&
         table.slotCount.load(std::memory_order_relaxed) == kLedgerSlots;
}

LedgerMark LedgerMarkSuspended(LedgerTable& table, uint32_t pid, uint64_t identity) {
  if (pid == 0) return LedgerMark::kFull;
  LedgerSlot* mine = nullptr;
  // One worker per PID: a slot already holding pid is this worker's own.
  for (LedgerSlot& slot : table.slots) {
    if (slot.pid.load(std::memory_order_acquire) == pid) {
      mine = &slot;
      break;
    }
  }
  if (mine == nullptr) {
    for (LedgerSlot& slot : table.slots) {
      uint32_t expected = 0;
      // Workers may race for one free slot: the loser finds pid no longer 0 and tries the next.
      if (slot.pid.compare_exchange_strong(expected, pid, std::memory_order_acq_rel)) {
        mine = &slot;
        break;
      }
    }
  }
  if (mine == nullptr) {
    return table.cleanExit.load() != 0 ? LedgerMark::kClosing : LedgerMark::kFull;
  }
  mine->identityLow.store(static_cast<uint32_t>(identity), std::memory_order_relaxed);
  mine->identityHigh.store(static_cast<uint32_t>(identity >> 32), std::memory_order_relaxed);
  // Published last: a reader that sees the mark sees the identity too.
  // Sequentially consistent with LedgerFinish: one of the two sees the other.
  mine->state.store(1);
  if (table.cleanExit.load() != 0) {
    mine->state.store(0);
    mine->pid.store(0);
    return LedgerMark::kClosing;
  }
  return LedgerMark::kMarked;
}

bool LedgerFinish(LedgerTable& table) {
  // Raised before the scan: the other way round, a worker could mark a slot already passed and
  // still read 0.
  table.cleanExit.store(1);
  for (const LedgerSlot& slot : table.slots) {
    if (slot.pid.load() != 0 && slot.state.load() == 1) {
      table.cleanExit.store(0);
      return false;
    }
  }
  return true;
}

void LedgerMarkResumed(LedgerTable& table, uint32_t pid) {
  if (pid == 0) return;
  for (LedgerSlot& slot : table.slots) {
    if (slot.pid.load(std::memory_order_acquire) == pid) {
      // State goes down before the slot is freed; otherwise a new owner's mark could be wiped by
      // this store.
      slot.state.store(0, std::memory_order_release);
      slot.pid.store(0, std::memory_order_release);
      return;
    }
  }
}

std::vector<LedgerEntry> LedgerSuspendedEntries(const LedgerTable& table) {
  std::vector<LedgerEntry> entries;
  for (const LedgerSlot& slot : table.slots) {
    const uint32_t pid = slot.pid.load(std::memory_order_acquire);
    // A slot claimed but not yet marked is skipped, as its identity may still be unwritten.
    if (pid == 0 || slot.state.load(std::memory_order_acquire) != 1) continue;
    const uint64_t identity =
        (static_cast<uint64_t>(slot.identityHigh.load(std::memory_order_relaxed)) << 32) |
        slot.identityLow.load(std::memory_order_relaxed);
    entries.push_back({pid, identity});
  }
  return entries;
}

int32_t ResumeLeftovers(const LedgerTable& table, GuardianActions& actions) {
  if (!LedgerValid(table) || table.cleanExit.load(std::memory_order_acquire) != 0) return 0;
  int32_t resumed = 0;
  for (const LedgerEntry& entry : LedgerSuspendedEntries(table)) {
    // Without a creation time, a reused PID could not be told apart.
    if (entry.identity == 0) continue;
    if (actions.ResumeIfSame(entry.pid, entry.identity)) ++resumed;
  }
  return resumed;
}

bool IsGuardianImageName(std::string_view name) {
  if (name.size() != kGuardianImageName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGuardianImageName[i]) return false;
  }
  return true;
}

CloseOutcome LedgerClose(LedgerTable& table, CloseActions& actions, int64_t waitMs) {
  // With NowMs at 10000 and waitMs 1500, pausing stops at 11500; a waitMs of 0 still tries
  // LedgerFinish once.
  const int64_t deadline = actions.NowMs() + waitMs;
  while (!LedgerFinish(table)) {
    if (actions.NowMs() < deadline) {
      actions.Pause();
      continue;
    }
    // The failed LedgerFinish left cleanExit at 0, so the guardian's ResumeLeftovers will act on
    // these marks.
    if (actions.GuardianAlive()) return CloseOutcome::kLeftToGuardian;
    for (const LedgerEntry& entry : LedgerSuspendedEntries(table)) {
      // A mark stays where the resume fails: nothing else could undo it.
      if (entry.identity != 0 && actions.ResumeIfSame(entry.pid, entry.identity)) {
        LedgerMarkResumed(table, entry.pid);
      }
    }
    return CloseOutcome::kResumedHere;
  }
  return CloseOutcome::kClean;
}

}  // namespace zarvik
