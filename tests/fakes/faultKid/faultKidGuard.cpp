// faultKid's kinds for faults inside the crash engine's own work: a plug-in, a handler event and
// the report's completion, each while another fault is reported. The kid marks the site of the
// reported fault and writes "<name> ran" to "<report file>.ran" for every faulting part that was
// reached.
//   pluginfault    a plug-in with a section of its own and a header plug-in make access
//                  violations while the main thread's access violation is reported
//   plugincaught   the same plug-ins while a caught throw is reported: the program may go on,
//                  with exit code 0 once the section plug-in has faulted (5 when it never ran)
//   handlerfault   an exception handler of the main phase makes an access violation while a
//                  caught throw is reported (the program may go on)
//   completefault  the handler of the complete report makes one on the completion thread
//   handlerforeign the handler of the main phase raises another compiler's throw
//                  (0xE06D7363, noncontinuable) while the main thread's access violation is
//                  reported, on the handling thread
//   completeforeign the complete report's handler raises it on the completion thread
//   loaderfault    the main thread takes the loader lock inside a guarded step and faults
//                  there: it is reported and the program closes (5: the step was landed)
//   pluginhang     a plug-in never returns: the report comes out once the wait for it is given
//                  up (after three seconds here)
//   pluginslow     a plug-in returns after twelve seconds, and the complete report is sent
//                  through MAPI (the tests' mapi32.dll) and saved; pluginquick is the same crash
//                  with a plug-in that returns at once
// Two faults, the first a throw handed over whose report goes to "<report file>.first", the
// second the main thread's access violation. While the first is reported the engine's own work
// faults once, inside a guarded step:
//   mapfault       as a module's debug information is read
//   listfault      while the handler lists of an event are read
//   boxfault       in a window procedure of the crash dialog, which the first report shows;
//                  the kid ends with 5 when the dialog's window outlives the fault
//   osfault        while the Windows version is read, with core's lock of it taken
//   alertfault     while the please-wait window's bar moves in a trace, with the window's lock
//                  taken
//   tracehang      a module's debug information read never returns (the first report comes
//                  out once the wait for it is given up, after three seconds here)
//   filefault      as the bug report file is written; both reports go to the same file, the
//   filethrow      first of them lost (a processor fault, a throw)
// The kid ends with 5 when the engine never reached the place.
#include <windows.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flException.h"
#include "flExceptionBox.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flPresentation.h"
#include "flReportFile.h"
#include "zetNotedLock.h"
#include "zetTools.h"
#include "zetToolsIntern.h"

namespace {

void Ran(const char* name) { AppendBeside(L".ran", std::string(name) + " ran\n"); }

__attribute__((noinline)) void GuardAccessViolation() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *p = 1;
}

// The engine's own work faults at another address.
__attribute__((noinline)) void InnerFault() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x30));
  *p = 2;
}

__attribute__((noinline)) void GuardThrow() {
  Site(__LINE__ + 1);
  throw std::runtime_error("faultKid throws");
}

std::atomic<bool> gSectionRan{false};

std::wstring FaultingSection() {
  Ran("section plug-in");
  gSectionRan = true;
  InnerFault();
  return L"never";
}

std::wstring FaultingHeader() {
  Ran("header plug-in");
  InnerFault();
  return L"never";
}

std::wstring SlowSection() {
  Sleep(500);
  return L"slow and done";
}

std::wstring TwelveSecondSection() {
  Sleep(12000);
  return L"done after 12 s";
}

std::wstring QuickSection() { return L"done at once"; }

std::wstring HangingSection() {
  Ran("hanging plug-in");
  Sleep(INFINITE);
  return L"never";
}

void FaultingHandler(IFLException*, bool&) {
  Ran("handler");
  InnerFault();
}

void FaultingCompleteHandler(IFLException*, bool&) {
  Ran("complete handler");
  InnerFault();
}

