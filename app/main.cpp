// The program entry of zarvik.exe (GUI subsystem). It takes no arguments.
#include <windows.h>

#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return zarvik::ProgramMain(instance); }
