// boxKid <report file> [name=value ...]: starts crash handling as the programs do (the crash
// dialogs shown), sets the named crash settings ("true"/"false" as Booleans, digits as numbers,
// anything else as text) and hands a caught exception to the engine, which may continue.
// "SlowPart=go" adds a report part that ends only once the file "<report file>.go" exists (at most
// after a minute), so that the test decides when the report is complete. "twice" hands a second
// exception to the engine after the program went on from the first. Each time the program goes
// on it adds a line to "<report file>.went"; with "waitEnd" it then waits for the file
// "<report file>.end" (at most a minute) before its normal end. "HoldAutoSend=go" holds the
// automatic send in its before-send event, once it was decided: the file "<report file>.held"
// says so, and the send goes on once "<report file>.release" exists (at most after a minute). A
// process that a restart started writes "restarted <exceptions carried over>" to
// "<report file>.restart" instead. "cannotContinue" hands the exception over as one the program
// cannot go on from. "lensNext" hands a second exception of another place and
// message ("The lens table could not be read."), "lensFatal" the same as one that cannot
// continue; "then:name=value" sets a crash setting before that second exception. "exitProcess"
// ends the program with ExitProcess(5) where it would end normally. "AnswerWait=<ms>" is how
// long a send waits for the server's answer after its last byte; "LastResort=<ms>" how long a
// thread waits for its request while the handling side stands still. "SlowRemove" holds the bug
// report file for 3 s once a send has opened it to take its sent reports out (a loaded machine
// can stop that thread there as long). Exit codes: 0 the program went
// on, 1 closed, 2 restarted, 3 bad arguments, 5 ended by ExitProcess.
// With "endMeanwhile=<ms>" the last exception comes from a worker thread, and while its report is
// under way the program ends, with <ms> as the end's limit for a handling side that stands
// still: exit code 0 when the end waited for that report, 5 when it gave the report up. With
// "waitEnd" as well the end begins only once the file "<report file>.end" exists (at most after a
// minute); the file "<report file>.ending" says that it began.
// With the argument "capture" the exception comes from a control of a window instead: a press of
// the mouse on the panel "capturePanel" takes the mouse (as a drag or a slider move does) and
// throws out of the window procedure. When the program goes on, exit code 0 says that the panel
// no longer held the mouse, 4 that it did. With "cancelthrows" as well the panel throws again when
// its mode is cancelled (WM_CANCELMODE), before the system's default handling could let the mouse
// go.
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "flDeliverySeams.h"
#include "flEvents.h"
#include "flHandler.h"
#include "flPlugins.h"
#include "flReportFile.h"
#include "flRestart.h"
#include "uiControls.h"
#include "uiWnd.h"

