#include <windows.h>

#include "flRestart.h"
#include "theatrixProgram.h"
#include "zetNetTools.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A restarted Theatrix goes on only once the process that restarted it has ended.
  TakeOverRestartState();
  ZetNetToolsStart();
  // The units have been stopped in order by now; the process ends here as a whole, without
  // a second round of clean-up by static destructors.
  ExitProcess(static_cast<UINT>(TheatrixRun(GetCommandLineW())));
}
