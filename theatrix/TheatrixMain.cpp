#include <windows.h>
#include <objbase.h>

#include "Hookwerk.h"
#include "customModes.h"
#include "flHandler.h"
#include "restoreHelpers.h"
#include "theatrixProgram.h"
#include "zetNetTools.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Crash handling first: a restarted Theatrix goes on only once the process that restarted it
  // has ended, and every fault from here on ends in a report.
  StartCrashHandling();
  HookwerkInit();
  ZetNetToolsStart();
  RestoreHelperEntry = RunRestoreHelper;
  // Exceptions the settings editor catches in its monitor callback are reported as well.
  SetCaughtExceptionEntry(&ReportManualException);
  // The shell calls of the dialogs (opening web addresses, file dialogs) want COM on the main
  // thread: once for the whole program, not per dialog.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int code = TheatrixRun(GetCommandLineW());
  if (SUCCEEDED(com)) CoUninitialize();
  HookwerkCleanup();
  StopCrashHandling();
  // The units have been stopped in order by now; the process ends here as a whole, without
  // a second round of clean-up by static destructors.
  ExitProcess(static_cast<UINT>(code));
}
