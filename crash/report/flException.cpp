#include "flException.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "flAssistantReport.h"
#include "flBase.h"
#include "flDelivery.h"
#include "flPlugins.h"
#include "flReportFile.h"
#include "flStall.h"
#include "flSysInfo.h"
#include "flThreads.h"
#include "flTrace.h"
#include "flValidate.h"
#include "zetDisAsm.h"
#include "zetNVPrgrAlert.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetZip.h"

namespace {

TFLPresentation gDefaultPresentation;
TFLPresentation* gPresentation = &gDefaultPresentation;
TFLEngineHooks gHooks;
std::atomic<uint64_t> gExceptionCount{0};
TFLMutex gHandlerLock;

// Whoever waits for a completion that moves no further for this long takes the report as it
// stands, so that a plug-in or callback that never returns holds no user and no exit. A part
// that is slow but ends (a plug-in or a trace of half a minute) is waited for; the completion
// itself is never given up and completes the report when the part returns.
std::atomic<DWORD> gCompletionStallMs{kCompletionStallMs};
// The last movement of any report's completion.
std::atomic<DWORD> gReportMovedAt{GetTickCount()};
// Set while the thread completes a report (see InReportCompletion).
thread_local bool tCompleting = false;

// The exception whose report the process sends (a reference held while set). One send at a
// time: a second one beside it would share the bug report file's copy for the send and show a
// second progress box. Taken before any exception's own send lock.
std::mutex gProcessSendLock;
IFLException* gProcessSender = nullptr;
// What the end of a thread that took its request over goes without when that lock stays held
// (a handling side that waits inside it for the heap the thread holds): the process's send is
// not awaited, and the reports whose automatic send waited for it are not kept.
const wchar_t kSendsLeftOut[] = L"other reports' sends (the send lock stayed held)";
// Automatic sends refused beside the process's send, oldest first, under gProcessSendLock; the
// next one starts when that send has ended. Once the program ends, none starts any more.
std::vector<std::pair<ZetPtr<IFLException>, std::wstring>> gAwaitingAutoSends;
bool gAutoSendsEnded = false;

void LeaveProcessSend(IFLException* sender) {
  IFLException* left = nullptr;
  std::pair<ZetPtr<IFLException>, std::wstring> next;
  {
    std::lock_guard<std::mutex> l(gProcessSendLock);
    if (gProcessSender == sender) {
      left = std::exchange(gProcessSender, nullptr);
      if (!gAwaitingAutoSends.empty()) {
        next = std::move(gAwaitingAutoSends.front());
        gAwaitingAutoSends.erase(gAwaitingAutoSends.begin());
      }
    }
  }
  if (left) left->Release();
  // The one that waited longest goes now; it queues the others behind its own send again.
  if (next.first) FLPresentation().AutoSend(next.first.get(), next.second);
}

const wchar_t kSoon[] = L"will be calculated soon";
const wchar_t kSectionSoon[] = L">> will be calculated soon";

std::wstring Hex(uint64_t v, int digits) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::wstring Dollar8(uint32_t v) { return L"$" + Hex(v, 8); }

std::wstring FileNameOnly(const std::wstring& path) {
  size_t p = path.find_last_of(L"\\/");
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

// CR LF, CR and LF each become a blank, then double blanks one, until none is left.
std::wstring OneLine(std::wstring s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') ++i;
    out += (s[i] == L'\r' || s[i] == L'\n') ? L' ' : s[i];
  }
  for (size_t p; (p = out.find(L"  ")) != std::wstring::npos;) out.erase(p, 1);
  return out;
}

#ifdef _WIN64
uintptr_t StackPointerOf(const CONTEXT& c) { return c.Rsp; }
uintptr_t FramePointerOf(const CONTEXT& c) { return c.Rbp; }
uintptr_t InstructionPointerOf(const CONTEXT& c) { return c.Rip; }
#else
uintptr_t StackPointerOf(const CONTEXT& c) { return c.Esp; }
uintptr_t FramePointerOf(const CONTEXT& c) { return c.Ebp; }
uintptr_t InstructionPointerOf(const CONTEXT& c) { return c.Eip; }
#endif

std::wstring DateTimeText(const SYSTEMTIME& t) {
  wchar_t buf[64];
  swprintf(buf, 64, L"%04u-%02u-%02u, %02u:%02u:%02u, %ums", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           t.wSecond, t.wMilliseconds);
  return buf;
}

// ---- the exception object ----

// The object is also the report that delivery sends and the settings that mark an automatic
// save into the bug report file.
class TIFLException final : public IFLException,
                            public TFLFieldsOwner,
                            public IFLDeliveryReport,
                            public IFLSavedMark,
                            public INVAssistantReport {
 public:
  explicit TIFLException(const TFLExceptionInit& init);
  ~TIFLException() override;

  // settings
  TFLProperty* FindProp(const char* name, bool allowDefault, bool addIfMissing, TPropertyType type) override;

  TExceptPhase GetPhase() override { return phase_; }
  bool GetCanContinue() override { return canContinue_; }
  void SetCanContinue(bool value) override { canContinue_ = value && canContinue2_; }
  TExceptType GetExceptType() override { return exceptType_; }
  const void* GetExceptObject() override { return exceptObject_; }
  std::wstring GetExceptClass() override;
  std::wstring GetExceptMessage() override;
  void SetExceptMessage(const std::wstring& message) override {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    exceptMessage_ = message;
    haveMessage_ = true;
  }
  uintptr_t GetExceptAddr() override { return exceptAddr_; }
  DWORD GetCrashedThreadId() override { return crashedThreadId_; }
  DWORD GetThreadId(int index) override {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    return index >= 0 && size_t(index) < threadStacks_.size() ? threadStacks_[index].tid : 0;
  }
  TStackTrace GetCallstack(int index) override {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    return index >= 0 && size_t(index) < threadStacks_.size() ? threadStacks_[index].callstack : TStackTrace{};
  }
  uint32_t GetCallstackCrc(int index) override { return index >= 0 && index < 3 ? callstackCrc_[index] : 0; }
  const CONTEXT* GetContext() override { return haveContext_ ? &context_ : nullptr; }
  const EXCEPTION_RECORD* GetExceptionRecord() override { return &exceptionRecord_; }
  void SetExceptionRecord(const EXCEPTION_RECORD& record) override { exceptionRecord_ = record; }
  TExceptSource GetSource() override { return source_; }
  const void* GetRelatedObject() override { return relatedObject_; }
  HMODULE GetPackage() override { return package_; }
  ZetPtr<IFLFields> GetBugReportHeader() override;
  TLeftOutNotes& LeftOutNotes() override { return leftOut_; }
  ZetPtr<IFLFields> GetBugReportSections() override;
  std::wstring GetBugReport_() override { return GetBugReport(true, INFINITE); }
  void SetBugReport(const std::wstring& text) override {
    {
      std::lock_guard<TFLRecursiveMutex> l(section_);
      bugReport_ = text;
    }
    FireChange();
  }
  std::wstring GetBugReport(bool mustBeComplete, DWORD timeout) override;
  ZetPtr<INVBitmap> GetScreenShot() override;
  void SetScreenShot(const ZetPtr<INVBitmap>& s) override {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    screenShot_ = s;
  }
  // A landing inside the bracket ends it without the change event, which the next change fires:
  // changes must not stay muted for good.
  void BeginUpdate() override {
    ++updating_;
    NoteHeld(&updating_, [](void* u) { --*static_cast<std::atomic<int>*>(u); });
  }
  void EndUpdate() override {
    NoteReleased(&updating_);
    if (--updating_ == 0 && dirty_.exchange(false)) FireChange();
  }
  void FieldsModified() override { SetModified(); }
  void RegisterBugReportCallback(TBugReportCallback callback, bool critical) override;
  void RegisterBugReportCallback(const TBugReportCallbackOO& callback, bool critical) override;
  void UnregisterBugReportCallback(TBugReportCallback callback) override;
  void UnregisterBugReportCallback(const TBugReportCallbackOO& callback) override;
  bool GetCreateBugReport() override { return createBugReport_; }
  void SetCreateBugReport(bool v) override { createBugReport_ = v; }
  bool GetCreateScreenShot() override { return createScreenShot_; }
  void SetCreateScreenShot(bool v) override { createScreenShot_ = v; }
  bool GetCallHandlers() override { return callHandlers_; }
  void SetCallHandlers(bool v) override { callHandlers_ = v; }
  void FireHandlers(TExceptPhase phase, bool& handled) override {
    SetPhase(phase);
    if (gHooks.fireException) gHooks.fireException(this, handled);
  }
  ZetPtr<IFLSettings> ReportSettings() override { return ZetPtr<IFLSettings>(static_cast<IFLException*>(this)); }
  bool GetAppendScreenShot() override { return appendScreenShot_; }
  void SetAppendScreenShot(bool v) override { appendScreenShot_ = v; }
  TFLShowSetting GetShowSetting() override { return showSetting_; }
  void SetShowSetting(TFLShowSetting v) override { showSetting_ = v; }
  std::wstring GetShowAssistant() override { return showAssis_; }
  void SetShowAssistant(const std::wstring& v) override { showAssis_ = v; }
  void Show() override { FLPresentation().Show(this); }
  void ShowBugReport(HWND window) override;
  void SendBugReport(HWND window) override;
  void SaveBugReport(HWND window) override;
  void PrintBugReport(HWND window) override;
  void ContinueApplication(HWND window) override;
  void RestartApplication(HWND window) override;
  void CloseApplication(HWND window) override;

  bool CriticalBugReportCallbackExists() override;
  DWORD GetCompleteThreadId() override { return completeTid_; }
  void SetPhase(TExceptPhase phase) override {
    phase_ = (phase == epPostProcessing && complete_) ? epCompleteReport : phase;
  }
  bool GetMailWasSent() override { return mailWasSent_; }
  void SetMailWasSent(bool v) override { mailWasSent_ = v; }
  bool GetMailWasSaved() override { return mailWasSaved_; }
  void SetMailWasSaved(bool v) override {
    mailWasSaved_ = v;
    if (!v) return;
    // A save by the settings wants the report kept: a copy kept only for the send becomes that.
    std::lock_guard<std::mutex> l(sendLock_);
    keptFile_.clear();
    keptBytes_.clear();
  }

  // delivery
  IFLSettings* Settings() override { return this; }
  HMODULE SettingsModule() override { return module_; }
  std::wstring ReportHeaderField(const std::wstring& report, const std::wstring& name) override {
    return ::ReportHeaderField(report, name);
  }
  std::wstring ReportSection(const std::wstring& report, const std::wstring& name) override {
    return ::ReportSection(report, name);
  }
  bool SaveBugReportFile(const std::wstring& path, const std::wstring& report) override {
    return ::SaveBugReportFile(path, report, nullptr, ZetPtr<IFLSettings>(this), true);
  }
  std::wstring ReportFileInUse(const std::wstring& configured) override {
    return BugReportFileInUse(configured);
  }
  bool ReadBugReportFile(const std::wstring& path, std::string& bytes) override {
    return ::ReadBugReportFile(path, bytes);
  }
  bool RemoveSentReports(const std::wstring& path, const std::string& sent) override {
    return ::RemoveSentReports(path, sent);
  }
  bool ReportAlreadySaved() override { return mailWasSaved_; }
  void KeepUntilDelivered(const std::wstring& report) override {
    if (mailWasSaved_) return;
    std::wstring file;
    std::string bytes;
    if (!::SaveBugReportFile(L"", report, nullptr, ZetPtr<IFLSettings>(this), true, &file, &bytes)) return;
    std::lock_guard<std::mutex> l(sendLock_);
    keptFile_ = file;
    keptBytes_ = bytes;
  }
  void SetMailWasSent() override {
    mailWasSent_ = true;
    std::wstring file;
    std::string bytes;
    {
      std::lock_guard<std::mutex> l(sendLock_);
      // An end that cut the send off relies on the kept copy and may be tearing down the rest.
      if (sendCutOff_) return;
      file = std::exchange(keptFile_, {});
      bytes = std::exchange(keptBytes_, {});
    }
    // Only the copy kept for the send leaves; a later automatic save that wants the report
    // regardless of the send writes it again.
    if (!bytes.empty() && ::RemoveSentReports(file, bytes)) mailWasSaved_ = false;
  }
  // The screenshot goes with the report when the append flag is on (as the send action decides).
  bool HasScreenShot() override { return appendScreenShot_ && GetScreenShot(); }
  std::string ScreenShotPng(const std::string& format) override;
  bool FirstCompleteCallback() override { return ++firstCompleteCallback_ == 0; }
  bool FirstAutoSave() override { return ++firstAutoSave_ == 0; }
  bool StartSend(const std::function<void(HANDLE* thread)>& deliver, bool userAction) override;
  bool SendRunning() override {
    std::lock_guard<std::mutex> l(sendLock_);
    return SendRunningLocked();
  }
  bool SendStarted() override {
    std::lock_guard<std::mutex> l(sendLock_);
    return sendsStarted_ != 0;
  }
  void BeginUserSend() override {
    std::lock_guard<std::mutex> l(sendLock_);
    userSendOpen_ = true;
    sendsAtPress_ = sendsStarted_;
  }
  bool EndUserSend() override {
    std::lock_guard<std::mutex> l(sendLock_);
    userSendOpen_ = false;
    const bool putOff = autoSendPutOff_;
    autoSendPutOff_ = false;
    return putOff;
  }
  bool PutOffAutoSend() override {
    std::lock_guard<std::mutex> l(sendLock_);
    if (userSendOpen_) autoSendPutOff_ = true;
    return userSendOpen_;
  }
  HANDLE DuplicateSendThread() override {
    std::lock_guard<std::mutex> l(sendLock_);
    HANDLE copy = nullptr;
    if (sendThread_)
      DuplicateHandle(GetCurrentProcess(), sendThread_, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
  }
  void ForgetSendThread() override {
    std::lock_guard<std::mutex> l(sendLock_);
    if (sendThread_) CloseHandle(sendThread_);
    sendThread_ = nullptr;
  }
  bool SaveAfterSend() override {
    std::lock_guard<std::mutex> l(sendLock_);
    // A send that delivered the report has set the mark before its end took this lock.
    if (!SendRunningLocked()) return mailWasSent_.load();
    saveAfterSend_ = true;
    return true;
  }
  bool CutOffSend() override {
    std::lock_guard<std::mutex> l(sendLock_);
    if (!sendActive_ || sendStarting_) return false;
    sendCutOff_ = true;
    saveAfterSend_ = false;
    return true;
  }
  bool SendCutOff() override {
    std::lock_guard<std::mutex> l(sendLock_);
    return sendCutOff_;
  }
  void SendEnded() override {
    bool save = false;
    {
      std::lock_guard<std::mutex> l(sendLock_);
      sendActive_ = false;
      // The end took the report over and may be tearing down what the rest would use; the
      // process's hold on this object stays, so that its last release is not this thread's.
      if (sendCutOff_) return;
      // Still inside StartSend: that ends the send there.
      if (!sendStarting_) save = std::exchange(saveAfterSend_, false);
    }
    SendOver(save);
  }
  void SetInner(const TDAInnerException& inner) override { inner_ = inner; }

  void CompleteBugReport();

 protected:
  void ExpandTexts(std::wstring& text, bool keepExceptionVars) override {
    ExpandReportVariables(module_, text, GetExceptClass(), GetExceptMessage(), CachedReport(), L"",
                          keepExceptionVars);
  }
  bool ScreenShotOff() override { return !createScreenShot_; }

 private:
  std::wstring CachedReport() {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    return bugReport_;
  }
  void SetModified();
  void FireChange();
  void FillHeader();
  void FillSections();
  void AddThreadEntry(std::vector<std::pair<std::wstring, std::wstring>>& out, DWORD tid, bool exceptThread,
                      const TInnerException* inner, int level);
  std::wstring GetThreadReport(size_t index, uint32_t& crc1, uint32_t& crc2, bool& hasLines,
                               TTraceResult& trace);
  void ReplaceSection(const std::wstring& name, const std::wstring& text);
  // One part of the completion under the fault guard: its text replaces the section, or the
  // internal-error line of the part when it faults or raises.
  template <class F>
  void CompletePart(const std::wstring& section, const wchar_t* part, F make);
  void StartCompletion();
  // Waits for the completion thread: behind the please-wait window (in 50 ms steps, the
  // window's messages processed) or up to timeout; never longer than the completion moves on.
  void AwaitCompletion(DWORD timeout);
  // The completion moved on: a part began or ended, or a trace moved.
  void Moved() {
    movedAt_ = GetTickCount();
    gReportMovedAt = movedAt_.load();
  }
  bool Stalled() const { return int32_t(GetTickCount() - movedAt_.load()) >= int32_t(gCompletionStallMs.load()); }
  // A waiter stops waiting: until the part in work returns, its section shows the part's
  // internal-error line.
  void MarkStalledPart();
  // The completion stops when asked, and when nobody but itself holds the object and no
  // callback waits for the complete report.
  bool Aborted() {
    if (abort_.load()) return true;
    if (!completeTh_ || GetCurrentThreadId() != completeTid_ || RefCount() > 1) return false;
    const TTakeOverLock<TFLMutex> l(gHandlerLock);
    return l.Held() && callbacks_.empty() && callbacksOO_.empty();
  }
  static DWORD WINAPI CompletionThread(void* p);

  ZetPtr<IFLModuleSettings> moduleSettings_;
  TFLSettingsModule store_{};
  std::atomic<TExceptPhase> phase_{epNotHandledYet};
  bool canContinue_ = true, canContinue2_ = true;
  TExceptType exceptType_ = etNormal;
  const void* exceptObject_ = nullptr;
  uintptr_t exceptAddr_ = 0;
  DWORD crashedThreadId_ = 0;
  uint32_t callstackCrc_[3] = {};
  uintptr_t currentEsp_ = 0, currentEbp_ = 0;
  CONTEXT context_{};
  bool haveContext_ = false;
  EXCEPTION_RECORD exceptionRecord_{};
  TExceptSource source_ = esManual;
  const void* relatedObject_ = nullptr;
  HMODULE package_ = nullptr;
  std::string preparedStack_;
  bool bcbTermination_ = false;
  ZetPtr<IFLFieldsEx> header_, sections_;
  std::wstring bugReport_;
  std::atomic<bool> complete_{false};
  ZetPtr<INVBitmap> screenShot_;
  std::atomic<int> updating_{0};
  std::atomic<bool> dirty_{false};
  std::vector<std::pair<TBugReportCallback, bool>> callbacks_;
  std::vector<std::pair<TBugReportCallbackOO, bool>> callbacksOO_;
  bool createBugReport_ = true, createScreenShot_ = true, callHandlers_ = true, appendScreenShot_ = true;
  TFLShowSetting showSetting_ = ssFullBox;
  std::wstring showAssis_;
  std::vector<TThreadStack> threadStacks_;
  TFLRecursiveMutex section_;
  int64_t correctBugReportNo_ = 0;
  HANDLE completeTh_ = nullptr;
  DWORD completeTid_ = 0;
  std::atomic<bool> abort_{false};
  std::atomic<bool> mailWasSent_{false}, mailWasSaved_{false};
  std::atomic<int> firstCompleteCallback_{-1}, firstAutoSave_{-1};
  // The send state, under sendLock_: the send thread, a send being started (or running on its
  // caller's thread), the user's send action and an automatic send it put off.
  // A send handed to a thread runs until the thread says it has ended (or ends without saying).
  bool SendRunningLocked() const {
    return sendStarting_ || (sendActive_ && sendThread_ && WaitForSingleObject(sendThread_, 0) == WAIT_TIMEOUT);
  }
  // The send is over: the process may send another report, and the automatic save that waited
  // for it runs (it saves the report only when the send did not deliver it).
  void SendOver(bool save) {
    LeaveProcessSend(this);
    if (save) FLPresentation().RunAutoActions(this, false);
  }
  std::mutex sendLock_;
  HANDLE sendThread_ = nullptr;
  bool sendStarting_ = false, sendActive_ = false, saveAfterSend_ = false, userSendOpen_ = false,
       autoSendPutOff_ = false, sendCutOff_ = false;
  uint32_t sendsStarted_ = 0, sendsAtPress_ = 0;
  // The report's copy put into the bug report file before its send (KeepUntilDelivered).
  std::wstring keptFile_;
  std::string keptBytes_;
  bool dontCompleteYet_ = false, multiThreadedComplete_ = false;
  TLeftOutNotes leftOut_;
  std::wstring exceptClass_, exceptMessage_;
  bool haveClass_ = false, haveMessage_ = false;
  SYSTEMTIME time_{};
  TDAInnerException inner_;
  TFLMutex completeLock_;
  ZetPtr<IProgressAlert> progressAlert_;  // the please-wait window
  std::atomic<DWORD> movedAt_{GetTickCount()};
  // The completion's part in work and whether a waiter marked it stalled; the lock also orders
  // the waiter's line before the part's own text.
  TFLMutex partLock_;
  std::wstring inWorkSection_, inWorkPart_;
  bool inWorkMarked_ = false;
};

TIFLException::TIFLException(const TFLExceptionInit& init) : IFLException(nullptr, false) {
  HMODULE module = init.module ? init.module : GetModuleHandleW(nullptr);
  moduleSettings_ = ModuleSettingsOf(module);
  module_ = module;
  valid_ = true;
  store_.refCount = 1;
  store_.module = module;
  settings_ = &store_;
  if (moduleSettings_) versionVar_ = moduleSettings_->VersionVar();
  GetLocalTime(&time_);
  exceptType_ = init.exceptType;
  exceptObject_ = init.exceptObject;
  exceptAddr_ = init.exceptAddr;
  canContinue_ = canContinue2_ = init.canContinue;
  crashedThreadId_ = init.crashedThreadId ? init.crashedThreadId : GetCurrentThreadId();
  currentEsp_ = init.currentEsp;
  currentEbp_ = init.currentEbp;
  if (init.context) {
    context_ = *init.context;
    haveContext_ = true;
  }
  if (init.exceptionRecord) exceptionRecord_ = *init.exceptionRecord;
  source_ = init.source;
  relatedObject_ = init.relatedObject;
  package_ = init.package;
  preparedStack_ = init.preparedStack;
  bcbTermination_ = init.bcbTermination;
  dontCompleteYet_ = init.dontCompleteYet;
  progressAlert_ = CreateProgressAlert(GetPleaseWaitTitle(), module_, L"FLIPLWAIT");
}

TIFLException::~TIFLException() {
  abort_ = true;
  // The completion thread holds a reference while it runs: by now it has ended.
  if (completeTh_) CloseHandle(completeTh_);
  completeTh_ = nullptr;
  completeTid_ = 0;
  if (header_) header_->ClearExcParent();
  if (sections_) sections_->ClearExcParent();
  FreeProps(store_.props, store_.propCap, store_.propCount);
  settings_ = nullptr;
  if (sendThread_) CloseHandle(sendThread_);
}

TFLProperty* TIFLException::FindProp(const char* name, bool allowDefault, bool addIfMissing, TPropertyType type) {
  (void)allowDefault;
  int32_t i = LookupSettingsProperty(store_.propCount, store_.props, name);
  if (i < 0 && addIfMissing)
    i = AddSettingsProperty(store_.propCap, store_.propCount, store_.props, {}, {}, 0, false, type, name);
  if (i >= 0) return &store_.props[i];
  if (addIfMissing) return nullptr;
  if (moduleSettings_) {
    if (auto* own = dynamic_cast<TIFLSettings*>(moduleSettings_.get()))
      if (TFLProperty* row = own->FindProp(name, true, false, type)) return row;
  }
  return TIFLSettings::FindProp(name, true, false, type);
}

std::wstring TIFLException::GetExceptClass() {
  std::lock_guard<TFLRecursiveMutex> l(section_);
  if (!haveClass_) {
    exceptClass_ = exceptType_ == etFrozen ? L"EFrozen" : GetExceptClassName(exceptObject_);
    haveClass_ = true;
  }
  return exceptClass_;
}

std::wstring TIFLException::GetExceptMessage() {
  std::lock_guard<TFLRecursiveMutex> l(section_);
  if (!haveMessage_) {
    exceptMessage_ = exceptType_ == etFrozen ? GetFrozenMsg() : FinishSentence(GetExceptMessageText(exceptObject_));
    haveMessage_ = true;
  }
  return exceptMessage_;
}

void TIFLException::SetModified() {
  // The cached text goes at once, also inside an update bracket: the bracket may be open on
  // another thread (the completion's last step), and a reader here must not be handed the text
  // from before this change (the user's answers stored after an assistant, then sent).
  {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    ++correctBugReportNo_;
    bugReport_.clear();
  }
  // Only the change event waits for the end of an open bracket, whichever thread holds it; the
  // flag is taken once, so that a bracket ending meanwhile neither loses nor doubles the event.
  dirty_ = true;
  if (updating_ > 0) return;
  if (dirty_.exchange(false)) FireChange();
}

void TIFLException::FireChange() {
  decltype(callbacks_) plain;
  decltype(callbacksOO_) methods;
  {
    const TTakeOverLock<TFLMutex> l(gHandlerLock, L"report callbacks");
    if (!l.Held()) return;
    plain = callbacks_;
    methods = callbacksOO_;
  }
  if (plain.empty() && methods.empty()) return;
  const std::wstring report = GetBugReport(false, INFINITE);
  // Each callback in a guard: one that faults must not end the completion that changed the report.
  const bool complete = complete_;
  for (auto& c : plain) RunGuarded([&] { c.first(complete, report, this); });
  for (auto& c : methods) RunGuarded([&] { c.first.code(c.first.object, complete, report, this); });
}

void TIFLException::RegisterBugReportCallback(TBugReportCallback callback, bool critical) {
  {
    std::lock_guard<TFLMutex> l(gHandlerLock);
    for (auto& c : callbacks_)
      if (c.first == callback) {
        c.second = critical;
        return;
      }
    callbacks_.push_back({callback, critical});
    multiThreadedComplete_ = true;
  }
  callback(complete_, GetBugReport(false, INFINITE), this);
}

void TIFLException::RegisterBugReportCallback(const TBugReportCallbackOO& callback, bool critical) {
  {
    std::lock_guard<TFLMutex> l(gHandlerLock);
    for (auto& c : callbacksOO_)
      if (c.first.code == callback.code && c.first.object == callback.object) {
        c.second = critical;
        return;
      }
    callbacksOO_.push_back({callback, critical});
    multiThreadedComplete_ = true;
  }
  callback.code(callback.object, complete_, GetBugReport(false, INFINITE), this);
}

void TIFLException::UnregisterBugReportCallback(TBugReportCallback callback) {
  std::lock_guard<TFLMutex> l(gHandlerLock);
  for (size_t i = 0; i < callbacks_.size(); ++i)
    if (callbacks_[i].first == callback) {
      callbacks_.erase(callbacks_.begin() + ptrdiff_t(i));
      return;
    }
}

void TIFLException::UnregisterBugReportCallback(const TBugReportCallbackOO& callback) {
  std::lock_guard<TFLMutex> l(gHandlerLock);
  for (size_t i = 0; i < callbacksOO_.size(); ++i)
    if (callbacksOO_[i].first.code == callback.code && callbacksOO_[i].first.object == callback.object) {
      callbacksOO_.erase(callbacksOO_.begin() + ptrdiff_t(i));
      return;
    }
}

bool TIFLException::CriticalBugReportCallbackExists() {
  const TTakeOverLock<TFLMutex> l(gHandlerLock, L"report callbacks");
  if (!l.Held()) return false;
  for (auto& c : callbacks_)
    if (c.second) return true;
  for (auto& c : callbacksOO_)
    if (c.second) return true;
  return false;
}

ZetPtr<INVBitmap> TIFLException::GetScreenShot() {
  std::lock_guard<TFLRecursiveMutex> l(section_);
  if (!screenShot_ && createScreenShot_) {
    screenShot_ = FLPresentation().CaptureScreen(GetScreenShotAppOnly());
    if (!screenShot_) createScreenShot_ = false;
  }
  return screenShot_;
}

std::string TIFLException::ScreenShotPng(const std::string& format) {
  TPngFormat f = pf256Colors;
  if (!appendScreenShot_ || !PngFormatOfName(format, f)) return {};
  ZetPtr<INVBitmap> shot = GetScreenShot();
  if (!shot) return {};
  // The gray formats turn the picture itself gray: the screenshot stays as it was taken.
  ZetPtr<INVBitmap> copy = NewBitmap(shot->GetWidth(), shot->GetHeight());
  if (!copy) return {};
  GdiFlush();
  memcpy(copy->Bits(), shot->Bits(), size_t(shot->GetWidth()) * size_t(shot->GetHeight()) * 4);
  return copy->AsPngStr(f);
}

// ---- actions ----

HWND BoxOf(HWND window) {
  if (window) return window;
  return gHooks.findOpenExceptionBox ? gHooks.findOpenExceptionBox() : nullptr;
}

bool FireAction(IFLException* e, TExceptAction action, HWND window) {
  bool handled = false;
  if (gHooks.fireAction) gHooks.fireAction(e, action, window, handled);
  return handled;
}

void TIFLException::ShowBugReport(HWND window) {
  if (HWND box = BoxOf(window)) PostMessageW(box, 1802, 0, 0);
}

// The report actions: the first event may take the action over; the third one follows it.
template <class F>
void ReportAction(IFLException* e, HWND window, TExceptAction first, TExceptAction third, F action) {
  window = BoxOf(window);
  if (!FireAction(e, first, window)) {
    action(window);
    FireAction(e, third, window);
  }
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
}

bool TIFLException::StartSend(const std::function<void(HANDLE* thread)>& deliver, bool userAction) {
  IFLException* previous = nullptr;
  {
    std::lock_guard<std::mutex> slot(gProcessSendLock);
    // Another report of the process goes out: this one waits until it has.
    if (gProcessSender && gProcessSender != this && gProcessSender->SendRunning()) return false;
    std::lock_guard<std::mutex> l(sendLock_);
    // A send that started while the user filled the assistant already carries the report; the
    // automatic send goes only while no send of the report has started at all.
    if (SendRunningLocked() || (userAction ? sendsStarted_ != sendsAtPress_ : sendsStarted_ != 0)) return false;
    // An automatic send waits for the user's send action that is open now.
    if (!userAction && userSendOpen_) {
      autoSendPutOff_ = true;
      return false;
    }
    if (sendThread_) CloseHandle(sendThread_);
    sendThread_ = nullptr;
    ++sendsStarted_;
    sendStarting_ = sendActive_ = true;
    AddRef();
    previous = std::exchange(gProcessSender, this);
  }
  // The sender before, whose send has ended, is let go outside the locks.
  if (previous) previous->Release();
  HANDLE thread = nullptr;
  try {
    deliver(&thread);
  } catch (...) {
  }
  bool save, running;
  {
    std::lock_guard<std::mutex> l(sendLock_);
    sendStarting_ = false;
    sendThread_ = thread;
    // Without a thread the send ran here (or did not start); a thread may have ended already.
    if (!thread) sendActive_ = false;
    running = sendActive_;
    save = !running && std::exchange(saveAfterSend_, false);
  }
  // The send's thread is known to the ends now; this thread goes on once its progress box stands.
  AwaitSendProgressBox();
  if (running) return true;
  SendOver(save);
  return true;
}

void TIFLException::SendBugReport(HWND window) {
  // One send at a time: a second one would deliver the same report twice, or beside another
  // report's send.
  if (SendUnderWay(this)) return;
  BeginUserSend();
  bool sent = false;
  try {
    ReportAction(this, window, eaSendBugReport, eaSendBugReport3, [this, &sent](HWND box) {
      ZetPtr<INVBitmap> shot = appendScreenShot_ ? GetScreenShot() : nullptr;
      const std::wstring report = GetBugReport(true, INFINITE);
      sent = StartSend(
          [&](HANDLE* thread) {
            FLPresentation().SendBugReport(this, report, shot, box, thread, GetSendInBackground());
          },
          true);
    });
  } catch (...) {
    EndUserSend();
    throw;
  }
  // The automatic send waited for the user's words; the user gave up the send, so it goes now.
  if (EndUserSend() && !sent) FLPresentation().AutoSend(this, GetBugReport(true, INFINITE));
}

void TIFLException::SaveBugReport(HWND window) {
  ReportAction(this, window, eaSaveBugReport, eaSaveBugReport3,
               [this](HWND box) { FLPresentation().SaveBugReport(this, GetBugReport(true, INFINITE), box); });
}

void TIFLException::PrintBugReport(HWND window) {
  ReportAction(this, window, eaPrintBugReport, eaPrintBugReport3,
               [this](HWND box) { FLPresentation().PrintBugReport(this, GetBugReport(true, INFINITE), box); });
}

void TIFLException::ContinueApplication(HWND window) {
  window = BoxOf(window);
  FireAction(this, eaContinueApplication, window);
  if (window) SendMessageW(window, 1803, 0, 0);
}

void TIFLException::RestartApplication(HWND window) {
  window = BoxOf(window);
  if (FireAction(this, eaRestartApplication, window)) return;
  if (window) SendMessageW(window, 1803, 0, 0);
  FLPresentation().RunAutoActions(this, true);
  FLPresentation().RestartProcess(this);
}

void TIFLException::CloseApplication(HWND window) {
  window = BoxOf(window);
  if (FireAction(this, eaCloseApplication, window)) return;
  if (window) SendMessageW(window, 1803, 0, 0);
  FLPresentation().RunAutoActions(this, true);
  FLPresentation().TerminateWithExitCode(this, 1);
}

// ---- header ----

std::wstring UserNameText() {
  wchar_t buf[257];
  DWORD n = 257;
  if (!GetUserNameW(buf, &n)) return {};
  std::wstring name = buf;
  const std::optional<bool> admin = UserIsAdministrator();
  if (!admin) name += L"  <admin: " + std::wstring(kUnknownValue) + L">";
  else if (*admin) name += L"  <admin>";
  return name;
}

std::wstring OwnerText() {
  const std::wstring key = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  std::wstring owner = QueryRegText(HKEY_LOCAL_MACHINE, key, L"RegisteredOwner");
  std::wstring org = QueryRegText(HKEY_LOCAL_MACHINE, key, L"RegisteredOrganization");
  return org.empty() ? owner : owner + L" / " + org;
}

bool HasParameters() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv) LocalFree(argv);
  return argc > 1;
}

