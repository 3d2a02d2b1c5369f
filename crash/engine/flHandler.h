// The catching side of the crash engine: the central handler that every intercepted exception,
// frozen main thread and hand-over from application code ends in, the exception-handling thread
// that builds the report while the faulting thread waits, the per-thread exception state, the
// class filters, and the interceptions (unhandled-exception filter, vectored handler, terminate
// handler, abort signal, the link-time wraps of the C++ run time's throw routines, the window
// layer's exception handler). Start-up and shutdown run first and last in a program's entry.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "flException.h"

// Reports one exception and returns when the program may go on. A nil object and address stand
// for the exception being handled in the calling catch block. Never raises.
void HandleCaughtException(TExceptType exceptType, const void* exceptObject, uintptr_t exceptAddr, bool canContinue,
                           uintptr_t currentEsp = 0, uintptr_t currentEbp = 0, const CONTEXT* context = nullptr,
                           TExceptSource source = esManual, const void* relatedObject = nullptr,
                           HMODULE package = nullptr, std::wstring* reportTarget = nullptr);
// The current exception of a catch block, continuing offered.
void ReportManualException();

bool StartHandleExceptionThread();
// Completes every request handed over before the pipe closes, then ends the thread. It is waited
// for while the handling side moves; false when it moved no further for the end's stall limit
// while still inside a request (the thread and all it uses are then left in place).
bool StopHandleExceptionThread();
DWORD HandleExceptionThreadId();
// The requests handed to the handling thread and not yet done (the one in work among them).
int PendingExceptionRequests();

// The whole engine: start-up first in a program's entry, shutdown last. The end keeps every
// handler installed until the handling thread has completed the requests handed over, and tears
// nothing down while a thread is still inside a request or between its landing and its
// wrapper's exit. It waits only while the handling side moves: at most the end's stall limit
// (kEndStallMs) after the last movement of a request's step or report. Then the process's end step
// (as at every other end: a close, a restart, the program's own ExitProcess) waits for the
// threads that wait for their requests or take them over (they decide first: the last resort
// lies below the end's give-up) and for the reports made on their own threads, within
// kEndOwedMs.
void StartCrashHandling();
void StopCrashHandling();

// A thread wrapper whose procedure landed after a fault calls this once it has left the thread
// registry: until then the end waits for it.
void LandedThreadLeaves();

// How long a thread that holds a heap's lock waits for its request while the handling side moves
// no further inside that heap (kRequestStallMs; then it completes the request itself and the
// program closes), and how long the end waits so (kEndStallMs). Tests shorten them.
void SetEngineStallLimits(DWORD requestMs, DWORD endMs);
// The last resort: a thread whose request the handling side has not moved on for this long
// (kLastResortMs, below the end's give-up: every step that may take longer moves), whatever the
// reason, takes its request over unless the handling thread committed to it, and its report says
// that it was written without proof. Tests shorten it; 0 puts the default back.
void SetLastResortLimit(DWORD ms);
DWORD LastResortLimit();

// Tests only: routines that the engine calls at places where a delay must be survivable. Unset in
// the programs.
struct TFLEndSeams {
  void (*landedWrapperExit)() = nullptr;  // in a thread's wrapper, after its landing
  void (*endFoundPipeEmpty)() = nullptr;  // on the handling thread, once the end found no request
  void (*requestWriting)() = nullptr;     // in a request's writer, under the pipe's lock, before each try to write
  void (*requestCommitted)() = nullptr;   // on the handling thread, once it committed to a request
  void (*overflowParked)() = nullptr;     // on a thread out of stack, once its overflow is parked
};
TFLEndSeams& EndSeams();
// Whether start-up installed the engine: valid settings with Enabled on.
bool CrashHandlingInstalled();

// True when the object's class or one of its ancestors is named in the comma-separated list.
bool ObjectMatchesClassList(const void* object, const std::wstring& list);
// The two class filters and the general filter decide report, screenshot, pausing, handlers,
// show setting and assistant of an exception.
void ApplyExceptionFilters(IFLException* exception);

// The message of an operating-system exception, by its code ("External exception $<code>" for
// codes without a text of their own).
std::wstring OsExceptionMessage(const EXCEPTION_RECORD& record);

// The calling thread's last exception and the chain of those it superseded.
void KeepInnerException(const void* object, uintptr_t address, const EXCEPTION_RECORD* record, const CONTEXT* context);
void ForgetThreadException();
const void* ThreadLastException();
// What the calling thread keeps of its exceptions: the last one with its place and registers,
// and the run time's last throw.
struct TThreadExceptFacts {
  const void* lastException = nullptr;
  uintptr_t lastExceptAddr = 0;
  const CONTEXT* lastContext = nullptr;
  const void* raiseObject = nullptr;
  uintptr_t raiseAddr = 0;
  // The last throw's frames are all still on the stack: no catch of its object has begun.
  bool raiseLive = false;
};
TThreadExceptFacts ThreadExceptFacts();

// The exception time ring moves one place and takes the current time in front.
void PushExceptionTime();

// The top-level window of this process whose class is the exception box's, or nullptr.
HWND FindOpenExceptionBox();

// Until the crash dialogs exist: the presentation that saves each complete report to the
// expanded bug report file and carries out the automatic decision.
void InstallReportFilePresentation();
