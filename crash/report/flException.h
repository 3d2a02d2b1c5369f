// The exception object: one caught exception or freeze, at the same time its own copy of the
// module's crash settings and the holder of the bug report being built (header fields, sections
// with placeholders, the completion that traces every thread, runs the plug-ins and writes the
// registers, the stack dump and the code around the crash).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flLists.h"
#include "flSettings.h"
#include "zetNVBitmap.h"
#include "zetStackTrace.h"

enum TExceptType : uint32_t { etNormal, etFrozen, etHidden };
enum TExceptPhase : uint32_t { epNotHandledYet, epQuickFiltering, epMainPhase, epPostProcessing, epCompleteReport };
enum TExceptSource : uint32_t {
  esManual, esAntiFreezeCheck, esBcbAbnormalProgramTermination, esSysUtilsShowException,
  esApplicationShowException, esApplicationHandleException, esCGI, esISAPI, esHttpExtension, esIntraweb,
  esTThreadSynchronize, esRuntimeError, esInitializePackage, esExceptProc, esSystemExceptionHandler, esHidden,
  esThreadFrame, esTThreadExecute, esUnhandledFilter
};
enum TExceptAction : uint32_t {
  eaSendBugReport, eaSaveBugReport, eaPrintBugReport, eaSendBugReport2, eaSaveBugReport2, eaPrintBugReport2,
  eaSendBugReport3, eaSaveBugReport3, eaPrintBugReport3, eaShowBugReport, eaHelp, eaContinueApplication,
  eaRestartApplication, eaCloseApplication
};

// An exception that was active when this one was raised. Context is the native CONTEXT record.
// By the time a newer exception supersedes it, the catch that handles it has unwound its frames
// and the stack under Context holds other calls: its callers are those kept at its throw
// (PreparedStack, as PrepareStack gives them; empty when it kept none).
struct TInnerException {
  std::wstring ExceptClass, ExceptMessage;
  bool ExtException = false;
  bool BcbTermination = false;
  uintptr_t ExceptAddr = 0;
  CONTEXT Context{};
  std::string PreparedStack;
};
using TDAInnerException = std::vector<TInnerException>;

// One thread or inner exception of the report.
struct TThreadStack {
  DWORD tid = 0;
  std::wstring threadName;  // the section name
  uintptr_t exceptAddr = 0;
  bool exceptThread = false, extException = false;
  uintptr_t stackBottom = 0, stackTop = 0;
  uintptr_t creatorAddr = 0;
  uintptr_t ebp = 0;
  bool bcbTermination = false;
  std::string preparedStack;
  TStackTrace callstack;
  DWORD creatorTid = 0;
  int innerExceptNo = 0;
  std::wstring innerExceptClass, innerExceptMessage;
  const CONTEXT* context = nullptr;  // the exception's own registers, when the entry has them
};

class IFLException;
class TLeftOutNotes;
using TBugReportCallback = void (*)(bool complete, const std::wstring& bugReport, IFLException* exceptIntf);
struct TBugReportCallbackOO {
  void (*code)(void* object, bool complete, const std::wstring& bugReport, IFLException* exceptIntf) = nullptr;
  void* object = nullptr;
};

