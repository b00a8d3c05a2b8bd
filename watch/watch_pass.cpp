// One pass of the watch loop and the loop around it.
#include "watch/watch_pass.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "guardian/suspension_ledger.h"
#include "hashtable/hashtable.h"
#include "watch/never_held.h"

namespace zarvik {

namespace {

UnheldProcess* FindUnheld(WatchPassState& state, uint32_t pid) {
  for (UnheldProcess& entry : state.unheld) {
    if (entry.pid == pid) return &entry;
  }
  return nullptr;
}

void ForgetUnheld(WatchPassState& state, uint32_t pid) {
  std::erase_if(state.unheld, [pid](const UnheldProcess& entry) { return entry.pid == pid; });
}

// The first enabled rule that names the process (its index among the
// pass's rules); -1 when none. The image path is read only once a path
// rule's file name matches.
int32_t MatchRule(WatchEnvironment& env, WatchPassState& state, uint32_t pid, std::string_view name,
                  bool* pathRead = nullptr) {
  if (state.rules.empty()) return -1;
  const FoldedText file = FoldForCompare(env.NameToUtf8(name));
  FoldedText path;
  bool read = false;
  if (pathRead == nullptr) pathRead = &read;
  *pathRead = false;
  for (size_t i = 0; i < state.rules.size(); ++i) {
    const RuleTarget& target = state.rules[i].target;
    if (!target.MatchesFileName(file)) continue;
    if (!target.NeedsImagePath()) return static_cast<int32_t>(i);
    if (!*pathRead) {
      path = FoldForCompare(env.ImagePathOf(pid));
      *pathRead = true;
    }
    if (target.MatchesImagePath(path)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Collects the unwatched processes an enabled rule names, and every process
// of the snapshot with its name.
bool PidBefore(const WatchMatch& entry, uint32_t pid) { return entry.pid < pid; }

void FindNewMatches(WatchEnvironment& env, HashTable& watched, WatchPassState& state) {
  std::vector<WatchMatch>& newMatches = state.newMatches;
  state.unnamedNext.clear();
  size_t listed = 0;
  ProcessVisitorFn visit([&](uint32_t pid, std::string_view name) {
    // Entries reused in place keep their strings' storage.
    if (listed == state.snapshot.size()) state.snapshot.emplace_back();
    state.snapshot[listed].pid = pid;
    state.snapshot[listed].name.assign(name);
    ++listed;
    // Watched processes cost one lookup.
    int32_t key = static_cast<int32_t>(pid);
    if (watched.Contains(&key)) return;
    if (env.IsToolProcess(pid)) return;
    // Listed without a worker, and not due for another try.
    if (const UnheldProcess* unheld = FindUnheld(state, pid); unheld != nullptr && unheld->retryIn > 0) return;
    // The guardian and its stand-in go by PID only once published; by
    // name they are known from their first instant.
    if (IsGuardianImageName(name)) return;
    // Named by no rule last time, and the rules as they were: not again.
    const auto known = std::lower_bound(state.unnamed.begin(), state.unnamed.end(), pid, PidBefore);
    if (known != state.unnamed.end() && known->pid == pid && known->name == name) {
      state.unnamedNext.push_back(std::move(*known));
      return;
    }
    bool pathRead = false;
    const int32_t rule = MatchRule(env, state, pid, name, &pathRead);
    if (rule >= 0) {
      newMatches.push_back({pid, std::string(name), 0, rule});
    } else if (!pathRead) {
      // A path decides only for its one process: a PID given to another
      // image of the same name must be looked at again.
      state.unnamedNext.push_back({pid, std::string(name)});
    }
  });

  // A failed snapshot simply finds nothing; pruning still runs.
  state.snapshotTaken = env.WalkProcesses(visit);
  std::sort(state.unnamedNext.begin(), state.unnamedNext.end(),
            [](const WatchMatch& a, const WatchMatch& b) { return a.pid < b.pid; });
  state.unnamed.swap(state.unnamedNext);
  state.snapshot.resize(listed);
  std::sort(state.snapshot.begin(), state.snapshot.end(),
            [](const WatchMatch& a, const WatchMatch& b) { return a.pid < b.pid; });
  // A process listed without a worker that has ended leaves nothing behind,
  // even where its row could not be made.
  if (state.snapshotTaken) {
    std::erase_if(state.unheld, [&](const UnheldProcess& entry) {
      const auto at = std::lower_bound(state.snapshot.begin(), state.snapshot.end(), entry.pid,
                                       [](const WatchMatch& a, uint32_t pid) { return a.pid < pid; });
      return at == state.snapshot.end() || at->pid != entry.pid;
    });
  }
}

// The name the pass's snapshot gives pid; null when it does not list it.
const std::string* SnapshotName(const WatchPassState& state, uint32_t pid) {
  const auto it = std::lower_bound(state.snapshot.begin(), state.snapshot.end(), pid,
                                   [](const WatchMatch& entry, uint32_t key) { return entry.pid < key; });
  return it != state.snapshot.end() && it->pid == pid ? &it->name : nullptr;
}

// A PID leaves the set only once its worker has ended, so the set never
// lets a second worker start beside a running one.
void ForgetEndedWorkers(WatchEnvironment& env, HashTable& watched, WatchPassState& state) {
  for (uint32_t pid : env.TakeEndedWorkers()) {
    int32_t key = static_cast<int32_t>(pid);
    watched.Remove(&key);
    std::erase_if(state.held, [pid](const NamedProcess& held) { return held.pid == pid; });
  }
}

// The rules changed: each process held or listed is named anew. One that
// no rule names is let go at once and its row goes; one whose rule is
// another now is held at that rule's strength.
void NameAgain(WatchEnvironment& env, WatchPassState& state) {
  for (NamedProcess& held : state.held) {
    if (held.rule < 0) continue;  // let go already, its worker still ending
    held.rule = MatchRule(env, state, held.pid, held.name);
    if (held.rule < 0) {
      env.ReleaseWorker(held.pid);
    } else {
      env.AssignWorker(held.pid, state.rules[static_cast<size_t>(held.rule)].slot);
    }
  }
  for (UnheldProcess& entry : state.unheld) entry.rule = MatchRule(env, state, entry.pid, entry.name);
  std::erase_if(state.unheld, [](const UnheldProcess& entry) { return entry.rule < 0; });
}

// The rule of a listed PID among the pass's rules; -1 when no rule names it
// (its row goes).
int32_t RuleOfRow(const WatchPassState& state, uint32_t pid) {
  for (const NamedProcess& held : state.held) {
    if (held.pid == pid) return held.rule;
  }
  for (const UnheldProcess& entry : state.unheld) {
    if (entry.pid == pid) return entry.rule;
  }
  return -1;
}

// The list as it stands, when the pass's picture of it is not to be trusted.
void KnowRows(WatchControls& controls, WatchPassState& state) {
  if (state.rowsKnown) return;
  state.rows.clear();
  for (const ListRowTexts& texts : controls.ReadRows()) {
    ListedRow& row = state.rows.emplace_back();
    row.pid = PidFromText(texts[kPidColumn]);
    row.name = texts[kNameColumn];
    row.share = texts[kCpuColumn].empty() ? -1 : kShareUnknown;
    row.ruleText = texts[kRuleColumn];
    row.ruleKnown = !row.ruleText.empty();
  }
  state.rowsKnown = true;
}

// The row that already shows pid (its process lives on, or the PID went to
// a new process before pruning saw the old one end); -1 when none.
int32_t RowShowing(const WatchPassState& state, uint32_t pid) {
  for (size_t row = 0; row < state.rows.size(); ++row) {
    if (state.rows[row].pid == pid) return static_cast<int32_t>(row);
  }
  return -1;
}

void EditCell(WatchPassState& state, int32_t row, int32_t column, std::string text) {
  state.edits.push_back({ListEdit::Kind::kSetCell, row, state.rows[row].pid, column, std::move(text)});
}

// The row for a new match: the one that already shows its PID, or a new one.
ListedRow& ShowRow(WatchPassState& state, const WatchMatch& match) {
  const int32_t row = RowShowing(state, match.pid);
  if (row < 0) {
    state.edits.push_back(
        {ListEdit::Kind::kAppend, static_cast<int32_t>(state.rows.size()), match.pid, 0, match.name});
    ListedRow& row = state.rows.emplace_back();
    row.pid = match.pid;
    row.name = match.name;
    return row;
  }
  // A reused row may still show the name and figure of the PID's earlier
  // process, or why it was not held.
  ListedRow& listed = state.rows[row];
  if (listed.name != match.name) EditCell(state, row, kNameColumn, match.name);
  if (listed.share != -1 || listed.front || listed.hold != HoldState::kHeld) {
    EditCell(state, row, kCpuColumn, std::string());
  }
  listed.name = match.name;
  listed.share = -1;
  listed.front = false;
  listed.hold = HoldState::kHeld;
  return listed;
}

// Why a matched process gets no worker; kHeld when it gets one. Reads the
// identity into *identity on the way.
HoldState WhyNotHeld(WatchEnvironment& env, const WatchMatch& match, std::optional<uint64_t>* identity) {
  // A never-held process is not even opened.
  if (NeverHeldReason(match.name) != NeverHeldWhy::kNone && !env.AllowsHolding(match.name)) {
    return HoldState::kNeverHeld;
  }
  // The identity is read now, on a handle that still shows the matched
  // name: a PID passed to another program since the snapshot is left alone.
  // Read in the worker, it could already be that program's.
  HoldState whyNot = HoldState::kCannotOpen;
  *identity = env.IdentifyNamed(match.pid, match.name, whyNot);
  if (!*identity) return HoldState::kHeld;
  if (**identity == 0) return whyNot == HoldState::kHeld ? HoldState::kCannotOpen : whyNot;
  if (env.InOtherSession(match.pid)) return HoldState::kOtherSession;
  return HoldState::kHeld;
}

// Lists a process that gets no worker, with why. One that could not be
// opened is tried again, a little later each time; no thread is started to
// find out.
void ListUnheld(WatchPassState& state, const WatchMatch& match, HoldState why) {
  UnheldProcess* entry = FindUnheld(state, match.pid);
  if (entry == nullptr) {
    state.unheld.push_back({match.pid, match.name, match.rule, why, 0, 0});
    entry = &state.unheld.back();
  }
  entry->why = why;
  entry->rule = match.rule;
  if (why == HoldState::kCannotOpen || why == HoldState::kNeedsAdmin) {
    entry->backoff = entry->backoff == 0 ? 1 : std::min(entry->backoff * 2, kUnheldRetryMaxPasses);
    entry->retryIn = entry->backoff;
  } else {
    entry->retryIn = kNeverRetried;
  }
  ShowRow(state, match);
}

void AddMatch(WatchEnvironment& env, HashTable& watched, WatchPassState& state, const WatchMatch& match) {
  std::optional<uint64_t> identity;
  const HoldState why = WhyNotHeld(env, match, &identity);
  if (why != HoldState::kHeld) {
    ListUnheld(state, match, why);
    return;
  }
  if (!identity) return;  // the PID has passed on
  int32_t key = static_cast<int32_t>(match.pid);
  int32_t one = 1;
  // Only a PID the set now remembers gets a row and a worker: otherwise the
  // next pass would find it unwatched again and start a second worker.
  if (watched.Insert(&key, &one) != 1) return;
  ForgetUnheld(state, match.pid);
  ShowRow(state, match);
  // Without a worker the process is tried again next pass.
  if (!env.StartWorker(match.pid, *identity, state.rules[static_cast<size_t>(match.rule)].slot)) {
    watched.Remove(&key);
    // Its row stays while it is tried again, each pass.
    state.unheld.push_back({match.pid, match.name, match.rule, HoldState::kHeld, 0, 0});
    return;
  }
  state.held.push_back({match.pid, match.name, match.rule});
}

// From the last row to the first, so that a deletion leaves the indices of
// the rows still to visit as they are, and the edits name each row as the
// list stands after the edits before them. A row that stays shows its
// worker's figure; the cell is changed only when the figure differs from
// what it shows, and not while nobody can see it: a changed cell costs a
// repaint, for every row every second.
void PruneRowsAndShowShares(WatchEnvironment& env, WatchControls& controls, const RuleBook& book,
                            WatchPassState& state) {
  const bool shown = controls.ListShown();
  env.WantCpuShares(shown);
  for (int32_t row = static_cast<int32_t>(state.rows.size()) - 1; row >= 0; --row) {
    ListedRow& listed = state.rows[row];
    // The pass's snapshot already lists every live process: asking the
    // system again for each row (a walk of every process each time) was most
    // of the loop's cost with many rows. Only a failed snapshot asks. A PID
    // the snapshot gives another name has passed to another program: the
    // row would show the old name beside a stranger's PID.
    bool stays;
    if (state.snapshotTaken) {
      const std::string* now = SnapshotName(state, listed.pid);
      stays = now != nullptr && listed.name == *now;
    } else {
      stays = env.IsAlive(listed.pid);
    }
    // A row of a process no rule names any more goes, its worker let go.
    const int32_t rule = RuleOfRow(state, listed.pid);
    stays = stays && rule >= 0;
    if (!stays) {
      ForgetUnheld(state, listed.pid);
      state.edits.push_back({ListEdit::Kind::kDelete, row, listed.pid, 0, {}});
      state.rows.erase(state.rows.begin() + row);
      continue;
    }
    // The strength of its rule, and which rule, seen or not: it changes
    // only when the user changes the rules.
    const CompiledRule& compiled = state.rules[static_cast<size_t>(rule)];
    std::string ruleText = RuleCellText(state.ruleIndices[static_cast<size_t>(rule)],
                                        book.StrengthOfSlot(compiled.slot), state.ruleCount);
    if (!listed.ruleKnown || listed.ruleText != ruleText) {
      EditCell(state, row, kRuleColumn, ruleText);
      listed.ruleText = std::move(ruleText);
      listed.ruleKnown = true;
    }
    // Why a process is not held is said whether or not the list is seen:
    // the icon's tooltip counts such rows, and it changes seldom.
    const UnheldProcess* unheld = FindUnheld(state, listed.pid);
    const HoldState hold = unheld != nullptr ? unheld->why : env.HoldOf(listed.pid);
    if (hold != HoldState::kHeld) {
      if (listed.hold != hold) {
        state.edits.push_back({ListEdit::Kind::kSetHold, row, listed.pid, kCpuColumn, {}, hold});
        listed.hold = hold;
        listed.share = kShareUnknown;
        listed.front = false;
      }
      continue;
    }
    // Held again: the cell that said why gives way to the figure.
    const bool heldAgain = std::exchange(listed.hold, HoldState::kHeld) != HoldState::kHeld;
    if (!shown && !heldAgain) continue;
    const int32_t share = shown ? env.CpuShareOf(listed.pid) : -1;
    const bool front = shown && env.RunsFreeInFront(listed.pid);
    if (!heldAgain && listed.share == share && listed.front == front) continue;
    listed.share = share;
    listed.front = front;
    EditCell(state, row, kCpuColumn, CpuShareText(share, front));
  }
}

}  // namespace

std::string CpuShareText(int32_t tenths, bool front) {
  std::string text;
  if (tenths >= 0) text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
  if (front) text += text.empty() ? std::string(kFrontMark) : " " + std::string(kFrontMark);
  return text;
}

void WorkerRoster::Add(uint32_t pid, std::shared_ptr<WorkerStatus> status) {
  workers_.emplace_back(pid, std::move(status));
}

int32_t WorkerRoster::CpuShareOf(uint32_t pid) const {
  for (const auto& worker : workers_) {
    if (worker.first == pid) return worker.second->cpuShare.load(std::memory_order_relaxed);
  }
  return -1;
}

WorkerStatus* WorkerRoster::StatusOf(uint32_t pid) const {
  for (const auto& worker : workers_) {
    if (worker.first == pid) return worker.second.get();
  }
  return nullptr;
}

HoldState WorkerRoster::HoldOf(uint32_t pid) const {
  for (const auto& worker : workers_) {
    if (worker.first == pid) return worker.second->hold.load(std::memory_order_relaxed);
  }
  return HoldState::kHeld;
}

std::vector<uint32_t> WorkerRoster::TakeEnded() {
  std::vector<uint32_t> ended;
  std::erase_if(workers_, [&](const auto& worker) {
    if (!worker.second->ended.load(std::memory_order_acquire)) return false;
    ended.push_back(worker.first);
    return true;
  });
  return ended;
}

std::string RuleCellText(int32_t ruleIndex, int32_t strength, int32_t ruleCount) {
  std::string text = std::to_string(strength) + "%";
  if (ruleCount > 1) text = "#" + std::to_string(ruleIndex + 1) + " " + text;
  return text;
}

void RunWatchPass(WatchEnvironment& env, WatchControls& controls, HashTable& watched, const RuleBook& rules,
                  WatchPassState& state) {
  state.newMatches.clear();
  state.edits.clear();
  for (UnheldProcess& entry : state.unheld) {
    if (entry.retryIn > 0 && entry.retryIn != kNeverRetried) --entry.retryIn;
  }
  KnowRows(controls, state);
  ForgetEndedWorkers(env, watched, state);
  if (rules.Refresh(state.rulesGeneration, state.rules, state.ruleIndices)) {
    state.ruleCount = rules.Count();
    state.unnamed.clear();  // other rules may name them
    NameAgain(env, state);
  }
  FindNewMatches(env, watched, state);
  for (const WatchMatch& match : state.newMatches) AddMatch(env, watched, state, match);
  PruneRowsAndShowShares(env, controls, rules, state);
  // One message to the window thread for the whole pass, none when nothing
  // changed. Edits that went astray, or a list that is gone, make the next
  // pass read the list afresh.
  if (!state.edits.empty() && !controls.ApplyEdits(state.edits)) state.rowsKnown = false;
}

void RunWatchLoop(WatchEnvironment& env, WatchControls& controls, HashTable& watched, const RuleBook& rules,
                  const std::atomic<bool>& running) {
  WatchPassState state;
  while (running.load()) {
    RunWatchPass(env, controls, watched, rules, state);
    env.Pause();
  }
}

}  // namespace zarvik
