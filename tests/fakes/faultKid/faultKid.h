// What every part of faultKid shares: the report file named on its command line, and the small
// files it writes beside it for the test to read.
#pragma once
#include <string>

#include "uiWnd.h"

// The report file the kid was given.
extern std::wstring gReportFile;

// Shows a form of the window layer ("faultKidForm") whose messages the handler takes, posts it
// WM_USER and then WM_USER + 1, and serves messages until the handler quits (on WM_USER + 1):
// exit 0 when the program went on after what the handler did.
int RunForm(MessageHook onMessage);

// Appends text to "<report file><suffix>".
void AppendBeside(const wchar_t* suffix, const std::string& text);

// Writes "<kind> <thread id>" of the calling thread, the one that will fault, to
// "<report file>.tid".
void Mark(const char* kind);

// How long the kid waits for a worker to end by its fault (ms): far above the worker's report
// time, which under an emulator takes a minute.
constexpr unsigned long kWorkerBound = 120000;

// Writes "<source file> <line>" of the coming fault or throw to "<report file>.site", replacing
// what an earlier call wrote. The file is the caller's own.
void Site(int line, const char* file = __builtin_FILE());

// With FAULTKID_STACKS=<seconds> in the environment: a run still going after that long writes
// its threads' stacks to "<report file>.stacks" (faultKidStacks.cpp).
void StartStacksWatchdog();

// Recurses until the stack runs out, in one line of faultKidMain.cpp; SiteOfRecurse writes that
// line as the coming fault's site.
int Recurse(int depth);
void SiteOfRecurse();

// The kinds of each part of the kid: false when kind is not one of them, else code is the exit
// code.
// The watchdog, handler event and pausing kinds (faultKidWatch.cpp).
bool RunWatchKind(const std::wstring& kind, int& code);
// The kinds of procedures that the system calls back (faultKidCallbacks.cpp).
bool RunCallbackKind(const std::wstring& kind, int& code);
// The kinds of the engine's per-thread state and its steps before a report (faultKidEngine.cpp).
bool RunEngineKind(const std::wstring& kind, int& code);
// The kinds of faults inside the engine's own work (faultKidGuard.cpp).
bool RunGuardKind(const std::wstring& kind, int& code);
// Faults on every kind of thread and exceptions raised as other code raises them
// (faultKidThreads.cpp).
bool RunThreadKind(const std::wstring& kind, int& code);
// A handling thread that is slow or held while a worker waits for its report (faultKidStall.cpp).
bool RunStallKind(const std::wstring& kind, int& code);
// What a kind of faultKidThreads.cpp needs before the engine starts.
void PrepareThreadKind(const std::wstring& kind);
// The kinds of the program's own end (faultKidEnd.cpp).
bool RunEndKind(const std::wstring& kind, int& code);
// The kinds of threads that the engine must not wait on (faultKidLocks.cpp).
bool RunLockKind(const std::wstring& kind, int& code);
// A worker that takes its request over from a handling side held by what it holds
// (faultKidTakeOver.cpp).
bool RunTakeOverKind(const std::wstring& kind, int& code);
// Stacks of shapes that the 32-bit walk must see through (faultKidShapes.cpp).
bool RunShapeKind(const std::wstring& kind, int& code);
// The program's end held by what a worker holds (faultKidEndStep.cpp).
bool RunEndStepKind(const std::wstring& kind, int& code);

// The main thread writes to address $20. Where the handling side reaches seam (its first pass
// there, on a thread of it), a worker is sent that takes the process heap's lock and the run
// time's heap lock and writes to address $10, and once the worker's request is queued the handling
// side needs the heap (faultKidTakeOver.cpp). The worker's fault is the one reported, or with
// mainReported the main thread's. The last resort's limit is 8 s.
int HeldInsideLock(const char* kind, void (*&seam)(), bool mainReported);
