// The tool's own texts. Shown through the UTF-16 window functions, so they
// are kept here as UTF-8; the settings file's section and key names and its
// switch values are always the GBK bytes of the same texts, whatever the
// system's code page, so one file serves every locale.
#pragma once

#include <string_view>

namespace zarvik {

// Shown on the window (UTF-8).
inline constexpr std::string_view kTitleText = "Zarvik进程优化工具";
inline constexpr std::string_view kMinimiseText = "-";
inline constexpr std::string_view kCloseText = "×";
inline constexpr std::string_view kProcessNameLabel = "进程名称";
inline constexpr std::string_view kMemoryTrimText = "内存优化";
inline constexpr std::string_view kStrengthText = "优化强度";
inline constexpr std::string_view kStrengthPrefix = "优化强度:";
inline constexpr std::string_view kColumnName = "进程名称";
inline constexpr std::string_view kColumnPid = "PID";
inline constexpr std::string_view kColumnCpu = "CPU";
inline constexpr std::string_view kTitleFontFace = "微软雅黑";

// The settings file (GBK bytes).
inline constexpr std::string_view kSettingsFileName = "ROVarurizurconfig.ini";
inline constexpr std::string_view kSectionGbk = "\xBB\xF9\xB1\xBE\xC9\xE8\xD6\xC3";     // 基本设置
inline constexpr std::string_view kStrengthKeyGbk = "\xD3\xC5\xBB\xAF\xC7\xBF\xB6\xC8";  // 优化强度
inline constexpr std::string_view kProcessKeyGbk = "\xBD\xF8\xB3\xCC\xC3\xFB\xB3\xC6";   // 进程名称
inline constexpr std::string_view kTrimKeyGbk = "\xC4\xDA\xB4\xE6\xD3\xC5\xBB\xAF";      // 内存优化
inline constexpr std::string_view kTrueGbk = "\xD5\xE6";                                 // 真
inline constexpr std::string_view kFalseGbk = "\xBC\xD9";                                // 假

}  // namespace zarvik
