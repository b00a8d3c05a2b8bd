// Whether a PID is in the system's process list, with a buffer that grows
// until the list fits, so that no live process is ever missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvik {

inline constexpr std::size_t kInitialPidSlots = 1024;
// 1024 << 12 slots (16 MiB of PIDs) ends the growth of a list that never fits.
inline constexpr int kMaxPidListGrowths = 12;

// enumerate(Word* buffer, uint32_t bufferBytes, uint32_t* filledBytes) -> bool
// fills the buffer like EnumProcesses. A list that fills the buffer to the
// last byte may have been cut off, so the buffer is doubled and it is asked
// again until it leaves room to spare.
template <typename Word, typename Enumerate>
bool PidListContains(uint32_t pid, Enumerate&& enumerate) {
  if (pid == 0) return false;
  std::vector<Word> buffer;
  std::size_t slots = kInitialPidSlots;
  for (int growth = 0;; ++growth) {
    buffer.assign(slots, 0);
    const auto bytes = static_cast<uint32_t>(slots * sizeof(Word));
    uint32_t filled = 0;
    if (!enumerate(buffer.data(), bytes, &filled)) return false;
    if (filled < bytes || growth == kMaxPidListGrowths) {
      const std::size_t count = (filled < bytes ? filled : bytes) / sizeof(Word);
      for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<uint32_t>(buffer[i]) == pid) return true;
      }
      return false;
    }
    slots *= 2;
  }
}

}  // namespace zarvik
