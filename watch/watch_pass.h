// One pass of the watch loop and the loop around it, free of Win32: the
// system is reached through WatchEnvironment, so fakes can stand in for it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/hold_state.h"
#include "engine/worker_status.h"
#include "watch/list_edits.h"
#include "watch/process_source.h"
#include "watch/rules.h"
#include "watch/watch_controls.h"

namespace zarvik {

class HashTable;

class WatchEnvironment : public ProcessSource {
 public:
  virtual bool IsAlive(uint32_t pid) = 0;
  // The identity (creation time) of the process pid names now, read only
  // while its image is still name: nullopt when pid names no process or one
  // of another name (the PID passed on since the snapshot), 0 when it cannot
  // be read.
  // When it is 0, whyNot says why (kNeedsAdmin where access was denied).
  virtual std::optional<uint64_t> IdentifyNamed(uint32_t pid, std::string_view name, HoldState& whyNot) = 0;
  // Whether pid runs in another session than the tool's: never held.
  virtual bool InOtherSession(uint32_t pid) { return false; }
  // Whether the user's allow list lets a process of this never-held name be
  // held after all.
  virtual bool AllowsHolding(std::string_view name) { return false; }
  // Whether the running worker of pid holds its process, or why not.
  virtual HoldState HoldOf(uint32_t pid) = 0;
  // Starts one throttle worker for pid, bound to identity, holding it at
  // the strength of the rule in ruleSlot; the thread is not kept. False when
  // none started.
  virtual bool StartWorker(uint32_t pid, uint64_t identity, int32_t ruleSlot) = 0;
  // The running worker of pid holds it for another rule from now on.
  virtual void AssignWorker(uint32_t pid, int32_t ruleSlot) = 0;
  // No rule names pid's process any more: its worker resumes it at once and
  // ends (it is reported ended as any other).
  virtual void ReleaseWorker(uint32_t pid) = 0;
  // The executable's name as the snapshot gives it (ANSI bytes), in UTF-8.
  virtual std::string NameToUtf8(std::string_view name) { return std::string(name); }
  // The full path of pid's image, UTF-8; empty when it cannot be read.
  // Asked only for a process whose file name a path rule names.
  virtual std::string ImagePathOf(uint32_t pid) = 0;
  // The PIDs whose workers have ended since the last call, once for each
  // worker that StartWorker started. An ended worker never acts again.
  virtual std::vector<uint32_t> TakeEndedWorkers() = 0;
  // The break between passes (500 ms with the thread's messages flowing).
  virtual void Pause() = 0;
  // The tool's own processes, which are never watched whatever their name.
  virtual bool IsToolProcess(uint32_t pid) { return false; }
  // Whether the front option lets pid run now, as the process in front:
  // its row's CPU cell carries the mark.
  virtual bool RunsFreeInFront(uint32_t pid) = 0;
  // What the running worker of pid last measured of its process's share of
  // one logical processor, in tenths of a percent; -1 when there is no
  // figure (no worker, or no whole cycle yet).
  virtual int32_t CpuShareOf(uint32_t pid) = 0;
  // Tells the workers whether their figures are wanted (the live settings' cpuSharesWanted).
  virtual void WantCpuShares(bool wanted) = 0;
};

struct WatchMatch {
  uint32_t pid = 0;
  std::string name;
  uint64_t identity = 0;
  int32_t rule = -1;  // the first enabled rule that names it, among the pass's rules
};

// A process the loop holds or lists, and the rule that names it (its index
// among the pass's enabled rules).
struct NamedProcess {
  uint32_t pid = 0;
  std::string name;
  int32_t rule = -1;
};

// A process of the name listed without a worker, and why. One that could
// not be opened is tried again after retryIn passes (the wait doubling up to
// kUnheldRetryMaxPasses); the others are never tried while they live.
struct UnheldProcess {
  uint32_t pid = 0;
  std::string name;
  int32_t rule = -1;
  HoldState why = HoldState::kCannotOpen;
  int32_t retryIn = 0;
  int32_t backoff = 0;
};
inline constexpr int32_t kUnheldRetryMaxPasses = 120;
inline constexpr int32_t kNeverRetried = INT32_MAX;

// The workers started and not yet seen to end, each with its status.
class WorkerRoster {
 public:
  void Add(uint32_t pid, std::shared_ptr<WorkerStatus> status);
  // Removes and returns the PIDs whose workers have raised their end.
  std::vector<uint32_t> TakeEnded();
  // The last CPU figure of pid's worker; -1 when it has none or pid has no
  // worker on the roster.
  int32_t CpuShareOf(uint32_t pid) const;
  // Whether pid's worker holds its process, or why not; kHeld when pid has
  // no worker on the roster.
  HoldState HoldOf(uint32_t pid) const;
  // The status of pid's worker; null when it has none on the roster.
  WorkerStatus* StatusOf(uint32_t pid) const;
  size_t Size() const { return workers_.size(); }

