#include <windows.h>
#include <objbase.h>

#include "flRestart.h"
#include "theatrixProgram.h"
#include "zetNetTools.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A restarted Theatrix goes on only once the process that restarted it has ended.
  TakeOverRestartState();
  ZetNetToolsStart();
  // The shell calls of the dialogs (opening web addresses, file dialogs) want COM on the main
  // thread: once for the whole program, not per dialog.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int code = TheatrixRun(GetCommandLineW());
  if (SUCCEEDED(com)) CoUninitialize();
  // The units have been stopped in order by now; the process ends here as a whole, without
  // a second round of clean-up by static destructors.
  ExitProcess(static_cast<UINT>(code));
}
