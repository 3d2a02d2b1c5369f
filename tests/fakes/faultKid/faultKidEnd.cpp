// faultKid's kinds for the program's own end.
//   exitguard   a worker waits inside a guarded step while the program returns from its entry;
//               once the program's static destructors (the crash library's among them) have
//               run, the step writes to address $10. "<report file>.exit" gets "landed <1 when
//               the step ended by its fault>" and "heap <1 when the process heap validates>";
//               the program's exit code is its entry's: 0 (5 when the worker never got
//               inside its step).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "faultKid.h"
#include "flBase.h"

namespace {

HANDLE gStepEntered = nullptr, gStepGo = nullptr, gStepDone = nullptr;
// The file name outlives the kid's own strings, which the static destructors take away.
wchar_t gExitFile[MAX_PATH + 8] = {};

void WriteExitFile(const char* text) {
  HANDLE f = CreateFileW(gExitFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(f);
}

DWORD WINAPI StepAtExit(void*) {
  const bool returned = RunGuarded([] {
    SetEvent(gStepEntered);
    WaitForSingleObject(gStepGo, INFINITE);
    *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1;
  });
  char text[64];
  snprintf(text, sizeof text, "landed %d\nheap %d\n", returned ? 0 : 1,
           HeapValidate(GetProcessHeap(), 0, nullptr) ? 1 : 0);
  WriteExitFile(text);
  SetEvent(gStepDone);
  // Still running when the process ends.
  Sleep(INFINITE);
  return 0;
}

void AfterStaticDestructors() {
  if (!gStepGo) return;
  SetEvent(gStepGo);
  WaitForSingleObject(gStepDone, 20000);
}

// Registered before any object of default priority is built, the library's too: the program's
// exit runs it after all their destructors, the last thing before the system ends its threads.
struct TRegisterFirst {
  TRegisterFirst() { atexit(&AfterStaticDestructors); }
};
__attribute__((init_priority(101))) TRegisterFirst gRegisterFirst;

}  // namespace

bool RunEndKind(const std::wstring& kind, int& code) {
  if (kind != L"exitguard") return false;
  const std::wstring file = gReportFile + L".exit";
  if (file.size() >= MAX_PATH) return false;
  wcscpy(gExitFile, file.c_str());
  gStepEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gStepGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gStepDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(CreateThread(nullptr, 0, &StepAtExit, nullptr, 0, nullptr));
  // The program returns once the worker is inside its step.
  code = WaitForSingleObject(gStepEntered, 20000) == WAIT_OBJECT_0 ? 0 : 5;
  return true;
}
