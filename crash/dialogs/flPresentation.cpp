#include "flPresentation.h"

#include <atomic>

#include "flAssistants.h"
#include "flBase.h"
#include "flDelivery.h"
#include "flExceptionBox.h"
#include "flReportFile.h"
#include "flRestart.h"

namespace {

// A send at close is waited for until its server has answered, at most this long after its
// last byte went out (or after the wait began, when that is later)...
std::atomic<DWORD> g_sendWait{10000};
// ...and never longer than this in all, however slowly the bytes go out.
constexpr DWORD kSendWaitCap = 120000;

bool Fire(IFLException* exc, TExceptAction action) { return FireFLAction(exc, action, nullptr); }

// The assistant of the exception's show setting, without an owner window; the full box when
// the settings define no such assistant.
void ShowAssistant(IFLException* exc) {
  ZetPtr<INVAssistant> assistant = GetAssistant(exc, exc->GetShowAssistant());
  if (!assistant) return RunExceptionBox(exc, TBoxMode::full, true);
  if (assistant->Execute(nullptr) == nvmOk) StoreAssistantInput(assistant.get(), exc);
  FillFormCache(exc, assistant.get());
}

}  // namespace

void SetAutoSendWaitLimit(DWORD milliseconds) { g_sendWait = milliseconds; }

void PresentException(IFLException* exc) {
  switch (exc->GetShowSetting()) {
    case ssFullBox: return RunExceptionBox(exc, TBoxMode::full, true);
    case ssDetailBox: return RunExceptionBox(exc, TBoxMode::detail, true);
    case ssSimpleBox: return RunExceptionBox(exc, TBoxMode::simple, true);
    case ssAssistant: return ShowAssistant(exc);
    default: return;
  }
}

void AutoSend(IFLException* exc, const std::wstring& bugReport) {
  // A send that started before (the user's, with the complete report) is not repeated, and while
  // the user's send action is open (its assistant) the report goes out with the user's words when
  // that action ends, once; the events do not fire for a send that does not go.
  if (bugReport.empty() || SendUnderWay(exc) || exc->SendStarted() || exc->PutOffAutoSend() ||
      Fire(exc, eaSendBugReport))
    return;
  auto* delivery = dynamic_cast<IFLDeliveryReport*>(exc);
  // The start decides once more, in one step with the put-off: a press of send since the checks
  // above puts this send off to the end of the user's action.
  if (delivery &&
      exc->StartSend([&](HANDLE* thread) { DeliverBugReport(bugReport, delivery, nullptr, true, true, false, thread); },
                     false))
    Fire(exc, eaSendBugReport3);
}

void AutoSendCallback(bool complete, const std::wstring& bugReport, IFLException* exc) {
  if (!complete || !exc->FirstCompleteCallback()) return;
  if (exc->GetPropBool("AutoSend")) AutoSend(exc, bugReport);
  if (exc->GetPropBool("AutoClip")) {
    if (!bugReport.empty()) CopyTextToClipboard(bugReport);
  } else {
    exc->UnregisterBugReportCallback(&AutoSendCallback);
  }
}

void ApplyAutoSave(IFLException* exc, bool final) {
  if (!exc->GetPropBool("AutoSave")) return;
  if (exc->GetPropBool("AutoSaveIfNotSent") && (!final || exc->GetMailWasSent() || exc->SaveAfterSend())) return;
  if (!exc->FirstAutoSave()) return;
  std::wstring report = exc->GetBugReport(true);
  if (report.empty()) return;
  if (Fire(exc, eaSaveBugReport)) return;
  SaveBugReportFile(L"", report, nullptr, exc, true);
  Fire(exc, eaSaveBugReport3);
}

void RunAutoActions(IFLException* exc, bool waitForSend) {
  // Callbacks and handlers of the complete report run before the exception is left behind.
  if (EngineCompleteReportAwaited(exc)) exc->GetBugReport(true);
  // The send is waited for first (bounded), so that a send that ends in time spares the save
  // and one that does not leaves the report saved as unsent.
  const bool cutOff = waitForSend && !AwaitAutoSend(exc);
  ApplyAutoSave(exc, true);
  // The program ends before the server confirmed the report: whatever the automatic settings,
  // the report the user asked to send is kept in the bug report file.
  if (cutOff && !exc->GetMailWasSent() && !exc->GetMailWasSaved()) {
    const std::wstring report = exc->GetBugReport(true);
    if (!report.empty() && !Fire(exc, eaSaveBugReport)) {
      SaveBugReportFile(L"", report, nullptr, exc, true);
      Fire(exc, eaSaveBugReport3);
    }
  }
}

bool AwaitAutoSend(IFLException* exc) {
  const HANDLE thread = exc->DuplicateSendThread();
  if (!thread) return true;
  const uint64_t start = GetTickCount64();
  bool ended = false;
  for (;;) {
    if (WaitForSingleObject(thread, 50) != WAIT_TIMEOUT) {
      ended = true;
      break;
    }
    const uint64_t now = GetTickCount64();
    // The last byte counts only when one went out after the wait began.
    uint64_t quietSince = start;
    uint64_t lastByte = 0;
    if (LastDeliveryByteTick(lastByte) && lastByte > start) quietSince = lastByte;
    if (now - quietSince >= g_sendWait.load() || now - start >= kSendWaitCap) break;
  }
  CloseHandle(thread);
  exc->ForgetSendThread();
  return ended;
}

void TFLPresentation::Show(IFLException* exception) { PresentException(exception); }

void TFLPresentation::RunAutoActions(IFLException* exception, bool wait) { ::RunAutoActions(exception, wait); }

void TFLPresentation::AutoSend(IFLException* exception, const std::wstring& report) { ::AutoSend(exception, report); }

void TFLPresentation::AutoSendCallback(bool complete, const std::wstring& report, IFLException* exception) {
  ::AutoSendCallback(complete, report, exception);
}

bool TFLPresentation::SaveBugReport(IFLException* exception, const std::wstring& report, HWND window) {
  return SaveBugReportFile(L"", report, window, exception, false);
}

void TProgramPresentation::RestartProcess(IFLException*) { ::RestartProcess(L"", true); }

void TProgramPresentation::TerminateWithExitCode(IFLException*, UINT) { ::TerminateWithExitCode(); }

void InstallProgramPresentation() {
  static TProgramPresentation presentation;
  SetFLPresentation(&presentation);
}
