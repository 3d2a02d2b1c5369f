// Another process's view into a running program: the exported zetTraceProcess builds a report of
// every thread and hands it over through the clipboard or a named mapping. And the jump of one
// call stack line into a running development environment.
#pragma once
#include <windows.h>

#include <string>

// A report of all threads, from an exception object of its own (a freeze of this thread).
std::wstring BuildAllThreadsReport();
// Set while zetTraceProcess builds its report: the report then lists the engine's threads too.
bool TraceProcessRunning();
// Sends the line to the environment's message-handler window; nothing when none runs.
void JumpToIdeLine(const std::wstring& line);

// The thread routine that another process starts in this one (CreateRemoteThread) with the size
// of its mapping "Global\zetTraceProcessMap" or "zetTraceProcessMap" as parameter; a size below 1
// puts the report on the clipboard. Always 0.
extern "C" __declspec(dllexport) DWORD WINAPI zetTraceProcess(LONG_PTR bufferSize);