std::wstring FileDateText(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a)) return {};
  FILETIME local{};
  SYSTEMTIME t{};
  FileTimeToLocalFileTime(&a.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &t);
  wchar_t buf[64];
  swprintf(buf, 64, L"%04u-%02u-%02u %02u:%02u\r\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return buf;
}

std::wstring CompiledWithText() {
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(LibraryModule());
  if (!nt || nt->OptionalHeader.MajorLinkerVersion == 2) return L"GNU C++ (MinGW-w64), GNU linker";
  return L"GNU C++ (MinGW-w64), other linker";
}

std::vector<std::wstring> SplitBar(const std::wstring& s) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t p = s.find(L'|', start);
    if (p == std::wstring::npos) p = s.size();
    if (p > start) out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

// A failing item (a fault or an exception) is left out. Each item moves the report on: one may
// take long (a plug-in that asks a driver or the network).
template <class F>
void Item(std::vector<std::pair<std::wstring, std::wstring>>& items, const wchar_t* name, F value) {
  std::wstring text;
  TickMovement();
  if (RunGuarded([&] { text = value(); })) items.push_back({name, text});
  TickMovement();
}

void TIFLException::FillHeader() {
  std::vector<std::pair<std::wstring, std::wstring>> items;
  Item(items, L"date/time", [&] { return DateTimeText(time_); });
  Item(items, L"computer name", [] { return GetComputerNameStr(); });
  Item(items, L"wts client name", [] { return RemoteClientNameText(); });
  Item(items, L"user name", [] { return UserNameText(); });
  Item(items, L"registered owner", [] { return OwnerText(); });
  Item(items, L"operating system", [] { return OsVersionText(); });
  Item(items, L"system language", [] { return OsLanguageText(); });
  Item(items, L"system up time", [] { return SystemUpTimeText(); });
  Item(items, L"program up time", [] { return ProgramUpTimeText(); });
  std::wstring cpu;
  int cpus = 0;
  if (RunGuarded([&] { cpu = ProcessorNameText(), cpus = ProcessorCount(); }) && !cpu.empty()) {
    if (cpus <= 1)
      items.push_back({L"processor", cpu});
    else
      items.push_back({L"processors", std::to_wstring(cpus) + L"x " + cpu});
  }
  Item(items, L"physical memory", [] { return PhysicalMemoryText(); });
  Item(items, L"free disk space", [] { return FreeDiskSpaceItem(); });
  Item(items, L"display mode", [] { return DisplayModeText(); });
  Item(items, L"process id", [] { return HexId(GetCurrentProcessId()); });
  Item(items, L"allocated memory", [] { return AllocatedMemoryText(); });
  Item(items, L"largest free block", [] { return LargestFreeBlockText(); });
  Item(items, L"command line", [] { return HasParameters() ? std::wstring(GetCommandLineW()) : std::wstring(); });
  const std::wstring program = GetModulePathName(nullptr);
  const std::wstring library = GetModulePathName(LibraryModule());
  Item(items, L"executable", [&] { return FileNameOnly(program); });
  if (_wcsicmp(program.c_str(), library.c_str()) != 0)
    Item(items, L"current module", [&] { return FileNameOnly(library); });
  const std::wstring date = FileDateText(library);
  Item(items, _wcsicmp(program.c_str(), library.c_str()) == 0 ? L"exec. date/time" : L"module date/time",
       [&] { return date; });
  if (!date.empty())
    Item(items, L"version", [&] {
      std::wstring v = VersionVar();
      return v.empty() ? FileVersionTextWithin(library) : v;
    });
  Item(items, L"compiled with", [] { return CompiledWithText(); });
  Item(items, L"Faultline version", [] { return std::wstring(L"4.0.20"); });
  for (const std::wstring& name : SplitBar(GetPropStr("Plugins"))) {
    TBugReportPlugin plugin;
    if (!FindBugReportPlugin(name, plugin) || plugin.ownSection) continue;
    Item(items, plugin.name.c_str(), [&] { return CallBugReportPlugin(plugin, this); });
  }
  const int beforeCrc = int(items.size());
  items.push_back({L"callstack crc", kSoon});
  Item(items, L"exception number", [] { return std::to_wstring(++gExceptionCount); });
  if (exceptType_ != etFrozen) Item(items, L"exception class", [&] { return GetExceptClass(); });
  Item(items, L"exception message", [&] {
    if (exceptType_ == etFrozen) return GetFrozenMsg();
    std::wstring m = OneLine(FinishSentence(GetExceptMessage()));
    return m == GetExceptClass() ? std::wstring() : m;
  });
  TFLListLock<IFLFieldsEx> l(header_.get());
  for (auto& [name, value] : items)
    if (!value.empty()) header_->Add(name, value);
  header_->SetAddIndex(beforeCrc - 1);
}

