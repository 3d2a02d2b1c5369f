#include <windows.h>

#include "Hookwerk.h"
#include "flRestart.h"
#include "restoreHelpers.h"
#include "theatrixProgram.h"
#include "zetNetTools.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A restarted Theatrix goes on only once the process that restarted it has ended.
  TakeOverRestartState();
  HookwerkInit();
  ZetNetToolsStart();
  RestoreHelperEntry = RunRestoreHelper;
  const int exitCode = TheatrixRun(GetCommandLineW());
  HookwerkCleanup();
  // The units have been stopped in order by now; the process ends here as a whole, without
  // a second round of clean-up by static destructors.
  ExitProcess(static_cast<UINT>(exitCode));
}