// What the report asks of the presentation and delivery side; that side installs its own with
// SetFLPresentation. The defaults: sending delivers the report (the exception object is the
// report delivery works on), the screenshot is a capture of the screen or of the program's own
// windows, printing goes through the print dialog; everything else does nothing.
class TFLPresentation {
 public:
  virtual ~TFLPresentation() = default;
  // The crash dialog as the exception's show setting says, the automatic actions and the
  // automatic send (crash/dialogs/flPresentation).
  virtual void Show(IFLException* exception);
  virtual void RunAutoActions(IFLException* exception, bool wait);
  virtual void AutoSendCallback(bool complete, const std::wstring& report, IFLException* exception);
  // The automatic send itself (its events, then the hidden background send); also run when a
  // user's send action that put it off ended without sending.
  virtual void AutoSend(IFLException* exception, const std::wstring& report);
  // The screenshot to send is the exception's own (GetScreenShot when its append flag is on),
  // passed here for presentations that show or replace it. True when the report was sent or
  // handed to a send thread.
  virtual bool SendBugReport(IFLException* exception, const std::wstring& report,
                             const ZetPtr<INVBitmap>& screenShot, HWND window, HANDLE* sendThread, bool background);
  // Through the save dialog into the bug report file.
  virtual bool SaveBugReport(IFLException* exception, const std::wstring& report, HWND window);
  // Through the print dialog onto paper (crash/dialogs/flPrint).
  virtual bool PrintBugReport(IFLException* exception, const std::wstring& report, HWND window);
  virtual ZetPtr<INVBitmap> CaptureScreen(bool appOnly);
  virtual void RestartProcess(IFLException* exception) { (void)exception; }
  virtual void TerminateWithExitCode(IFLException* exception, UINT code) { (void)exception, (void)code; }
};
// nullptr restores the defaults.
void SetFLPresentation(TFLPresentation* presentation);
TFLPresentation& FLPresentation();

// What the catching side answers: handler events and the open exception box. Null entries mean
// "no handlers" and "no box".
struct TFLEngineHooks {
  void (*fireAction)(IFLException* exception, TExceptAction action, HWND window, bool& handled) = nullptr;
  void (*fireException)(IFLException* exception, bool& handled) = nullptr;
  HWND (*findOpenExceptionBox)() = nullptr;
  // The crash engine's own threads that a report leaves out (handling thread, watchdog).
  bool (*isEngineThread)(DWORD threadId) = nullptr;
  // The watchdog's probe of a frozen main thread (answered to the window) and whether handlers
  // of the complete report wait for this exception; asked by the dialogs.
  bool (*postFreezeProbe)(HWND answerTo) = nullptr;
  bool (*completeReportAwaited)(IFLException* exception) = nullptr;
  // The main thread as the engine recorded it at start-up (0: unknown, the first thread that
  // the system lists stands for it).
  DWORD mainThreadId = 0;
};
void SetFLEngineHooks(const TFLEngineHooks& hooks);
// Through the hooks; false when the engine has not registered them.
bool EnginePostFreezeProbe(HWND answerTo);
bool EngineCompleteReportAwaited(IFLException* exception);
// Fires an action event through the engine's hooks; true when a handler set handled.
bool FireFLAction(IFLException* exception, TExceptAction action, HWND window);

