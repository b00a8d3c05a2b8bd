// Starting with Windows, through the user's Run value.
#pragma once

#ifdef _WIN32

namespace zarvik {

// The Run value names this executable.
bool AutostartIsOn();
// On: the value is written to start this executable. Off: the value goes,
// whatever copy it names. True when the key is then as asked.
bool SetAutostart(bool on);

}  // namespace zarvik
#endif  // _WIN32
