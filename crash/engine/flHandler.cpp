#include "flHandler.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <type_traits>

#include "flAssistants.h"
#include "flBase.h"
#include "flEvents.h"
#include "flHooks.h"
#include "flPlugins.h"
#include "flPresentation.h"
#include "flReportFile.h"
#include "flRestart.h"
#include "flSession.h"
#include "flStall.h"
#include "flStartup.h"
#include "flSysInfo.h"
#include "flThreads.h"
#include "flValidate.h"
#include "flWatchdog.h"
#include "uiWnd.h"
#include "zetDisAsm.h"
#include "zetMapFile.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// The calling thread's side of a request, on its stack: the exceptions its exception superseded,
// and who has the request. The handling thread takes it when it reads it from the pipe and
// commits to it before anything of it is shown or saved; the calling thread may take it over
// until then. One of the two makes the report, never both.
enum TRequestClaim : int { kClaimQueued, kClaimHandling, kClaimCommitted, kClaimTakenOver };
struct TRequestCaller {
  TDAInnerException inner;
  std::atomic<int> claim{kClaimQueued};
  // Written by the handling thread before it commits: the occurrence its report names, which a
  // copy that this thread writes names too, so that both are known as one fault's.
  wchar_t number[24] = {};
  wchar_t dateTime[48] = {};
};

// One request of a faulting thread to the exception-handling thread. Both ends are in this
// process; pointers stay valid because the caller waits until the request is done.
struct TExceptionRequest {
  HANDLE event;  // nullptr: the stop record
  DWORD callingThreadId;
  TExceptType exceptType;
  const void* exceptObject;
  uintptr_t exceptAddr;
  bool canContinue;
  uintptr_t currentEsp;
  uintptr_t currentEbp;
  const CONTEXT* context;
  EXCEPTION_RECORD exceptionRecord;
  std::wstring* reportTarget;
  TExceptSource source;
  const void* relatedObject;
  HMODULE package;
  const char* preparedStack;
  size_t preparedStackLength;
  TRequestCaller* caller;  // nullptr: a request that its thread cannot take over
};
#ifndef _WIN64
static_assert(sizeof(TExceptionRequest) == 144, "request record");
#endif

// The per-thread exception state: the exception raised last with its place and the place of the
// run time's last throw. Nothing in it needs a destructor: the run time gives a thread's
// thread-local blocks back at the thread's end before it runs their destructors, so a destructor
// would read a block that another thread may already have taken and written. Faulting there,
// inside the system's thread-end callbacks, which swallow the fault, it would leave the run
// time's lock of its thread keys taken, and the program's exit would wait for that lock forever.
// A plain block of the process heap in a slot of the system's, made by the thread's first throw
// or report: the first vectored handler only reads the slot. The run time's thread-local
// variables are made on their first touch, from the heap, which another thread that faulted may
// hold locked: a thread whose first exception came then would wait for that lock forever.
struct TThreadExceptState {
  const void* lastException = nullptr;
  uintptr_t lastExceptAddr = 0;
  CONTEXT lastContext{};
  EXCEPTION_RECORD lastExceptionRecord{};
  bool haveContext = false;
  bool stateBusy = false;
  const void* raiseObject = nullptr;
  uintptr_t raiseAddr = 0;
  CONTEXT raiseContext{};
  // Set by the throw wrap until a catch of its object begins: while set, no catch has unwound
  // the throw's frames and the stack under raiseContext is still the throw's.
  bool raiseLive = false;
  // Set while the thread completes its own request: nothing it raises meanwhile is reported
  // again.
  bool ownRequest = false;
};
static_assert(std::is_trivially_destructible<TThreadExceptState>::value, "no destructor at a thread's end");
const TLibraryFlsSlot gExceptStateSlot(&TLibraryFlsSlot::FreeHeapValue);
// Where a thread keeps its state when the system has no slot or no memory for it.
thread_local TThreadExceptState tSpareExceptState;

// The calling thread's state, or nullptr when it never had one. Safe inside exception handlers.
TThreadExceptState* ExceptStateIfAny() {
  if (!gExceptStateSlot.Usable()) return &tSpareExceptState;
  return static_cast<TThreadExceptState*>(gExceptStateSlot.Value());
}

// The calling thread's state, made on first use. Never inside the first vectored handler.
TThreadExceptState& ExceptState() {
  if (TThreadExceptState* s = ExceptStateIfAny()) return *s;
  if (void* block = gExceptStateSlot.MakeHeapValue(sizeof(TThreadExceptState)))
    return *new (block) TThreadExceptState;
  return tSpareExceptState;
}

// The exceptions that the thread's last one superseded (newest first), on the heap, owned by a
// fiber-local slot whose routine frees them at the thread's end.
void WINAPI FreeInnerExceptions(void* list) { delete static_cast<TDAInnerException*>(list); }

// The calling thread's list, made when make is true; nullptr when it has none (or the system no
// slot or memory for one).
TDAInnerException* InnerExceptions(bool make) {
  static const TLibraryFlsSlot slot(&FreeInnerExceptions);
  auto* list = static_cast<TDAInnerException*>(slot.Value());
  if (!list && make && slot.Usable()) {
    const DWORD error = GetLastError();
    list = new (std::nothrow) TDAInnerException;
    if (list && !slot.SetValue(list)) {
      delete list;
      list = nullptr;
    }
    SetLastError(error);
  }
  return list;
}

HANDLE gReadEnd = nullptr, gWriteEnd = nullptr, gPipeEvent = nullptr, gThread = nullptr;
// Set by the handling thread once it has started and set itself up. A thread's start takes the
// loader lock and then takes blocks of the process heap under it: a start that a loaded machine
// put off until a thread faulted inside the heap would hold the loader lock for good, and the
// faulting thread's report, which reads module names under that lock, would wait for ever. The
// engine's start returns only after it.
HANDLE gThreadSetUp = nullptr;
std::atomic<DWORD> gThreadId{0};
// Set by the end: the handling thread completes what is queued, closes the pipe once it finds it
// empty, signals gDrained and ends.
std::atomic<bool> gStop{false};
HANDLE gDrained = nullptr;
// Writes to the pipe, one at a time. A writer may wait inside its write while the pipe is full:
// the handling thread, which empties it, never takes this lock.
TFLMutex gPipeLock;
// The pipe's closing: a request written before it is completed by the handling thread, one after
// it on its own thread. A writer counts itself in gWriting before it looks at gPipeClosed; the
// handling thread closes first and then reads until no writer is left and the pipe is empty.
std::atomic<bool> gPipeClosed{false};
std::atomic<int> gWriting{0};
// Requests written to the pipe and not yet done.
std::atomic<int> gPending{0};
// The requests the pipe holds; a writer writes only while there is room, so that no write waits
// inside the pipe. gQueued counts those written and not yet read (written under gPipeLock).
constexpr int kMaxQueuedRequests = 64;
std::atomic<int> gQueued{0};
DWORD gMainThreadId = 0;
std::atomic<int> gMainWaiting{0};
bool gStarted = false;
std::atomic<bool> gInstalled{false};  // started with valid settings that are switched on
PVOID gVectored = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER gPreviousFilter = nullptr;

// Threads inside the engine: in a request (queued, in work, or completed on their own thread), or
// landed in their thread frame and not yet out of its wrapper. The end tears nothing down while
// there are any.
std::atomic<int> gUsers{0};
struct TEngineUse {
  TEngineUse() { ++gUsers; }
  ~TEngineUse() { --gUsers; }
};

// The handling side's movement: each step of a request, and the reports' own movement. A thread
// that waits for its request, and the end, wait only while it moves.
void EngineMoved() { TickMovement(); }
// The handling thread waits for others there (the program's handlers, the user in a dialog, a
// report's completion, an automatic send): each of those waits has its own bound, or is the
// program's or the user's. Meanwhile it moves only while it turns: a dialog's loop takes its
// messages (a probe is posted to it when it is quiet); a handler or a wait that does not turn
// counts as standing still.
std::atomic<int> gAwaiting{0};
std::atomic<DWORD> gTurnedAt{GetTickCount()}, gProbedAt{GetTickCount()};
struct TAwaiting {
  TAwaiting() {
    EngineMoved();
    ++gAwaiting;
  }
  ~TAwaiting() {
    --gAwaiting;
    EngineMoved();
  }
};
// How long the handling side must stand still, while the thread that waits for its request
// holds a heap's lock that another thread waits for, before that thread takes its request over.
// And how long the end waits without movement: longer than a report's completion waits for a
// part that moves no further.
std::atomic<DWORD> gRequestStallMs{kRequestStallMs};
std::atomic<DWORD> gEndStallMs{kEndStallMs};
// How long a waiting thread lets the handling side stand still before it takes its request over
// without proof: below the end's give-up, far above any step that moves no further but ends.
std::atomic<DWORD> gLastResortMs{kLastResortMs};
// Set once a thread took its request over and its report is written: the handling side is known
// stuck, every thread still waiting for its request takes it over at once, and that thread ends
// the program.
std::atomic<bool> gHandlingStuck{false};
// The threads that wait for their request, until they are released or have begun to take it over.
std::atomic<int> gRequestWaiters{0};
// Set once the end's drain gave up on a handling thread that moves no further: no end waits for
// its requests again.
std::atomic<bool> gDrainGaveUp{false};

