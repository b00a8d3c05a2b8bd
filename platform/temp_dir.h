// The temporary-files directory, where the settings file lives.
#pragma once

#ifdef _WIN32
#include <string>

namespace zarvik {

// The temporary-files directory, ending in a backslash; empty on failure.
std::wstring TempFilesDirectory();

}  // namespace zarvik
#endif  // _WIN32
