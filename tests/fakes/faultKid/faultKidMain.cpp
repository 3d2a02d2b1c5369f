// faultKid <kind> <report file> [autoClose autoRestart showSetting]: starts crash handling as
// the programs do, sets the decision settings by their setters, writes "<kind> <thread id>" of
// the thread that will fault to "<report file>.tid" and makes the fault. Right before it,
// "<report file>.site" gets "<source file> <line>" of the fault or throw. A process that a
// restart started writes "restarted <exceptions carried over>" to "<report file>.restart"
// instead. Exit codes: 0 the program went on, 1 closed, 2 restarted, 3 bad arguments, 4 the
// fault did not happen.
#include <windows.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flRestart.h"
#include "flValidate.h"
#include "uiWnd.h"

std::wstring gReportFile;

void AppendBeside(const wchar_t* suffix, const std::string& text) {
  if (FILE* f = _wfopen((gReportFile + suffix).c_str(), L"ab")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

void Mark(const char* kind) { AppendBeside(L".tid", std::string(kind) + " " + std::to_string(GetCurrentThreadId()) + "\n"); }

void Site(int line, const char* file) {
  DeleteFileW((gReportFile + L".site").c_str());
  const char* name = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  AppendBeside(L".site", std::string(name) + " " + std::to_string(line) + "\n");
}

// Types of external linkage: the compiler cannot know every class derived from Shape.
struct Shape {
  Shape();
  virtual ~Shape() = default;
  virtual int Area() const = 0;
};
// Calls the pure function while the object is still only a Shape. Not as a tail call, which the
// i686 build makes of it: this frame stays on the stack under the pure call, as on x86_64.
__attribute__((noinline)) int CallArea(const Shape* s) {
  Site(__LINE__ + 1);
  const int area = s->Area();
  asm volatile("");
  return area;
}
Shape::Shape() {
  Mark("purecall");
  CallArea(this);
}
struct Square : Shape {
  int Area() const override { return 4; }
};

namespace {

__attribute__((noinline)) void FaultAccessViolation() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *p = 1;
}

// A read of memory that was given back to the system.
__attribute__((noinline)) int FaultFreedRead() {
  auto* block = static_cast<volatile int*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  block[0] = 7;
  VirtualFree(const_cast<int*>(block), 0, MEM_RELEASE);
  Site(__LINE__ + 1);
  return block[0];
}

const char* gThrowVerb = "throws";

// The call that throws ends its line: the instructions after it (the temporary's destructor on
// the way out) belong to another file and line.
__attribute__((noinline)) void FaultThrow() {
  Site(__LINE__ + 1);
  throw std::runtime_error(std::string("faultKid ") + gThrowVerb);
}

volatile int gAnswer = 42;

__attribute__((noinline)) void FaultThrowInt() {
  Site(__LINE__ + 1);
  throw static_cast<int>(gAnswer);
}

// A throw out of a function that promised to throw none ends the program from inside the throw.
// The call that throws is the function's last instruction: its return address is the first
// byte of whatever follows the function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
__attribute__((noinline)) void FaultThrowNoexcept() noexcept {
  Site(__LINE__ + 1);
  throw std::runtime_error(std::string("faultKid throws through noexcept"));
}
#pragma GCC diagnostic pop

}  // namespace

// One line, so that wherever the stack runs out the frame names it.
constexpr int kRecurseLine = __LINE__ + 1;
__attribute__((noinline)) int Recurse(int depth) { volatile char pad[512]; pad[0] = static_cast<char>(depth); return Recurse(depth + 1) + pad[0]; }  // NOLINT

void SiteOfRecurse() { Site(kRecurseLine); }

int RunForm(MessageHook onMessage) {
  Application::EnsureStarted();
  auto* form = new Form(FormArgs{.name = "faultKidForm", .caption = L"faultKid"});
  form->OnMessage = std::move(onMessage);
  PostMessageW(form->Handle(), WM_USER, 0, 0);
  PostMessageW(form->Handle(), WM_USER + 1, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  delete form;
  return 0;
}

namespace {

__attribute__((noinline)) void FaultNested() {
  try {
    FaultThrow();
  } catch (const std::exception&) {
    Site(__LINE__ + 1);
    throw std::logic_error("faultKid throws while handling");
  }
}

DWORD WINAPI ThreadAccessViolation(void*) {
  Mark("threadav");
  FaultAccessViolation();
  return 0;
}

DWORD WINAPI ThreadThrow(void*) {
  Mark("cthreadthrow");
  FaultThrow();
  return 0;
}

DWORD WINAPI ThreadOverflow(void*) {
  Mark("threadoverflow");
  SiteOfRecurse();
  return static_cast<DWORD>(Recurse(0));
}

// Names the calling thread the way debuggers are told.
void NameThread(const char* name) {
  ULONG_PTR info[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), static_cast<ULONG_PTR>(-1), 0};
  RaiseException(0x406D1388, 0, 4, info);
}

// Twenty named workers wait at GetMessage while the main thread faults.
std::atomic<int> gNamedWorkers{0};

DWORD WINAPI Worker(void* p) {
  char name[32];
  snprintf(name, sizeof name, "worker %d", static_cast<int>(reinterpret_cast<intptr_t>(p)));
  NameThread(name);
  ++gNamedWorkers;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
  }
  return 0;
}

// The wait of the main thread while its report is built: a plug-in of the report posts a
// message and sends one to the faulting form. The sent one must be served at once; the posted
// one must wait until the fault's message has returned.
HWND gProbeWnd = nullptr;
std::atomic<bool> gFaultReturned{false}, gSentServed{false}, gPostedEarly{false};

std::wstring ProbePlugin() {
  PostMessageW(gProbeWnd, WM_USER + 2, 0, 0);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(gProbeWnd, WM_USER + 3, 0, 0, SMTO_NORMAL, 5000, &result);
  return L"probe ran";
}

int WaitProbe() {
  Application::EnsureStarted();
  auto* form = new Form(FormArgs{.name = "faultKidForm", .caption = L"faultKid"});
  gProbeWnd = form->Handle();
  AddBugReportPlugin(L"kidprobe", L"the kid's probe", &ProbePlugin, true);
  MainModuleSettings()->SetPropStr("Plugins", L"kidprobe");
  form->OnMessage = [](Control&, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER) {
      Mark("waitprobe");
      FaultThrow();
    }
    if (msg == WM_USER + 2) {
      gPostedEarly = !gFaultReturned;
      PostQuitMessage(0);
    }
    if (msg == WM_USER + 3) gSentServed = true;
    return false;
  };
  PostMessageW(gProbeWnd, WM_USER, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (msg.message == WM_USER) gFaultReturned = true;
  }
  delete form;
  if (!gSentServed) return 6;
  return gPostedEarly ? 7 : 0;
}

