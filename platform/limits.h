// The figures several layers hold, each written once: the strength's range
// (slider, command line, settings file and worker) and the longest value the
// settings file reads back, which bounds a process name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvik {

inline constexpr int32_t kStrengthMin = 1;
inline constexpr int32_t kStrengthMax = 99;
inline constexpr size_t kSettingValueMaxBytes = 10239;

}  // namespace zarvik
