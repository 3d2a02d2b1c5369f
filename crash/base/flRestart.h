// Starting the program again with a hand-over of the crash history, and ending at once.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

// The last ten exception times in whole seconds since 1601-01-01 UTC, newest first; the
// central handler keeps it, a restart carries it over to the new process.
constexpr int kExceptionTimeRingSize = 10;
extern int64_t ExceptionTimeRing[kExceptionTimeRingSize];

// What must happen before this process ends by any of the routines below (and by an
// ExitProcess that the crash engine sees): the engine waits for the reports under way and keeps
// every report of the process whose send still runs. nullptr: nothing. RunProcessEndStep runs it
// (once at a time; a nested call on the same thread returns at once).
// Another thread's end step is waited for while it runs: on a thread that took its request over
// (that end may be the handling thread's, held inside the heap this thread holds) within the
// take-over's bound, after which the other reports' sends are noted left out; elsewhere
// kOtherEndStepMs at most.
using TProcessEndStep = void (*)();
void SetProcessEndStep(TProcessEndStep step);
void RunProcessEndStep();
// On a thread that took its request over, before its report is saved: the end step that another
// thread runs now is waited for as RunProcessEndStep would, so that the report names it when it
// stays held. Elsewhere, or with no such end, returns at once.
void AwaitOtherEndStep();
// Whether the thread waits for the end step that another thread runs now.
bool AwaitsEndStep(DWORD threadId);
// Held by the end step while it waits for the reports under way: a thread taking over, which that
// wait is for, does not wait for the end step before its report.
struct TEndStepAwaitsReports {
  TEndStepAwaitsReports();
  ~TEndStepAwaitsReports();
  TEndStepAwaitsReports(const TEndStepAwaitsReports&) = delete;
  TEndStepAwaitsReports& operator=(const TEndStepAwaitsReports&) = delete;
};

// Starts the program again (empty command line: this process's own) and ends this process
// with exit code 2: at once when hard, else through the run time's orderly exit.
// The first of these ends to be called is the program's end (a restart counts from its call, so
// it is decided while its end step waits for the reports under way). A close called later ends
// the program with 2 once the restart's new process was started (kRestartStartMs at most); a
// restart called after a close starts no new process, and the program ends with 1.
[[noreturn]] void RestartProcess(const std::wstring& commandLine, bool hard);

// The same for a caller that can go on: false when the new process could not be started, and
// this process keeps running (error, when given, receives the system's error code of the last
// try); otherwise it ends at once with exit code 2. A start the system refuses for a passing
// reason is tried again, three more times within two seconds; one that names no program or folder
// is not.
bool TryRestartProcess(const std::wstring& commandLine, DWORD* error = nullptr);

// Writes the hand-over record for a started (suspended) new process. False when it could not,
// or when a block of the record's name already existed: somebody else made that one.
bool WriteRestartRecord(const PROCESS_INFORMATION& pi);

// Ends this process at once with exit code 1 (or as a restart decided before it: see above).
[[noreturn]] void TerminateWithExitCode();

// Start-up of a restarted process: takes over the hand-over record that the old process left
// for it and waits until the old process has ended (30 s at most). Nothing happens without a
// record, or with one that is not stamped by this process's parent.
void TakeOverRestartState();

// "FaultlineRestart$" + process id in lower-case hexadecimal.
std::wstring RestartRecordName(DWORD processId);
