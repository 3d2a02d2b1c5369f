#include <windows.h>

#include "flRestart.h"
#include "theatrixProgram.h"
#include "zetNetTools.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A restarted Theatrix goes on only once the process that restarted it has ended.
  TakeOverRestartState();
  ZetNetToolsStart();
  return TheatrixRun(GetCommandLineW());
}
