// The one process-wide switch: up while the tool runs. Everything else the
// threads read live is in the running tool's LiveSettings.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarvik {

// Up while the tool runs; down at load and again from the start of shutdown.
inline std::atomic<bool> RunFlag{false};

}  // namespace zarvik