// A form of the window layer whose procedure faults on a posted WM_USER: a throw reaches the
// layer's exception handler, an access violation the unhandled-exception filter. WM_USER + 1
// ends the loop: exit 0 when the program went on.
int WindowFault(bool accessViolation) {
  return RunForm([accessViolation](Control&, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER) {
      Mark(accessViolation ? "wndav" : "wndthrow");
      if (accessViolation) FaultAccessViolation();
      else FaultThrow();
    }
    if (msg == WM_USER + 1) PostQuitMessage(0);
    return false;
  });
}


// A window procedure of the system's own kind, no form of the window layer around it, that
// throws on a posted WM_USER: the throw leaves through DispatchMessageW. Exit 0 when the
// program went on after it.
LRESULT CALLBACK ThrowingWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    Mark("wndproc");
    FaultThrow();
  }
  if (msg == WM_USER + 1) PostQuitMessage(0);
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

int WindowProcThrow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ThrowingWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"faultKidPlainWindow";
  RegisterClassW(&wc);
  HWND wnd = CreateWindowW(wc.lpszClassName, L"faultKid", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
  PostMessageW(wnd, WM_USER, 0, 0);
  PostMessageW(wnd, WM_USER + 1, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  DestroyWindow(wnd);
  return 0;
}

// ---- kinds of the hooks and the run time's thrown objects ----

__attribute__((noinline)) void Middle() {
  FaultThrow();
  Mark("unreached");
}

// A handler whose calls reach further down the stack than the throw did: its frame writes over
// the memory where the throw's frames were before the catch unwound them.
__attribute__((noinline)) void ReportFromBelow() {
  volatile char scratch[8192];
  for (int i = 0; i < 8192; i += 64) scratch[i] = static_cast<char>(i);
  HandleCaughtException(etNormal, nullptr, 0, true);
  asm volatile("" ::"r"(scratch) : "memory");
}

// Keeps the loader lock for 3 s once it has it, and says so by the event.
DWORD WINAPI HoldLoaderLockThreeSeconds(void* event) {
  EnterCriticalSection(LoaderLockSection());
  SetEvent(event);
  Sleep(3000);
  LeaveCriticalSection(LoaderLockSection());
  return 0;
}

// The loader lock kept from a report's quick phase until the reporting thread is back, as a
// thread's start that waits for a heap keeps it; within 20 s, should the report need it.
HANDLE gLoaderKept = nullptr;
HANDLE gReportBack = nullptr;
DWORD WINAPI KeepLoaderLockUntilBack(void*) {
  EnterCriticalSection(LoaderLockSection());
  SetEvent(gLoaderKept);
  WaitForSingleObject(gReportBack, 20000);
  LeaveCriticalSection(LoaderLockSection());
  return 0;
}
void KeepLoaderLockForTheReport(IFLException*, bool&) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  CloseHandle(CreateThread(nullptr, 0, &KeepLoaderLockUntilBack, nullptr, 0, nullptr));
  WaitForSingleObject(gLoaderKept, 30000);
}

