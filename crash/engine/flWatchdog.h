// The anti-freeze watchdog: a thread that probes the main thread's message loop through its
// message-handler window every FreezeTimeout/10 ms and reports a main thread that missed ten
// answers in a row as a frozen program. Each further report of the same freeze comes half as
// late again. Counting is held while an exception is handled.
#pragma once
#include <windows.h>

#include <cstdint>

// Start-up, on the main thread: the main module's FreezeTimeout sets the probe interval.
void StartAntiFreeze();
// Shutdown: the thread ends by its stop event; it is never killed.
void StopAntiFreeze();
// Nested: while held the watchdog neither probes nor counts. Nothing on the watchdog itself.
void HoldFreezeCheck(bool hold);
void ResetFreezeMisses();
int FreezeMisses();
// The wait between two probes now, in ms: the time-out's tenth, half as long again after each
// report of the same freeze; 0 without a watchdog.
uint32_t FreezeProbeInterval();
DWORD AntiFreezeThreadId();
// Asks the main thread to answer answerTo with WM_NULL 777/777 once it serves its messages
// again (the crash dialog of a freeze closes then); false without a watchdog.
bool PostFreezeProbe(HWND answerTo);
