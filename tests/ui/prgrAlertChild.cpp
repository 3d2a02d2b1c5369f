// Shows one progress alert without activation and keeps it until killed (for stacking tests).
#include <windows.h>

#include <string>

#include "zetNVPrgrAlert.h"

int wmain(int argc, wchar_t** argv) {
  std::wstring title = argc > 1 ? argv[1] : L"alert";
  auto alert = CreateProgressAlert(title, nullptr, L"");
  alert->AddArea(L"Working...", 1000);
  alert->Show(nullptr, false);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000) {
    alert->ProcessMessages();
    Sleep(20);
  }
  return 0;
}