 private:
  std::vector<std::pair<uint32_t, std::shared_ptr<WorkerStatus>>> workers_;
};

// A row of the list as the pass's edits leave it.
struct ListedRow {
  uint32_t pid = 0;
  std::string name;
  // The CPU figure the row shows (-1: none); kShareUnknown for a row read
  // back from the list with a figure in it.
  int32_t share = -1;
  // Whether the row shows the mark of the process in front.
  bool front = false;
  // Not kHeld: the CPU cell says why the process is not held.
  HoldState hold = HoldState::kHeld;
  // What the rule cell shows; read back from the list, it is rewritten.
  std::string ruleText;
  bool ruleKnown = false;
};
inline constexpr int32_t kShareUnknown = INT32_MIN;

// What the loop keeps from one pass to the next.
struct WatchPassState {
  // Scratch list of a pass's new processes, kept for its storage.
  std::vector<WatchMatch> newMatches;
  // Every process of the pass's snapshot, sorted by PID (identity unused),
  // and whether the snapshot was taken; kept for its storage.
  std::vector<WatchMatch> snapshot;
  bool snapshotTaken = false;
  // The list as the pass's edits leave it, so that the pass decides what to
  // change without reading the list back (every read is a round trip to
  // the window thread). Read from the list when rowsKnown is down: at the
  // first pass, and after edits that did not land where they said.
  std::vector<ListedRow> rows;
  bool rowsKnown = false;
  // The processes of the name listed without a worker.
  std::vector<UnheldProcess> unheld;
  // Every worker started and not seen to end, with its rule.
  std::vector<NamedProcess> held;
  // The enabled rules as the pass matches with them, their indices in the
  // book, and the book's generation they were read at.
  std::vector<CompiledRule> rules;
  std::vector<int32_t> ruleIndices;
  uint32_t rulesGeneration = 0;
  int32_t ruleCount = 1;  // rules in the book, enabled or not
  // Processes no rule named at their last look (no path read to decide),
  // by PID with their names, sorted: while the rules stay as they are they
  // are not matched again. Rebuilt each pass from the snapshot.
  std::vector<WatchMatch> unnamed;
  std::vector<WatchMatch> unnamedNext;
  // The pass's changes to the list, in order, handed to the window thread
  // in one go at the pass's end; kept for its storage.
  ListEdits edits;
};

// One pass: forgets the PIDs whose workers have ended, so that a process
// still or again on such a PID is found anew; adds every unwatched process
// that an enabled rule names to `watched`, the list (reusing a row that
// already shows its PID) and a worker bound to the identity read as it
// matched; a process that must not or cannot be held gets its row, saying
// why, and no worker. Then prunes rows of ended processes and of PIDs the
// snapshot now gives another name, and shows each remaining row's CPU
// figure while the list can be seen, or why its process is not held. The list's changes reach it at the end, in one
// ApplyEdits, and only when there are any.
// When the rules have changed, each process held or listed is named anew:
// one no rule names any more is let go (its worker resumes it and ends) and
// its row goes; one another rule names now is held at that rule's strength.
void RunWatchPass(WatchEnvironment& env, WatchControls& controls, HashTable& watched, const RuleBook& rules,
                  WatchPassState& state);

// Passes while running is up, each followed by env.Pause(). A pass that
// has begun runs to its end.
void RunWatchLoop(WatchEnvironment& env, WatchControls& controls, HashTable& watched, const RuleBook& rules,
                  const std::atomic<bool>& running);

// The rule cell of a row: the strength of its rule, and which rule it is
// (counted from 1) when there are several.
std::string RuleCellText(int32_t ruleIndex, int32_t strength, int32_t ruleCount);

// The text of a CPU figure in tenths of a percent ("19.8%"); empty for -1.
// With front, the mark of the process in front follows the figure. ASCII:
// the cells take texts in the ANSI code page, whichever it is.
inline constexpr std::string_view kFrontMark = "*";
std::string CpuShareText(int32_t tenths, bool front = false);

}  // namespace zarvik
