// Fakes of the system and the window's controls for the watch logic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watch/picker_fill.h"
#include "watch/watch_pass.h"

namespace zarvik::test {

struct FakeProcess {
  uint32_t pid;
  std::string name;
};

// Processes in snapshot order; a process is alive while it is listed.
class FakeEnvironment : public WatchEnvironment {
 public:
  std::vector<FakeProcess> processes;
  bool snapshotFails = false;
  std::vector<uint32_t> started;
  std::vector<uint32_t> aliveAsked;
  int pauses = 0;
  std::set<uint32_t> toolPids;
  std::function<void()> onPause;
  std::function<void(uint32_t)> onVisit;
  // Runs once the snapshot has been walked: the system moves on from it.
  std::function<void()> afterWalk;

  bool WalkProcesses(ProcessVisitor& visitor) override {
    if (snapshotFails) return false;
    for (const FakeProcess& p : processes) {
      if (onVisit) onVisit(p.pid);
      visitor.Visit(p.pid, p.name);
    }
    if (afterWalk) afterWalk();
    return true;
  }
  // A process's identity; 0 for one that cannot be opened.
  static uint64_t IdentityOf(uint32_t pid) { return 1000000 + pid; }
  // PIDs whose processes refuse to be opened by a tool without
  // administrator rights (the rest of unopenable fail otherwise).
  std::set<uint32_t> elevated;
  std::set<uint32_t> otherSession;
  std::set<std::string> allowed;  // the allow list
  int identifies = 0;
  std::optional<uint64_t> IdentifyNamed(uint32_t pid, std::string_view name, HoldState& whyNot) override {
    ++identifies;
    for (const FakeProcess& p : processes) {
      if (p.pid != pid) continue;
      if (p.name != name) return std::nullopt;
      if (unopenable.count(pid) == 0) return IdentityOf(pid);
      whyNot = elevated.count(pid) != 0 ? HoldState::kNeedsAdmin : HoldState::kCannotOpen;
      return 0;
    }
    return std::nullopt;
  }
  bool InOtherSession(uint32_t pid) override { return otherSession.count(pid) != 0; }
  bool AllowsHolding(std::string_view name) override { return allowed.count(std::string(name)) != 0; }
  // What the workers report of their holds; kHeld for a PID not listed.
  std::map<uint32_t, HoldState> holds;
  HoldState HoldOf(uint32_t pid) override {
    auto it = holds.find(pid);
    return it == holds.end() ? HoldState::kHeld : it->second;
  }
  bool IsAlive(uint32_t pid) override {
    aliveAsked.push_back(pid);
    for (const FakeProcess& p : processes) {
      if (p.pid == pid) return true;
    }
    return false;
  }
  // Workers the fake has running (a PID twice would be two workers), the
  // ended ones not yet taken, and PIDs whose workers cannot start or end
  // at once because their process cannot be opened.
  std::multiset<uint32_t> running;
  std::vector<uint32_t> ended;
  std::set<uint32_t> startFails;
  std::set<uint32_t> unopenable;
  int doubleStarts = 0;
  int takes = 0;