// Every message function that the handling thread calls (its dialogs' loops among them) is a
// turn of it.
void MessageFunctionCalled() {
  if (GetCurrentThreadId() == gThreadId.load()) gTurnedAt = GetTickCount();
  WaitWhilePaused();
}
// The system's own loops (the file, print and message dialogs that a box opens) call the message
// functions from system modules, whose calls are not redirected: each message that any loop of
// the handling thread takes is a turn as well.
LRESULT CALLBACK HandlingThreadTookMessage(int code, WPARAM wParam, LPARAM lParam) {
  gTurnedAt = GetTickCount();
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Whether the handling side moved within limitMs (counted from since at the earliest).
bool HandlingMoves(DWORD since, DWORD limitMs) {
  const DWORD now = GetTickCount();
  DWORD last = since;
  for (DWORD t : {LastMovement(), LastReportMovement()})
    if (int32_t(t - last) > 0) last = t;
  if (gAwaiting.load() > 0) {
    const DWORD turned = gTurnedAt.load();
    if (int32_t(turned - last) > 0) last = turned;
    // A loop that waits for the user takes no message of its own: it is asked to turn.
    if (now - turned >= kTurnProbeMs && now - gProbedAt.load() >= kTurnProbeMs) {
      gProbedAt = now;
      PostThreadMessageW(gThreadId.load(), WM_NULL, 0, 0);
    }
  }
  return int32_t(now - last) < int32_t(limitMs);
}
std::terminate_handler gPreviousTerminate = nullptr;

// A stack overflow leaves too little stack for anything but copying and one SetEvent: the
// faulting thread parks its facts here and the handling thread reports them, also while the end
// drains its requests. The slot is closed (busy kOverflowClosed) once the handling thread ends.
constexpr LONG kOverflowFree = 0, kOverflowParked = 1, kOverflowClosed = 2;
struct TOverflowSlot {
  std::atomic<LONG> busy{kOverflowFree};
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  DWORD threadId = 0;
  HANDLE ready = nullptr, done = nullptr;
} gOverflow;

// The bug report file that a stack overflow's own record goes to, noted at the engine's start
// and again by the thread that changes a text setting: the overflowing thread may find no stack
// for that, and not the heap either (it may have overflowed inside it). Never noted by the
// handling thread, which would then take the heap and the settings' lock at moments of its own
// choosing: a worker that faults inside the heap meanwhile would leave it there with that lock,
// and the worker's own report, which reads the settings, would wait for it for good. Two
// buffers: the one in use stays whole while the other is written.
wchar_t gOverflowFiles[2][MAX_PATH + 1] = {};
std::atomic<int> gOverflowFileSlot{-1};
TFLMutex gOverflowFileLock;

void NoteOverflowFile() {
  std::lock_guard<TFLMutex> noting(gOverflowFileLock);
  const ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  if (!settings) return;
  const std::wstring path = MakeAbsolutePath(settings->GetBugReportFile());
  const int current = gOverflowFileSlot.load();
  if (path.empty() || path.size() > MAX_PATH || (current >= 0 && path == gOverflowFiles[current])) return;
  const int next = current == 0 ? 1 : 0;
  wcscpy(gOverflowFiles[next], path.c_str());
  gOverflowFileSlot = next;
}

// Text put together in a fixed buffer, without the heap and with little stack.
struct TFixedText {
  char text[1024];
  size_t at = 0;
  TFixedText& operator<<(const char* s) {
    while (*s && at + 1 < sizeof text) text[at++] = *s++;
    return *this;
  }
  TFixedText& Hex(uint64_t v) {
    char digits[17];
    int n = 0;
    do digits[n++] = "0123456789abcdef"[v & 15]; while ((v >>= 4) && n < 16);
    *this << "$";
    while (n > 0 && at + 1 < sizeof text) text[at++] = digits[--n];
    return *this;
  }
  TFixedText& Dec(unsigned v, int width) {
    char digits[10];
    int n = 0;
    do digits[n++] = char('0' + v % 10); while ((v /= 10) && n < 10);
    while (n < width && n < 10) digits[n++] = '0';
    while (n > 0 && at + 1 < sizeof text) text[at++] = digits[--n];
    return *this;
  }
};

TFixedText gOverflowRecord;

// The overflowing thread's own record of its overflow, when the handling side stood still for
// the last resort's limit and never took the report: the header lines a report starts with,
// marked, appended to the bug report file; then the program closes. Fixed buffers only.
[[noreturn]] void KeepOverflowRecord(const EXCEPTION_RECORD& record) {
  TFixedText& t = gOverflowRecord;
  SYSTEMTIME now;
  GetLocalTime(&now);
  t << "date/time          : ";
  t.Dec(now.wYear, 4) << "-";
  t.Dec(now.wMonth, 2) << "-";
  t.Dec(now.wDay, 2) << ", ";
  t.Dec(now.wHour, 2) << ":";
  t.Dec(now.wMinute, 2) << ":";
  t.Dec(now.wSecond, 2) << "\r\nprocess id         : ";
  t.Hex(GetCurrentProcessId()) << "\r\nexception class    : EExternalException\r\n";
  t << "exception message  : Stack overflow.\r\nexception address  : ";
  t.Hex(reinterpret_cast<uintptr_t>(record.ExceptionAddress)) << "\r\nthread id          : ";
  t.Hex(GetCurrentThreadId()) << "\r\ntaken over         : without proof: the handling thread stood still for ";
  t.Dec(gLastResortMs.load() / 1000, 1) << " s\r\nleft out           : the report (a stack overflow's record)\r\n\r\n";
  const int slot = gOverflowFileSlot.load();
  if (slot >= 0) {
    HANDLE f = CreateFileW(gOverflowFiles[slot], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(f, t.text, DWORD(t.at), &written, nullptr);
      CloseHandle(f);
    }
  }
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

// The emergency reserve, given back while an exception is handled.
TFLMutex gReserveLock;
void* gReserve[4] = {};

constexpr DWORD kCppExceptionCode = 0x20474343;  // the run time's own throw
// The x86_64 run time raises these too while a throw travels: the unwinding that goes on after
// a cleanup (a destructor on the way to the catch) and a forced unwinding. Neither is an
// exception of the program's.
constexpr DWORD kCppUnwindCode = 0x21474343, kCppForcedUnwindCode = 0x22474343;
constexpr DWORD kThreadNameCode = 0x406D1388;

uintptr_t CallerStackPointer() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

void ReserveEmergencyMemory() {
  std::lock_guard<TFLMutex> l(gReserveLock);
  for (void*& block : gReserve) {
    if (block) continue;
    block = VirtualAlloc(nullptr, 4u << 20, MEM_RESERVE, PAGE_NOACCESS);
    if (block) VirtualAlloc(block, 512u << 10, MEM_COMMIT, PAGE_NOACCESS);
  }
}

void ReleaseEmergencyMemory() {
  std::lock_guard<TFLMutex> l(gReserveLock);
  for (void*& block : gReserve) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
    block = nullptr;
  }
}

bool IsEngineThread(DWORD threadId) {
  return threadId &&
         (threadId == gThreadId.load() || threadId == AntiFreezeThreadId() || threadId == SessionWatchThreadId());
}

bool DecisionDue(IFLException* e);
bool NobodyWatches();
void SaveAsUnwatched(IFLException* e);

// How a thread's wait for its request ended: done by the handling thread, or taken over by the
// thread (shown held by it, as the last resort without proof, or once another thread's take-over
// found the handling side stuck).
enum class TRequestEnd { done, takenOver, withoutProof, told };

// The automatic decision: close, restart or go on. The automatic actions run in a guard: the
// decision is carried out whatever happens there.
void Decide(IFLException* e) {
  bool ignored = false;
  auto fire = [&](TExceptAction action) {
    ignored = false;
    FireHandlerEvent(nullptr, kActionEvent, action, ignored, e);
  };
  if (AutoButtonDue(e->GetAutoClose()) || (!e->GetCanContinue() && !AutoButtonDue(e->GetAutoRestart()))) {
    RunGuarded([&] {
      fire(eaCloseApplication);
      FLPresentation().RunAutoActions(e, true);
    });
    FLPresentation().TerminateWithExitCode(e, 1);
  } else if (AutoButtonDue(e->GetAutoRestart())) {
    RunGuarded([&] {
      fire(eaRestartApplication);
      FLPresentation().RunAutoActions(e, true);
    });
    FLPresentation().RestartProcess(e);
  } else {
    fire(eaContinueApplication);
  }
}

// Every step runs in a guard of its own: a fault or an exception in one (a handler, a plug-in,
// the dialog) ends that step only, and the program still ends or goes on as its settings say.
// A step that waits for others. Counted outside its guard: a fault that lands in the guard skips
// the step's destructors.
template <class F>
void RunAwaiting(F step) {
  TAwaiting awaiting;
  RunGuarded(step);
}

// Where a request is processed: on the handling thread, on its own thread (the handling thread
// could not be asked), or on its own thread that took it over from a handling thread shown held
// by it, from one that stood still for the last resort's limit without such a proof, or from one
// that another thread's take-over found stuck; or on its own thread that holds a heap's lock while
// the loader lock stays held (loaderHeld: the handling thread was never asked, and the program
// cannot go on). began: the handling thread had committed to the request before it stood still,
// so that its report may come out twice.
enum class TRequestRun { handling, own, takenOver, withoutProof, told, loaderHeld };
bool TakenOver(TRequestRun run) {
  return run == TRequestRun::takenOver || run == TRequestRun::withoutProof || run == TRequestRun::told ||
         run == TRequestRun::loaderHeld;
}

// What a taken-over report says of itself in its header: how it came about, and what it had to
// go without because the handling thread kept a lock of it.
// began: the caller's side of a request that the handling thread had begun.
void MarkTakenOver(IFLException* e, TRequestRun run, const TRequestCaller* began) {
  // The program's end that follows needs the process's send state, and waits for an end that
  // another thread runs: both looked at now, so that the report names them when they stay held.
  ProcessSendException();
  AwaitOtherEndStep();
  ZetPtr<IFLFields> header = e->GetBugReportHeader();
  if (!header) return;
  TFLListLock<IFLFields> l(header.get());
  std::wstring how;
  if (run == TRequestRun::takenOver)
    how = began ? L"after the handling thread had begun it: it waits for a heap that this thread holds"
                : L"the handling thread waits for a heap that this thread holds";
  else if (run == TRequestRun::loaderHeld)
    how = L"the loader lock stayed held while this thread holds a heap";
  else if (run == TRequestRun::told)
    how = began ? L"without proof after the handling thread had begun it: another thread found it stuck"
                : L"without proof of its own: another thread found the handling thread stuck";
  else
    how = std::wstring(began ? L"without proof after the handling thread had begun it: it stood still for "
                             : L"without proof: the handling thread stood still for ") +
          std::to_wstring(gLastResortMs.load() / 1000) + L" s";
  header->Add(L"taken over", how);
  if (began && began->number[0]) header->SetContent(L"exception number", began->number);
  if (began && began->dateTime[0]) header->SetContent(L"date/time", began->dateTime);
  const std::wstring leftOut = LeftOutParts();
  if (!leftOut.empty()) header->Add(L"left out", leftOut);
}

// On the handling thread: whether the request is still its own (its thread took it over
// otherwise), and from the commit on, its own for good.
bool StillHandling(const TExceptionRequest& r, TRequestRun run) {
  return run != TRequestRun::handling || !r.caller || r.caller->claim.load() != kClaimTakenOver;
}
bool CommitToRequest(const TExceptionRequest& r, TRequestRun run, IFLException* e) {
  if (run != TRequestRun::handling || !r.caller) return true;
  if (ZetPtr<IFLFields> header = e->GetBugReportHeader()) {
    TFLListLock<IFLFields> l(header.get());
    wcsncpy(r.caller->number, header->GetContent(L"exception number").c_str(), std::size(r.caller->number) - 1);
    wcsncpy(r.caller->dateTime, header->GetContent(L"date/time").c_str(), std::size(r.caller->dateTime) - 1);
  }
  int expected = kClaimHandling;
  return r.caller->claim.compare_exchange_strong(expected, kClaimCommitted);
}

// Each step counts as movement. On the handling thread every step checks that the request is
// still its own, and nothing is shown or saved before it committed to it.
void ProcessExceptionRequest(const TExceptionRequest& r, TRequestRun run, bool began = false) {
  // A report outside a take-over is owed to the program's end: a taken-over end waits for it.
  TReportUnderWay underWay(run == TRequestRun::own);
  EngineMoved();
  RunGuarded([] { ClearReportTempFolder(); });
  EngineMoved();
  ZetPtr<IFLException> e;
  RunGuarded([&] {
    uintptr_t exceptAddr = r.exceptAddr;
    AdjustExceptionAddress(r.exceptObject, exceptAddr);
    TFLExceptionInit init;
    ZetPtr<IFLModuleSettings> settings = SettingsOfAddress(reinterpret_cast<const void*>(exceptAddr));
    init.module = settings ? settings->Module() : nullptr;
    init.exceptType = r.exceptType;
    init.exceptObject = r.exceptObject;
    init.exceptAddr = exceptAddr;
    init.canContinue = r.canContinue;
    init.crashedThreadId = r.callingThreadId;
    init.currentEsp = r.currentEsp;
    init.currentEbp = r.currentEbp;
    init.context = r.context;
    init.exceptionRecord = &r.exceptionRecord;
    init.source = r.source;
    init.relatedObject = r.relatedObject;
    init.package = r.package;
    if (r.preparedStack) init.preparedStack.assign(r.preparedStack, r.preparedStackLength);
    init.bcbTermination = r.exceptObject && IsObjectOfClass(r.exceptObject, "BcbTermination");
    e = NewFLException(init);
    underWay.KeepLeftOut(&e->LeftOutNotes());
    ApplyExceptionFilters(e.get());
    // No please-wait window for nobody: it would take the foreground, and where no window
    // manager answers (a virtual display) each one that closes waits two seconds for it, so
    // that queued reports came out one every two seconds.
    if (NobodyWatches()) e->SetShowPleaseWaitBox(false);
    e->SetPhase(epQuickFiltering);
    if (r.caller) e->SetInner(r.caller->inner);
    // Taken over, the request is completed without a dialog, which would wait for an answer
    // before the program closes.
    if (TakenOver(run)) e->SetShowPleaseWaitBox(false);
    // Without proof the handling thread may stand still inside a handler of the program, or wait
    // for what one of them needs: they are not called a second time here.
    // After the handling thread had begun the request they ran for it already.
    if (TakenOver(run) && ((run != TRequestRun::takenOver && run != TRequestRun::loaderHeld) || began) &&
        e->GetCallHandlers()) {
      e->SetCallHandlers(false);
      if (!began) NoteLeftOut(L"handler events");
    }
  });
  if (!e || !StillHandling(r, run)) return;
  underWay.Note(e.get());
  EngineMoved();
  bool handled = r.exceptType == etHidden;
  if (!handled) PushExceptionTime();
  RunAwaiting([&] {
    if (r.exceptType == etHidden) FireHandlerEvent(nullptr, kHiddenEvent, eaSendBugReport, handled, e.get());
    if (!handled && e->GetCallHandlers()) e->FireHandlers(epQuickFiltering, handled);
  });
  EngineMoved();
  e->SetPhase(epMainPhase);
  if (handled || !StillHandling(r, run)) return;
  // The other threads are held while this exception is handled.
  struct TPause {
    bool on;
    ~TPause() {
      if (on) RunGuarded([] { PauseOtherThreads(false, 0); });
    }
  } pause{r.exceptType != etFrozen && e->GetSuspendThreads()};
  if (pause.on) RunGuarded([&] { PauseOtherThreads(true, e->GetCompleteThreadId()); });
  EngineMoved();
  RunGuarded([&] {
    if (e->GetCreateScreenShot()) e->GetScreenShot();
  });
  EngineMoved();
  RunGuarded([&] {
    if (e->GetCreateBugReport()) e->GetBugReport(false, INFINITE);
  });
  EngineMoved();
  if (!StillHandling(r, run)) return;
  RunAwaiting([&] {
    if (e->GetCallHandlers()) e->FireHandlers(epMainPhase, handled);
  });
  EngineMoved();
  e->SetPhase(epPostProcessing);
  if (!StillHandling(r, run)) return;
  RunAwaiting([&] {
    if (!handled && e->GetCallHandlers()) e->FireHandlers(epPostProcessing, handled);
  });
  EngineMoved();
  if (handled && e->GetCanContinue()) {
    ResetFreezeMisses();
    return;
  }
  if (!CommitToRequest(r, run, e.get())) return;
  if (run == TRequestRun::handling)
    if (void (*seam)() = EndSeams().requestCommitted) seam();
  if (TakenOver(run)) {
    // The thread closes the program next: the report is completed, marked, and saved as when
    // nobody watches. No send starts here (it would need the loader and locks the handling side
    // may keep): the report goes out with the file's others at the next send.
    if (!handled)
      RunGuarded([&] {
        if (e->GetCreateBugReport()) e->GetBugReport(true, INFINITE);
        // A request that the handling thread had begun and has finished meanwhile has its report.
        if (began && r.event && WaitForSingleObject(r.event, 0) == WAIT_OBJECT_0) return;
        MarkTakenOver(e.get(), run, began ? r.caller : nullptr);
        SaveAsUnwatched(e.get());
      });
    return;
  }
  if (!handled) {
    RunGuarded([&] {
      if (e->GetAutoSave() || e->GetAutoSend() || e->GetAutoClipboard()) {
        TBugReportCallbackOO cb;
        cb.code = [](void*, bool complete, const std::wstring& report, IFLException* x) {
          FLPresentation().AutoSendCallback(complete, report, x);
        };
        e->RegisterBugReportCallback(cb, true);
      }
    });
    TAwaiting awaiting;
    RunGuarded([&] { FLPresentation().Show(e.get()); });
  }
  TAwaiting awaiting;
  if (r.reportTarget) RunGuarded([&] { *r.reportTarget = e->GetBugReport(true, INFINITE); });
  if (DecisionDue(e.get())) Decide(e.get());
  ResetFreezeMisses();
  if (!handled) RunGuarded([&] { FLPresentation().RunAutoActions(e.get(), false); });
}

// What the first guarded step and the first guarded read make (the process's handlers of both,
// the thread's guards) is made before any fault: made during a request, while a faulting thread
// holds the heap's lock, it would wait for the heap with the one-time set-up taken, and the
// faulting thread, taking its request over, would wait for that set-up in turn. The guarded
// read's handler goes in front of the engine's first vectored handler, as at a later first use.
void PrepareGuards(bool reads) {
  RunGuarded([] {});
  uintptr_t probe = 0, copy = 0;
  if (reads) GuardedCopyPtr(&probe, &copy, sizeof copy);
}

// Reports the stack overflow parked in the slot and lets its thread go on.
void ReportParkedOverflow() {
  TExceptionRequest r{};
  r.callingThreadId = gOverflow.threadId;
  r.exceptAddr = reinterpret_cast<uintptr_t>(gOverflow.record.ExceptionAddress);
  r.context = &gOverflow.context;
  r.exceptionRecord = gOverflow.record;
  r.canContinue = false;
  r.source = esSystemExceptionHandler;
#ifdef _WIN64
  r.currentEsp = gOverflow.context.Rsp;
  r.currentEbp = gOverflow.context.Rbp;
#else
  r.currentEsp = gOverflow.context.Esp;
  r.currentEbp = gOverflow.context.Ebp;
#endif
  EExternalException object(L"Stack overflow");
  object.ExceptionRecord = &gOverflow.record;
  r.exceptObject = &object;
  ProcessExceptionRequest(r, TRequestRun::handling);
  SetEvent(gOverflow.done);
}

// At the drain's end: a thread that has begun to park its overflow is waited for and its
// overflow reported; then the slot closes, and a later overflow is left to the system's road.
bool OverflowParkedAtClose() {
  LONG expected = kOverflowFree;
  if (gOverflow.busy.compare_exchange_strong(expected, kOverflowClosed) || expected == kOverflowClosed) return false;
  if (WaitForSingleObject(gOverflow.done, 0) == WAIT_OBJECT_0) {
    gOverflow.busy = kOverflowClosed;
    return false;
  }
  // Parked or being parked: the facts are copied and the event set within a few instructions.
  if (WaitForSingleObject(gOverflow.ready, kTakeOverLockMs) != WAIT_OBJECT_0) return false;
  ReportParkedOverflow();
  return true;
}

DWORD WINAPI HandleExceptionThread(void*) {
  PrepareGuards(false);
  HHOOK turns = SetWindowsHookExW(WH_GETMESSAGE, &HandlingThreadTookMessage, nullptr, GetCurrentThreadId());
  // The crash dialogs are scaled by the system.
  using TSetDpi = HANDLE(WINAPI*)(HANDLE);
  if (auto setDpi = reinterpret_cast<TSetDpi>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext"))))
    setDpi(reinterpret_cast<HANDLE>(-1));
  SetEvent(gThreadSetUp);
  HANDLE waits[2] = {gPipeEvent, gOverflow.ready};
  for (;;) {
    DWORD available = 0;
    const bool peeked = PeekNamedPipe(gReadEnd, nullptr, 0, nullptr, &available, nullptr);
    if (peeked && available >= sizeof(TExceptionRequest)) {
      TExceptionRequest r;
      DWORD got = 0;
      if (!ReadFile(gReadEnd, &r, sizeof r, &got, nullptr)) break;
      if (got != sizeof r) continue;
      --gQueued;
      // A request that its thread took over while it waited in the pipe is left to that thread.
      int queued = kClaimQueued;
      if (!r.caller || r.caller->claim.compare_exchange_strong(queued, kClaimHandling)) {
        ProcessExceptionRequest(r, TRequestRun::handling);
        EngineMoved();
      }
      // Counted no more before its thread goes on: a thread released from its request finds
      // only the requests still queued or in work counted.
      --gPending;
      SetEvent(r.event);
      PostThreadMessageW(r.callingThreadId, WM_NULL, 0, 0);
      continue;
    }
    if (!peeked) break;
    if (gStop.load()) {
      // The end, with the pipe found empty: closed now, every request whose writer came before
      // the close is still read and completed here, and every later one by its own thread.
      if (!gPipeClosed.load()) {
        if (void (*seam)() = EndSeams().endFoundPipeEmpty) seam();
        gPipeClosed = true;
      }
      const bool writers = gWriting.load() > 0;
      available = 0;
      if (!PeekNamedPipe(gReadEnd, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available >= sizeof(TExceptionRequest)) continue;
      if (WaitForSingleObject(gOverflow.ready, 0) == WAIT_OBJECT_0) {
        ReportParkedOverflow();
        continue;
      }
      if (!writers && !OverflowParkedAtClose()) break;
      if (!writers) continue;
      ResetEvent(gPipeEvent);
      WaitForSingleObject(gPipeEvent, 10);
      continue;
    }
    ResetEvent(gPipeEvent);
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, 100);
    if (w == WAIT_OBJECT_0 + 1) ReportParkedOverflow();
  }
  if (turns) UnhookWindowsHookEx(turns);
  LONG freeSlot = kOverflowFree;
  gOverflow.busy.compare_exchange_strong(freeSlot, kOverflowClosed);
  gPipeClosed = true;
  SetEvent(gDrained);
  return 0;
}

}  // namespace

std::wstring OsExceptionMessage(const EXCEPTION_RECORD& rec) {
  auto HexAddr = [](uintptr_t value) {
    wchar_t buf[24];
    swprintf(buf, 24, L"$%llx", static_cast<unsigned long long>(value));
    return std::wstring(buf);
  };
  switch (rec.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION: {
      // With the module's name only when the fault lies in the code or data of a loaded image.
      MEMORY_BASIC_INFORMATION mbi{};
      std::wstring path;
      if (!VirtualQuery(rec.ExceptionAddress, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE ||
          (path = GetModulePathName(static_cast<HMODULE>(mbi.AllocationBase))).empty())
        return L"Access Violation";
      const size_t slash = path.rfind(L'\\');
      const bool write = rec.NumberParameters >= 2 && rec.ExceptionInformation[0] != 0;
      const std::wstring target = rec.NumberParameters >= 2 ? HexAddr(rec.ExceptionInformation[1]) : HexAddr(0);
      return L"Access violation at address " + HexAddr(reinterpret_cast<uintptr_t>(rec.ExceptionAddress)) +
             L" in module '" + path.substr(slash == std::wstring::npos ? 0 : slash + 1) + L"'. " + (write ? L"Write" : L"Read") + L" of address " +
             target;
    }
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return L"Range check error";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_UNDERFLOW: return L"Floating point underflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return L"Floating point division by zero";
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_STACK_CHECK: return L"Invalid floating point operation";
    case EXCEPTION_FLT_OVERFLOW: return L"Floating point overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return L"Division by zero";
    case EXCEPTION_INT_OVERFLOW: return L"Integer overflow";
    case EXCEPTION_PRIV_INSTRUCTION: return L"Privileged instruction";
    case EXCEPTION_STACK_OVERFLOW: return L"Stack overflow";
    case STATUS_CONTROL_C_EXIT: return L"Control-C hit";
    // A breakpoint left in the code, hit without a debugger.
    case EXCEPTION_BREAKPOINT: return L"Breakpoint";
    default: return L"External exception " + HexId(rec.ExceptionCode);
  }
}

namespace {

// The parked overflow's report, waited for while the handling side moves, up to the last
// resort's limit without movement; false when that ran out.
bool AwaitParkedOverflow() {
  const DWORD start = GetTickCount();
  while (WaitForSingleObject(gOverflow.done, 100) == WAIT_TIMEOUT)
    if (!HandlingMoves(start, gLastResortMs.load())) return false;
  return true;
}

// First in the chain of vectored handlers: keeps each thread's last exception record and
// context, names threads, and parks stack overflows for the handling thread.
LONG CALLBACK FirstVectoredHandler(EXCEPTION_POINTERS* p) {
  const DWORD code = p->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_STACK_OVERFLOW) {
    if (GetCurrentThreadId() == gThreadId.load() || !gOverflow.ready) return EXCEPTION_CONTINUE_SEARCH;
    LONG slot = kOverflowFree;
    if (!gOverflow.busy.compare_exchange_strong(slot, kOverflowParked)) {
      // Another thread is overflowing too: the first report decides for both. After the
      // handling thread's end the system's road takes the overflow.
      if (slot == kOverflowParked) AwaitParkedOverflow();
      return EXCEPTION_CONTINUE_SEARCH;
    }
    gOverflow.record = *p->ExceptionRecord;
    gOverflow.context = *p->ContextRecord;
    gOverflow.threadId = GetCurrentThreadId();
    SetEvent(gOverflow.ready);
    if (void (*seam)() = EndSeams().overflowParked) seam();
    // The handling side may stand still for good (in a heap that this thread holds, say): the
    // wait is the last resort's, and then this thread keeps the record of its overflow itself.
    if (!AwaitParkedOverflow()) KeepOverflowRecord(gOverflow.record);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (code == kThreadNameCode) {
    // Raised on purpose, never by a fault: the name is kept with the heap's help anyway.
    const auto& info = p->ExceptionRecord->ExceptionInformation;
    TThreadExceptState& state = ExceptState();
    if (p->ExceptionRecord->NumberParameters >= 3 && info[0] == 0x1000 && !state.stateBusy) {
      state.stateBusy = true;
      const char* name = reinterpret_cast<const char*>(info[1]);
      char buf[64] = {};
      if (name && IsOwnPrivateMemory(name, 1)) strncpy(buf, name, sizeof buf - 1);
      const DWORD tid = info[2] == static_cast<ULONG_PTR>(-1) ? GetCurrentThreadId() : static_cast<DWORD>(info[2]);
      if (buf[0]) StoreThreadInfo(tid, nullptr, Utf8ToUtf16(buf), L"", nullptr, 0);
      state.stateBusy = false;
    }
    // The name is a notice for a debugger; without one nobody else handles it.
    return IsDebuggerPresent() ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_CONTINUE_EXECUTION;
  }
  if (code == kCppExceptionCode || code == kCppUnwindCode || code == kCppForcedUnwindCode ||
      code == DBG_PRINTEXCEPTION_C || code == 0x4001000A)
    return EXCEPTION_CONTINUE_SEARCH;
  // A thread without a state yet keeps nothing: the fault's own record and context still reach
  // the report through the filter.
  TThreadExceptState* state = ExceptStateIfAny();
  if (state && !state->stateBusy) {
    state->lastExceptionRecord = *p->ExceptionRecord;
    state->lastContext = *p->ContextRecord;
    state->haveContext = true;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// A fault on a thread that the engine wrapped ends that thread alone: it is reported as one that
// the program may go on after, and the thread goes on in its frame, which ends it with -1. It
// jumps there from this filter: an exception raised noncontinuable (as other compilers' C++
// throws are) would come back as another one if the system were asked to continue it.
// An exception that no frame handler took inside a guarded step (a handler of the program that
// raises another compiler's throw, a floating-point trap) ends that step alone, unreported, on
// any thread, the handling thread too. A thread that took the loader lock inside its frame or
// step is landed nowhere: it is reported, and the program closes.
LONG WINAPI ReportOsException(EXCEPTION_POINTERS* p) {
  const EXCEPTION_RECORD& rec = *p->ExceptionRecord;
  LandInFaultGuard();
  if (rec.ExceptionCode != kCppExceptionCode && GetCurrentThreadId() != gThreadId.load()) {
    // A thread that lands keeps its count until its wrapper has left the thread registry
    // (LandedThreadLeaves): the end waits for it.
    ++gUsers;
    // A thread that holds a heap's lock took it inside the heap's own code, and no landing gives
    // it back: the thread does not end alone, the program closes after the report.
    const bool threadFrame = CanLandInThreadFrame() && !HoldsHeapLock(GetCurrentThreadId(), false);
    EExternalException object(OsExceptionMessage(rec));
    object.ExceptionRecord = p->ExceptionRecord;
    KeepInnerException(&object, reinterpret_cast<uintptr_t>(rec.ExceptionAddress), p->ExceptionRecord,
                       p->ContextRecord);
    // A call through a null or stale pointer leaves no code to start the trace at: the
    // report starts at the caller, whose return address is on top of the stack.
    CONTEXT context = *p->ContextRecord;
    MEMORY_BASIC_INFORMATION mbi{};
    const bool codeThere = VirtualQuery(rec.ExceptionAddress, &mbi, sizeof mbi) && mbi.State == MEM_COMMIT &&
                           (mbi.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                           PAGE_EXECUTE_WRITECOPY));
#ifdef _WIN64
    uintptr_t* ip = reinterpret_cast<uintptr_t*>(&context.Rip);
    uintptr_t* spReg = reinterpret_cast<uintptr_t*>(&context.Rsp);
#else
    uintptr_t* ip = reinterpret_cast<uintptr_t*>(&context.Eip);
    uintptr_t* spReg = reinterpret_cast<uintptr_t*>(&context.Esp);
#endif
    uintptr_t returnAddress = 0;
    if (!codeThere && *ip == reinterpret_cast<uintptr_t>(rec.ExceptionAddress) &&
        GuardedCopyPtr(reinterpret_cast<const void*>(*spReg), &returnAddress, sizeof returnAddress) == sizeof returnAddress &&
        returnAddress) {
      *ip = returnAddress;
      *spReg += sizeof(uintptr_t);
    }
#ifdef _WIN64
    const uintptr_t sp = context.Rsp, fp = context.Rbp;
#else
    const uintptr_t sp = context.Esp, fp = context.Ebp;
#endif
    HandleCaughtException(etNormal, &object, reinterpret_cast<uintptr_t>(rec.ExceptionAddress), threadFrame, sp, fp,
                          &context, threadFrame ? esThreadFrame : esUnhandledFilter);
    if (threadFrame) LandInThreadFrame();
    --gUsers;
  }
  return gPreviousFilter ? gPreviousFilter(p) : EXCEPTION_CONTINUE_SEARCH;
}

// An uncaught throw (also one leaving a std::thread) and every other way into std::terminate.
[[noreturn]] void TerminateReport() {
  const void* object = CurrentExceptionObject();
  static std::atomic<int> once{0};
  if (once++ == 0) {
    BcbTermination fallback(L"Abnormal program termination");
    if (!object) object = &fallback;
    const TThreadExceptState* state = ExceptStateIfAny();
    const bool atThrow = state && object == state->raiseObject;
    const CONTEXT* context = atThrow ? &state->raiseContext : nullptr;
    HandleCaughtException(etNormal, object, atThrow ? state->raiseAddr : 0, false, 0, 0, context,
                          esBcbAbnormalProgramTermination);
  }
  TerminateWithExitCode();
}

void AbortSignal(int) {
  static std::atomic<int> once{0};
  if (once++ == 0) {
    BcbTermination object(L"Abnormal program termination");
    HandleCaughtException(etNormal, &object, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), false, 0, 0,
                          nullptr, esRuntimeError);
  }
  TerminateWithExitCode();
}

// Set on a thread while it cancels a control's mode.
thread_local bool tCancellingMode = false;

// The window layer hands every exception caught at a window procedure's boundary here. A control
// that threw during a drag or a slider move would keep the mouse through the report and after:
// the mode is cancelled first. A control that throws on the cancel too comes back here from
// inside the send: that throw is reported without a second cancel, which would send again and
// again until the stack ran out. A control that did not let the mouse go on the cancel has it
// taken away.
void AppHandleExceptionHook(std::exception_ptr e) {
  if (!tCancellingMode) {
    if (HWND capture = GetCapture()) {
      struct TCancelling {
        TCancelling() { tCancellingMode = true; }
        ~TCancelling() { tCancellingMode = false; }
      };
      {
        TCancelling cancelling;
        SendMessageW(capture, WM_CANCELMODE, 0, 0);
      }
      if (GetCapture() == capture) ReleaseCapture();
    }
  }
  try {
    std::rethrow_exception(e);
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true, 0, 0, nullptr, esApplicationHandleException);
  }
}

void RecordRaise(void* object, uintptr_t returnAddress) {
  TThreadExceptState& state = ExceptState();
  if (state.stateBusy) return;
  state.raiseObject = object;
  state.raiseAddr = returnAddress;
  state.raiseLive = true;
  CaptureOwnContext(state.raiseContext);
  EXCEPTION_RECORD rec{};
  rec.ExceptionCode = kCppExceptionCode;
  rec.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  rec.ExceptionAddress = reinterpret_cast<void*>(returnAddress);
  rec.NumberParameters = 2;
  rec.ExceptionInformation[0] = returnAddress;
  rec.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(object);
  KeepInnerException(object, returnAddress, &rec, &state.raiseContext);
}

// Waits up to ms for the object. The main thread serves paint and sent messages meanwhile, and
// nothing else, so that timers and input do not run faulted code again (posted messages, the
// handling thread's WM_NULL among them, wait for the program's own loop); and a report that
// sends to the program's windows is answered.
DWORD WaitServingSent(HANDLE object, DWORD ms) {
  if (GetCurrentThreadId() != gMainThreadId || gMainWaiting.load() > 0) return WaitForSingleObject(object, ms);
  ++gMainWaiting;
  const DWORD start = GetTickCount();
  DWORD w;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    w = MsgWaitForMultipleObjects(1, &object, FALSE, ms == INFINITE ? INFINITE : ms - std::min(ms, spent),
                                  QS_SENDMESSAGE | QS_PAINT);
    if (w != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    int served = 0;
    while (served++ < 16 && PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE | PM_QS_PAINT))
      DispatchMessageW(&msg);
  }
  --gMainWaiting;
  return w;
}

// The calling thread waits for its request until it is done while the handling side moves,
// unless the handling thread is shown held by this thread: this thread holds a heap's lock that
// another thread waits for, the handling side has not moved (nor, in a wait for others, turned)
// for the request stall limit since this was first seen, and the handling thread stands inside
// that heap (its registers or the top of its stack point into the heap's block). The heap's lock
// stays this thread's: it took it inside the heap's own code, and no landing gives it back.
// Where no proof can be made (a lock that is no heap's, a heap whose lock cannot be read), the
// last resort: the handling side has not moved for the last resort's limit since the wait began
// or since it last moved. Once a thread that took its request over wrote its report, the
// handling side is known stuck: every other thread takes its request over at once. Either way
// the request becomes the thread's; began tells that the handling thread had committed to it
// (begun to show or save it), so that its report may come out twice, the thread's marked.
TRequestEnd WaitForRequest(TExceptionRequest& r, bool& began) {
  const DWORD self = GetCurrentThreadId();
  const DWORD waitStart = GetTickCount();
  DWORD heldSince = 0;
  bool held = false;
  auto claim = [&r, &began](TRequestEnd taken) {
    int state = r.caller->claim.load();
    while (state != kClaimCommitted && !r.caller->claim.compare_exchange_weak(state, kClaimTakenOver)) {
    }
    began = state == kClaimCommitted;
    return taken;
  };
  for (;;) {
    if (WaitServingSent(r.event, 100) != WAIT_TIMEOUT) return TRequestEnd::done;
    if (gHandlingStuck.load()) return claim(TRequestEnd::told);
    if (!HandlingMoves(waitStart, gLastResortMs.load())) return claim(TRequestEnd::withoutProof);
    if (!HoldsHeapLock(self, true)) {
      held = false;
      continue;
    }
    if (!held) heldSince = GetTickCount();
    held = true;
    if (HandlingMoves(heldSince, gRequestStallMs.load()) || !WaitsInHeapHeldBy(gThread, self)) continue;
    return claim(TRequestEnd::takenOver);
  }
}

enum class TWrite { queued, notQueued, full };
// Hands the request to the handling thread. notQueued: the pipe is closed, or the write failed.
// A full pipe is waited on, outside its lock, while the handling side moves within the last
// resort's limit; full: it did not, or another thread's take-over found it stuck, and the
// request is the calling thread's.
TWrite WriteRequest(const TExceptionRequest& r) {
  const DWORD start = GetTickCount();
  for (;;) {
    {
      struct TWriting {
        TWriting() { ++gWriting; }
        ~TWriting() { --gWriting; }
      } writing;
      if (gPipeClosed.load()) return TWrite::notQueued;
      std::lock_guard<TFLMutex> l(gPipeLock);
      if (void (*seam)() = EndSeams().requestWriting) seam();
      if (gQueued.load() < kMaxQueuedRequests) {
        ++gQueued;
        DWORD written = 0;
        if (!WriteFile(gWriteEnd, &r, sizeof r, &written, nullptr) || written != sizeof r) {
          --gQueued;
          return TWrite::notQueued;
        }
        ++gPending;
        break;
      }
    }
    if (gHandlingStuck.load() || !HandlingMoves(start, gLastResortMs.load())) return TWrite::full;
    WaitServingSent(GetCurrentThread(), 10);
  }
  SetEvent(gPipeEvent);
  return TWrite::queued;
}

// Without anyone to answer a dialog: every report is saved complete to the bug report file and
// the automatic decision ends, restarts or goes on.
class TReportFilePresentation : public TProgramPresentation {
 public:
  void Show(IFLException* e) override { RunAutoActions(e, true); }
  void RunAutoActions(IFLException* e, bool wait) override {
    if (e->FirstAutoSave()) {
      // A copy kept in the file for the report's send stays there for good.
      if (e->GetMailWasSaved()) {
        e->SetMailWasSaved(true);
      } else {
        const std::wstring report = e->GetBugReport(true, INFINITE);
        ZetPtr<IFLSettings> settings(e);
        if (SaveBugReportFile(L"", report, nullptr, settings, true)) e->SetMailWasSaved(true);
      }
    }
    // An automatic send of the complete report goes out before the program may end.
    if (wait) AwaitAutoSend(e);
  }
} gReportFilePresentation;

bool NobodyWatches() { return &FLPresentation() == &gReportFilePresentation; }

void SaveAsUnwatched(IFLException* e) { gReportFilePresentation.RunAutoActions(e, true); }

// The automatic decision is left to a shown dialog only when the exception can continue.
bool DecisionDue(IFLException* e) {
  return NobodyWatches() || !e->GetCanContinue() || e->GetShowSetting() == ssNothing;
}

// "FAULTLINE_UNATTENDED=1" in the environment: nobody watches the screen (a kiosk, a service,
// an automated run), so no dialog waits for an answer.
bool RunsUnattended() {
  wchar_t value[8] = {};
  return GetEnvironmentVariableW(L"FAULTLINE_UNATTENDED", value, 8) == 1 && value[0] == L'1';
}

}  // namespace

