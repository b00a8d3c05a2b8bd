// What the Win32 file layer makes of the system's answers, apart from the
// calls, so that tests can give it answers that no drive at hand gives.
#pragma once

#include <windows.h>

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

}  // namespace zarvik
