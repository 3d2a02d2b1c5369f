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
//   pluginhang     a plug-in never returns: the report comes out once the wait for it is given
//                  up (after three seconds here)
//   pluginslow     a plug-in returns after twelve seconds, and the complete report is sent
//                  through MAPI (the tests' mapi32.dll) and saved; pluginquick is the same crash
//                  with a plug-in that returns at once
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"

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

void UsePlugins(const wchar_t* list) { MainModuleSettings()->SetPropStr("Plugins", list); }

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
  } else {
    return false;
  }
  Mark("guard");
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