extern "C" {
void __real___cxa_throw(void* object, void* type, void (*destructor)(void*));
void __real___cxa_rethrow();
// No cleanup here: an unwind that a handler other than the C++ run time's runs (the system's guard
// of a timer procedure, a C module's structured handler) would run it and then resume to a
// target that only the C++ run time's own search sets. The raise stops being live where the
// catch of its object begins (__wrap___cxa_begin_catch).
[[noreturn]] void __wrap___cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  if (gInstalled.load()) {
    RecordRaise(object, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    NoteCppThrow(object, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
  __real___cxa_throw(object, type, destructor);
  __builtin_unreachable();
}
void* __real___cxa_begin_catch(void* header) noexcept;
// The catch of a raised object begins once the unwinding has left the throw's frames: from then
// on its calls may write over the stack that the raise's registers point into. The run time's
// own catch before std::terminate, where no handler took the throw, runs beneath those frames
// with every one in place; the terminate report takes the raise's registers by itself.
void* __wrap___cxa_begin_catch(void* header) noexcept {
  void* object = __real___cxa_begin_catch(header);
  if (TThreadExceptState* s = ExceptStateIfAny())
    if (object && s->raiseObject == object) s->raiseLive = false;
  return object;
}
// A re-raise keeps the place of the first raise.
[[noreturn]] void __wrap___cxa_rethrow() {
  __real___cxa_rethrow();
  __builtin_unreachable();
}
}

void KeepInnerException(const void* object, uintptr_t address, const EXCEPTION_RECORD* record, const CONTEXT* context) {
  TThreadExceptState& s = ExceptState();
  if (s.stateBusy) return;
  s.stateBusy = true;
  NoteRaisedFlag(&s.stateBusy);
  try {
    if (s.lastException && s.lastException != object && IsLiveObject(s.lastException)) {
      TInnerException node;
      node.ExceptClass = GetExceptClassName(s.lastException);
      node.ExceptMessage = GetExceptMessageText(s.lastException);
      node.ExtException = IsObjectOfClass(s.lastException, "EExternal");
      node.BcbTermination = IsObjectOfClass(s.lastException, "BcbTermination");
      node.ExceptAddr = s.lastExceptAddr;
      if (s.haveContext) node.Context = s.lastContext;
      // Its callers as its throw kept them: the catch now running has unwound its frames.
      uintptr_t thrownAt = 0;
      const void* superseded = s.lastException;
      ReadCppExceptInfo(thrownAt, superseded, node.PreparedStack);
      if (TDAInnerException* inner = InnerExceptions(true)) {
        inner->insert(inner->begin(), std::move(node));
        if (inner->size() > 16) inner->pop_back();
      }
    }
    if (record) s.lastExceptionRecord = *record;
    else s.lastExceptionRecord = {};
    s.lastException = object;
    s.lastExceptAddr = address;
    s.haveContext = context != nullptr;
    if (context) s.lastContext = *context;
  } catch (...) {
  }
  NoteReleased(&s.stateBusy);
  s.stateBusy = false;
}

void ForgetThreadException() {
  if (TThreadExceptState* s = ExceptStateIfAny()) {
    s->lastException = nullptr;
    s->lastExceptAddr = 0;
    s->lastExceptionRecord = {};
    s->haveContext = false;
    s->raiseObject = nullptr;
    s->raiseAddr = 0;
    s->raiseLive = false;
  }
  if (TDAInnerException* inner = InnerExceptions(false)) inner->clear();
}

const void* ThreadLastException() {
  const TThreadExceptState* s = ExceptStateIfAny();
  return s ? s->lastException : nullptr;
}

TThreadExceptFacts ThreadExceptFacts() {
  TThreadExceptFacts f;
  if (const TThreadExceptState* s = ExceptStateIfAny()) {
    f.lastException = s->lastException;
    f.lastExceptAddr = s->lastExceptAddr;
    f.lastContext = s->haveContext ? &s->lastContext : nullptr;
    f.raiseObject = s->raiseObject;
    f.raiseAddr = s->raiseAddr;
    f.raiseLive = s->raiseLive;
  }
  return f;
}

void PushExceptionTime() {
  for (int i = kExceptionTimeRingSize - 1; i > 0; --i) ExceptionTimeRing[i] = ExceptionTimeRing[i - 1];
  ExceptionTimeRing[0] = static_cast<int64_t>(UtcSeconds());
}

bool ObjectMatchesClassList(const void* object, const std::wstring& list) {
  if (!object) return false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    std::wstring field = TrimTextW(std::wstring_view(list).substr(start, comma - start));
    if (!field.empty() && IsObjectOfClass(object, Utf16ToUtf8(field).c_str())) return true;
    start = comma + 1;
  }
  return false;
}

void ApplyExceptionFilters(IFLException* e) {
  const void* object = e->GetExceptType() == etFrozen ? nullptr : e->GetExceptObject();
  int i = 2;
  if (ObjectMatchesClassList(object, e->GetFilter1Classes())) i = 0;
  else if (ObjectMatchesClassList(object, e->GetFilter2Classes())) i = 1;
  const bool noReport[] = {e->GetFilter1NoBugReport(), e->GetFilter2NoBugReport(), e->GetGeneralNoBugReport()};
  const bool noShot[] = {e->GetFilter1NoScreenShot(), e->GetFilter2NoScreenShot(), e->GetGeneralNoScreenShot()};
  const bool noSuspend[] = {e->GetFilter1NoSuspend(), e->GetFilter2NoSuspend(), e->GetGeneralNoSuspend()};
  const bool noHandlers[] = {e->GetFilter1NoHandlers(), e->GetFilter2NoHandlers(), e->GetGeneralNoHandlers()};
  const TFLShowSetting show[] = {e->GetFilter1ShowSetting(), e->GetFilter2ShowSetting(), e->GetGeneralShowSetting()};
  const std::wstring assis[] = {e->GetFilter1Assistant(), e->GetFilter2Assistant(), e->GetGeneralAssistant()};
  e->SetCreateBugReport(!noReport[i]);
  e->SetCreateScreenShot(!noShot[i] && e->GetScreenShotDepth() > 0);
  e->SetSuspendThreads(!noSuspend[i] && e->GetSuspendThreads());
  e->SetCallHandlers(!noHandlers[i]);
  e->SetShowSetting(show[i]);
  e->SetShowAssistant(assis[i]);
}

namespace {
BOOL CALLBACK FindBoxProc(HWND wnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  char name[261] = {};
  GetClassNameA(wnd, name, 260);
  if (strcmp(name, "FaultlineWndClass") != 0) return TRUE;
  *reinterpret_cast<HWND*>(lp) = wnd;
  return FALSE;
}
}  // namespace

HWND FindOpenExceptionBox() {
  HWND found = nullptr;
  EnumWindows(&FindBoxProc, reinterpret_cast<LPARAM>(&found));
  return found;
}

namespace {
// Whether another thread taking over, or making an owed report of its own, still writes it, for
// an end that waits since start. A thread seen inside a heap the calling thread holds counts
// until nothing moved for the proof road's stall: a thread that writes its report may have that
// heap's address in its registers or on its stack all the same.
bool OthersStillWrite(DWORD start) {
  const bool nothingMoves = !HandlingMoves(start, kRequestStallMs);
  return OtherTakeOversWriting(nothingMoves) > 0 || OwnReportsWriting(nothingMoves) > 0;
}

void ProcessOwnRequest(const TExceptionRequest& r, TRequestRun run = TRequestRun::own, bool began = false) {
  TThreadExceptState& state = ExceptState();
  state.ownRequest = true;
  ProcessExceptionRequest(r, run, began);
  state.ownRequest = false;
}

// The end of a thread that took its request over and wrote its report: the handling side is
// known stuck, so every thread still waiting for its request is told to take it over now, and
// the program closes once each thread taking over, and each thread making a report of its own,
// has written its report. A thread that waits inside a heap this thread holds never will: it is
// left out once nothing moved for the proof road's stall (OthersStillWrite). The others are
// waited for while a report or step moves, and within kTakeOverEndMs in all. The end
// itself is still the take-over's: it waits for no lock of the handling side beyond the
// take-over's bound.
[[noreturn]] void EndTakenOver() {
  // Known before the report counts as written: an end that waited for it goes no further than
  // this end (AwaitTakenOverEnd).
  gHandlingStuck = true;
  TakeOverWritten();
  const DWORD start = GetTickCount();
  while (gRequestWaiters.load() > 0 || OthersStillWrite(start)) {
    const DWORD now = GetTickCount();
    if (now - start >= kTakeOverEndMs || !HandlingMoves(start, kTakeOverEndStallMs)) break;
    WaitServingSent(GetCurrentThread(), 20);
  }
  TerminateWithExitCode();
}
}  // namespace

void HandleCaughtException(TExceptType exceptType, const void* exceptObject, uintptr_t exceptAddr, bool canContinue,
                           uintptr_t currentEsp, uintptr_t currentEbp, const CONTEXT* context, TExceptSource source,
                           const void* relatedObject, HMODULE package, std::wstring* reportTarget) {
  try {
    // Counted before the engine is asked whether it is there: the end, which clears that first,
    // then waits for this thread.
    TEngineUse use;
    // Without the engine (switched off or without settings, or after its end) nothing is reported.
    if (!gInstalled.load()) return;
    // Nothing that happens while a report is processed or completed is reported again.
    const TThreadExceptState* state = ExceptStateIfAny();
    if (GetCurrentThreadId() == gThreadId.load() || (state && state->ownRequest) || InReportCompletion() ||
        MainThreadInHandlers())
      return;
    ReleaseEmergencyMemory();
    // A thread that faulted holding a heap's lock is counted until it returns: meanwhile every
    // thread's wait for the loader lock is bounded.
    const TFaultHoldingHeap holdingHeap;
    // A nil object stands for the exception of the calling catch block.
    std::string prepared;
    if (exceptType == etNormal)
      CompleteExceptionParams(exceptObject, exceptAddr, prepared, context,
                              reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    if (exceptObject && IsObjectOfClass(exceptObject, "EAbort")) {
      if (state && exceptObject == state->lastException) ForgetThreadException();
      if (!canContinue) TerminateWithExitCode();
      return;
    }
    // Without registers of its own (nor the stack of the throw) the report starts at the
    // caller of this routine.
    CONTEXT callerContext;
    if (!context && !currentEsp && prepared.empty() && CallerContext(callerContext)) {
      context = &callerContext;
#ifdef _WIN64
      currentEsp = callerContext.Rsp;
      currentEbp = callerContext.Rbp;
#else
      currentEsp = callerContext.Esp;
      currentEbp = callerContext.Ebp;
#endif
    }
    if (ReportFaultFirst(exceptObject, exceptAddr, context)) canContinue = false;
    if (!currentEsp) currentEsp = CallerStackPointer();
    if (!currentEbp) currentEbp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!exceptAddr) exceptAddr = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    TExceptionRequest r{};
    r.callingThreadId = GetCurrentThreadId();
    r.exceptType = exceptType;
    r.exceptObject = exceptObject;
    r.exceptAddr = exceptAddr;
    r.canContinue = canContinue;
    r.currentEsp = currentEsp;
    r.currentEbp = currentEbp;
    r.context = context;
    if (state) r.exceptionRecord = state->lastExceptionRecord;
    r.reportTarget = reportTarget;
    r.source = source;
    r.relatedObject = relatedObject;
    r.package = package;
    r.preparedStack = prepared.empty() ? nullptr : prepared.data();
    r.preparedStackLength = prepared.size();
    TRequestCaller caller;
    if (state && exceptObject && exceptObject == state->lastException)
      if (const TDAInnerException* kept = InnerExceptions(false)) caller.inner = *kept;
    r.caller = &caller;
    // Without the handling thread, with the loader lock held (no thread starts then), or once the
    // end has closed the pipe, the request is completed on this thread.
    const bool handlingThere = gWriteEnd && gThreadId.load();
    const bool loaderHeld = handlingThere && IsLoaderLocked(kLoaderLockMs);
    r.event = handlingThere && !loaderHeld ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (!r.event && loaderHeld && HoldsHeapLock(GetCurrentThreadId(), false)) {
      // This thread holds a heap's lock that it took inside the heap's own code and that no
      // landing gives back, and the loader lock stays held (often by a thread whose start or end
      // waits for that heap): the program cannot go on, and the handling thread will stand still
      // in the heap. The report is made as a take-over's (the report's locks and the loader within
      // a bound, what it went without named), and the program's end is the take-over's: the other
      // threads waiting for their requests take them over, and it waits for their reports.
      EnterTakeOver();
      r.canContinue = false;
      ProcessOwnRequest(r, TRequestRun::loaderHeld);
      EndTakenOver();
    }
    if (!r.event) {
      ProcessOwnRequest(r);
    } else {
      // A thread that waits for its report is not frozen.
      HoldFreezeCheck(true);
      ++gRequestWaiters;
      const TWrite write = WriteRequest(r);
      const bool queued = write != TWrite::notQueued;
      bool began = false;
      const TRequestEnd end = write == TWrite::queued ? WaitForRequest(r, began)
                              : write == TWrite::notQueued ? TRequestEnd::done
                              : gHandlingStuck.load()      ? TRequestEnd::told
                                                           : TRequestEnd::withoutProof;
      // A thread that takes its request over is counted until it has entered its take-over.
      if (end == TRequestEnd::done) --gRequestWaiters;
      HoldFreezeCheck(false);
      if (!queued) {
        CloseHandle(r.event);
        r.event = nullptr;
        ProcessOwnRequest(r);
      } else if (end != TRequestEnd::done) {
        // The handling thread is held by the heap's lock that this thread took inside the
        // heap's own code and that no landing gives back, it stood still for the last resort's
        // limit (with the pipe full, too), or another thread's take-over found it stuck: the
        // program cannot go on. The request is completed here, with the report's locks that the
        // handling thread may keep taken within a bound, and the program closes. Had the
        // handling thread begun to show or save it, the report is written all the same, marked
        // so: a report it may still finish is better twice than lost. The event stays: the
        // handling thread may still signal it.
        EnterTakeOver();
        --gRequestWaiters;
        r.canContinue = false;
        const TRequestRun run = end == TRequestEnd::takenOver ? TRequestRun::takenOver
                                : end == TRequestEnd::told    ? TRequestRun::told
                                                              : TRequestRun::withoutProof;
        ProcessOwnRequest(r, run, began);
        EndTakenOver();
      }
      if (r.event) CloseHandle(r.event);
    }
    ForgetThreadException();
    ReserveEmergencyMemory();
  } catch (...) {
  }
}

void ReportManualException() { HandleCaughtException(etNormal, nullptr, 0, true); }

bool StartHandleExceptionThread() {
  if (gThreadId.load()) return true;
  gStop = false;
  gPipeClosed = false;
  gPending = 0;
  gQueued = 0;
  if (!CreatePipe(&gReadEnd, &gWriteEnd, nullptr, kMaxQueuedRequests * sizeof(TExceptionRequest))) return false;
  gPipeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gDrained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gOverflow.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  gOverflow.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!gThreadSetUp) gThreadSetUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  else ResetEvent(gThreadSetUp);
  DWORD id = 0;
  gThread = CreateThread(nullptr, 0, &HandleExceptionThread, nullptr, CREATE_SUSPENDED, &id);
  if (!gThread) return false;
  gThreadId = id;
  AssignThreadName(id, L"Faultline - HandleExceptionThread");
  SetThreadPriority(gThread, THREAD_PRIORITY_HIGHEST);
  ResumeThread(gThread);
  // Under the loader lock (a start from a library's entry) no thread starts before it is free.
  if (gThreadSetUp && !IsLoaderLocked(0)) WaitForSingleObject(gThreadSetUp, kThreadSetUpMs);
  return true;
}