// The exception interface: the settings of this exception plus the report and the actions.
class IFLException : public TIFLSettings {
 public:
  using TIFLSettings::TIFLSettings;
  virtual TExceptPhase GetPhase() = 0;
  virtual bool GetCanContinue() = 0;
  virtual void SetCanContinue(bool value) = 0;
  virtual TExceptType GetExceptType() = 0;
  virtual const void* GetExceptObject() = 0;
  virtual std::wstring GetExceptClass() = 0;
  virtual std::wstring GetExceptMessage() = 0;
  virtual void SetExceptMessage(const std::wstring& message) = 0;
  virtual uintptr_t GetExceptAddr() = 0;
  virtual DWORD GetCrashedThreadId() = 0;
  virtual DWORD GetThreadId(int index) = 0;
  virtual TStackTrace GetCallstack(int index) = 0;
  virtual uint32_t GetCallstackCrc(int index) = 0;
  virtual const CONTEXT* GetContext() = 0;
  virtual const EXCEPTION_RECORD* GetExceptionRecord() = 0;
  virtual void SetExceptionRecord(const EXCEPTION_RECORD& record) = 0;
  virtual TExceptSource GetSource() = 0;
  virtual const void* GetRelatedObject() = 0;
  virtual HMODULE GetPackage() = 0;
  virtual ZetPtr<IFLFields> GetBugReportHeader() = 0;
  // What the report went without; its header's "left out" line once it is complete.
  virtual TLeftOutNotes& LeftOutNotes() = 0;
  virtual ZetPtr<IFLFields> GetBugReportSections() = 0;
  virtual std::wstring GetBugReport_() = 0;
  virtual void SetBugReport(const std::wstring& text) = 0;
  virtual std::wstring GetBugReport(bool mustBeComplete, DWORD timeout = INFINITE) = 0;
  virtual ZetPtr<INVBitmap> GetScreenShot() = 0;
  virtual void SetScreenShot(const ZetPtr<INVBitmap>& screenShot) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void RegisterBugReportCallback(TBugReportCallback callback, bool critical) = 0;
  virtual void RegisterBugReportCallback(const TBugReportCallbackOO& callback, bool critical) = 0;
  virtual void UnregisterBugReportCallback(TBugReportCallback callback) = 0;
  virtual void UnregisterBugReportCallback(const TBugReportCallbackOO& callback) = 0;
  virtual bool GetCreateBugReport() = 0;
  virtual void SetCreateBugReport(bool value) = 0;
  virtual bool GetCreateScreenShot() = 0;
  virtual void SetCreateScreenShot(bool value) = 0;
  virtual bool GetCallHandlers() = 0;
  virtual void SetCallHandlers(bool value) = 0;
  virtual void FireHandlers(TExceptPhase phase, bool& handled) = 0;
  virtual bool GetAppendScreenShot() = 0;
  virtual void SetAppendScreenShot(bool value) = 0;
  virtual TFLShowSetting GetShowSetting() = 0;
  virtual void SetShowSetting(TFLShowSetting value) = 0;
  virtual std::wstring GetShowAssistant() = 0;
  virtual void SetShowAssistant(const std::wstring& value) = 0;
  virtual void Show() = 0;
  virtual void ShowBugReport(HWND window) = 0;
  virtual void SendBugReport(HWND window) = 0;
  virtual void SaveBugReport(HWND window) = 0;
  virtual void PrintBugReport(HWND window) = 0;
  virtual void ContinueApplication(HWND window) = 0;
  virtual void RestartApplication(HWND window) = 0;
  virtual void CloseApplication(HWND window) = 0;

  // The engine's side (IFLExceptionEx).
  virtual bool CriticalBugReportCallbackExists() = 0;
  virtual DWORD GetCompleteThreadId() = 0;
  virtual void SetPhase(TExceptPhase phase) = 0;
  virtual bool GetMailWasSent() = 0;
  virtual void SetMailWasSent(bool value) = 0;
  virtual bool GetMailWasSaved() = 0;
  virtual void SetMailWasSaved(bool value) = 0;
  virtual bool FirstCompleteCallback() = 0;
  virtual bool FirstAutoSave() = 0;
  // One send of the report at a time, and of the process. StartSend runs deliver (which puts a
  // started send thread's handle into its argument) unless a send of this or another report of
  // the process runs or is being started; a user's send (userAction) is also refused when
  // another send started since the user pressed the button (BeginUserSend), an automatic one
  // when any send of the report started before, and put off (as PutOffAutoSend does) while the
  // user's send action is open, in the same locked step that starts it. The handle of a running
  // send is never closed here. True when deliver ran.
  virtual bool StartSend(const std::function<void(HANDLE* thread)>& deliver, bool userAction) = 0;
  virtual bool SendRunning() = 0;
  // A send of the report was started (it may have ended since).
  virtual bool SendStarted() = 0;
  // A user's send action (the button, then its assistant) runs from BeginUserSend to
  // EndUserSend: an automatic send due meanwhile is put off (PutOffAutoSend true) and
  // EndUserSend answers whether one was put off.
  virtual void BeginUserSend() = 0;
  virtual bool EndUserSend() = 0;
  virtual bool PutOffAutoSend() = 0;
  // A copy of the send thread's handle (the caller closes it), none when no send thread ran;
  // ForgetSendThread closes the recorded one.
  virtual HANDLE DuplicateSendThread() = 0;
  virtual void ForgetSendThread() = 0;
  // Whether the automatic save is not to run now, decided in one step with the send's end: a
  // send of the report delivered it, or one runs, and then the save waits for its end, where it
  // runs on the send's thread (and saves the report only when the send did not deliver it).
  // A report that a save put into the bug report file during its own send would stay there
  // after the send delivered it, and go out again with the next send of the file.
  virtual bool SaveAfterSend() = 0;
  // The end of the program stops waiting for the report's send: true when the send's thread had
  // not yet reached its end, which then does nothing more (the caller keeps the report; what the
  // end tears down is not touched). False when that thread is already at its end, where it does
  // what the send's end does (the deferred save): the caller waits for it.
  virtual bool CutOffSend() = 0;
  virtual void SetInner(const TDAInnerException& inner) = 0;

