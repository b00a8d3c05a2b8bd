// Process-wide switches written by the window thread and polled by the watch
// loop and every throttle worker.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarvik {

// Up while the tool runs; down at load and again from the start of shutdown.
inline std::atomic<bool> RunFlag{false};

// Mirrors the memory-trim check box.
inline std::atomic<bool> MemoryTrimEnabled{false};

// Throttling paused from the window, its icon or a start's /pause: every
// worker lets its process run until it drops. Never saved.
inline std::atomic<bool> ThrottlePaused{false};

// The process in front while the front option is on (its Windows PID), 0
// otherwise: its worker lets it run while it stays there.
inline std::atomic<uint32_t> FrontProcessId{0};

// Whether anyone can see the workers' CPU figures (the window shown, not
// minimised); set by the watch loop each pass. While down, workers measure
// nothing: where a figure costs calls (Wine), a hidden tool pays none.
inline std::atomic<bool> CpuSharesWanted{true};

}  // namespace zarvik
