// The temporary-files directory over GetTempPathW.
#include "platform/temp_dir.h"

#include <windows.h>

namespace zarvik {

// Asks GetTempPathW for the directory and adds the closing backslash if it is missing; a failed or
// overlong answer gives empty text.
std::wstring TempFilesDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  std::wstring path(buffer, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  return path;
}

}  // namespace zarvik
