// The rules: each a target and its own strength, switched on or off. The
// window edits them; the watch loop reads them each pass and the workers
// read their rule's strength from its slot. The first rule is the name box
// and the slider of the window as they always were.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/live_settings.h"
#include "watch/never_held.h"
#include "watch/rule_target.h"

namespace zarvik {

struct Rule {
  std::string target;  // UTF-8
  int32_t strength = 5;
  bool enabled = true;
  int32_t cycleMs = kCycleDefaultMs;

  bool operator==(const Rule&) const = default;
};

// A rule as the watch loop matches with it.
struct CompiledRule {
  RuleTarget target;
  int32_t slot = 0;
};

class RuleBook {
 public:
  explicit RuleBook(LiveSettings& live);

  // Window thread. The first rule always exists (an empty target names
  // nothing); the others are added after it, at most kMaxRules in all.
  int32_t Count() const;
  Rule Get(int32_t index) const;
  std::vector<Rule> All() const;
  // Replaces the rule at index (the first one when index is out of range).
  void Set(int32_t index, const Rule& rule);
  // The index of the new rule; -1 when the book is full.
  int32_t Add(const Rule& rule);
  // The first rule is emptied rather than removed.
  void Remove(int32_t index);
  // The index of the rule with this target (compared as file names are);
  // -1 when none.
  int32_t Find(std::string_view target) const;
  // Everything at once: the first rule and the rest (at most kMaxRules).
  void Replace(const std::vector<Rule>& rules);

  // Watch thread: the enabled rules in order with their indices, refreshed
  // only when they changed since generation (true then).
  bool Refresh(uint32_t& generation, std::vector<CompiledRule>& enabled, std::vector<int32_t>& indices) const;
  // The slot of the rule at index, for a worker; -1 when none.
  int32_t SlotOf(int32_t index) const;
  // The never-held names the user allows to be held after all.
  void SetAllowList(HoldAllowList allowed);
  bool AllowsHolding(std::string_view name) const;

  // The strength a rule's processes are held at now, by its slot.
  int32_t StrengthOfSlot(int32_t slot) const { return live_.Slot(slot).strength.load(); }

 private:
  struct Entry {
    Rule rule;
    int32_t slot = 0;
  };
  void Store(Entry& entry, const Rule& rule);
  int32_t FreeSlot() const;

  LiveSettings& live_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  uint32_t generation_ = 1;     // guarded by mutex_
  // Where the search for a free slot starts: a slot freed just now is the
  // last one given again, so a worker of a removed rule that has not yet
  // been let go never reads a new rule's strength.
  mutable int32_t nextSlot_ = 1;  // guarded by mutex_
  HoldAllowList allowed_;         // guarded by mutex_
};

}  // namespace zarvik
