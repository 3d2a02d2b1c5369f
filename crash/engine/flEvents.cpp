#include "flEvents.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "flAssistants.h"
#include "flBase.h"
#include "flHandler.h"
#include "flHooks.h"
#include "flMailAddr.h"
#include "flSession.h"
#include "flStall.h"
#include "flThreads.h"
#include "flWatchdog.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// ---- handler lists ----

using TAnyProc = void (*)();

struct THandlerEntry {
  TSyncType sync;
  TExceptPhase phase;
  TAnyProc code;
  void* object;  // method lists only
};
using THandlerList = std::vector<THandlerEntry>;

// One plain and one method list per event kind, guarded by one lock.
TFLMutex& ListLock() {
  static TFLMutex lock;
  return lock;
}
THandlerList gPlain[3], gMethod[3];

void AddHandler(THandlerList& list, TAnyProc code, void* object, TSyncType sync, TExceptPhase phase) {
  std::lock_guard<TFLMutex> l(ListLock());
  for (THandlerEntry& h : list)
    if (h.code == code && h.object == object) {
      h.sync = sync;
      h.phase = phase;
      return;
    }
  list.push_back({sync, phase, code, object});
}

void RemoveHandler(THandlerList& list, TAnyProc code, void* object) {
  std::lock_guard<TFLMutex> l(ListLock());
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const THandlerEntry& h) { return h.code == code && h.object == object; }),
             list.end());
}

template <class F>
TAnyProc AnyProc(F f) {
  return reinterpret_cast<TAnyProc>(f);
}

// One event on its way through the lists.
struct TFireHandlersParams {
  uint8_t eventType;
  TExceptAction action;
  IFLException* exc;
  bool handled;
  bool callSync;    // this walk calls the main-thread handlers
  bool syncFailed;  // the main thread did not answer
};

// The main thread's link.
HWND gHandlerWindow = nullptr;
UINT gSyncMessage = 0;
DWORD gMainThreadId = 0;
std::atomic<int> gMainInHandlers{0};

// In the fault guard: a handler that raises or faults is skipped and the walk goes on.
void CallOne(const THandlerEntry& h, TFireHandlersParams& p) {
  RunGuarded([&] {
    if (p.eventType == kActionEvent) {
      if (h.object)
        reinterpret_cast<decltype(TExceptActionEventOO::code)>(h.code)(h.object, p.action, p.exc, p.handled);
      else
        reinterpret_cast<TExceptActionEvent>(h.code)(p.action, p.exc, p.handled);
    } else {
      if (h.object)
        reinterpret_cast<decltype(TExceptEventOO::code)>(h.code)(h.object, p.exc, p.handled);
      else
        reinterpret_cast<TExceptEvent>(h.code)(p.exc, p.handled);
    }
  });
}

// Walks the method list, then the plain list of the event's kind; true when a handler ran.
bool CallHandlerLists(TFireHandlersParams& p) {
  const bool onMain = GetCurrentThreadId() == gMainThreadId;
  if (onMain) ++gMainInHandlers;
  THandlerList method, plain;
  {
    // A thread that took its request over and cannot have the lists goes without the handlers.
    const TTakeOverLock<TFLMutex> l(ListLock(), L"handler events");
    if (l.Held()) {
      if (void (*seam)() = FaultSeams().handlerLists) seam();
      method = gMethod[p.eventType];
      plain = gPlain[p.eventType];
    }
  }
  const TExceptPhase phase = p.exc->GetPhase();
  // Late exception events and hidden events reach every handler; the others stop at handled.
  const bool callAll = p.eventType == kHiddenEvent || (p.eventType == kExceptionEvent && phase >= epPostProcessing);
  bool called = false;
  for (const THandlerList* list : {&method, &plain})
    for (const THandlerEntry& h : *list) {
      if (p.handled && !callAll) break;
      if ((h.sync != stDontSync) != p.callSync) continue;
      if (p.syncFailed && h.sync != stTrySyncCallAlways) continue;
      if (p.eventType == kExceptionEvent && h.phase != phase) continue;
      called = true;
      CallOne(h, p);
    }
  if (p.eventType != kActionEvent && phase >= epPostProcessing) p.handled = false;
  if (onMain) --gMainInHandlers;
  return called;
}