ZetPtr<IFLFields> TIFLException::GetBugReportHeader() {
  std::lock_guard<TFLRecursiveMutex> l(section_);
  if (!header_) {
    header_ = NewFieldList();
    if (createBugReport_) {
      header_->AcceptData();
      FillHeader();
    }
    header_->SetExcParent(this);
  }
  return header_;
}

// ---- sections ----

bool IsExternalClass(const void* object) {
  return object && (IsObjectOfClass(object, "EExternal") || IsObjectOfClass(object, "EExternalException"));
}

void TIFLException::AddThreadEntry(std::vector<std::pair<std::wstring, std::wstring>>& out, DWORD tid,
                                   bool exceptThread, const TInnerException* inner, int level) {
  // Each thread read is a step of the report: an end that waits for it waits while it moves.
  Moved();
  const bool relAddr = GetShowRelativeAddrs(), relLine = GetShowRelativeLines();
  std::wstring name;
  const size_t given = out.size();
  const bool ran = RunGuarded([&] {
    void* creatorAddr = nullptr;
    DWORD creatorTid = 0;
    name = ThreadDisplayName(tid, exceptThread, creatorAddr, creatorTid);
    if (name.empty()) return;
    if (inner) name += L", inner exception level " + std::to_wstring(level);
    const uintptr_t addr = inner ? inner->ExceptAddr : (exceptThread ? exceptAddr_ : 0);
    const bool external = inner ? inner->ExtException : (exceptThread && IsExternalClass(exceptObject_));
    std::wstring text;
    if (inner) text = L">> " + inner->ExceptClass + L", " + inner->ExceptMessage + L"\r\n";
    // A processor fault's address is its instruction; any other is the return address of a call.
    const uintptr_t shown = external ? addr : CallSiteOf(addr);
    std::wstring location = addr ? FormatStackItem(reinterpret_cast<void*>(shown), relAddr, relLine) : L"";
    text += L">> stack not accessible";
    if (exceptThread) text += L", exception location: \r\n" + location;
    TThreadState state;
    const CONTEXT* ctx = inner ? &inner->Context : (exceptThread && haveContext_ ? &context_ : nullptr);
    if (ReadThreadState(tid, state, exceptThread ? ctx : nullptr)) {
      if (state.suspended) name += L" <suspended>";
      if (state.priority != 0) name += L" <priority:" + std::to_wstring(state.priority) + L">";
      TThreadStack entry;
      entry.tid = tid;
      entry.stackBottom = state.stackBottom;
      entry.stackTop = state.stackTop;
      entry.ebp = state.framePointer;
      if (exceptThread && ctx) {
        entry.stackBottom = StackPointerOf(*ctx);
        entry.ebp = FramePointerOf(*ctx);
        entry.context = ctx;
      } else if (exceptThread) {
        if (currentEsp_) entry.stackBottom = currentEsp_;
        if (currentEbp_) entry.ebp = currentEbp_;
      }
      entry.exceptAddr = addr;
      entry.exceptThread = exceptThread;
      entry.extException = external;
      entry.bcbTermination = inner ? inner->BcbTermination : (exceptThread && bcbTermination_);
      entry.creatorAddr = reinterpret_cast<uintptr_t>(creatorAddr);
      entry.creatorTid = creatorTid;
      entry.preparedStack = inner ? inner->PreparedStack : exceptThread ? preparedStack_ : std::string();
      entry.innerExceptNo = level;
      if (inner) {
        entry.innerExceptClass = inner->ExceptClass;
        entry.innerExceptMessage = inner->ExceptMessage;
      }
      entry.threadName = name + L":";
      progressAlert_->AddArea(GetPleaseWaitText(),
                              int64_t(entry.stackTop > entry.stackBottom ? entry.stackTop - entry.stackBottom : 0) * 100);
      threadStacks_.push_back(std::move(entry));
      text = (exceptThread ? location : L"") + L"\r\n>> stack " + kSoon;
    }
    out.push_back({name + L":", text});
  });
  if (!ran && out.size() == given)
    out.push_back({(name.empty() ? HexId(tid) : name) + L":", AppendInternalError(L"GetThreadStack", relAddr, relLine)});
}

