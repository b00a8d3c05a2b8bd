// The figures several layers hold, each written once: the strength's range
// (slider, command line, settings file and worker), the longest value the
// settings file reads back, which bounds a process name, and the largest
// settings file read at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvik {

inline constexpr int32_t kStrengthMin = 1;
// A rule's cycle, in milliseconds.
inline constexpr int32_t kCycleMinMs = 20;
inline constexpr int32_t kCycleMaxMs = 1000;
inline constexpr int32_t kCycleDefaultMs = 1000;
// Rules the settings file keeps at most (the first among them).
inline constexpr int32_t kStoredRulesMax = 32;
inline constexpr int32_t kStrengthMax = 99;
inline constexpr size_t kSettingValueMaxBytes = 10239;
// Far above any file the tool writes (its three or four keys, a name of at
// most kSettingValueMaxBytes): a larger one is not read.
inline constexpr uint64_t kSettingsFileMaxBytes = uint64_t{1} << 20;

}  // namespace zarvik
