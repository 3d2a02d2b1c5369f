// What the user sees of an exception and what happens without the user: the crash dialog in
// its forms, and the automatic save, send and clipboard copy. The exception object's default
// presentation calls these.
#pragma once

#include <windows.h>

#include <string>

#include "flException.h"

void PresentException(IFLException* exc);
// The automatic send: its events, then a hidden send on a thread of its own, unless a send runs.
void AutoSend(IFLException* exc, const std::wstring& bugReport);
void AutoSendCallback(bool complete, const std::wstring& bugReport, IFLException* exc);
void ApplyAutoSave(IFLException* exc, bool final);
// Tests: called in ApplyAutoSave just before it asks whether the report's send delivered it or
// still runs (nullptr: nothing).
void SetAutoSaveDecisionSeam(void (*seam)(IFLException* exc));
// A report that the program's end leaves unconfirmed is put into the bug report file, whatever
// the automatic settings (with the save events), unless it was sent or saved already. An empty
// bugReport takes the exception's complete report.
void KeepUnsentReport(IFLException* exc, const std::wstring& bugReport = L"");
void RunAutoActions(IFLException* exc, bool waitForSend);
// Waits for the exception's background send (bounded as below) and lets its thread go. False
// when the send had not ended by then: its end then does nothing more (CutOffSend).
bool AwaitAutoSend(IFLException* exc);

// How long RunAutoActions waits for a background send after its last byte went out (or after
// the wait began, when no byte has gone out since) before it saves the report as unsent. 0 (the
// program's value) waits as long as the send itself does: its longest single wait (the
// server's answer, 2 min, DeliverySeams) and 5 s for its thread to end. In all the wait never
// exceeds 5 minutes (or that limit and one more minute). Tests set a limit.
void SetAutoSendWaitLimit(DWORD milliseconds);

// A program's presentation: the crash dialogs and assistants, and a restart or close chosen in
// them (or decided automatically) really starts the program again or ends this process.
class TProgramPresentation : public TFLPresentation {
 public:
  void RestartProcess(IFLException* exception) override;
  void TerminateWithExitCode(IFLException* exception, UINT code) override;
};
// What start-up installs unless the program runs unattended.
void InstallProgramPresentation();