void TIFLException::FillSections() {
  std::vector<std::pair<std::wstring, std::wstring>> items;
  // The process's threads, the main thread first. The main thread is the one the engine
  // recorded at start-up: a freeze reports it also when the others are not listed or their
  // list cannot be read.
  TDACardinal ids;
  const bool listThreads = GetListThreads();
  DWORD mainTid = gHooks.mainThreadId;
  if (listThreads || !mainTid) ListProcessThreads(ids);
  if (!mainTid && !ids.empty()) mainTid = ids[0];
  if (!listThreads) ids.clear();
  auto skip = [&](DWORD tid) {
    if (tid == mainTid) return true;
    const bool whole = TraceProcessRunning();
    return !whole && gHooks.isEngineThread && gHooks.isEngineThread(tid);
  };
  if (exceptType_ == etFrozen) {
    if (mainTid) AddThreadEntry(items, mainTid, false, nullptr, 0);
    for (DWORD tid : ids)
      if (!skip(tid)) AddThreadEntry(items, tid, false, nullptr, 0);
  } else {
    AddThreadEntry(items, crashedThreadId_, true, nullptr, 0);
    for (size_t i = 0; i < inner_.size(); ++i) AddThreadEntry(items, crashedThreadId_, true, &inner_[i], int(i + 1));
    if (listThreads) {
      if (mainTid && mainTid != crashedThreadId_) AddThreadEntry(items, mainTid, false, nullptr, 0);
      for (DWORD tid : ids)
        if (tid != crashedThreadId_ && !skip(tid)) AddThreadEntry(items, tid, false, nullptr, 0);
    }
  }
  for (const std::wstring& name : SplitBar(GetPropStr("Plugins"))) {
    TBugReportPlugin plugin;
    if (FindBugReportPlugin(name, plugin) && plugin.ownSection) items.push_back({plugin.name, kSectionSoon});
  }
  const bool context = haveContext_ || !inner_.empty();
  if (GetShowCpuRegisters() && context) items.push_back({L"cpu registers", kSectionSoon});
  if (GetShowStackDump() && context) items.push_back({L"stack dump", kSectionSoon});
  if (GetShowDisAsm()) items.push_back({L"disassembling", kSectionSoon});
  TFLListLock<IFLFieldsEx> l(sections_.get());
  for (auto& [name, text] : items) sections_->Add(name, text);
}