bool StopHandleExceptionThread() {
  if (!gThreadId.load()) return true;
  // No stop record: the thread is told by the flag, so the stop needs no room in the pipe. It
  // completes every request written before it closes the pipe; the end waits for that while
  // the handling side moves.
  gStop = true;
  SetEvent(gPipeEvent);
  const DWORD start = GetTickCount();
  bool drained = false;
  for (;;) {
    if (WaitServingSent(gDrained, 100) == WAIT_OBJECT_0) {
      drained = true;
      break;
    }
    if (!HandlingMoves(start, gEndStallMs.load())) break;
  }
  if (!drained) {
    // Still inside a request that moves no further: the thread keeps everything it uses, and
    // later requests are completed on their own threads.
    gPipeClosed = true;
    gDrainGaveUp = true;
    return false;
  }
  // After the drain the thread touches nothing of the engine's: under the loader lock, which a
  // thread's end needs, it is not waited for.
  if (!IsLoaderLocked(0)) WaitForSingleObject(gThread, 2000);
  CloseHandle(gReadEnd);
  CloseHandle(gWriteEnd);
  CloseHandle(gPipeEvent);
  CloseHandle(gDrained);
  gReadEnd = gWriteEnd = gPipeEvent = gDrained = nullptr;
  CloseHandle(gThread);
  gThread = nullptr;
  AssignThreadName(gThreadId.load(), L"");
  gThreadId = 0;
  return true;
}

