// The program entry of zarvik.exe (GUI subsystem); ProgramMain reads the
// command line itself, since wWinMain's one string is not yet split.
#include <windows.h>

#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return zarvik::ProgramMain(instance); }