  std::vector<uint64_t> startedIdentities;
  // The rule slot each running worker holds its process for; the PIDs let
  // go, in order; every image path asked for.
  std::map<uint32_t, int32_t> slots;
  std::vector<uint32_t> released;
  std::map<uint32_t, std::string> imagePaths;
  std::vector<uint32_t> pathsAsked;
  bool StartWorker(uint32_t pid, uint64_t identity, int32_t ruleSlot) override {
    started.push_back(pid);
    startedIdentities.push_back(identity);
    slots[pid] = ruleSlot;
    if (startFails.count(pid) != 0) return false;
    if (running.count(pid) != 0) ++doubleStarts;
    running.insert(pid);
    if (unopenable.count(pid) != 0) EndWorker(pid);
    return true;
  }
  void AssignWorker(uint32_t pid, int32_t ruleSlot) override { slots[pid] = ruleSlot; }
  // A worker let go resumes its process and ends; releaseEnds: at once.
  bool releaseEnds = true;
  void ReleaseWorker(uint32_t pid) override {
    released.push_back(pid);
    if (releaseEnds) EndWorker(pid);
  }
  std::string ImagePathOf(uint32_t pid) override {
    pathsAsked.push_back(pid);
    auto it = imagePaths.find(pid);
    return it == imagePaths.end() ? std::string() : it->second;
  }
  std::vector<uint32_t> TakeEndedWorkers() override {
    ++takes;
    return std::exchange(ended, {});
  }
  // The worker of pid ends (its process ended, was replaced, or could not
  // be opened).
  void EndWorker(uint32_t pid) {
    auto it = running.find(pid);
    if (it == running.end()) return;
    running.erase(it);
    ended.push_back(pid);
  }
  bool IsToolProcess(uint32_t pid) override { return toolPids.count(pid) != 0; }
  uint32_t frontPid = 0;  // the process the front option lets run
  bool RunsFreeInFront(uint32_t pid) override { return pid != 0 && pid == frontPid; }
  // The figures the workers have measured; none for a PID not listed.
  std::map<uint32_t, int32_t> cpuShares;
  std::vector<bool> sharesWanted;  // what each pass told the workers
  void WantCpuShares(bool wanted) override { sharesWanted.push_back(wanted); }
  int32_t CpuShareOf(uint32_t pid) override {
    auto it = cpuShares.find(pid);
    return it == cpuShares.end() ? -1 : it->second;
  }
  void Pause() override {
    ++pauses;
    if (onPause) onPause();
  }
  void End(uint32_t pid) {
    std::erase_if(processes, [pid](const FakeProcess& p) { return p.pid == pid; });
  }
};

// What the fake list's CPU cell shows for a process not held.
inline std::string HoldText(HoldState hold) { return "<not held " + std::to_string(static_cast<int>(hold)) + ">"; }

// The list as the window thread holds it; edits reach it through the real
// ApplyListEdits, so a pass that names the wrong row shows up as `astray`.
class FakeControls : public WatchControls {
 public:
  // Name, PID, CPU.
  using Row = ListRowTexts;
  std::string combo;
  std::vector<Row> rows;
  int comboReads = 0;
  bool appendFails = false;
  // The window is gone: nothing applies, nothing reads back.
  bool gone = false;
  std::vector<int32_t> deleted;
  std::vector<std::pair<int32_t, int32_t>> badCells;
  int cpuWrites = 0;
  int batches = 0;  // ApplyEdits calls: messages to the window thread
  std::vector<size_t> batchSizes;
  int astray = 0;   // edits that did not land on the row they named
  std::map<uint32_t, std::string> ruleCells;  // what each PID's rule cell shows
  int rowReads = 0;
  bool shown = true;  // the window is up and not minimised
  bool ListShown() override { return shown; }

  std::string ComboText() override {
    ++comboReads;
    return combo;
  }
  std::vector<Row> ReadRows() override {
    ++rowReads;
    return gone ? std::vector<Row>() : rows;
  }
  bool ApplyEdits(const ListEdits& edits) override {
    ++batches;
    batchSizes.push_back(edits.size());
    if (gone) return false;
    Sink sink(*this);
    const int32_t missed = ApplyListEdits(sink, edits);
    astray += missed;
    return missed == 0;
  }

 private:
  class Sink : public ListRows {
   public:
    explicit Sink(FakeControls& c) : c_(c) {}
    int32_t RowCount() override { return static_cast<int32_t>(c_.rows.size()); }
    uint32_t PidOfRow(int32_t row) override {
      return c_.Valid(row, 1) ? PidFromText(c_.rows[row][1]) : 0;
    }
    int32_t AppendRow(const std::string& name, const std::string& pid) override {
      if (c_.appendFails) return -1;
      c_.rows.push_back({name, pid, ""});
      return static_cast<int32_t>(c_.rows.size()) - 1;
    }
    void SetCell(int32_t row, int32_t column, const std::string& text) override {
      if (!c_.Valid(row, column)) {
        c_.badCells.emplace_back(row, column);
        return;
      }
      // The rule cell is kept apart, by PID, so that the rows compare as
      // name, PID and CPU.
      if (column == kRuleColumn) {
        c_.ruleCells[PidOfRow(row)] = text;
        return;
      }
      c_.cpuWrites += column == kCpuColumn;
      c_.rows[row][column] = text;
    }
    void SetHold(int32_t row, HoldState hold) override {
      if (!c_.Valid(row, kCpuColumn)) {
        c_.badCells.emplace_back(row, kCpuColumn);
        return;
      }
      c_.rows[row][kCpuColumn] = HoldText(hold);
    }
    void DeleteRow(int32_t row) override {
      c_.deleted.push_back(row);
      if (row >= 0 && row < RowCount()) c_.rows.erase(c_.rows.begin() + row);
    }

   private:
    FakeControls& c_;
  };
  bool Valid(int32_t row, int32_t column) {
    return row >= 0 && row < static_cast<int32_t>(rows.size()) && column >= 0 && column <= kRuleColumn;
  }
};

class FakePickerList : public PickerList {
 public:
  std::vector<std::string> items;
  int clears = 0;
  int32_t AppendItem(const std::string& name) override {
    items.push_back(name);
    return static_cast<int32_t>(items.size()) - 1;
  }
  void Clear() override {
    ++clears;
    items.clear();
  }
};

class FakeSource : public ProcessSource {
 public:
  std::vector<FakeProcess> processes;
  bool fails = false;
  bool WalkProcesses(ProcessVisitor& visitor) override {
    if (fails) return false;
    for (const FakeProcess& p : processes) visitor.Visit(p.pid, p.name);
    return true;
  }
};

}  // namespace zarvik::test