DWORD HandleExceptionThreadId() { return gThreadId.load(); }

int PendingExceptionRequests() { return gPending.load(); }

bool CrashHandlingInstalled() { return gInstalled.load(); }

void InstallReportFilePresentation() { SetFLPresentation(&gReportFilePresentation); }

namespace {

// What the process's end owes before it may end, waited for by every end that is not the handling
// thread's own or a take-over's (those wait for what they can themselves: the handling thread
// cannot wait for its own requests, a taken-over end waited in EndTakenOver):
// - the requests handed to the handling thread (queued, or claimed and not yet written), while the
//   handling side moves, up to the end's give-up without movement, as the end's drain waits. Not
//   once the drain gave up, a take-over found the handling side stuck, or the handling thread
//   itself waits for this end (it ends the process next, as it would without this end), nor on
//   the main thread inside a handler that the handling thread waits for;
// - the threads that wait for their requests or take them over, the reports made on their own
//   thread and a parked stack overflow: while a report or step moves within the last resort and a
//   taken-over end's stall, and within kEndOwedMs in all. A thread waiting for its request takes
//   it over before that (the last resort lies below), and its take-over's end then ends the
//   process itself once the reports are written.
// The process ending under a thread that writes its report would lose that report.
bool OverflowOwed() {
  return gOverflow.busy.load() == kOverflowParked && WaitForSingleObject(gOverflow.done, 0) != WAIT_OBJECT_0;
}
bool HandlingThreadAtEnd() { return AwaitsEndStep(gThreadId.load()); }
void AwaitOwedReports() {
  const DWORD handling = gThreadId.load();
  if (GetCurrentThreadId() == handling || TakingOver()) return;
  const TEndStepAwaitsReports awaiting;
  DWORD start = GetTickCount();
  if (handling && !MainThreadInHandlers())
    while (gPending.load() > 0 && !gDrainGaveUp.load() && !gHandlingStuck.load() && !HandlingThreadAtEnd() &&
           HandlingMoves(start, gEndStallMs.load()))
      WaitServingSent(GetCurrentThread(), 20);
  start = GetTickCount();
  while (((gRequestWaiters.load() > 0 && !HandlingThreadAtEnd()) || OthersStillWrite(start) || OverflowOwed()) &&
         GetTickCount() - start < kEndOwedMs && HandlingMoves(start, gLastResortMs.load() + kTakeOverEndStallMs))
    WaitServingSent(GetCurrentThread(), 20);
}

// Every end of the process (the normal end, a close or restart, the automatic decision, a throw
// nobody catches, an abort, a pure call, a taken-over request, the program's own ExitProcess)
// first waits for the reports under way (above), then for a report that still goes out, as
// "close application" does (AwaitAutoSend: as long as the send itself waits for its server, at
// most 2 min 5 s after the send's last byte or the wait's start, 5 min in all). A send cut off
// leaves its report in the bug report file, and its own end does nothing more. The automatic
// sends that waited for it start no more: their reports are kept too, whatever the automatic
// save says.
void EndProcessStep() {
  AwaitOwedReports();
  RunGuarded([] {
    const auto waiting = EndAwaitedAutoSends();
    if (ZetPtr<IFLException> e = ProcessSendException()) FLPresentation().RunAutoActions(e.get(), true);
    for (const auto& w : waiting) KeepUnsentReport(w.first.get(), w.second);
  });
}

// A thread that took its request over ends the program itself once its report is written (it runs
// the end step, or waits for the one that another thread runs, and closes the program with the
// crash's exit code). An end of the program that is not a take-over's and comes out of its end
// step (or of its wait for another thread's) while such an end is under way goes no further: it
// waits for that end as for another thread's end step. The end step's wait for the reports under
// way ends as soon as the take-over's report is written: an owner of the step that went on to its
// own end then would race the take-over's end, and the program's exit code would be either's.
void AwaitTakenOverEnd() {
  if (TakingOver()) return;
  const DWORD start = GetTickCount();
  while (gHandlingStuck.load() && GetTickCount() - start < kOtherEndStepMs) WaitServingSent(GetCurrentThread(), 20);
}

void* gRealExitProcess = nullptr;

// The program ends itself: the other threads, a send among them, end before anything else of
// the process runs, so the reports are kept first.
void WINAPI ExitProcessHook(UINT code) {
  RunProcessEndStep();
  AwaitTakenOverEnd();
  reinterpret_cast<void(WINAPI*)(UINT)>(gRealExitProcess)(code);
}

}  // namespace

