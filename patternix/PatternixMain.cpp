// Patternix: the test pattern generator. Crash handling starts before the form and stops after it.
#include <windows.h>

#include "TPGMainForm.h"
#include "flHandler.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  StartCrashHandling();
  const int code = PatternixRun();
  StopCrashHandling();
  return code;
}
