// Run-time services the engine and the watch loop take from the platform:
// starting a detached thread, the millisecond uptime and the event pump.
#pragma once

#include <cstdint>

namespace zarvik {

// Starts routine(argument) on a new thread. No handle is kept and nothing
// joins the thread. False when the thread could not be created.
bool StartThread(void (*routine)(uint32_t), uint32_t argument = 0);

// As above for routines that need more than one 32-bit value; context must
// outlive the thread's use of it.
bool StartThreadWithContext(void (*routine)(void*), void* context);

// Milliseconds since system start; 32-bit, wraps after about 49.7 days.
// Subtract two readings as unsigned values to get the time between them.
uint32_t Uptime();

// Dispatches every message waiting in the calling thread's queue, then
// returns. A WM_QUIT met on the way is posted again so that the message loop
// still sees it.
void PumpEvents();

// As PumpEvents, but a WM_QUIT met is taken out of the queue and reported
// instead of posted again (true, with its exit code), so that a waiting loop
// is not woken by it over and over; the caller posts it when done waiting.
bool PumpEventsHoldingQuit(int32_t& quitCode);

// Whether the system is Wine, where a few calls do less than on Windows
// (process times without CPU time, no foreground events to another
// process's hook); false on Windows.
bool SystemIsWine();

}  // namespace zarvik