// Reads past the end as std::vector::at does, by the C++ library's own range check throw,
// compiled into the library: called here rather than through an inlined at(), whose frame would
// show the library header's line instead of this one.
__attribute__((noinline)) int ReadPastEnd(const std::vector<int>& values) {
  const size_t at = values.size() + 2;
  Site(__LINE__ + 2);
  if (at >= values.size())
    std::__throw_out_of_range_fmt("vector::_M_range_check: __n (which is %zu) >= this->size() (which is %zu)", at,
                                  values.size());
  return values[at];
}

// The pool thread that ran the faulting work item.
HANDLE gFaultingPoolThread = nullptr;

void NotePoolThread(const char* kind) {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gFaultingPoolThread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  Mark(kind);
}

DWORD WINAPI WorkItemThrowOnce(void*) {
  NotePoolThread("workthrow");
  FaultThrow();
  return 0;
}

DWORD WINAPI WorkItemFaultOnce(void*) {
  NotePoolThread("workav");
  FaultAccessViolation();
  return 0;
}

DWORD WINAPI WorkItemSignal(void* event) {
  SetEvent(event);
  return 0;
}

__attribute__((noinline)) std::thread StartWaitingStdThread(HANDLE stop, HANDLE running) {
  return std::thread([stop, running] {
    SetEvent(running);
    WaitForSingleObject(stop, 30000);
  });
}

bool FileHasText(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
}

