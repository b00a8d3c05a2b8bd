// What the Win32 file layer makes of the system's answers, apart from the
// calls, so that tests can give it answers that no drive at hand gives.
#pragma once

#include <windows.h>

#include <string_view>

namespace zarvik {

// Some drives (network redirectors, some removable ones) have nothing to
// flush and answer FlushFileBuffers with ERROR_INVALID_FUNCTION: that counts
// as flushed. Any other failure stays one.
bool FlushErrorMeansDone(DWORD error);
bool FlushFile(HANDLE file, BOOL(WINAPI* flush)(HANDLE) = &::FlushFileBuffers);

// A rename over a file that another program holds open without
// FILE_SHARE_DELETE, or has locked, fails with one of these: a state that
// passes, worth waiting for.
bool ReplaceErrorMeansInUse(DWORD error);

// Whether the file a name was opened by is reached through a link, and so
// is never to be written or removed by that name: a symbolic link or other
// reparse point, a file with more names than this one (hard links), or a
// file whose own path is not that name. The last is how Wine shows a Linux
// symbolic link: as the plain file it leads to, with one link and no
// reparse point, under that file's final path.
bool NameIsLink(DWORD attributes, DWORD links, bool reachedByItsOwnName);

// Whether finalPath (GetFinalPathNameByHandleW of a file) is name within
// the folder whose final path is folderFinalPath; letters compare as the
// file system compares them, without case.
bool FinalPathIsName(std::wstring_view finalPath, std::wstring_view folderFinalPath, std::wstring_view name);

}  // namespace zarvik