// What another compiler's throw raises when nothing of its own catches it.
void RaiseForeignThrow() { RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

void ForeignThrowingHandler(IFLException*, bool&) {
  Ran("handler");
  RaiseForeignThrow();
}

void ForeignThrowingCompleteHandler(IFLException*, bool&) {
  Ran("complete handler");
  RaiseForeignThrow();
}

using TLdrLockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using TLdrUnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

void UsePlugins(const wchar_t* list) { MainModuleSettings()->SetPropStr("Plugins", list); }

// The engine's own work faults once at the seam.
std::atomic<bool> gSeamRan{false};
bool gThrowInWriter = false;
void FaultOnce(const char* name) {
  if (gSeamRan.exchange(true)) return;
  Ran(name);
  InnerFault();
}
void DebugInfoSeam() { FaultOnce("debug information read"); }
void HandlerListsSeam() { FaultOnce("handler lists"); }
void QuietHandler(IFLException*, bool&) {}
void OsVersionSeam() { FaultOnce("windows version"); }
void AlertSeam() { FaultOnce("please-wait bar"); }
// In a trace of the report's completion: the engine's own steps read debug information too.
void HangOnce() {
  if (!InReportCompletion() || gSeamRan.exchange(true)) return;
  Ran("hanging debug information read");
  Sleep(INFINITE);
}
bool FaultingWriter(HANDLE, const char*, size_t) {
  FaultOnce("report file write");
  return false;
}
bool ThrowingWriter(HANDLE, const char*, size_t) {
  if (!gSeamRan.exchange(true)) {
    Ran("report file write");
    throw std::bad_alloc();
  }
  return false;
}
// Once the seam ran, the file is written as usual.
bool PlainWriter(HANDLE file, const char* data, size_t size) {
  DWORD written = 0;
  return WriteFile(file, data, DWORD(size), &written, nullptr) && written == size;
}
bool SeamWriter(HANDLE file, const char* data, size_t size) {
  return gSeamRan ? PlainWriter(file, data, size) : gThrowInWriter ? ThrowingWriter(file, data, size)
                                                                   : FaultingWriter(file, data, size);
}

// The crash dialog's window gets a procedure in front of its own that faults on a message
// posted as soon as the dialog shows.
constexpr UINT kFaultMessage = WM_APP + 77;
WNDPROC gBoxProc = nullptr;
LRESULT CALLBACK FaultingBoxProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kFaultMessage) FaultOnce("crash dialog procedure");
  return CallWindowProcW(gBoxProc, wnd, msg, wp, lp);
}
void FaultInBox(TExceptionBox& box) {
  gBoxProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(box.Window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaultingBoxProc)));
  PostMessageW(box.Window(), kFaultMessage, 0, 0);
}

}  // namespace