ZetPtr<IFLFields> TIFLException::GetBugReportSections() {
  bool start = false;
  {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    if (!sections_) {
      sections_ = NewFieldList();
      if (createBugReport_) {
        sections_->AcceptData();
        FillSections();
        start = !dontCompleteYet_;
      }
      sections_->SetExcParent(this);
    }
  }
  if (start) StartCompletion();
  return sections_;
}

void TIFLException::StartCompletion() {
  const bool onEngineThread = gHooks.isEngineThread && gHooks.isEngineThread(GetCurrentThreadId());
  Moved();
  if ((multiThreadedComplete_ || onEngineThread) && !IsLoaderLocked(kLoaderLockMs)) {
    // The thread keeps the object alive until it ends, so the object never has to kill it.
    AddRef();
    completeTh_ = CreateThread(nullptr, 0, &CompletionThread, this, CREATE_SUSPENDED, &completeTid_);
    if (completeTh_) {
      SetThreadPriority(completeTh_, THREAD_PRIORITY_ABOVE_NORMAL);
      ResumeThread(completeTh_);
      return;
    }
    completeTid_ = 0;
    Release();
  }
  if (GetShowPleaseWaitBox()) progressAlert_->Show(nullptr, true);
  CompleteBugReport();
}

DWORD WINAPI TIFLException::CompletionThread(void* p) {
  auto* self = static_cast<TIFLException*>(p);
  {
    // What the completion goes without, the report goes without.
    TReportUnderWay underWay(false);
    underWay.KeepLeftOut(&self->leftOut_);
    // The parts run in guards of their own; this one keeps anything else from ending the process.
    RunGuarded([self] { self->CompleteBugReport(); });
  }
  self->Release();
  return 0;
}

