// Patternix: the test pattern generator. Crash handling, once its library is in the build,
// starts before the form and stops after it.
#include <windows.h>

#include "TPGMainForm.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return PatternixRun();
}
