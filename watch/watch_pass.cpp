// One pass of the watch loop and the loop around it.
#include "watch/watch_pass.h"

#include <algorithm>
#include <string_view>

#include "engine/run_state.h"
#include "engine/suspension_ledger.h"
#include "hashtable/hashtable.h"

namespace zarvik {

namespace {

// What an empty CPU cell shows in WatchPassState::shownShares: no figure
// (-1), no mark.
constexpr int64_t kEmptyCell = -2;

// Collects the unwatched processes named like the combo box text, and every
// process of the snapshot with its name.
void FindNewMatches(WatchEnvironment& env, WatchControls& controls, HashTable& watched,
                    WatchPassState& state) {
  std::vector<WatchMatch>& newMatches = state.newMatches;
  size_t listed = 0;
  // Read at most once a pass, and only once an unwatched process is met:
  // each read is a round trip to the window thread, and an idle tool would
  // otherwise wake it for every process on the machine twice a second.
  std::string wanted;
  bool haveWanted = false;
  ProcessVisitorFn visit([&](uint32_t pid, std::string_view name) {
    // Entries reused in place keep their strings' storage.
    if (listed == state.snapshot.size()) state.snapshot.emplace_back();
    state.snapshot[listed].pid = pid;
    state.snapshot[listed].name.assign(name);
    ++listed;
    // Watched processes cost one lookup and no control access.
    int32_t key = static_cast<int32_t>(pid);
    if (watched.Contains(&key)) return;
    if (env.IsToolProcess(pid)) return;
    if (!haveWanted) {
      wanted = controls.ComboText();
      haveWanted = true;
    }
    if (wanted.empty()) return;
    // The guardian and its stand-in go by PID only once published; by
    // name they are known from their first instant.
    if (std::string_view(wanted) == name && !IsGuardianImageName(name)) {
      newMatches.push_back({pid, std::string(name)});
    }
  });
  // A failed snapshot simply finds nothing; pruning still runs.
  state.snapshotTaken = env.WalkProcesses(visit);
  state.snapshot.resize(listed);
  std::sort(state.snapshot.begin(), state.snapshot.end(),
            [](const WatchMatch& a, const WatchMatch& b) { return a.pid < b.pid; });
}

// The name the pass's snapshot gives pid; null when it does not list it.
const std::string* SnapshotName(const WatchPassState& state, uint32_t pid) {
  const auto it = std::lower_bound(state.snapshot.begin(), state.snapshot.end(), pid,
                                   [](const WatchMatch& entry, uint32_t key) { return entry.pid < key; });
  return it != state.snapshot.end() && it->pid == pid ? &it->name : nullptr;
}

// A PID leaves the set only once its worker has ended, so the set never
// lets a second worker start beside a running one.
void ForgetEndedWorkers(WatchEnvironment& env, HashTable& watched) {
  for (uint32_t pid : env.TakeEndedWorkers()) {
    int32_t key = static_cast<int32_t>(pid);
    watched.Remove(&key);
  }
}

// The row that already shows pid (its process lives on, or the PID went to
// a new process before pruning saw the old one end); -1 when none.
int32_t RowShowing(WatchControls& controls, uint32_t pid) {
  const int32_t rows = controls.RowCount();
  for (int32_t row = 0; row < rows; ++row) {
    if (PidFromText(controls.CellText(row, 1)) == pid) return row;
  }
  return -1;
}

void AddMatch(WatchEnvironment& env, WatchControls& controls, HashTable& watched,
              WatchPassState& state, const WatchMatch& match) {
  // The identity is read now, on a handle that still shows the matched
  // name: a PID passed to another program since the snapshot is left alone.
  // Read in the worker, it could already be that program's.
  const std::optional<uint64_t> identity = env.IdentifyNamed(match.pid, match.name);
  if (!identity) return;
  int32_t key = static_cast<int32_t>(match.pid);
  int32_t one = 1;
  // Only a PID the set now remembers gets a row and a worker: otherwise the
  // next pass would find it unwatched again and start a second worker.
  if (watched.Insert(&key, &one) != 1) return;
  int32_t row = RowShowing(controls, match.pid);
  // A reused row may still show the figure of the PID's earlier process.
  if (row >= 0) controls.SetCell(row, kCpuColumn, std::string());
  if (row < 0) row = controls.AppendRow();
  if (row >= 0) {
    controls.SetCell(row, 0, match.name);
    controls.SetCell(row, 1, std::to_string(match.pid));
    state.shownShares[match.pid] = kEmptyCell;
    state.shownNames[match.pid] = match.name;
  }
  // Without a worker the process is tried again next pass (identity 0: the
  // worker ends at once).
  if (!env.StartWorker(match.pid, *identity)) watched.Remove(&key);
}

// From the last row to the first, so the rows still to visit keep their
// indices when one is deleted. A row that stays shows its worker's figure;
// the cell is written only when the figure differs from what it shows, and
// not while nobody can see it: a changed cell costs a round trip to the
// window thread and a repaint, for every row every second.
void PruneRowsAndShowShares(WatchEnvironment& env, WatchControls& controls, WatchPassState& state) {
  const bool shown = controls.ListShown();
  env.WantCpuShares(shown);
  for (int32_t row = controls.RowCount() - 1; row >= 0; --row) {
    const uint32_t pid = PidFromText(controls.CellText(row, 1));
    bool stays = env.IsAlive(pid);
    // A PID the snapshot gives another name has passed to another program:
    // the row would show the old name beside a stranger's PID.
    const std::string* now = stays && state.snapshotTaken ? SnapshotName(state, pid) : nullptr;
    if (now != nullptr) {
      auto [shown, fresh] = state.shownNames.try_emplace(pid);
      if (fresh) shown->second = controls.CellText(row, 0);
      stays = shown->second == *now;
    }
    if (!stays) {
      controls.DeleteRow(row);
      state.shownShares.erase(pid);
      state.shownNames.erase(pid);
      continue;
    }
    if (!shown) continue;
    const int32_t share = env.CpuShareOf(pid);
    const bool front = env.RunsFreeInFront(pid);
    const int64_t look = static_cast<int64_t>(share) * 2 + (front ? 1 : 0);
    auto [cell, fresh] = state.shownShares.try_emplace(pid, look);
    if (fresh ? look == kEmptyCell : cell->second == look) continue;
    cell->second = look;
    controls.SetCell(row, kCpuColumn, CpuShareText(share, front));
  }
}

}  // namespace

uint32_t PidFromText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return 0;
  }
  return digits == 0 ? 0 : static_cast<uint32_t>(value);
}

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

std::vector<uint32_t> WorkerRoster::TakeEnded() {
  std::vector<uint32_t> ended;
  std::erase_if(workers_, [&](const auto& worker) {
    if (!worker.second->ended.load(std::memory_order_acquire)) return false;
    ended.push_back(worker.first);
    return true;
  });
  return ended;
}

void RunWatchPass(WatchEnvironment& env, WatchControls& controls, HashTable& watched,
                  WatchPassState& state) {
  state.newMatches.clear();
  ForgetEndedWorkers(env, watched);
  FindNewMatches(env, controls, watched, state);
  for (const WatchMatch& match : state.newMatches) AddMatch(env, controls, watched, state, match);
  PruneRowsAndShowShares(env, controls, state);
}

void RunWatchLoop(WatchEnvironment& env, WatchControls& controls, HashTable& watched) {
  WatchPassState state;
  while (RunFlag.load()) {
    RunWatchPass(env, controls, watched, state);
    env.Pause();
  }
}

}  // namespace zarvik
