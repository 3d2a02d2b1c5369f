// Handler events and thread pausing of the crash engine. Exception, action and hidden-exception
// events go to process-wide handler lists, on the firing thread or, for handlers that must run
// there, on the main thread through its message-handler window; an action event of the crash
// dialog runs the assistant the settings name and keeps the user's answers in the report. While
// an exception is handled, the main thread and the threads that modules carrying this library
// created are held at their next message call.
#pragma once
#include <windows.h>

#include <cstdint>

#include "flException.h"

enum TSyncType : uint8_t { stDontSync, stTrySyncCallOnSuccess, stTrySyncCallAlways };

// The event kinds of FireHandlerEvent.
enum : uint8_t { kExceptionEvent = 0, kActionEvent = 1, kHiddenEvent = 2 };

using TExceptEvent = void (*)(IFLException* exception, bool& handled);
struct TExceptEventOO {
  void (*code)(void* object, IFLException* exception, bool& handled) = nullptr;
  void* object = nullptr;
};
using TExceptActionEvent = void (*)(TExceptAction action, IFLException* exception, bool& handled);
struct TExceptActionEventOO {
  void (*code)(void* object, TExceptAction action, IFLException* exception, bool& handled) = nullptr;
  void* object = nullptr;
};

// Registration, in the lists' order of calling. An exception handler runs in one phase; a
// handler is added once (registering it again changes its sync and phase).
void RegisterExceptionHandler(TExceptEvent handler, TSyncType sync, TExceptPhase phase = epMainPhase);
void RegisterExceptionHandler(const TExceptEventOO& handler, TSyncType sync, TExceptPhase phase = epMainPhase);
void UnregisterExceptionHandler(TExceptEvent handler);
void UnregisterExceptionHandler(const TExceptEventOO& handler);
void RegisterExceptActionHandler(TExceptActionEvent handler, TSyncType sync);
void RegisterExceptActionHandler(const TExceptActionEventOO& handler, TSyncType sync);
void UnregisterExceptActionHandler(TExceptActionEvent handler);
void UnregisterExceptActionHandler(const TExceptActionEventOO& handler);
void RegisterHiddenExceptionHandler(TExceptEvent handler, TSyncType sync);
void RegisterHiddenExceptionHandler(const TExceptEventOO& handler, TSyncType sync);
void UnregisterHiddenExceptionHandler(TExceptEvent handler);
void UnregisterHiddenExceptionHandler(const TExceptEventOO& handler);
// Empties all six lists (shutdown of the engine).
void ClearHandlerLists();

// Fires one event: eventType is kExceptionEvent, kActionEvent or kHiddenEvent; the action counts
// for action events only. parentWindow (the crash dialog) lets an action event run its assistant.
void FireHandlerEvent(HWND parentWindow, uint8_t eventType, TExceptAction action, bool& handled, IFLException* exc);
// Whether any exception handler runs in the phase of the complete report.
bool HasCompletePhaseHandler();
// Whether a critical bug report callback or a handler of the complete report waits for this
// exception's complete report.
bool CompleteReportAwaited(IFLException* exception);
// The main thread walks the handler lists now: its own exceptions are not reported meanwhile.
bool MainThreadInHandlers();
// The engine's hooks of the exception object: its FireHandlers and its actions.
void FireExceptionEventHook(IFLException* exception, bool& handled);
void FireActionEventHook(IFLException* exception, TExceptAction action, HWND window, bool& handled);

// The main thread's link: start-up and shutdown call these on the main thread.
void OpenHandlerWindow();
void CloseHandlerWindow();
HWND MainHandlerWindow();

// Pausing. dontPause names one more thread that keeps running (the report's completion).
void PauseOtherThreads(bool pause, DWORD dontPause);
// Called before every message call of a hooked thread: holds it while it is paused.
void WaitWhilePaused();
bool UnpauseMainThread();
void PauseMainThread();
// Releases and forgets the pausing state (shutdown).
void ClosePausing();
