#include "flPresentation.h"

#include <algorithm>
#include <atomic>

#include "flAssistants.h"
#include "flBase.h"
#include "flDelivery.h"
#include "flDeliverySeams.h"
#include "flExceptionBox.h"
#include "flReportFile.h"
#include "flRestart.h"
#include "flStall.h"

namespace {

// A send at an end is waited for as long as the send itself waits: until it has ended by its
// own limits, that is at most its longest single wait (the server's answer after the last
// byte, 2 min) after its last byte went out or the wait began, and the time its thread takes to
// end after that. Tests set a limit of their own.
// In all never longer than kSendWaitCapMs, however slowly the bytes go out; a send thread that
// is already at its end only does the deferred save there (kSendEndingMs).
std::atomic<DWORD> g_sendWait{0};

DWORD SendQuietLimit() {
  if (const DWORD set = g_sendWait.load()) return set;
  const TFLDeliverySeams& s = DeliverySeams();
  return std::max({s.httpReceiveMs, s.httpSendMs, s.httpResolveMs + s.httpConnectMs, s.smtpWaitMs}) + kSendWrapUpMs;
}

std::atomic<void (*)(IFLException*)> g_autoSaveDecisionSeam{nullptr};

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
  // that action ends, once; the events do not fire for a send that does not go. Beside another
  // report's send this one goes when that one has ended.
  if (bugReport.empty() || exc->SendRunning() || exc->SendStarted() || exc->PutOffAutoSend() ||
      AwaitProcessSendForAutoSend(exc, bugReport) || Fire(exc, eaSendBugReport))
    return;
  auto* delivery = dynamic_cast<IFLDeliveryReport*>(exc);
  // The start decides once more, in one step with the put-off: a press of send since the checks
  // above puts this send off to the end of the user's action, and a send of another report that
  // started meanwhile puts it behind that one.
  if (delivery &&
      exc->StartSend([&](HANDLE* thread) { DeliverBugReport(bugReport, delivery, nullptr, true, true, false, thread); },
                     false))
    Fire(exc, eaSendBugReport3);
  else if (delivery && !exc->SendStarted() && !exc->PutOffAutoSend())
    AwaitProcessSendForAutoSend(exc, bugReport);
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

void SetAutoSaveDecisionSeam(void (*seam)(IFLException* exc)) { g_autoSaveDecisionSeam = seam; }

void ApplyAutoSave(IFLException* exc, bool final) {
  if (!exc->GetPropBool("AutoSave")) return;
  if (exc->GetPropBool("AutoSaveIfNotSent")) {
    if (!final) return;
    if (const auto seam = g_autoSaveDecisionSeam.load()) seam(exc);
    if (exc->SaveAfterSend()) return;
  }
  if (!exc->FirstAutoSave()) return;
  // The copy kept in the file for the report's send holds it already: it stays there for good.
  if (exc->GetMailWasSaved()) return exc->SetMailWasSaved(true);
  std::wstring report = exc->GetBugReport(true);
  if (report.empty()) return;
  if (Fire(exc, eaSaveBugReport)) return;
  SaveBugReportFile(L"", report, nullptr, exc, true);
  Fire(exc, eaSaveBugReport3);
}

void KeepUnsentReport(IFLException* exc, const std::wstring& bugReport) {
  if (exc->GetMailWasSent() || exc->GetMailWasSaved()) return;
  const std::wstring report = bugReport.empty() ? exc->GetBugReport(true) : bugReport;
  if (report.empty() || Fire(exc, eaSaveBugReport)) return;
  SaveBugReportFile(L"", report, nullptr, exc, true);
  Fire(exc, eaSaveBugReport3);
}

void RunAutoActions(IFLException* exc, bool waitForSend) {
  // Callbacks and handlers of the complete report run before the exception is left behind.
  if (EngineCompleteReportAwaited(exc)) exc->GetBugReport(true);
  // The send is waited for first (bounded), so that a send that ends in time spares the save
  // and one that does not leaves the report saved as unsent.
  const bool sending = waitForSend && exc->SendRunning();
  if (waitForSend) AwaitAutoSend(exc);
  ApplyAutoSave(exc, true);
  // The program ends and the server did not confirm the report, in time or at all: whatever the
  // automatic settings, the report the user asked to send is kept in the bug report file.
  if (sending && !exc->GetMailWasSent()) KeepUnsentReport(exc);
  // Only an end waits for the send: what its saves did is said before the program goes.
  if (waitForSend) TellSaveNoticesAtEnd(exc);
}

bool AwaitAutoSend(IFLException* exc) {
  const HANDLE thread = exc->DuplicateSendThread();
  if (!thread) return true;
  const uint64_t start = GetTickCount64();
  const DWORD quietLimit = SendQuietLimit();
  const uint64_t cap = std::max<uint64_t>(kSendWaitCapMs, uint64_t(quietLimit) + 60000);
  // A thread that holds a heap's lock (an end taken over from a fault inside the heap) would
  // wait for a send that needs that lock: the report is kept at once.
  // The wait has its own bound, and the thread that waits (the handling thread at a close or
  // restart among them) stands still only as long as the send does: each turn counts as
  // movement, so that no thread waiting for its request takes it over meanwhile.
  // The send's box offers the user a Cancel meanwhile: a press ends the wait as its bound would.
  // Its report is in the bug report file already (kept until the server confirms it).
  const HANDLE cancel = ProgressCancelEvent();
  if (cancel) ResetEvent(cancel);
  OfferProgressCancel(GetThreadId(thread));
  bool ended = !HoldsHeapLock(GetCurrentThreadId(), false) && [&] {
    const HANDLE objects[] = {thread, cancel};
    for (;;) {
      TickMovement();
      const DWORD w = WaitForMultipleObjects(cancel ? 2 : 1, objects, FALSE, 50);
      if (w == WAIT_OBJECT_0 + 1) return false;
      if (w != WAIT_TIMEOUT) return true;
      const uint64_t now = GetTickCount64();
      // The last byte counts only when one went out after the wait began.
      uint64_t quietSince = start;
      uint64_t lastByte = 0;
      if (LastDeliveryByteTick(lastByte) && lastByte > start) quietSince = lastByte;
      if (now - quietSince >= quietLimit || now - start >= cap) return false;
    }
  }();
  // A thread already at the send's end finishes what the end does there.
  if (!ended && !exc->CutOffSend())
    for (const uint64_t cut = GetTickCount64(); !ended && GetTickCount64() - cut < kSendEndingMs;) {
      TickMovement();
      ended = WaitForSingleObject(thread, 50) != WAIT_TIMEOUT;
    }
  OfferProgressCancel(0);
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

// The program's windows go with it and the system activates no other program's window then: a
// crash box of another program that waited beneath this one's (or beneath its send's box during
// the end's wait) would take no keys until a click.
void TProgramPresentation::RestartProcess(IFLException*) {
  HandActivationOnAtEnd();
  ::RestartProcess(L"", true);
}

void TProgramPresentation::TerminateWithExitCode(IFLException*, UINT) {
  HandActivationOnAtEnd();
  ::TerminateWithExitCode();
}

void InstallProgramPresentation() {
  static TProgramPresentation presentation;
  SetFLPresentation(&presentation);
}