void StartCrashHandling() {
  if (gStarted) return;
  gStarted = true;
  TakeOverRestartState();
  RecordProgramStartTime();
  FindReportFault();
  SetMainModuleSettings(ModuleSettingsOf(LibraryModule()));
  const ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  if (settings && settings->IsValid()) {
    SetCrashEngineStarting(true);
    const TFLThreadBufferResult names = OpenThreadNameBuffer();
    gMainThreadId = names.mainThreadId ? names.mainThreadId : GetCurrentThreadId();
    SetCrashEngineStarting(false);
  } else {
    // No settings resource, or none this library can read: the program runs without the engine.
    TDACardinal ids;
    ListProcessThreads(ids);
    gMainThreadId = ids.empty() ? GetCurrentThreadId() : ids[0];
    SetMainModuleSettings(nullptr);
  }
  // Switched off (or without settings): no filter, hook or thread is installed.
  gInstalled = settings && settings->IsValid() && settings->GetEnabled();
  if (!gInstalled) return;
  StartLeakSupport();
  NoteHeapLocks();
  CalibrateModules();
  MapFileInitialization();
  RegisterStandardPlugins();
  PrepareStandardPlugins(settings->GetPropStr("Plugins"));
  // What the report's way makes once, made now (see PrepareGuards); module names are read without
  // a wait for the loader lock that a thread's start or end may keep for good.
  IsLoaderLocked(0);
  TOS os;
  QueryOsVersion(os);
  // The slot of the superseded exceptions: FlsAlloc waits while a thread's end runs the slots'
  // routines, and that end may wait for the heap a faulting thread holds.
  InnerExceptions(false);
  SetModuleNameReader(&ModuleNameWithoutLongWait);
  NoteOverflowFile();
  SetTextSettingsObserver(&NoteOverflowFile);
  // What core asks of the loader on a report's way (error texts, the walk's routines that never
  // return) is asked within the loader lock's bound, and the walk's routines are found now.
  SetLoaderGate(&CallWithLoaderLock);
  PrepareFunctionAnalysis();
  SECURITY_ATTRIBUTES ownerOnly;
  SECURITY_DESCRIPTOR ownerOnlyDescriptor;
  InitOwnerSecurityAttributes(ownerOnly, ownerOnlyDescriptor);
  TFLEngineHooks hooks;
  hooks.findOpenExceptionBox = &FindOpenExceptionBox;
  hooks.isEngineThread = &IsEngineThread;
  hooks.fireException = &FireExceptionEventHook;
  hooks.fireAction = &FireActionEventHook;
  hooks.postFreezeProbe = &PostFreezeProbe;
  hooks.completeReportAwaited = &CompleteReportAwaited;
  hooks.mainThreadId = gMainThreadId;
  SetFLEngineHooks(hooks);
  SetInFlightAddressReader(&ThrowAddressInFlight);
  if (RunsUnattended()) InstallReportFilePresentation();
  else InstallProgramPresentation();
  StartHandleExceptionThread();
  OpenHandlerWindow();
  StartSessionWatch();
  if (MainModuleSettings() && MainModuleSettings()->GetCheckForFreeze()) StartAntiFreeze();
  InstallThreadHooks();
  SetProcessEndStep(&EndProcessStep);
  PatchImportedApi("kernel32.dll", "ExitProcess", reinterpret_cast<void*>(&ExitProcessHook), gRealExitProcess);
  // The message functions are redirected now, not at the first pause: a loop compiled here loads
  // the function's address once, when it starts, so a later redirection would never reach the
  // loops already running. Until the first pause the redirection only passes the call on.
  InstallMessageHooks(&MessageFunctionCalled);
  gVectored = AddVectoredExceptionHandler(1, &FirstVectoredHandler);
  PrepareGuards(true);
  ULONG guarantee = 16 * 1024;
  SetThreadStackGuarantee(&guarantee);
  gPreviousFilter = SetUnhandledExceptionFilter(&ReportOsException);
  gPreviousTerminate = std::set_terminate(&TerminateReport);
  signal(SIGABRT, &AbortSignal);
  Application::SetExceptionHandler(&AppHandleExceptionHook);
  SetCallbackExceptionHandler(&ReportManualException);
  ReserveEmergencyMemory();
}