bool HasSyncHandler(uint8_t kind, const TFireHandlersParams& p) {
  if (kind != p.eventType) return false;
  const TExceptPhase phase = p.exc->GetPhase();
  const TTakeOverLock<TFLMutex> l(ListLock(), L"handler events");
  if (!l.Held()) return false;
  for (const THandlerList* list : {&gPlain[kind], &gMethod[kind]})
    for (const THandlerEntry& h : *list)
      if (h.sync != stDontSync && (kind != kExceptionEvent || h.phase == phase)) return true;
  return false;
}

bool ListsEmpty(uint8_t kind) {
  std::lock_guard<TFLMutex> l(ListLock());
  return gPlain[kind].empty() && gMethod[kind].empty();
}

// Main-thread handler calls: wParam 1 only checks that the main thread answers.
void SyncHandlerCallback(HWND, UINT, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  WaitWhilePaused();
  if (wParam == 0 && lParam) CallHandlerLists(*reinterpret_cast<TFireHandlersParams*>(lParam));
  result = 777;
}

// Runs the main-thread handlers of the event on the main thread; false when it did not answer.
bool CallOnMainThread(TFireHandlersParams& p) {
  if (p.exc->GetExceptType() == etFrozen) return false;
  const bool unpaused = p.exc->GetSuspendThreads() && UnpauseMainThread();
  DWORD_PTR answer = 0;
  bool ok = SendMessageTimeoutW(gHandlerWindow, gSyncMessage, 1, reinterpret_cast<LPARAM>(&p), SMTO_NORMAL, 1500,
                                &answer) &&
            answer == 777;
  if (ok) {
    answer = 0;
    ok = SendMessageTimeoutW(gHandlerWindow, gSyncMessage, 0, reinterpret_cast<LPARAM>(&p), SMTO_NORMAL, 0x7FFFFFFE,
                             &answer) &&
         answer == 777;
  }
  if (unpaused) PauseMainThread();
  return ok;
}

TExceptAction FollowUpAction(TExceptAction action, bool& has) {
  has = true;
  switch (action) {
    case eaSendBugReport: return eaSendBugReport2;
    case eaSaveBugReport: return eaSaveBugReport2;
    case eaPrintBugReport: return eaPrintBugReport2;
    default: has = false; return action;
  }
}

// ---- pausing ----

TFLMutex gPauseLock;
std::atomic<bool> gPausedOnce{false};
HANDLE gMainEvent = nullptr, gOthersEvent = nullptr;  // manual reset, signalled = running
std::vector<DWORD> gPaused;

// A thread that a module carrying this library created (its creator lies in a module with a
// packed map). Threads without a recorded creator keep running.
bool IsLinkedModuleThread(DWORD threadId) {
  void* creator = nullptr;
  DWORD creatorThread = 0;
  ThreadDisplayName(threadId, true, creator, creatorThread);
  HMODULE module = nullptr;
  std::wstring file;
  return creator && ModuleOfAddress(creator, module, file) && module &&
         FindResourceW(module, L"EXCEPT", L"ZET") != nullptr;
}

void PostSyncMessage() {
  if (gHandlerWindow && gSyncMessage) PostMessageW(gHandlerWindow, gSyncMessage, 1, 0);
}

}  // namespace


