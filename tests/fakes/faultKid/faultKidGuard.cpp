// faultKid's kinds for faults inside the crash engine's own work: a plug-in, a handler event and
// the report's completion, each while another fault is reported. The kid writes the line of the
// reported fault to "<report file>.line" and "<name> ran" to "<report file>.ran" for every
// faulting part that was reached.
//   pluginfault    a plug-in with a section of its own and a header plug-in make access
//                  violations while the main thread's access violation is reported
//   handlerfault   an exception handler of the main phase makes an access violation while a
//                  caught throw is reported (the program may go on)
//   completefault  the handler of the complete report makes one on the completion thread
//   pluginhang     a plug-in never returns: the report comes out once the completion is given up
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"

namespace {

std::wstring gFile;

void Append(const std::wstring& suffix, const std::string& text) {
  if (FILE* f = _wfopen((gFile + suffix).c_str(), L"ab")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

void Ran(const char* name) { Append(L".ran", std::string(name) + " ran\n"); }

void MarkThread() { Append(L".tid", "guard " + std::to_string(GetCurrentThreadId()) + "\n"); }

constexpr int kFaultLine = __LINE__ + 3;
__attribute__((noinline)) void GuardAccessViolation() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  *p = 1;
}

// The engine's own work faults at another address.
__attribute__((noinline)) void InnerFault() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x30));
  *p = 2;
}

__attribute__((noinline)) void GuardThrow() { throw std::runtime_error("faultKid throws"); }

std::wstring FaultingSection() {
  Ran("section plug-in");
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

bool RunGuardKind(const std::wstring& kind, const std::wstring& reportFile, int& code) {
  gFile = reportFile;
  code = 0;
  if (kind == L"pluginfault") {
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
  } else {
    return false;
  }
  Append(L".line", std::to_string(kFaultLine) + "\n");
  MarkThread();
  if (kind == L"handlerfault") {
    try {
      GuardThrow();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    Ran("program");
    return true;
  }
  GuardAccessViolation();
  code = 4;
  return true;
}
