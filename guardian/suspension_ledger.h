// The suspension ledger: which processes the workers hold suspended right
// now, kept in memory that a guardian process shares with the tool. When the
// tool dies without its clean-exit mark, the guardian resumes every process
// still marked, provided its PID still names the process that was suspended.
//
// Layout (shared memory, fixed-width fields, same for every build):
//   LedgerTable { magic, cleanExit, toolPid, slotCount, guardianPid,
//                 LedgerSlot slots[kLedgerSlots] }
//   LedgerSlot  { pid (0 = free), state (0 running, 1 suspended),
//                 identityLow, identityHigh (process creation time) }
// A worker marks its slot before each suspended half and clears it after the
// resume, so a slot is marked for at least as long as the process is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zarvik {

// The guardian's executable, beside the tool's. Every process of it (the
// guardian, the stand-in it is started under) only waits in the kernel and
// must never be frozen, whatever name the user asks to throttle.
inline constexpr std::string_view kGuardianImageName = "zarvik-guard.exe";

// Whether a process image name is the guardian's (ASCII, any case).
bool IsGuardianImageName(std::string_view name);

inline constexpr uint32_t kLedgerMagic = 0x4C4B525Au;  // "ZRKL"
inline constexpr uint32_t kLedgerSlots = 4096;

struct LedgerSlot {
  std::atomic<uint32_t> pid;
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> identityLow;
  std::atomic<uint32_t> identityHigh;
};

struct LedgerTable {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> cleanExit;
  std::atomic<uint32_t> toolPid;
  std::atomic<uint32_t> slotCount;
  // PID of the guardian once it waits on the tool; 0 before.
  std::atomic<uint32_t> guardianPid;
  LedgerSlot slots[kLedgerSlots];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "ledger fields are shared between processes");
static_assert(sizeof(LedgerSlot) == 16);

struct LedgerEntry {
  uint32_t pid;
  uint64_t identity;
};

// Sets up a zero-filled table for a tool.
void LedgerInit(LedgerTable& table, uint32_t toolPid);

// True when the memory holds a table set up by LedgerInit.
bool LedgerValid(const LedgerTable& table);

enum class LedgerMark {
  kMarked,   // the suspend may go ahead under the guardian's cover
  kFull,     // every slot taken: it may go ahead, uncovered
  kClosing,  // the tool has finished: no suspend may begin now
};

// Marks pid (with its identity) as about to be suspended.
LedgerMark LedgerMarkSuspended(LedgerTable& table, uint32_t pid, uint64_t identity);

// The tool's last word: sets the clean-exit mark unless some process is still
// marked, so the guardian stands down only when nothing is held. A worker
// racing with it either sees the mark (kClosing) or is seen by it.
bool LedgerFinish(LedgerTable& table);

// Clears the mark of pid, if any, and frees its slot.
void LedgerMarkResumed(LedgerTable& table, uint32_t pid);

// Every entry marked suspended, in slot order.
std::vector<LedgerEntry> LedgerSuspendedEntries(const LedgerTable& table);

// What the guardian needs of the system, so its decision is testable.
class GuardianActions {
 public:
  virtual ~GuardianActions() = default;
  // Resumes pid only while it still names the process created at identity
  // (a PID reused by another process is left alone).
  virtual bool ResumeIfSame(uint32_t pid, uint64_t identity) = 0;
};

// After the tool has ended: without the clean-exit mark, resumes each marked
// process whose PID still names the same process. Returns how many it resumed.
int32_t ResumeLeftovers(const LedgerTable& table, GuardianActions& actions);

// What the tool's own close needs of the system besides the resume.
class CloseActions : public GuardianActions {
 public:
  // Whether a guardian runs that will resume what is marked once the tool ends.
  virtual bool GuardianAlive() = 0;
  virtual int64_t NowMs() = 0;
  virtual void Pause() = 0;  // a short wait before the next look
};

enum class CloseOutcome {
  kClean,           // nothing held: the guardian stands down
  kLeftToGuardian,  // marks remain, and the live guardian resumes them
  kResumedHere,     // marks remained with no guardian: the tool resumed them
};

// The close's last step, before the tool's process ends: waits up to waitMs
// for the workers' marks to clear, so that the clean-exit mark can be set;
// where marks remain and no guardian will take them over, resumes those
// processes itself, by identity, rather than end with them frozen.
CloseOutcome LedgerClose(LedgerTable& table, CloseActions& actions, int64_t waitMs);

}  // namespace zarvik
