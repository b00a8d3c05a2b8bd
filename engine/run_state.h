// Process-wide switches written by the window thread and polled by the watch
// loop and every throttle worker.
#pragma once

#include <atomic>

namespace zarvik {

// Up while the tool runs; down at load and again from the start of shutdown.
inline std::atomic<bool> RunFlag{false};

// Mirrors the memory-trim check box.
inline std::atomic<bool> MemoryTrimEnabled{false};

}  // namespace zarvik