void TIFLException::ReplaceSection(const std::wstring& name, const std::wstring& text) {
  TFLUpdateBracket update(*this);
  sections_->SetContent(name, text);
}

template <class F>
void TIFLException::CompletePart(const std::wstring& section, const wchar_t* part, F make) {
  {
    std::lock_guard<TFLMutex> l(partLock_);
    inWorkSection_ = section;
    inWorkPart_ = part;
    inWorkMarked_ = false;
  }
  Moved();
  const bool relAddr = GetShowRelativeAddrs(), relLine = GetShowRelativeLines();
  std::wstring text;
  // A throw gets its line while it is handled: the line then names where it was thrown.
  if (!RunGuarded([&] {
        try {
          text = make();
        } catch (...) {
          text = AppendInternalError(part, relAddr, relLine);
        }
      }))
    text = AppendInternalError(part, relAddr, relLine);
  Moved();
  // Also when a waiter marked the part stalled meanwhile: its own text replaces that line.
  TFLUpdateBracket update(*this);
  std::lock_guard<TFLMutex> l(partLock_);
  inWorkSection_.clear();
  sections_->SetContent(section, text);
}

void TIFLException::AwaitCompletion(DWORD timeout) {
  // Someone watches the window: the completion gets the processor first, from before the window
  // shows, so that the completion never runs behind it at its own priority.
  const bool wanted = GetShowPleaseWaitBox();
  if (wanted) SetThreadPriority(completeTh_, THREAD_PRIORITY_HIGHEST);
  if (Stalled()) return MarkStalledPart();
  const bool box = wanted && progressAlert_->Show(nullptr, true);
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD w = box ? MsgWaitForMultipleObjects(1, &completeTh_, FALSE, 50, QS_ALLINPUT)
                        : WaitForSingleObject(completeTh_, 50);
    if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
    if (box) {
      progressAlert_->ProcessMessages();
      // Also once the window is gone: the completion closes it with a message sent here.
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (!box && timeout != INFINITE && GetTickCount() - start >= timeout) break;
    if (Stalled()) {
      MarkStalledPart();
      break;
    }
  }
  if (box) {
    progressAlert_->Close();
    progressAlert_->ProcessMessages();
  }
}

void TIFLException::MarkStalledPart() {
  const bool relAddr = GetShowRelativeAddrs(), relLine = GetShowRelativeLines();
  TFLUpdateBracket update(*this);
  std::lock_guard<TFLMutex> l(partLock_);
  if (!inWorkSection_.empty() && !inWorkMarked_) {
    inWorkMarked_ = true;
    sections_->SetContent(inWorkSection_, AppendInternalError(inWorkPart_, relAddr, relLine));
  }
}

std::wstring TIFLException::GetThreadReport(size_t index, uint32_t& crc1, uint32_t& crc2, bool& hasLines,
                                            TTraceResult& trace) {
  TThreadStack entry;
  {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    entry = threadStacks_[index];
  }
  const bool relAddr = GetShowRelativeAddrs(), relLine = GetShowRelativeLines();
  try {
    TThreadState state;
    CONTEXT ctx{};
    bool haveCtx = false;
    const CONTEXT* excCtx = entry.context;
    if (index == 0 && exceptType_ != etFrozen && haveContext_) excCtx = &context_;
    if (ReadThreadState(entry.tid, state, excCtx)) {
      entry.stackBottom = state.stackBottom;
      entry.stackTop = state.stackTop;
      entry.ebp = state.framePointer;
      ctx = state.context;
      haveCtx = true;
    }
    if (excCtx) {
      ctx = *excCtx;
      haveCtx = true;
      entry.stackBottom = StackPointerOf(ctx);
      entry.ebp = FramePointerOf(ctx);
      if (uintptr_t end = StackRegionEnd(entry.stackBottom)) entry.stackTop = end;
    }
    if (!haveCtx) return L">> stack not accessible";
    TTraceRequest req;
    req.hideUglyItems = GetHideUglyItems();
    req.showRelativeAddrs = relAddr;
    req.showRelativeLines = relLine;
    req.noTopItem = !entry.exceptThread && !entry.exceptAddr;
    req.context = &ctx;
    req.stackTop = entry.stackTop;
    req.currentAddr = entry.exceptAddr;
    req.exception = entry.exceptThread;
    req.external = entry.extException;
    req.creatorAddr = entry.creatorAddr;
    // The prepared stack stands for the raising point only when no registers of it are known.
    if (!excCtx) req.preparedStack = entry.preparedStack;
    // An inner exception's frames were unwound before the newer one was raised: the stack under
    // its registers holds the calls made since. It shows the callers kept at its throw, or, with
    // none kept, its own place alone (a prepared stack of no entries).
    if (entry.innerExceptNo > 0)
      req.preparedStack = entry.preparedStack.size() >= 4 ? entry.preparedStack : std::string(4, '\0');
    req.cxxTermination = entry.bcbTermination;
    req.abort = &abort_;
    req.progress = [this](int position) {
      progressAlert_->SetPosition(position);
      Moved();
    };
    if (entry.tid == GetCurrentThreadId() && !excCtx) req.context = nullptr;
    if (!RunGuarded([&] { TraceStack(req, trace); })) return AppendInternalError(L"GetThreadReport", relAddr, relLine);
    crc1 = trace.crc1;
    crc2 = trace.crc2;
    hasLines = trace.hasLines;
    {
      std::lock_guard<TFLRecursiveMutex> l(section_);
      threadStacks_[index].callstack = trace.items;
    }
    std::wstring text = trace.text;
    if (entry.innerExceptNo > 0) text = L">> " + entry.innerExceptClass + L", " + entry.innerExceptMessage + L"\r\n" + text;
    if (entry.creatorAddr && !Aborted() && (text.empty() || text[0] != L'>')) {
      void* ca = nullptr;
      DWORD ct = 0;
      std::wstring creator = ThreadDisplayName(entry.creatorTid, true, ca, ct);
      size_t cr = text.rfind(L'\r');
      std::wstring insert = L"\r\n>> created by " + creator + L" at:";
      if (cr == std::wstring::npos) text += insert;
      else text.insert(cr, insert);
    }
    return text;
  } catch (...) {
    return AppendInternalError(L"GetThreadReport", relAddr, relLine);
  }
}

