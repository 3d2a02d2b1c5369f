// The Theatrix program: mode selection, single instance, the tray program's main loop.
#pragma once
#include <string>

#include "theatrixCmdLine.h"

// Runs the program for a command line; returns the process exit code.
int TheatrixRun(const std::wstring& commandLine);

// The GPU reset (the elevated copy's, which never elevates again) and the restore helpers; until
// the restore helpers are linked in, a restore verb only takes its mutex.
extern bool (*ResetGpuEntry)(const std::wstring& display);
extern void (*RestoreHelperEntry)(const TTheatrixCommand& command);

// Exit code of "resetGpu": 0 on success, else the thread's last error, never 0.
int ResetGpuExitCode(bool ok, unsigned long lastError);

// The stored tray icon policy; a failed read or a value outside 0..3 gives 1.
int ReadShowTrayIcon();
