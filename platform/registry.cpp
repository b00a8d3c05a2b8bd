// Registry reads over advapi32.
#include "platform/registry.h"

#include <windows.h>

#include "platform/handles.h"

namespace zarvik {

uint32_t RegistryNumber(const wchar_t* keyPath, const wchar_t* valueName) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return 0;
  UniqueRegistryKey key(opened);
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LONG result = RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  return (result == ERROR_SUCCESS && type == REG_DWORD) ? value : 0;
}

}  // namespace zarvik