void RegisterExceptionHandler(TExceptEvent handler, TSyncType sync, TExceptPhase phase) {
  if (handler) AddHandler(gPlain[kExceptionEvent], AnyProc(handler), nullptr, sync, phase);
}
void RegisterExceptionHandler(const TExceptEventOO& handler, TSyncType sync, TExceptPhase phase) {
  if (handler.code) AddHandler(gMethod[kExceptionEvent], AnyProc(handler.code), handler.object, sync, phase);
}
void UnregisterExceptionHandler(TExceptEvent handler) {
  RemoveHandler(gPlain[kExceptionEvent], AnyProc(handler), nullptr);
}
void UnregisterExceptionHandler(const TExceptEventOO& handler) {
  RemoveHandler(gMethod[kExceptionEvent], AnyProc(handler.code), handler.object);
}
void RegisterExceptActionHandler(TExceptActionEvent handler, TSyncType sync) {
  if (handler) AddHandler(gPlain[kActionEvent], AnyProc(handler), nullptr, sync, epNotHandledYet);
}
void RegisterExceptActionHandler(const TExceptActionEventOO& handler, TSyncType sync) {
  if (handler.code) AddHandler(gMethod[kActionEvent], AnyProc(handler.code), handler.object, sync, epNotHandledYet);
}
void UnregisterExceptActionHandler(TExceptActionEvent handler) {
  RemoveHandler(gPlain[kActionEvent], AnyProc(handler), nullptr);
}
void UnregisterExceptActionHandler(const TExceptActionEventOO& handler) {
  RemoveHandler(gMethod[kActionEvent], AnyProc(handler.code), handler.object);
}
void RegisterHiddenExceptionHandler(TExceptEvent handler, TSyncType sync) {
  if (handler) AddHandler(gPlain[kHiddenEvent], AnyProc(handler), nullptr, sync, epNotHandledYet);
}
void RegisterHiddenExceptionHandler(const TExceptEventOO& handler, TSyncType sync) {
  if (handler.code) AddHandler(gMethod[kHiddenEvent], AnyProc(handler.code), handler.object, sync, epNotHandledYet);
}
void UnregisterHiddenExceptionHandler(TExceptEvent handler) {
  RemoveHandler(gPlain[kHiddenEvent], AnyProc(handler), nullptr);
}
void UnregisterHiddenExceptionHandler(const TExceptEventOO& handler) {
  RemoveHandler(gMethod[kHiddenEvent], AnyProc(handler.code), handler.object);
}

void ClearHandlerLists() {
  std::lock_guard<TFLMutex> l(ListLock());
  for (int i = 0; i < 3; ++i) {
    gPlain[i].clear();
    gMethod[i].clear();
  }
}

bool HasCompletePhaseHandler() {
  std::lock_guard<TFLMutex> l(ListLock());
  for (const THandlerList* list : {&gPlain[kExceptionEvent], &gMethod[kExceptionEvent]})
    for (const THandlerEntry& h : *list)
      if (h.phase == epCompleteReport) return true;
  return false;
}

bool CompleteReportAwaited(IFLException* exc) {
  return exc->CriticalBugReportCallbackExists() || (HasCompletePhaseHandler() && exc->GetCallHandlers());
}

bool MainThreadInHandlers() { return gMainInHandlers.load() > 0 && GetCurrentThreadId() == gMainThreadId; }

void FireHandlerEvent(HWND parentWindow, uint8_t eventType, TExceptAction action, bool& handled, IFLException* exc) {
  if (!exc || eventType > kHiddenEvent) return;
  try {
    // Callbacks and handlers of the complete report run before the process goes away.
    if (eventType == kActionEvent && (action == eaRestartApplication || action == eaCloseApplication) &&
        CompleteReportAwaited(exc))
      exc->GetBugReport_();
    if (exc->GetCallHandlers() && !ListsEmpty(eventType)) {
      TFireHandlersParams p{eventType, action, exc, handled, false, false};
      const bool called = CallHandlerLists(p);
      if ((!p.handled || !called) && gHandlerWindow && HasSyncHandler(eventType, p)) {
        p.callSync = true;
        if (!CallOnMainThread(p)) {
          p.syncFailed = true;
          CallHandlerLists(p);
        }
      }
      handled = p.handled;
    }
    if (eventType != kActionEvent) return;
    // The crash dialog's send, save and print buttons run their assistant; one that does not
    // end with OK takes the action over.
    if (parentWindow && !handled && (action == eaSendBugReport || action == eaSaveBugReport || action == eaPrintBugReport))
      handled = RunActionAssistant(exc, action, parentWindow);
    bool hasFollowUp = false;
    const TExceptAction next = FollowUpAction(action, hasFollowUp);
    if (!handled && hasFollowUp) FireHandlerEvent(parentWindow, eventType, next, handled, exc);
  } catch (...) {
  }
}

void FireExceptionEventHook(IFLException* exception, bool& handled) {
  FireHandlerEvent(nullptr, kExceptionEvent, eaSendBugReport, handled, exception);
}