void StopCrashHandling() {
  if (!gStarted) return;
  gStarted = false;
  if (!gInstalled) {
    CloseThreadNameBuffer();
    SetMainModuleSettings(nullptr);
    return;
  }
  StopAntiFreeze();
  // Every report already asked for is completed with the engine still in place: a fault that
  // comes meanwhile, on any thread, is reported too (queued while the handling thread drains,
  // on its own thread after that), never left to the system.
  // Once the drain gave up, the handling side stood still longer than the last resort: the end
  // step waits for the threads that take their requests over now, and for the reports made on
  // their own threads.
  const bool drained = StopHandleExceptionThread();
  RunProcessEndStep();
  AwaitTakenOverEnd();
  SetProcessEndStep(nullptr);
  gInstalled = false;
  Application::SetExceptionHandler(nullptr);
  SetCallbackExceptionHandler(nullptr);
  signal(SIGABRT, SIG_DFL);
  if (gPreviousTerminate) std::set_terminate(gPreviousTerminate);
  SetUnhandledExceptionFilter(gPreviousFilter);
  if (gVectored) RemoveVectoredExceptionHandler(gVectored);
  gVectored = nullptr;
  // The threads still inside a request or between their landing and their wrapper's exit are
  // waited for while they move; what they use is torn down only once none is left.
  if (!drained) return;
  const DWORD start = GetTickCount();
  while (gUsers.load() > 0 && HandlingMoves(start, gEndStallMs.load())) WaitServingSent(GetCurrentThread(), 10);
  if (gUsers.load() > 0) return;
  StopSessionWatch();
  RemoveMessageHooks();
  RemoveThreadHooks();
  DiscardPatches();
  CloseHandlerWindow();
  ClosePausing();
  ClearHandlerLists();
  SetFLEngineHooks({});
  SetInFlightAddressReader(nullptr);
  SetFLPresentation(nullptr);
  MapFileFinalization();
  SetModuleNameReader(nullptr);
  SetLoaderGate(nullptr);
  SetTextSettingsObserver(nullptr);
  UnregisterStandardPlugins();
  CloseThreadNameBuffer();
  ReleaseEmergencyMemory();
  ReleaseLeakModule(LibraryModule());
}

void LandedThreadLeaves() { --gUsers; }

TFLEndSeams& EndSeams() {
  static TFLEndSeams seams;
  return seams;
}

void SetEngineStallLimits(DWORD requestMs, DWORD endMs) {
  gRequestStallMs = requestMs;
  gEndStallMs = endMs;
}

void SetLastResortLimit(DWORD ms) { gLastResortMs = ms ? ms : kLastResortMs; }

DWORD LastResortLimit() { return gLastResortMs.load(); }
