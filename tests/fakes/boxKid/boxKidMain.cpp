// boxKid <report file> [name=value ...]: starts crash handling as the programs do (the crash
// dialogs shown), sets the named crash settings ("true"/"false" as Booleans, digits as numbers,
// anything else as text) and hands a caught exception to the engine, which may continue.
// "SlowPart=go" adds a report part that ends only once the file "<report file>.go" exists (at most
// after a minute), so that the test decides when the report is complete. A
// process that a restart started writes "restarted <exceptions carried over>" to
// "<report file>.restart" instead. Exit codes: 0 the program went on, 1 closed, 2 restarted,
// 3 bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <string>

#include "flHandler.h"
#include "flPlugins.h"
#include "flRestart.h"

namespace {

__attribute__((noinline)) void LoadTheSchedule() {
  throw std::runtime_error("The schedule could not be read. Its third line is damaged.");
}

std::wstring gReportFile;
std::wstring SlowPart() {
  const std::wstring go = gReportFile + L".go";
  for (int i = 0; i < 600 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return L"the slow part is done";
}

void ApplySetting(IFLSettings* settings, const std::wstring& arg) {
  const size_t eq = arg.find(L'=');
  if (eq == std::wstring::npos) return;
  const std::string name(arg.begin(), arg.begin() + static_cast<std::ptrdiff_t>(eq));
  const std::wstring value = arg.substr(eq + 1);
  const bool number = !value.empty() && value.find_first_not_of(L"0123456789") == std::wstring::npos;
  if (value == L"true" || value == L"false") settings->SetPropBool(name.c_str(), value == L"true");
  else if (number) settings->SetPropInt(name.c_str(), _wtoi(value.c_str()));
  else settings->SetPropStr(name.c_str(), value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 3;
  const std::wstring reportFile = argv[1];
  StartCrashHandling();
  int carried = 0;
  for (int64_t t : ExceptionTimeRing) carried += t != 0;
  if (carried) {
    if (FILE* f = _wfopen((reportFile + L".restart").c_str(), L"wb")) {
      fprintf(f, "restarted %d\n", carried);
      fclose(f);
    }
    StopCrashHandling();
    return 0;
  }
  ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  settings->SetBugReportFile(reportFile);
  settings->SetPropStr("Plugins", L"");
  gReportFile = reportFile;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.rfind(L"SlowPart=", 0) == 0) {
      AddBugReportPlugin(L"kidslow", L"a slow part", &SlowPart, true);
      settings->SetPropStr("Plugins", L"kidslow");
    } else {
      ApplySetting(settings.get(), arg);
    }
  }
  try {
    LoadTheSchedule();
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  StopCrashHandling();
  return 0;
}