void FireActionEventHook(IFLException* exception, TExceptAction action, HWND window, bool& handled) {
  FireHandlerEvent(window, kActionEvent, action, handled, exception);
}

void OpenHandlerWindow() {
  if (gSyncMessage) return;
  gMainThreadId = GetCurrentThreadId();
  gSyncMessage = RegisterMsgCallback(&SyncHandlerCallback, 0, 0);
  gHandlerWindow = gSyncMessage ? GetHandlerWindow(0) : nullptr;
  // The mail client runs with the main thread released.
  SetMainThreadPause({&UnpauseMainThread, &PauseMainThread});
}

void CloseHandlerWindow() {
  if (!gSyncMessage) return;
  SetMainThreadPause({});
  const UINT message = gSyncMessage;
  gSyncMessage = 0;
  gHandlerWindow = nullptr;
  UnregisterMsgCallback(&SyncHandlerCallback, message, gMainThreadId);
}

HWND MainHandlerWindow() { return gHandlerWindow; }

void PauseOtherThreads(bool pause, DWORD dontPause) {
  if (pause && !gPausedOnce.exchange(true)) InstallMessageHooks(&WaitWhilePaused);
  if (!gPausedOnce.load()) return;
  {
    // A thread that took its request over and cannot have the pausing's lock pauses nobody.
    const TTakeOverLock<TFLMutex> l(gPauseLock, L"pausing the other threads");
    if (!l.Held()) return;
    gPaused.clear();
    if (pause) {
      for (HANDLE* event : {&gMainEvent, &gOthersEvent}) {
        if (!*event) *event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        else ResetEvent(*event);
      }
    }
  }
  if (pause) {
    TDACardinal ids;
    ListProcessThreads(ids);
    const DWORD self = GetCurrentThreadId();
    for (DWORD id : ids) {
      if (id == self || id == gMainThreadId || id == dontPause || id == HandleExceptionThreadId() ||
          id == AntiFreezeThreadId() || id == SessionWatchThreadId())
        continue;
      if (!IsLinkedModuleThread(id)) continue;
      {
        const TTakeOverLock<TFLMutex> l(gPauseLock, L"pausing the other threads");
        if (!l.Held()) break;
        gPaused.push_back(id);
      }
      // A thread that already waits inside GetMessage would take the next message before it
      // calls the hook again: a WM_NULL brings it back to the hook, where it stops.
      PostThreadMessageW(id, WM_NULL, 0, 0);
    }
  } else {
    const TTakeOverLock<TFLMutex> l(gPauseLock);
    for (HANDLE event : {gMainEvent, gOthersEvent})
      if (event && l.Held()) SetEvent(event);
  }
  // The main thread passes through the handler callback, where it stays while paused.
  PostSyncMessage();
}

void WaitWhilePaused() {
  // A thread that took its request over is never paused, and must not wait for the pausing's
  // lock, which the handling thread may keep.
  if (!gPausedOnce.load() || TakingOver()) return;
  const DWORD lastError = GetLastError();
  HANDLE event = nullptr;
  {
    std::lock_guard<TFLMutex> l(gPauseLock);
    const DWORD self = GetCurrentThreadId();
    if (self == gMainThreadId) event = gMainEvent;
    else if (std::find(gPaused.begin(), gPaused.end(), self) != gPaused.end()) event = gOthersEvent;
  }
  if (event) WaitForSingleObject(event, INFINITE);
  SetLastError(lastError);
}

bool UnpauseMainThread() {
  std::lock_guard<TFLMutex> l(gPauseLock);
  if (!gMainEvent || WaitForSingleObject(gMainEvent, 0) == WAIT_OBJECT_0) return false;
  SetEvent(gMainEvent);
  return true;
}

void PauseMainThread() {
  {
    std::lock_guard<TFLMutex> l(gPauseLock);
    if (!gMainEvent) return;
    ResetEvent(gMainEvent);
  }
  PostSyncMessage();
}

void ClosePausing() {
  std::lock_guard<TFLMutex> l(gPauseLock);
  gPaused.clear();
  for (HANDLE* event : {&gMainEvent, &gOthersEvent}) {
    if (!*event) continue;
    SetEvent(*event);
    CloseHandle(*event);
    *event = nullptr;
  }
}
