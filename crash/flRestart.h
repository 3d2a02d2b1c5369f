// Starting the program again with a hand-over of the crash history, and ending at once.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// The last ten exception times in whole seconds since 1601-01-01 UTC, newest first; the
// central handler keeps it, a restart carries it over to the new process.
constexpr int kExceptionTimeRingSize = 10;
extern int64_t ExceptionTimeRing[kExceptionTimeRingSize];

// Starts the program again (empty command line: this process's own) and ends this process
// with exit code 2: at once when hard, else through the run time's orderly exit.
[[noreturn]] void RestartProcess(const std::wstring& commandLine, bool hard);

// Ends this process at once with exit code 1.
[[noreturn]] void TerminateWithExitCode();

// Start-up of a restarted process: takes over the hand-over record that the old process left
// for it and waits until the old process has ended. Nothing happens without a record.
void TakeOverRestartState();

// "FaultlineRestart$" + process id in lower-case hexadecimal.
std::wstring RestartRecordName(DWORD processId);