void TIFLException::CompleteBugReport() {
  std::lock_guard<TFLMutex> once(completeLock_);
  if (complete_) return;
  // Nothing that happens here is reported again; the window goes when the completion ends, also
  // when a fault lands past it.
  // The please-wait window of this thread is painted, but no other window of the thread runs:
  // the program's code would run inside the trace and its faults would land there.
  struct TCompleting {
    TIFLException* self;
    bool outer = tCompleting;
    TProgressPaintOnly paintOnly;
    explicit TCompleting(TIFLException* e) : self(e) {
      tCompleting = true;
      NoteScope(this);
    }
    ~TCompleting() {
      NoteReleased(this);
      tCompleting = outer;
      self->progressAlert_->Close();
    }
  } completing(this);
  if (!GetListThreads()) {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    size_t keep = 0;
    while (keep < threadStacks_.size() && threadStacks_[keep].tid == (threadStacks_.empty() ? 0 : threadStacks_[0].tid)) ++keep;
    threadStacks_.resize(keep);
  }
  size_t count;
  {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    count = threadStacks_.size();
  }
  uint32_t crc[3] = {};
  std::vector<std::wstring> minInfos;
  auto addMin = [&](const TTraceResult& t) {
    for (auto& m : t.minDebugInfos)
      if (std::find(minInfos.begin(), minInfos.end(), m) == minInfos.end()) minInfos.push_back(m);
  };
  const bool disasm = GetShowDisAsm();
  auto codeText = [this](const TTraceResult& trace) {
    return CodeBytesText(trace.exceptFunc, trace.exceptFuncAddr, GetLimitDisassembly(), GetFormatDisassembly());
  };
  if (Aborted()) return;
  if (count > 0) {
    bool lines = false;
    TTraceResult trace;
    CompletePart(threadStacks_[0].threadName, L"GetThreadReport", [&] {
      std::wstring text = GetThreadReport(0, crc[0], crc[1], lines, trace);
      crc[2] = crc[1];
      addMin(trace);
      return text;
    });
    progressAlert_->AreaDone();
    if (inner_.empty()) {
      if (haveContext_ && GetShowCpuRegisters())
        CompletePart(L"cpu registers", L"GetCpuRegisters", [&] { return CpuRegistersText(context_); });
      if (haveContext_ && GetShowStackDump())
        CompletePart(L"stack dump", L"GetStackDump", [&] { return StackDumpText(StackPointerOf(context_)); });
      if (disasm) CompletePart(L"disassembling", L"GetCleartextDisAsm", [&] { return codeText(trace); });
    } else {
      const CONTEXT& last = inner_.back().Context;
      if (GetShowCpuRegisters()) CompletePart(L"cpu registers", L"GetCpuRegisters", [&] { return CpuRegistersText(last); });
      if (GetShowStackDump())
        CompletePart(L"stack dump", L"GetStackDump", [&] { return StackDumpText(StackPointerOf(last)); });
    }
  } else {
    if (disasm) ReplaceSection(L"disassembling", L"");
  }
  for (const std::wstring& name : SplitBar(GetPropStr("Plugins"))) {
    if (Aborted()) return;
    TBugReportPlugin plugin;
    if (!FindBugReportPlugin(name, plugin) || !plugin.ownSection) continue;
    CompletePart(plugin.name, L"plugin", [&] { return CallBugReportPlugin(plugin, this); });
  }
  for (size_t i = 1; i < count; ++i) {
    if (Aborted()) return;
    uint32_t v1 = 0, v2 = 0;
    bool lines = false;
    TTraceResult trace;
    CompletePart(threadStacks_[i].threadName, L"GetThreadReport", [&] {
      std::wstring text = GetThreadReport(i, v1, v2, lines, trace);
      addMin(trace);
      if (lines) crc[2] = Crc32Update(crc[2], &v2, 4);
      return text;
    });
    progressAlert_->AreaDone();
    if (threadStacks_[i].innerExceptNo > 0 && size_t(threadStacks_[i].innerExceptNo) == inner_.size() && disasm)
      CompletePart(L"disassembling", L"GetCleartextDisAsm", [&] { return codeText(trace); });
  }
  if (Aborted()) return;
  {
    TFLUpdateBracket update(*this);
    RunGuarded([&] {
      memcpy(callstackCrc_, crc, sizeof crc);
      GetBugReportHeader()->SetContent(L"callstack crc", Dollar8(crc[0]) + L", " + Dollar8(crc[1]) + L", " + Dollar8(crc[2]));
      for (const std::wstring& m : minInfos) {
        size_t bar = m.find(L'|');
        if (bar != std::wstring::npos) header_->Add(FileNameOnly(m.substr(0, bar)) + L".zet", m.substr(bar + 1));
      }
      // A taken-over report's line, written after this, names its take-over's parts as well.
      std::wstring leftOut;
      leftOut_.AddTo(leftOut);
      if (!leftOut.empty()) header_->Add(L"left out", leftOut);
    });
    complete_ = true;
  }
  progressAlert_->Close();
  if (RefCount() > 1 && phase_ == epPostProcessing) {
    phase_ = epCompleteReport;
    bool handled = false;
    if (gHooks.fireException) gHooks.fireException(this, handled);
  }
}

std::wstring TIFLException::GetBugReport(bool mustBeComplete, DWORD timeout) {
  // Read before the cache: the completion's last change empties the cache before the report
  // counts as complete, so a cached text found after this is the complete one.
  const bool wasComplete = complete_;
  int64_t version;
  std::wstring cached;
  {
    std::lock_guard<TFLRecursiveMutex> l(section_);
    version = correctBugReportNo_;
    cached = bugReport_;
  }
  if (!createBugReport_) return cached;
  if (!cached.empty() && (!mustBeComplete || wasComplete)) return cached;
  ZetPtr<IFLFields> header = GetBugReportHeader();
  ZetPtr<IFLFields> sections = GetBugReportSections();
  if (!complete_ && mustBeComplete) {
    if (dontCompleteYet_) {
      if (GetShowPleaseWaitBox()) progressAlert_->Show(nullptr, true);
      CompleteBugReport();
    } else if (completeTh_ && GetCurrentThreadId() != completeTid_ && !IsLoaderLocked(kLoaderLockMs)) {
      AwaitCompletion(timeout);
    }
  }
  std::wstring text;
  {
    TFLListLock<IFLFields> l(header.get());
    size_t width = 0;
    for (int i = 0; i < header->GetItemCount(); ++i) width = std::max(width, header->GetItem(i).size());
    ++width;
    for (int i = 0; i < header->GetItemCount(); ++i) {
      std::wstring name = header->GetItem(i);
      name.resize(std::max(width, name.size()), L' ');
      if (i) text += L"\r\n";
      text += name + L": " + OneLine(header->GetContent(header->GetItem(i)));
    }
  }
  {
    TFLListLock<IFLFields> l(sections.get());
    for (int i = 0; i < sections->GetItemCount(); ++i) {
      const std::wstring name = sections->GetItem(i);
      text += L"\r\n\r\n" + name + (name.find(L':') == std::wstring::npos ? L":" : L"");
      const std::wstring body = sections->GetContent(name);
      size_t pos = 0;
      while (pos <= body.size()) {
        size_t end = body.find_first_of(L"\r\n", pos);
        if (end == std::wstring::npos) end = body.size();
        std::wstring line = body.substr(pos, end - pos);
        while (!line.empty() && line.back() <= L' ') line.pop_back();
        text += L"\r\n" + (line.empty() ? std::wstring(L".") : line);
        if (end == body.size()) break;
        pos = end + ((body[end] == L'\r' && end + 1 < body.size() && body[end + 1] == L'\n') ? 2 : 1);
      }
    }
  }
  std::lock_guard<TFLRecursiveMutex> l(section_);
  if (version == correctBugReportNo_) bugReport_ = text;
  return text;
}

}  // namespace

// ---- public routines ----

bool SendUnderWay(IFLException* exception) {
  return (exception && exception->SendRunning()) || ProcessSendException();
}

