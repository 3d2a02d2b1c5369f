// faultKid's kinds for what the engine keeps per thread and does before a report. Every
// exception event of the main phase appends "<exception class> <code of its exception record in
// hex>" to "<report file>.records".
//   forgetrecord  a thrown exception handed over, then an object handed over that was never
//                 thrown: the second report carries no record of the first
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "flEvents.h"
#include "flHandler.h"
#include "zetTypes.h"

namespace {

std::wstring gFile;

void NoteRecord(IFLException* e, bool&) {
  std::string cls;
  for (wchar_t c : e->GetExceptClass()) cls += static_cast<char>(c);
  if (FILE* f = _wfopen((gFile + L".records").c_str(), L"ab")) {
    fprintf(f, "%s %lx\n", cls.c_str(), e->GetExceptionRecord()->ExceptionCode);
    fclose(f);
  }
}

__attribute__((noinline)) void Throw() { throw std::runtime_error("faultKid throws"); }

}  // namespace

// False when kind is not one of these.
bool RunEngineKind(const std::wstring& kind, const std::wstring& reportFile, int& code) {
  gFile = reportFile;
  if (kind == L"forgetrecord") {
    RegisterExceptionHandler(&NoteRecord, stDontSync, epMainPhase);
    try {
      Throw();
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    ZetException later(L"handed over without a throw.");
    HandleCaughtException(etNormal, &later, reinterpret_cast<uintptr_t>(&Throw), true);
    code = 0;
    return true;
  }
  return false;
}
