// The engine's answer to a log-off or shut-down. Its handling window is message-only and hears
// nothing of the session, and the program's main thread may be the one that faulted: a hidden
// top-level window on a thread of its own lets the session end and, when it ends, keeps in the
// bug report file every report still under way before the system ends the process.
#pragma once
#include <windows.h>

// Start-up and shutdown of the engine of the main executable. The stop never kills the thread.
void StartSessionWatch();
void StopSessionWatch();
DWORD SessionWatchThreadId();
