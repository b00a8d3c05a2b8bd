// Process-wide switches written by the window thread and polled by the watch
// loop and every throttle worker.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarvik {

// 1 while the tool runs; 0 at load and again from the start of shutdown.
inline std::atomic<int32_t> RunFlag{0};

// Mirrors the memory-trim check box.
inline std::atomic<int32_t> MemoryTrimEnabled{0};

}  // namespace zarvik
