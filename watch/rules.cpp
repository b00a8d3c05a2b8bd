// The rule book.
#include "watch/rules.h"

#include <algorithm>

#include "platform/limits.h"

namespace zarvik {

// Keeps the ordered rules under one mutex and ties each to a slot in the live settings. New and
// changed rules pass through Store, which writes strength and cycle to the slot, where workers
// read them without the lock. A change to what is matched raises the generation instead, and
// Refresh then rebuilds the watch loop's compiled rules. Removing a rule shifts the indices after
// it, but no slot.
RuleBook::RuleBook(LiveSettings& live) : live_(live) {
  entries_.push_back({Rule{}, 0});
  Store(entries_.front(), Rule{});
}

// The caller holds mutex_, except in the constructor. A new strength or cycle alone leaves the
// generation as it is, since the compiled rules carry neither.
void RuleBook::Store(Entry& entry, const Rule& rule) {
  const bool matchingChanged = entry.rule.target != rule.target || entry.rule.enabled != rule.enabled;
  entry.rule = rule;
  entry.rule.strength = std::clamp(rule.strength, kStrengthMin, kStrengthMax);
  live_.Slot(entry.slot).strength.store(entry.rule.strength);
  live_.Slot(entry.slot).cycleMs.store(entry.rule.cycleMs);
  if (matchingChanged) ++generation_;
}

// With slots 0 to 3 in use and the search due at 4, removing the rule in slot 1 and adding another
// gives slot 4 if there is one; 1 comes up again only after the search wraps round.
int32_t RuleBook::FreeSlot() const {
  for (int32_t step = 0; step < kMaxRules; ++step) {
    const int32_t slot = (nextSlot_ + step) % kMaxRules;
    const bool used = std::any_of(entries_.begin(), entries_.end(), [slot](const Entry& e) { return e.slot == slot; });
    if (!used) {
      nextSlot_ = (slot + 1) % kMaxRules;
      return slot;
    }
  }
  return -1;
}

int32_t RuleBook::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(entries_.size());
}

Rule RuleBook::Get(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return {};
  return entries_[static_cast<size_t>(index)].rule;
}

std::vector<Rule> RuleBook::All() const {
  std::lock_guard lock(mutex_);
  std::vector<Rule> rules;
  for (const Entry& entry : entries_) rules.push_back(entry.rule);
  return rules;
}

void RuleBook::Set(int32_t index, const Rule& rule) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int32_t>(entries_.size())) index = 0;
  Store(entries_[static_cast<size_t>(index)], rule);
}

int32_t RuleBook::Add(const Rule& rule) {
  std::lock_guard lock(mutex_);
  if (static_cast<int32_t>(entries_.size()) >= kMaxRules) return -1;
  const int32_t slot = FreeSlot();
  if (slot < 0) return -1;
  entries_.push_back({Rule{}, slot});
  Store(entries_.back(), rule);
  ++generation_;
  return static_cast<int32_t>(entries_.size()) - 1;
}

void RuleBook::Remove(int32_t index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return;
  if (index == 0) {
    Rule emptied = entries_[0].rule;
    emptied.target.clear();
    Store(entries_[0], emptied);
    return;
  }
  // The rules behind it move down one index, so the generation must rise for the watch loop to
  // fetch the new indices.
  entries_.erase(entries_.begin() + index);
  ++generation_;
}

int32_t RuleBook::Find(std::string_view target) const {
  const FoldedText wanted = FoldForCompare(target);
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].rule.target.empty() && FoldForCompare(entries_[i].rule.target) == wanted) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void RuleBook::Replace(const std::vector<Rule>& rules) {
  {
    // Held for this block only: Set and Add lock the mutex themselves, and one thread cannot lock
    // a std::mutex twice.
    std::lock_guard lock(mutex_);
    entries_.resize(1);
    ++generation_;
  }
  Set(0, rules.empty() ? Rule{} : rules.front());
  for (size_t i = 1; i < rules.size(); ++i) {
    if (Add(rules[i]) < 0) break;
  }
}

bool RuleBook::Refresh(uint32_t& generation, std::vector<CompiledRule>& enabled, std::vector<int32_t>& indices) const {
  std::lock_guard lock(mutex_);
  if (generation == generation_) return false;
  generation = generation_;
  enabled.clear();
  indices.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // The indices run parallel to the enabled rules: of three rules with targets, the second
    // switched off, they are 0 and 2.
    if (!entry.rule.enabled || entry.rule.target.empty()) continue;
    enabled.push_back({RuleTarget(entry.rule.target), entry.slot});
    indices.push_back(static_cast<int32_t>(i));
  }
  return true;
}

void RuleBook::SetAllowList(HoldAllowList allowed) {
  std::lock_guard lock(mutex_);
  allowed_ = std::move(allowed);
}

bool RuleBook::AllowsHolding(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return allowed_.Allows(name);
}

int32_t RuleBook::SlotOf(int32_t index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int32_t>(entries_.size())) return -1;
  return entries_[static_cast<size_t>(index)].slot;
}

}  // namespace zarvik