ZetPtr<IFLException> ProcessSendException() {
  ZetPtr<IFLException> sender;
  {
    const TTakeOverLock<std::mutex> l(gProcessSendLock, kSendsLeftOut);
    if (!l.Held()) return nullptr;
    if (void (*seam)() = FaultSeams().sendStateLocked) seam();
    sender = gProcessSender;
  }
  return sender && sender->SendRunning() ? sender : nullptr;
}

bool AwaitProcessSendForAutoSend(IFLException* exception, const std::wstring& report) {
  {
    std::lock_guard<std::mutex> l(gProcessSendLock);
    // Asked under the lock that the send's end takes to start the next one: a send that ends
    // after this answer finds the entry.
    if (gAutoSendsEnded || !gProcessSender || gProcessSender == exception || !gProcessSender->SendRunning())
      return false;
    for (const auto& waiting : gAwaitingAutoSends)
      if (waiting.first.get() == exception) return true;
    gAwaitingAutoSends.emplace_back(ZetPtr<IFLException>(exception), report);
  }
  // A queued report waits on the other one's server: it is in the file meanwhile, as its own
  // send would have put it there.
  if (auto* delivery = dynamic_cast<IFLDeliveryReport*>(exception)) delivery->KeepUntilDelivered(report);
  return true;
}

std::vector<std::pair<ZetPtr<IFLException>, std::wstring>> EndAwaitedAutoSends() {
  const TTakeOverLock<std::mutex> l(gProcessSendLock, kSendsLeftOut);
  if (!l.Held()) return {};
  gAutoSendsEnded = true;
  return std::exchange(gAwaitingAutoSends, {});
}

bool TFLPresentation::SendBugReport(IFLException* exception, const std::wstring& report,
                                    const ZetPtr<INVBitmap>& screenShot, HWND window, HANDLE* sendThread,
                                    bool background) {
  (void)screenShot;
  auto* delivery = dynamic_cast<IFLDeliveryReport*>(exception);
  if (!delivery) return false;
  return DeliverBugReport(report, delivery, window, false, background, false, sendThread) == kDeliverySent;
}

ZetPtr<INVBitmap> TFLPresentation::CaptureScreen(bool appOnly) { return ::CaptureScreen(appOnly); }

void SetFLPresentation(TFLPresentation* presentation) {
  gPresentation = presentation ? presentation : &gDefaultPresentation;
}

TFLPresentation& FLPresentation() { return *gPresentation; }

void SetFLEngineHooks(const TFLEngineHooks& hooks) { gHooks = hooks; }

bool EnginePostFreezeProbe(HWND answerTo) {
  return gHooks.postFreezeProbe && gHooks.postFreezeProbe(answerTo);
}

bool EngineCompleteReportAwaited(IFLException* exception) {
  return gHooks.completeReportAwaited && gHooks.completeReportAwaited(exception);
}

bool FireFLAction(IFLException* exception, TExceptAction action, HWND window) {
  return FireAction(exception, action, window);
}

uint64_t ExceptionCount() { return gExceptionCount.load(); }

bool InReportCompletion() { return tCompleting; }

void SetCompletionStallLimit(DWORD milliseconds) { gCompletionStallMs = milliseconds; }

DWORD LastReportMovement() { return gReportMovedAt.load(); }

ZetPtr<IFLException> NewFLException(const TFLExceptionInit& init) {
  return ZetPtr<IFLException>(new TIFLException(init));
}

bool ReadThreadState(DWORD threadId, TThreadState& state, const CONTEXT* known) {
  state = TThreadState();
  if (known) {
    state.context = *known;
    HANDLE h = OpenThreadById(threadId, THREAD_QUERY_INFORMATION);
    if (!h) return false;
    const int priority = GetThreadPriority(h);
    CloseHandle(h);
    state.priority = priority == THREAD_PRIORITY_ERROR_RETURN ? 0 : priority;
  } else if (threadId == GetCurrentThreadId()) {
    state.context.ContextFlags = CONTEXT_FULL;
    CaptureOwnContext(state.context);
    state.priority = GetThreadPriority(GetCurrentThread());
  } else {
    HANDLE h = OpenThreadById(threadId, THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION);
    if (!h) return false;
    // Suspended while its registers are read, so that they belong together; nothing between
    // suspending and resuming allocates (the thread may hold the heap lock).
    state.context.ContextFlags = CONTEXT_FULL;
    bool read = false, suspended = false;
    {
      const TThreadHold hold(h);
      read = hold.Held() && GetThreadContext(h, &state.context);
      suspended = hold.PreviousCount() > 0;
    }
    const int priority = GetThreadPriority(h);
    CloseHandle(h);
    if (!read) return false;
    state.suspended = suspended;
    state.priority = priority == THREAD_PRIORITY_ERROR_RETURN ? 0 : priority;
  }
  const uintptr_t sp = StackPointerOf(state.context);
  const uintptr_t end = StackRegionEnd(sp);
  if (!end) return false;
  state.stackBottom = sp;
  state.stackTop = end;
  state.framePointer = FramePointerOf(state.context);
  state.instructionPointer = InstructionPointerOf(state.context);
  return true;
}

std::wstring CpuRegistersText(const CONTEXT& c) {
  std::wstring out;
  auto line = [&](const wchar_t* name, uint64_t v) {
    if (!out.empty()) out += L"\r\n";
    out += std::wstring(name) + L" = " + Hex(v, int(sizeof(void*) * 2));
  };
#ifdef _WIN64
  line(L"rax", c.Rax), line(L"rbx", c.Rbx), line(L"rcx", c.Rcx), line(L"rdx", c.Rdx);
  line(L"rsi", c.Rsi), line(L"rdi", c.Rdi), line(L"r8 ", c.R8), line(L"r9 ", c.R9);
  line(L"r10", c.R10), line(L"r11", c.R11), line(L"r12", c.R12), line(L"r13", c.R13);
  line(L"r14", c.R14), line(L"r15", c.R15), line(L"rip", c.Rip), line(L"rsp", c.Rsp), line(L"rbp", c.Rbp);
#else
  line(L"eax", c.Eax), line(L"ebx", c.Ebx), line(L"ecx", c.Ecx), line(L"edx", c.Edx), line(L"esi", c.Esi);
  line(L"edi", c.Edi), line(L"eip", c.Eip), line(L"esp", c.Esp), line(L"ebp", c.Ebp);
#endif
  return out;
}

std::wstring StackDumpText(uintptr_t sp) {
  const uintptr_t end = StackRegionEnd(sp);
  std::wstring out;
  for (int row = 0; row < 20; ++row) {
    const uintptr_t at = sp + uintptr_t(row) * 16;
    if (end && at >= end) break;
    uint8_t bytes[16] = {};
    size_t avail = end ? std::min<uintptr_t>(16, end - at) : 16;
    avail = GuardedCopyPtr(reinterpret_cast<const void*>(at), bytes, uint32_t(avail));
    std::wstring line = Hex(at, int(sizeof(void*) * 2)) + L"  ";
    for (size_t i = 0; i < 16; ++i) {
      if (i == 8) line += i < avail ? L"- " : L"  ";
      line += i < avail ? Hex(bytes[i], 2) + L" " : L"   ";
    }
    line += L" ";
    for (size_t i = 0; i < avail; ++i) line += bytes[i] >= 32 && bytes[i] <= 126 ? wchar_t(bytes[i]) : L'.';
    if (!out.empty()) out += L"\r\n";
    out += line;
    if (avail < 16) break;
  }
  return out;
}

std::wstring CodeBytesText(uintptr_t function, uintptr_t exceptAddr, int32_t limit, bool format) {
  if (!function || !exceptAddr || exceptAddr < function) return {};
#ifdef _WIN64
  // The decoder reads IA-32 only: x86_64 shows the function's code bytes around the address,
  // the line holding the address marked with ">".
  (void)limit, (void)format;
  const uintptr_t from = std::max(function, (exceptAddr - 64) & ~uintptr_t(15));
  std::wstring out;
  for (uintptr_t at = from; at < exceptAddr + 64; at += 16) {
    uint8_t bytes[16];
    const uint32_t n = GuardedCopyPtr(reinterpret_cast<const void*>(at), bytes, 16);
    if (n == 0) break;
    const bool mark = exceptAddr >= at && exceptAddr < at + 16;
    std::wstring line = Hex(at, 16) + (mark ? L" > " : L"   ");
    for (uint32_t i = 0; i < n; ++i) line += Hex(bytes[i], 2) + (i + 1 < n ? L" " : L"");
    if (!out.empty()) out += L"\r\n";
    out += line;
    if (n < 16) break;
  }
  return out;
#else
  std::string text;
  TFunctionInfo info;
  DisassembleFunction(TAddr32(function), text, TAddr32(exceptAddr), limit, format, info);
  return info.IsValid ? AnsiToWide(text) : std::wstring();
#endif
}
