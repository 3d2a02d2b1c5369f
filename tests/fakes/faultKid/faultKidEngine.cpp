// faultKid's kinds for what the engine keeps per thread and does before a report. Every
// exception event of the main phase appends "<exception class> <code of its exception record in
// hex>" to "<report file>.records".
//   forgetrecord  a thrown exception handed over (thrown past a destructor), then an object
//                 handed over that was never thrown: the second report carries no record of the
//                 first
// The system's fault reporting: "<report file>.faultrep" gets "system <1 when the system's
// ReportFault was found>", then a line per call of the stand-in that takes its place:
// "<exception code in hex> <flags> <context or none>".
//   logoav        WindowsLogo on, an access violation
//   logohanded    WindowsLogo on, an access violation's object handed over as able to continue
//   logothrow     WindowsLogo on, a thrown exception handed over
//   handedav      WindowsLogo off, an access violation's object handed over
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flStartup.h"
#include "flValidate.h"
#include "zetTypes.h"

namespace {

void NoteRecord(IFLException* e, bool&) {
  std::string cls;
  for (wchar_t c : e->GetExceptClass()) cls += static_cast<char>(c);
  char code[16];
  snprintf(code, sizeof code, " %lx\n", e->GetExceptionRecord()->ExceptionCode);
  AppendBeside(L".records", cls + code);
}

__attribute__((noinline)) void Throw() { throw std::runtime_error("faultKid throws"); }

volatile int gKeptLength = 0;

// A frame with a destructor to run on the throw's way out: the unwinding stops there for it and
// then goes on.
__attribute__((noinline)) void ThrowPastACleanup() {
  std::string kept(static_cast<size_t>(40 + gKeptLength), 'k');
  Throw();
  gKeptLength = static_cast<int>(kept.size());
}

DWORD WINAPI StandInReportFault(EXCEPTION_POINTERS* pointers, DWORD flags) {
  char line[64];
  snprintf(line, sizeof line, "%lx %lu %s\n", pointers->ExceptionRecord->ExceptionCode, flags,
           pointers->ContextRecord ? "context" : "none");
  AppendBeside(L".faultrep", line);
  return 0;
}

__attribute__((noinline)) void FaultAccessViolation() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  *p = 1;
}

}  // namespace

// False when kind is not one of these.
bool RunEngineKind(const std::wstring& kind, int& code) {
  if (kind == L"forgetrecord") {
    RegisterExceptionHandler(&NoteRecord, stDontSync, epMainPhase);
    try {
      ThrowPastACleanup();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    ZetException later(L"handed over without a throw.");
    HandleCaughtException(etNormal, &later, reinterpret_cast<uintptr_t>(&Throw), true);
    code = 0;
    return true;
  }
  if (kind == L"logoav" || kind == L"logohanded" || kind == L"logothrow" || kind == L"handedav") {
    AppendBeside(L".faultrep", std::string("system ") + (ReportFaultRoutine() ? "1" : "0") + "\n");
    SetReportFault(&StandInReportFault);
    MainModuleSettings()->SetWindowsLogo(kind != L"handedav");
    if (kind == L"logoav") FaultAccessViolation();
    if (kind == L"logothrow") {
      try {
        Throw();
      } catch (...) {
        HandleCaughtException(etNormal, nullptr, 0, true);
      }
    } else {
      EXCEPTION_RECORD record{};
      record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      record.ExceptionAddress = reinterpret_cast<void*>(&FaultAccessViolation);
      EExternalException object(L"Access violation handed over.");
      object.ExceptionRecord = &record;
      HandleCaughtException(etNormal, &object, reinterpret_cast<uintptr_t>(&FaultAccessViolation), true);
    }
    code = 0;
    return true;
  }
  return false;
}