namespace {

__attribute__((noinline)) void LoadTheSchedule() {
  throw std::runtime_error("The schedule could not be read. Its third line is damaged.");
}

__attribute__((noinline)) void LoadTheLensTable() { throw std::runtime_error("The lens table could not be read."); }

__attribute__((noinline)) void CancelTheDrag() { throw std::runtime_error("The drag could not be cancelled."); }

std::wstring gReportFile;

void AwaitFile(const std::wstring& path) {
  for (int i = 0; i < 600 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

std::wstring SlowPart() {
  AwaitFile(gReportFile + L".go");
  return L"the slow part is done";
}

void NoteWentOn() {
  if (FILE* f = _wfopen((gReportFile + L".went").c_str(), L"ab")) {
    fputs("went on\n", f);
    fclose(f);
  }
}

void HandOneOver(bool lensTable, bool canContinue) {
  try {
    if (lensTable) LoadTheLensTable();
    else LoadTheSchedule();
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, canContinue);
  }
  NoteWentOn();
}

DWORD WINAPI HandOneOverOnAWorker(void*) {
  HandOneOver(false, true);
  return 0;
}

// The automatic send's event comes on the report's completion thread; the user's on the box's.
void HoldAutoSend(TExceptAction action, IFLException* exception, bool&) {
  if (action != eaSendBugReport || GetCurrentThreadId() != exception->GetCompleteThreadId()) return;
  CloseHandle(CreateFileW((gReportFile + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  AwaitFile(gReportFile + L".release");
}

// Opens as the report file's own opener does; the removal of sent reports (the only opening
// that asks to delete) then holds the file a while.
HANDLE SlowRemoveOpener(const std::wstring& path, DWORD access, DWORD disposition) {
  const DWORD share = access & (GENERIC_WRITE | DELETE) ? 0 : FILE_SHARE_READ;
  HANDLE f = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE && (access & DELETE)) Sleep(3000);
  return f;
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

int CaptureThenThrow(bool cancelThrows) {
  Application::EnsureStarted();
  auto* form = new Form(FormArgs{.name = "boxKidForm", .caption = L"boxKid", .clientWidth = 300, .clientHeight = 200,
                                   .topmost = true});
  auto* panel = form->Add<Panel>(ControlArgs{.name = "capturePanel", .x = 0, .y = 0, .w = 300, .h = 200});
  panel->OnMessage = [cancelThrows](Control& c, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_CANCELMODE && cancelThrows) CancelTheDrag();
    if (msg == WM_LBUTTONDOWN) {
      SetCapture(c.Handle());
      // Runs once the report is done and the program goes on: posted messages wait meanwhile.
      PostMessageW(c.Handle(), WM_USER + 1, 0, 0);
      LoadTheSchedule();
    }
    if (msg == WM_USER + 1) PostQuitMessage(GetCapture() == c.Handle() ? 4 : 0);
    return false;
  };
  form->Show();
  MSG msg;
  int code = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  if (msg.message == WM_QUIT) code = static_cast<int>(msg.wParam);
  delete form;
  return code;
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
  bool capture = false, waitEnd = false, cancelThrows = false, canContinue = true, lens = false, lensFatal = false,
       exitProcess = false;
  std::vector<std::wstring> then;
  int exceptions = 1;
  DWORD endStallMs = 0;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"capture") {
      capture = true;
    } else if (arg == L"twice") {
      exceptions = 2;
    } else if (arg == L"cannotContinue") {
      canContinue = false;
    } else if (arg == L"waitEnd") {
      waitEnd = true;
    } else if (arg == L"lensNext" || arg == L"lensFatal") {
      exceptions = 2;
      lens = true;
      lensFatal = arg == L"lensFatal";
    } else if (arg.rfind(L"then:", 0) == 0) {
      then.push_back(arg.substr(5));
    } else if (arg == L"exitProcess") {
      exitProcess = true;
    } else if (arg.rfind(L"AnswerWait=", 0) == 0) {
      DeliverySeams().httpReceiveMs = DWORD(_wtoi(arg.c_str() + 11));
    } else if (arg.rfind(L"HoldAutoSend=", 0) == 0) {
      RegisterExceptActionHandler(&HoldAutoSend, stDontSync);
    } else if (arg.rfind(L"LastResort=", 0) == 0) {
      SetLastResortLimit(DWORD(_wtoi(arg.c_str() + 11)));
    } else if (arg.rfind(L"endMeanwhile=", 0) == 0) {
      endStallMs = static_cast<DWORD>(_wtoi(arg.c_str() + 13));
    } else if (arg == L"SlowRemove") {
      SetReportFileOpener(&SlowRemoveOpener);
    } else if (arg == L"cancelthrows") {
      cancelThrows = true;
    } else if (arg.rfind(L"SlowPart=", 0) == 0) {
      AddBugReportPlugin(L"kidslow", L"a slow part", &SlowPart, true);
      settings->SetPropStr("Plugins", L"kidslow");
    } else {
      ApplySetting(settings.get(), arg);
    }
  }
  if (capture) {
    const int code = CaptureThenThrow(cancelThrows);
    StopCrashHandling();
    return code;
  }
  if (endStallMs) --exceptions;
  for (int i = 0; i < exceptions; ++i) {
    const bool second = i == 1 && lens;
    if (second)
      for (const std::wstring& setting : then) ApplySetting(settings.get(), setting);
    HandOneOver(second, second ? !lensFatal : canContinue);
  }
  if (endStallMs) {
    HANDLE worker = CreateThread(nullptr, 0, &HandOneOverOnAWorker, nullptr, 0, nullptr);
    for (int i = 0; i < 6000 && PendingExceptionRequests() < 1; ++i) Sleep(10);
    if (waitEnd) AwaitFile(reportFile + L".end");
    SetEngineStallLimits(3000, endStallMs);
    if (FILE* f = _wfopen((reportFile + L".ending").c_str(), L"wb")) fclose(f);
    StopCrashHandling();
    const bool waited = PendingExceptionRequests() == 0;
    WaitForSingleObject(worker, 60000);
    CloseHandle(worker);
    return waited ? 0 : 5;
  }
  if (waitEnd) AwaitFile(reportFile + L".end");
  if (exitProcess) ExitProcess(5);
  StopCrashHandling();
  return 0;
}