// -1: not one of these kinds; else the exit code.
int HookKinds(const std::wstring& kind) {
  if (kind == L"workthrow" || kind == L"workav") {
    // The work item's throw or fault is reported once and the pool goes on with the next item.
    // The pool thread that ran it was not ended by it: it still runs, or it ended as an idle
    // pool thread does, not with -1.
    QueueUserWorkItem(kind == L"workav" ? &WorkItemFaultOnce : &WorkItemThrowOnce, nullptr, WT_EXECUTEDEFAULT);
    for (int i = 0; i < 300 && !FileHasText(gReportFile); ++i) Sleep(50);
    HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QueueUserWorkItem(&WorkItemSignal, ran, WT_EXECUTEDEFAULT);
    const bool nextRan = WaitForSingleObject(ran, 10000) == WAIT_OBJECT_0;
    DWORD poolCode = 0;
    const bool poolGoesOn = gFaultingPoolThread && GetExitCodeThread(gFaultingPoolThread, &poolCode) &&
                            poolCode != static_cast<DWORD>(-1);
    return nextRan && poolGoesOn ? 0 : 5;
  }
  if (kind == L"deepcaught") {
    // The frames between throw and catch are gone when the catch runs; the report has them.
    Mark("deepcaught");
    try {
      Middle();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    return 0;
  }
  if (kind == L"lowcaught") {
    // The same, reported by a handler that reaches below where the throw's frames were.
    Mark("lowcaught");
    try {
      Middle();
    } catch (...) {
      ReportFromBelow();
    }
    return 0;
  }
  if (kind == L"libcaught") {
    // A throw of the run time library itself (std::vector::at).
    Mark("libcaught");
    std::vector<int> values(3);
    try {
      return ReadPastEnd(values);
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    return 0;
  }
  if (kind == L"forgotten") {
    // A completed handler forgets its exception: the next one has no inner exception.
    Mark("forgotten");
    try {
      FaultThrow();
    } catch (const std::exception&) {
    }
    try {
      throw std::logic_error("faultKid throws again");
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    return 0;
  }
  if (kind == L"stdthreads") {
    // A std::thread waits while the main thread faults: its creator is the code that made it.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr), running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread waiter = StartWaitingStdThread(stop, running);
    WaitForSingleObject(running, 30000);
    Mark("stdthreads");
    FaultAccessViolation();
    SetEvent(stop);
    waiter.join();
    return 4;
  }
  return -1;
}

// ---- the operating system's exception codes ----

volatile double gZero = 0.0, gOne = 1.0, gThree = 3.0, gLargest = DBL_MAX, gSmallest = DBL_MIN;
volatile double gFloatResult = 0.0;
volatile int gIntZero = 0, gIntResult = 0;

// Unmasks one exception of the SSE unit (the run time masks them all), with no flag pending.
// The i686 build's base processor has no SSE: this function alone asks for it.
__attribute__((target("sse"))) void TrapFloat(unsigned mask) { _mm_setcsr((_mm_getcsr() & ~0x3Fu) & ~mask); }

// Codes that the processor does not make here, raised as the system raises them, on a thread of
// their own (on the main thread the run time's outermost handler lets the program go on).
struct TRaisedKind {
  const wchar_t* kind;
  DWORD code;
};
constexpr TRaisedKind kRaisedKinds[] = {{L"rangecheck", 0xC000008C},
                                        {L"fpdenormalop", 0xC000008D},
                                        {L"fpstackcheck", 0xC0000092},
                                        {L"intoverflow", 0xC0000095}};
const TRaisedKind* gRaised = nullptr;

DWORD WINAPI ThreadRaise(void*) {
  const std::string name(gRaised->kind, gRaised->kind + wcslen(gRaised->kind));
  Mark(name.c_str());
  Site(__LINE__ + 1);
  RaiseException(gRaised->code, 0, 0, nullptr);
  return 0;
}

// A CreateThread thread that faults ends alone, with exit code -1: 0 when it did so and the
// program went on, else 5.
int WorkerEndedByItsFault(HANDLE thread) {
  WaitForSingleObject(thread, kWorkerBound);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code == static_cast<DWORD>(-1) ? 0 : 5;
}

// -1: not one of these kinds; else the exit code (4: the fault did not happen).
__attribute__((noinline)) int CodeKinds(const std::wstring& kind) {
  for (const TRaisedKind& k : kRaisedKinds) {
    if (kind != k.kind) continue;
    gRaised = &k;
    return WorkerEndedByItsFault(CreateThread(nullptr, 0, &ThreadRaise, nullptr, 0, nullptr));
  }
  if (kind == L"intthrow") {
    Mark("intthrow");
    FaultThrowInt();
  } else if (kind == L"fpdivide") {
    Mark("fpdivide");
    TrapFloat(_MM_MASK_DIV_ZERO);
    Site(__LINE__ + 1);
    gFloatResult = gOne / gZero;
  } else if (kind == L"fpinvalid") {
    Mark("fpinvalid");
    TrapFloat(_MM_MASK_INVALID);
    Site(__LINE__ + 1);
    gFloatResult = gZero / gZero;
  } else if (kind == L"fpoverflow") {
    Mark("fpoverflow");
    TrapFloat(_MM_MASK_OVERFLOW);
    Site(__LINE__ + 1);
    gFloatResult = gLargest * gLargest;
  } else if (kind == L"fpunderflow") {
    Mark("fpunderflow");
    TrapFloat(_MM_MASK_UNDERFLOW);
    Site(__LINE__ + 1);
    gFloatResult = gSmallest * gSmallest;
  } else if (kind == L"fpinexact") {
    Mark("fpinexact");
    TrapFloat(_MM_MASK_INEXACT);
    Site(__LINE__ + 1);
    gFloatResult = gOne / gThree;
  } else if (kind == L"fpdenormal") {
    Mark("fpdenormal");
    gFloatResult = gSmallest / 4;  // a denormal result: no trap yet
    TrapFloat(_MM_MASK_DENORM);
    Site(__LINE__ + 1);
    gFloatResult = gFloatResult * gOne;
  } else if (kind == L"intdivide") {
    Mark("intdivide");
    Site(__LINE__ + 1);
    gIntResult = 5 / gIntZero;
  } else if (kind == L"breakpoint") {
    Mark("breakpoint");
    Site(__LINE__ + 1);
    __asm__ volatile("int3");
  } else if (kind == L"illegal") {
    Mark("illegal");
    Site(__LINE__ + 1);
    __asm__ volatile("ud2");
  } else if (kind == L"privileged") {
    Mark("privileged");
    Site(__LINE__ + 1);
    __asm__ volatile("hlt");
  } else {
    return -1;
  }
  return 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 3;
  const std::wstring kind = argv[1];
  gReportFile = argv[2];
  StartStacksWatchdog();
  PrepareThreadKind(kind);
  StartCrashHandling();
  // The kid's reports are read from the file; no dialog waits for an answer.
  InstallReportFilePresentation();
  int carried = 0;
  for (int64_t t : ExceptionTimeRing) carried += t != 0;
  if (carried) {
    AppendBeside(L".restart", "restarted " + std::to_string(carried) + "\n");
    StopCrashHandling();
    return 0;
  }
  ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  settings->SetBugReportFile(gReportFile);
  settings->SetPropStr("Plugins", L"");
  settings->SetAutoClose(argc > 3 ? static_cast<uint32_t>(_wtoi(argv[3])) : 0);
  settings->SetAutoRestart(argc > 4 ? static_cast<uint32_t>(_wtoi(argv[4])) : 0);
  settings->SetGeneralShowSetting(argc > 5 ? static_cast<TFLShowSetting>(_wtoi(argv[5])) : ssNothing);

  int watchCode = 0;
  if (RunWatchKind(kind, watchCode) || RunCallbackKind(kind, watchCode) || RunEngineKind(kind, watchCode) ||
      RunGuardKind(kind, watchCode) || RunThreadKind(kind, watchCode) || RunStallKind(kind, watchCode) ||
      RunEndKind(kind, watchCode) || RunLockKind(kind, watchCode) || RunShapeKind(kind, watchCode) ||
      RunTakeOverKind(kind, watchCode) || RunEndStepKind(kind, watchCode)) {
    StopCrashHandling();
    return watchCode;
  }

  if (const int code = HookKinds(kind); code >= 0) {
    StopCrashHandling();
    return code;
  }
  if (const int code = CodeKinds(kind); code >= 0) {
    StopCrashHandling();
    return code;
  }

  if (kind == L"av") {
    Mark("av");
    FaultAccessViolation();
  } else if (kind == L"freedread") {
    Mark("freedread");
    FaultFreedRead();
  } else if (kind == L"wndproc") {
    const int code = WindowProcThrow();
    StopCrashHandling();
    return code;
  } else if (kind == L"throw") {
    Mark("throw");
    FaultThrow();
  } else if (kind == L"noexcept") {
    Mark("noexcept");
    FaultThrowNoexcept();
  } else if (kind == L"threadthrow") {
    std::thread worker([] {
      Mark("threadthrow");
      FaultThrow();
    });
    worker.join();
  } else if (kind == L"threadav") {
    const int code = WorkerEndedByItsFault(CreateThread(nullptr, 0, &ThreadAccessViolation, nullptr, 0, nullptr));
    StopCrashHandling();
    return code;
  } else if (kind == L"wndthrow" || kind == L"wndav") {
    const int code = WindowFault(kind == L"wndav");
    StopCrashHandling();
    return code;
  } else if (kind == L"cthreadthrow") {
    const int code = WorkerEndedByItsFault(CreateThread(nullptr, 0, &ThreadThrow, nullptr, 0, nullptr));
    StopCrashHandling();
    return code;
  } else if (kind == L"threads") {
    for (int i = 1; i <= 20; ++i) CloseHandle(CreateThread(nullptr, 0, &Worker, reinterpret_cast<void*>(intptr_t(i)), 0, nullptr));
    // Every worker has named itself and is on its way to GetMessage (slow on a busy machine).
    for (const DWORD start = GetTickCount(); gNamedWorkers.load() < 20 && GetTickCount() - start < 30000;) Sleep(10);
    Sleep(100);
    Mark("threads");
    FaultAccessViolation();
  } else if (kind == L"waitprobe") {
    const int code = WaitProbe();
    StopCrashHandling();
    return code;
  } else if (kind == L"threadoverflow") {
    HANDLE t = CreateThread(nullptr, 0, &ThreadOverflow, nullptr, 0, nullptr);
    WaitForSingleObject(t, 20000);
  } else if (kind == L"purecall") {
    Square square;
    return square.Area();
  } else if (kind == L"abort") {
    Mark("abort");
    Site(__LINE__ + 1);
    abort();
  } else if (kind == L"overflow") {
    Mark("overflow");
    SiteOfRecurse();
    Recurse(0);
  } else if (kind == L"caught") {
    Mark("caught");
    try {
      FaultThrow();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    StopCrashHandling();
    return 0;
  } else if (kind == L"loadercaught") {
    // The same while another thread keeps the loader lock for 3 s, as a thread's start or a large
    // load does; the report lists the modules.
    Mark("loadercaught");
    MainModuleSettings()->SetPropStr("Plugins", L"modules");
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE holder = CreateThread(nullptr, 0, &HoldLoaderLockThreeSeconds, held, 0, nullptr);
    if (WaitForSingleObject(held, 30000) != WAIT_OBJECT_0) return 4;
    try {
      FaultThrow();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    WaitForSingleObject(holder, 30000);
    CloseHandle(holder);
    CloseHandle(held);
    StopCrashHandling();
    return 0;
  } else if (kind == L"heaploadercaught") {
    // The same while the main thread holds a heap's lock (any report's wait for the loader lock
    // is bounded then) and, from the report's quick phase on, another thread keeps the loader
    // lock: the report, made by the handling thread, goes without what needs that lock.
    Mark("heaploadercaught");
    MainModuleSettings()->SetPropStr("Plugins", L"modules");
    gLoaderKept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gReportBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RegisterExceptionHandler(&KeepLoaderLockForTheReport, stDontSync, epQuickFiltering);
    HANDLE heap = HeapCreate(0, 0, 0);
    HeapLock(heap);
    try {
      FaultThrow();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    HeapUnlock(heap);
    SetEvent(gReportBack);
    HeapDestroy(heap);
    StopCrashHandling();
    return 0;
  } else if (kind == L"nested") {
    Mark("nested");
    try {
      FaultNested();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    StopCrashHandling();
    return 0;
  } else if (kind == L"eabort") {
    Mark("eabort");
    try {
      throw EAbort(L"quietly");
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    StopCrashHandling();
    return 0;
  } else {
    return 3;
  }
  StopCrashHandling();
  return 4;
}
