// Reads of the current user's registry.
#pragma once

#ifdef _WIN32
#include <cstdint>

namespace zarvik {

// A REG_DWORD value under HKEY_CURRENT_USER; 0 when absent or of another type.
uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName);

}  // namespace zarvik
#endif  // _WIN32
