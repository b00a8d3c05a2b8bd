// The record the gap helper (tools/gap.cpp) keeps in shared memory: every
// stretch in which its loop did not read the clock (it was stopped, or
// waited for a core), longer than its threshold, with both ends on the
// performance counter in 100 ns units. A test or the benchmark opens it by
// name while the helper runs and reads the stretches of any window from it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/handles.h"

namespace zarvik::tools {

struct GapRecord {
  static constexpr uint32_t kMaxGaps = 1u << 20;
  std::atomic<uint32_t> count;  // gaps written, each before it is counted
  int64_t gaps[kMaxGaps][2];    // start (the last read before), end
};

inline std::wstring GapRecordName(const std::string& tag) {
  return L"Local\\zarvik-gaps-" + std::wstring(tag.begin(), tag.end());
}

// A view of a helper's record, opened by name once the helper has made it.
class GapView {
 public:
  explicit GapView(const std::string& tag) {
    const std::wstring name = GapRecordName(tag);
    for (int i = 0; i < 200 && !mapping_; ++i) {
      mapping_.reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
      if (!mapping_) ::Sleep(25);
    }
    if (mapping_) record_ = static_cast<const GapRecord*>(::MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
  }
  ~GapView() {
    if (record_ != nullptr) ::UnmapViewOfFile(record_);
  }
  GapView(const GapView&) = delete;
  GapView& operator=(const GapView&) = delete;
  bool Open() const { return record_ != nullptr; }

  // Calls f(start, end) for each gap that overlaps [from, to], cut to it.
  template <typename F>
  void ForEachIn(int64_t from, int64_t to, F f) const {
    const uint32_t n = std::min(record_->count.load(std::memory_order_acquire), GapRecord::kMaxGaps);
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t start = std::max(record_->gaps[i][0], from), end = std::min(record_->gaps[i][1], to);
      if (start < end) f(start, end);
    }
  }
  // Calls f(start, end) for each gap that overlaps [from, to], whole.
  template <typename F>
  void ForEachWhole(int64_t from, int64_t to, F f) const {
    const uint32_t n = std::min(record_->count.load(std::memory_order_acquire), GapRecord::kMaxGaps);
    for (uint32_t i = 0; i < n; ++i) {
      if (record_->gaps[i][1] > from && record_->gaps[i][0] < to) f(record_->gaps[i][0], record_->gaps[i][1]);
    }
  }
  // The longest gap that overlaps [from, to], whole (100 ns units).
  int64_t LongestIn(int64_t from, int64_t to) const {
    const uint32_t n = std::min(record_->count.load(std::memory_order_acquire), GapRecord::kMaxGaps);
    int64_t longest = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (record_->gaps[i][1] > from && record_->gaps[i][0] < to) {
        longest = std::max(longest, record_->gaps[i][1] - record_->gaps[i][0]);
      }
    }
    return longest;
  }

 private:
  UniqueHandle mapping_;
  const GapRecord* record_ = nullptr;
};

}  // namespace zarvik::tools
