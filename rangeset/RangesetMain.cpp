// Rangeset: the levels tweaker. Crash handling starts before the form and stops after it.
#include <windows.h>

#include "TweakerMainForm.h"
#include "flHandler.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  StartCrashHandling();
  const int code = RangesetRun();
  StopCrashHandling();
  return code;
}