bool RunGuardKind(const std::wstring& kind, int& code) {
  code = 0;
  if (kind == L"pluginfault" || kind == L"plugincaught") {
    AddBugReportPlugin(L"kidfault", L"a plug-in that faults", &FaultingSection, true);
    AddBugReportPlugin(L"kidheader", L"a header plug-in that faults", &FaultingHeader, false);
    UsePlugins(L"kidheader|kidfault");
  } else if (kind == L"handlerfault") {
    RegisterExceptionHandler(&FaultingHandler, stDontSync, epMainPhase);
  } else if (kind == L"completefault") {
    // The slow section keeps the completion running until the handling thread has moved on to
    // the last phase, where the complete report's event fires.
    AddBugReportPlugin(L"kidslow", L"a slow plug-in", &SlowSection, true);
    UsePlugins(L"kidslow");
    RegisterExceptionHandler(&FaultingCompleteHandler, stDontSync, epCompleteReport);
  } else if (kind == L"handlerforeign") {
    RegisterExceptionHandler(&ForeignThrowingHandler, stDontSync, epMainPhase);
  } else if (kind == L"completeforeign") {
    AddBugReportPlugin(L"kidslow", L"a slow plug-in", &SlowSection, true);
    UsePlugins(L"kidslow");
    RegisterExceptionHandler(&ForeignThrowingCompleteHandler, stDontSync, epCompleteReport);
  } else if (kind == L"loaderfault") {
    Mark("guard");
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto lock = reinterpret_cast<TLdrLockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock =
        reinterpret_cast<TLdrUnlockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    code = 6;
    if (!lock || !unlock) return true;
    ULONG_PTR cookie = 0;
    const bool ran = RunGuarded([&] {
      lock(0, nullptr, &cookie);
      GuardAccessViolation();
    });
    unlock(0, cookie);
    code = ran ? 4 : 5;
    return true;
  } else if (kind == L"pluginhang") {
    AddBugReportPlugin(L"kidhang", L"a plug-in that never returns", &HangingSection, true);
    UsePlugins(L"kidhang");
    SetCompletionStallLimit(3000);
  } else if (kind == L"pluginslow" || kind == L"pluginquick") {
    AddBugReportPlugin(L"kidslow", L"a slow plug-in",
                       kind == L"pluginslow" ? &TwelveSecondSection : &QuickSection, true);
    UsePlugins(L"kidslow");
    ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
    settings->SetPropBool("AutoSend", true);
    settings->SetPropBool("UploadViaHttp", false);
    settings->SetPropBool("MailViaMailto", false);
    settings->SetPropStr("MailAddr", L"crash@maker.test");
    settings->SetPropStr("MailBody", L"%bugReport%");
    // The sent file stays, so that the test finds both reports of the crash in it.
    settings->SetPropBool("DelBugRepFile", false);
  } else if (kind == L"mapfault") {
    FaultSeams().debugInfoRead = &DebugInfoSeam;
  } else if (kind == L"listfault") {
    RegisterExceptionHandler(&QuietHandler, stDontSync, epQuickFiltering);
    FaultSeams().handlerLists = &HandlerListsSeam;
  } else if (kind == L"boxfault") {
    InstallProgramPresentation();
    MainModuleSettings()->SetGeneralShowSetting(ssFullBox);
    SetExceptionBoxObserver(&FaultInBox);
  } else if (kind == L"osfault") {
    ForgetOsVersion();
    gCoreFaultSeams.osVersionLocked = &OsVersionSeam;
  } else if (kind == L"alertfault") {
    MainModuleSettings()->SetPropBool("ShowPleaseWaitBox", true);
    gCoreFaultSeams.progressLocked = &AlertSeam;
  } else if (kind == L"tracehang") {
    FaultSeams().debugInfoRead = &HangOnce;
    SetCompletionStallLimit(3000);
  } else if (kind == L"filefault" || kind == L"filethrow") {
    gThrowInWriter = kind == L"filethrow";
    SetReportFileWriter(&SeamWriter);
  } else {
    return false;
  }
  Mark("guard");
  const bool oneFile = kind == L"filefault" || kind == L"filethrow";
  if (kind == L"mapfault" || kind == L"listfault" || kind == L"boxfault" || kind == L"osfault" ||
      kind == L"alertfault" || kind == L"tracehang" || oneFile) {
    ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
    if (!oneFile) settings->SetBugReportFile(gReportFile + L".first");
    try {
      GuardThrow();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    code = 5;
    if (!gSeamRan) return true;
    if (kind == L"boxfault") {
      if (FindOpenExceptionBox()) return true;
      InstallReportFilePresentation();
      settings->SetGeneralShowSetting(ssNothing);
    }
    settings->SetBugReportFile(gReportFile);
  }
  if (kind == L"handlerfault" || kind == L"plugincaught") {
    try {
      GuardThrow();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    Ran("program");
    if (kind == L"plugincaught" && !gSectionRan) code = 5;
    return true;
  }
  GuardAccessViolation();
  code = 4;
  return true;
}