 protected:
  IFLException(HMODULE module, bool bindNow) : TIFLSettings(module, bindNow) {}
};

// What the creator fills in (the catching side's filters decide the flags afterwards).
struct TFLExceptionInit {
  HMODULE module = nullptr;  // the module the exception belongs to (nullptr: the program)
  TExceptType exceptType = etNormal;
  const void* exceptObject = nullptr;
  uintptr_t exceptAddr = 0;
  bool canContinue = true;
  DWORD crashedThreadId = 0;  // 0: the calling thread
  uintptr_t currentEsp = 0, currentEbp = 0;
  const CONTEXT* context = nullptr;
  const EXCEPTION_RECORD* exceptionRecord = nullptr;
  TExceptSource source = esManual;
  const void* relatedObject = nullptr;
  HMODULE package = nullptr;
  std::string preparedStack;
  bool bcbTermination = false;
  bool dontCompleteYet = false;
};
ZetPtr<IFLException> NewFLException(const TFLExceptionInit& init);

// A send of this exception's report runs, or one of another report of the process: the
// process sends one report at a time.
bool SendUnderWay(IFLException* exception);
// The exception whose report the process is sending; none when no send runs.
ZetPtr<IFLException> ProcessSendException();
// An automatic send refused beside another report's send goes when the process's send has
// ended (FLPresentation().AutoSend with the report given here). False when no send of the
// process runs any more (the caller may start it now) or the program ends (see
// EndAwaitedAutoSends).
bool AwaitProcessSendForAutoSend(IFLException* exception, const std::wstring& report);
// The program ends: the automatic sends that still wait start no more; their exceptions and
// reports are handed to the caller, which keeps them.
std::vector<std::pair<ZetPtr<IFLException>, std::wstring>> EndAwaitedAutoSends();
// Whether the calling thread completes a report now: the engine reports nothing that happens
// there (a fault of a report part ends in that part's internal-error line).
bool InReportCompletion();
// How long whoever waits for a report's completion waits while the completion moves no further
// (45 s): then the waiter takes the report as it stands, the part in work showing its
// internal-error line, and the completion goes on. Tests shorten it.
void SetCompletionStallLimit(DWORD milliseconds);
// The tick count of the last movement of any report's completion (a part begun or ended, a
// trace's progress).
DWORD LastReportMovement();

// Registers of a context as the report's "cpu registers" section (64-bit on x86_64).
std::wstring CpuRegistersText(const CONTEXT& context);
// At most 20 lines of 16 bytes from the stack pointer, not beyond its memory region.
std::wstring StackDumpText(uintptr_t stackPointer);
// The code around the exception address: i686 disassembles the function (limit and format as
// the settings say); x86_64 shows its code bytes.
std::wstring CodeBytesText(uintptr_t function, uintptr_t exceptAddr, int32_t limit, bool format);

// A thread's registers and stack, read while it is suspended.
struct TThreadState {
  uintptr_t stackBottom = 0, stackTop = 0;
  bool suspended = false;
  int priority = 0;
  CONTEXT context{};
  uintptr_t framePointer = 0, instructionPointer = 0;
};
// With known registers (the exception's, of a thread that waits for its report) the thread is
// not suspended: they are the state's.
bool ReadThreadState(DWORD threadId, TThreadState& state, const CONTEXT* known = nullptr);

// The process-wide exception counter behind "exception number".
uint64_t ExceptionCount();
