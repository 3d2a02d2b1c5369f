#include "flDelivery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string_view>
#include <utility>

#include "flBase.h"
#include "flMailAddr.h"
#include "flSettings.h"
#include "flSmtp.h"
#include "flWinHttp.h"
#include "uiPrompts.h"
#include "zetStrings.h"
#include "zetZip.h"

namespace {

struct TSendBugReportExRec {
  std::wstring bugReport;
  ZetPtr<IFLDeliveryReport> report;
  bool hidden = false;
  HANDLE boxUp = nullptr;  // the send thread's own handle of the starter's event
};

// How long the thread that starts a send waits for the send's progress box at most.
constexpr DWORD kSendBoxUpMs = 3000;

// In a send thread: set once its progress box stands, or once the send shows none.
thread_local HANDLE tBoxUp = nullptr;
// In the thread that started a send whose thread it took: the event AwaitSendProgressBox waits for.
thread_local HANDLE tPendingBoxUp = nullptr;

void SignalBoxUp() {
  if (tBoxUp) SetEvent(tBoxUp);
}

// Handles only messages that other threads send to this one (a window of this thread asked
// meanwhile), never the thread's input or posted messages.
void WaitForBoxUp(HANDLE boxUp) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    const uint64_t spent = GetTickCount64() - start;
    if (spent >= kSendBoxUpMs) return;
    const DWORD r = MsgWaitForMultipleObjects(1, &boxUp, FALSE, DWORD(kSendBoxUpMs - spent), QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

DWORD WINAPI SendBugReportThread(void* param) {
  auto* rec = static_cast<TSendBugReportExRec*>(param);
  tBoxUp = rec->boxUp;
  try {
    DeliverBugReport(rec->bugReport, rec->report.get(), nullptr, rec->hidden, true, true, nullptr);
  } catch (...) {
  }
  // A send that ended before its box (or without one) lets its starter go on too.
  SignalBoxUp();
  tBoxUp = nullptr;
  if (rec->boxUp) CloseHandle(rec->boxUp);
  try {
    rec->report->SendEnded();
  } catch (...) {
  }
  delete rec;
  return 0;
}

bool FileExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t p = path.find_last_of(L"\\/:");
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

void NotTopmost(HWND wnd) {
  if (wnd && (GetWindowLongW(wnd, GWL_EXSTYLE) & WS_EX_TOPMOST))
    SetWindowPos(wnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(h);
  return ok;
}

// One occurrence of an exception as its report names it (time, exception number, process);
// empty for a text without a time.
std::wstring OccurrenceOf(IFLDeliveryReport* report, const std::wstring& text) {
  // The time stands on the report's first line.
  const std::wstring lined = L"\r\n" + text;
  std::wstring key = report->ReportHeaderField(lined, L"date/time");
  if (key.empty()) return {};
  for (const wchar_t* field : {L"exception number", L"process id"})
    key += L"|" + report->ReportHeaderField(lined, field);
  return key;
}

// Each report in a bug report file's bytes, from its "date/time" up to the next one, with its
// occurrence; at most kMaxListed of them.
constexpr size_t kMaxListed = 4096;
void ForEachReport(IFLDeliveryReport* report, std::string_view bytes,
                   const std::function<void(std::string_view piece, const std::wstring& occurrence)>& take) {
  size_t at = bytes.substr(0, 9) == "date/time" ? 0 : bytes.find("\r\ndate/time");
  for (size_t listed = 0; at != std::string_view::npos && listed < kMaxListed; ++listed) {
    if (bytes[at] == '\r') at += 2;
    size_t next = bytes.find("\r\ndate/time", at);
    if (next != std::string_view::npos) next += 2;
    // The header is enough for the occurrence: a report's first empty line ends it.
    const size_t headerEnd = std::min(bytes.find("\r\n\r\n", at), next);
    const std::string_view header = bytes.substr(at, headerEnd == std::string_view::npos ? headerEnd : headerEnd - at);
    take(bytes.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at),
         OccurrenceOf(report, Utf8ToUtf16(std::string(header))));
    at = next == std::string_view::npos ? next : next - 2;
  }
}

// The occurrences of the reports in a bug report file's bytes, one a line.
std::wstring OccurrencesIn(IFLDeliveryReport* report, std::string_view bytes) {
  std::wstring list;
  ForEachReport(report, bytes, [&](std::string_view, const std::wstring& occurrence) { list += occurrence + L"\n"; });
  return list;
}

// The file's bytes of the report of one occurrence, as they stand there; empty when it holds none.
std::string ReportPiece(IFLDeliveryReport* report, std::string_view bytes, const std::wstring& occurrence) {
  std::string piece;
  ForEachReport(report, bytes, [&](std::string_view p, const std::wstring& o) {
    if (!occurrence.empty() && o == occurrence) piece = std::string(p);
  });
  return piece;
}

bool Lists(const std::wstring& list, const std::wstring& occurrence) {
  return !occurrence.empty() && (L"\n" + list).find(L"\n" + occurrence + L"\n") != std::wstring::npos;
}

// How long a send whose report another program's send took along waits for that send's end: past
// the longest wait for a server's answer.
constexpr DWORD kOtherSendWaitMs = 150000;
// How long a send that found the lock taken waits for its holder to say what it took.
constexpr DWORD kOtherListWaitMs = 10000;

// One program at a time sends a bug report file's earlier reports: a lock named after the file,
// taken without a wait before the file is copied and held until what went out has left the
// file. A send that finds it held sends its own report alone, so that two programs' sends do not
// both deliver the same earlier reports; unless its report is among those the holder took along
// (it was saved before), which the holder publishes for as long as it holds the lock: then it
// waits for that send, whose delivery takes the report out of the file. The name is the file's
// identity (its volume's serial number and its index there), which every spelling of its path
// shares (a short name, a substituted drive, a share's path); the path, case folded, only while
// the file does not exist.
class TReportFileSendLock {
 public:
  TReportFileSendLock() = default;
  TReportFileSendLock(const TReportFileSendLock&) = delete;
  TReportFileSendLock& operator=(const TReportFileSendLock&) = delete;
  ~TReportFileSendLock() {
    // What was taken along is withdrawn before the lock is free for the next holder.
    if (list_) CloseHandle(list_);
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  bool Take(const std::wstring& path) {
    if (!mutex_) mutex_ = Open(path, name_);
    if (!mutex_) return false;
    // A program that ended during its send left the lock behind: it is free.
    const DWORD got = WaitForSingleObject(mutex_, 0);
    held_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
    return held_;
  }
  // Waits for the holder's end, up to ms, unless `stop` says to give up.
  bool TakeWhenFree(const std::wstring& path, DWORD ms, const std::function<bool()>& stop) {
    for (const ULONGLONG start = GetTickCount64();; Sleep(50)) {
      if (Take(path)) return true;
      if (!mutex_ || GetTickCount64() - start >= ms || stop()) return false;
    }
  }
  // The holder's list of the occurrences its send took along (OccurrencesIn).
  void Publish(const std::wstring& occurrences) {
    if (!held_ || list_) return;
    const size_t bytes = sizeof(uint32_t) + occurrences.size() * sizeof(wchar_t);
    SECURITY_ATTRIBUTES sa;
    SECURITY_DESCRIPTOR sd;
    InitOwnerSecurityAttributes(sa, sd);
    list_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, DWORD(bytes),
                               (L"FaultlineReportFileSent" + name_).c_str());
    if (!list_) return;
    // A reader of an earlier holder's list may still keep that one, with its own size.
    MEMORY_BASIC_INFORMATION mbi{};
    void* view = MapViewOfFile(list_, FILE_MAP_WRITE, 0, 0, 0);
    if (view && VirtualQuery(view, &mbi, sizeof mbi) && mbi.RegionSize >= bytes) {
      const uint32_t n = uint32_t(occurrences.size());
      std::memcpy(view, &n, sizeof n);
      std::memcpy(static_cast<char*>(view) + sizeof n, occurrences.data(), n * sizeof(wchar_t));
    } else if (view) {
      std::memset(view, 0, std::min<size_t>(mbi.RegionSize, sizeof(uint32_t)));
    }
    if (view) UnmapViewOfFile(view);
  }
  // What the lock's holder published, bounded by the view; false while it published nothing.
  bool HoldersList(std::wstring& occurrences) const {
    occurrences.clear();
    if (!mutex_) return false;
    HANDLE list = OpenFileMappingW(FILE_MAP_READ, FALSE, (L"FaultlineReportFileSent" + name_).c_str());
    if (!list) return false;
    bool ok = false;
    if (const void* view = MapViewOfFile(list, FILE_MAP_READ, 0, 0, 0)) {
      MEMORY_BASIC_INFORMATION mbi{};
      uint32_t n = 0;
      if (VirtualQuery(view, &mbi, sizeof mbi) && mbi.RegionSize >= sizeof n) {
        std::memcpy(&n, view, sizeof n);
        if (n <= (mbi.RegionSize - sizeof n) / sizeof(wchar_t)) {
          occurrences.assign(reinterpret_cast<const wchar_t*>(static_cast<const char*>(view) + sizeof n), n);
          ok = true;
        }
      }
      UnmapViewOfFile(view);
    }
    CloseHandle(list);
    return ok;
  }

 private:
  static HANDLE Open(const std::wstring& path, std::wstring& suffix) {
    wchar_t name[80];
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE f = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = f != INVALID_HANDLE_VALUE && GetFileInformationByHandle(f, &info);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    if (known) {
      swprintf(name, 80, L"FaultlineReportFileSend$%08lx$%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
               info.nFileIndexLow);
    } else {
      std::wstring folded = path;
      CharUpperBuffW(folded.data(), DWORD(folded.size()));
      const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, folded.data(), folded.size() * sizeof(wchar_t));
      swprintf(name, 80, L"FaultlineReportFileSend$%08x$%zx", crc, folded.size());
    }
    suffix = name + std::wcslen(L"FaultlineReportFileSend");
    SECURITY_ATTRIBUTES sa;
    SECURITY_DESCRIPTOR sd;
    InitOwnerSecurityAttributes(sa, sd);
    return CreateMutexW(&sa, FALSE, name);
  }
  HANDLE mutex_ = nullptr;
  HANDLE list_ = nullptr;
  std::wstring name_;
  bool held_ = false;
};

}  // namespace

std::string ScreenShotFormat(int32_t depth) {
  switch (depth) {
    case 4: return "pf16Grays";
    case 51200: return "pf50kb";
    case 102400: return "pf100kb";
    case 204800: return "pf200kb";
    case 307200: return "pf300kb";
    default: return "pf256Colors";
  }
}

std::wstring DeliverySender(const std::wstring& mailFrom, const std::wstring& mailAddr) {
  if (!mailFrom.empty()) return mailFrom;
  std::wstring list = mailAddr;
  if (CountMailAddresses(list) == 0) return L"";
  const std::string angle = MailAddressHeader(MailAddressAt(list, 0), false);
  return angle.empty() ? L"" : L"Faultline " + AnsiToWide(angle);
}

namespace {

ZetPtr<IProgressAlert> ShowSendProgress(IFLSettings* s, HMODULE module, bool withAttachments, HWND parentWnd,
                                        bool hidden, bool inSendThread) {
  ZetPtr<IProgressAlert> alert = CreateProgressAlert(s->GetSendBoxTitle(), module, L"FLISEND32");
  if (alert) {
    alert->AddArea(s->GetPrepareAttachMsg(), 100);
    const bool smtp = s->GetMailAsSmtpServer() || s->GetMailAsSmtpClient();
    if (smtp || s->GetUploadToCustomScript() || s->GetUploadToFogBugz() || s->GetUploadToBugZilla() ||
        s->GetUploadToMantis()) {
      if (s->GetMailAsSmtpServer()) alert->AddArea(s->GetMxLookupMsg(), 100);
      alert->AddArea(s->GetConnectMsg(), 100);
      if (smtp) alert->AddArea(s->GetSendMailMsg(), 100);
      if (withAttachments) alert->AddArea(s->GetSendAttachMsg(), 100);
      alert->AddArea(s->GetSendFinalizeMsg(), 100);
    }
    if (!hidden || s->GetAutoSendPrgrBox()) alert->Show(inSendThread ? nullptr : parentWnd, !inSendThread);
  }
  if (inSendThread) SignalBoxUp();
  return alert;
}

}  // namespace

void CollectAttachments(IFLSettings* s, HMODULE module, IFLAttachments* attachments, std::vector<std::wstring>& files,
                        std::vector<std::wstring>& sendAs, std::vector<std::wstring>& fields, HWND parentWnd,
                        bool hidden, bool inSendThread, ZetPtr<IProgressAlert>& alert) {
  // A send that waited for another program's shows the box it showed meanwhile.
  if (!alert)
    alert = ShowSendProgress(s, module, attachments && attachments->GetItemCount() > 0, parentWnd, hidden, inSendThread);
  if (!attachments) return;
  std::vector<std::wstring> handledZips;
  const std::wstring temp = GetReportTempFolder();
  for (int i = 0, n = attachments->GetItemCount(); i < n; ++i) {
    std::wstring original, name, zip, field;
    if (!attachments->GetItem(i, original, name, zip, field)) continue;
    original = MakeAbsolutePath(original);
    if (!FileExists(original)) continue;
    if (zip.empty()) {
      files.push_back(original);
      sendAs.push_back(name.empty() ? FileNameOf(original) : name);
      fields.push_back(field);
      continue;
    }
    if (std::any_of(handledZips.begin(), handledZips.end(), [&](const std::wstring& z) { return SameNoCaseW(z, zip); }))
      continue;
    handledZips.push_back(zip);
    std::vector<std::wstring> zipFiles, zipNames;
    for (int k = i; k < n; ++k) {
      std::wstring o2, n2, z2, f2;
      if (!attachments->GetItem(k, o2, n2, z2, f2) || !SameNoCaseW(z2, zip)) continue;
      o2 = MakeAbsolutePath(o2);
      // A file that went missing is left out of the archive, not the whole archive.
      if (!FileExists(o2)) continue;
      zipFiles.push_back(o2);
      zipNames.push_back(n2.empty() ? FileNameOf(o2) : n2);
    }
    const std::wstring archive = temp + FileNameOf(zip);
    if (CreateZipArchive(archive, zipFiles, zipNames)) {
      files.push_back(archive);
      sendAs.push_back(FileNameOf(zip));
      fields.push_back(FileNameOf(zip));
    }
  }
}

uint8_t DeliverBugReport(const std::wstring& bugReport, IFLDeliveryReport* report, HWND parentWnd, bool hidden,
                         bool sendInBackground, bool inSendThread, HANDLE* sendThread) {
  if (sendThread) *sendThread = nullptr;
  if (bugReport.empty() || !report || !report->Settings()) return kDeliveryNotSent;
  if (!inSendThread) report->KeepUntilDelivered(bugReport);
  // 1. Background.
  if (sendInBackground && !inSendThread && !IsLoaderLocked(250)) {
    NotTopmost(parentWnd);
    auto* rec = new TSendBugReportExRec{bugReport, ZetPtr<IFLDeliveryReport>(report), hidden};
    HANDLE boxUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (boxUp && !DuplicateHandle(GetCurrentProcess(), boxUp, GetCurrentProcess(), &rec->boxUp, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS))
      rec->boxUp = nullptr;
    HANDLE threadsBoxUp = rec->boxUp;
    HANDLE thread = CreateThread(nullptr, 0, SendBugReportThread, rec, 0, nullptr);
    if (thread) {
      if (!threadsBoxUp && boxUp) {
        CloseHandle(boxUp);
        boxUp = nullptr;
      }
      if (sendThread) {
        // The caller makes the thread known first (an end then waits for it), then waits for the box.
        *sendThread = thread;
        if (tPendingBoxUp) CloseHandle(tPendingBoxUp);
        tPendingBoxUp = boxUp;
      } else {
        CloseHandle(thread);
        if (boxUp) {
          WaitForBoxUp(boxUp);
          CloseHandle(boxUp);
        }
      }
      return kDeliverySent;
    }
    if (rec->boxUp) CloseHandle(rec->boxUp);
    if (boxUp) CloseHandle(boxUp);
    delete rec;
  }
  IFLSettings* s = report->Settings();
  const HMODULE module = report->SettingsModule();

  // 2. Texts.
  const std::wstring exceptClass = report->ReportHeaderField(bugReport, L"exception class");
  const std::wstring exceptMsg = report->ReportHeaderField(bugReport, L"exception message");
  const std::wstring details = report->ReportSection(bugReport, L"error details");
  auto expand = [&](std::wstring text) {
    ExpandReportVariables(module, text, exceptClass, exceptMsg, bugReport, details);
    return text;
  };
  const std::wstring subject = expand(s->GetMailSubject());
  std::wstring body = expand(s->GetMailBody());
  const std::wstring recipients = s->GetMailAddr();
  const std::wstring sender = DeliverySender(s->GetMailFrom(), recipients);

  // 3. Attachments.
  const bool upload = s->GetUploadToFogBugz() || s->GetUploadToBugZilla() || s->GetUploadToMantis() ||
                      s->GetUploadToCustomScript();
  const bool withFiles = upload || s->GetMailAsSmtpServer() || s->GetMailAsSmtpClient() || s->GetMailViaMapi();
  std::vector<std::wstring> files, sendAs, fieldNames;
  ZetPtr<IProgressAlert> alert;
  std::wstring wholeFile;  // the bug report file sent as a whole, to delete after success
  std::string wholeBytes;  // what it held when it was copied
  TReportFileSendLock wholeFileLock;
  std::wstring ownFile;  // sent alone beside another program's send: the file that holds this report
  std::string ownPiece;  // and its bytes there
  std::wstring screenShotFile;
  if (withFiles) {
    auto list = NewAttachmentList();
    const std::wstring temp = GetReportTempFolder();
    if (s->GetAttachBugReport()) {
      const std::wstring configured = s->GetBugReportFile();
      // The file the report's saves went to, not one that stands unwritable at the configured place.
      const std::wstring source = report->ReportFileInUse(configured);
      std::wstring copy = temp + FileNameOf(source);
      bool copied = false;
      const std::wstring own = OccurrenceOf(report, bugReport);
      // The copy is read while no saver writes the file, and its bytes are kept: after the
      // send only they leave the file, not what another program saved there meanwhile.
      bool wholeFileFree = s->GetAttachBugReportFile() && wholeFileLock.Take(source);
      if (s->GetAttachBugReportFile() && !wholeFileFree) {
        // Another program sends the file. Did it take this report along?
        std::wstring taken;
        for (const ULONGLONG start = GetTickCount64(); !wholeFileLock.HoldersList(taken) && !report->SendCutOff() &&
                                                       GetTickCount64() - start < kOtherListWaitMs;
             Sleep(50))
          if ((wholeFileFree = wholeFileLock.Take(source))) break;
        if (!wholeFileFree && Lists(taken, own)) {
          // Then its delivery takes it out of the file, and this send waits to see what is left.
          alert = ShowSendProgress(s, module, true, parentWnd, hidden, inSendThread);
          wholeFileFree = wholeFileLock.TakeWhenFree(source, kOtherSendWaitMs, [&] {
            if (alert) alert->ProcessMessages();
            return report->SendCutOff();
          });
          std::string left;
          if (wholeFileFree && !(report->ReadBugReportFile(source, left) && Lists(OccurrencesIn(report, left), own))) {
            // The other send delivered this report: nothing of it goes out twice.
            if (alert) alert->Close();
            if (!report->SendCutOff()) report->SetMailWasSent();
            return kDeliverySent;
          }
        }
      }
      if (s->GetAttachBugReportFile() && !wholeFileFree) {
        // This send's own copy does not take the place of that one's, and the report goes alone:
        // once delivered, its copy in the file goes too, so that no later send takes it again.
        copy = temp + Int64ToDecW(int64_t(GetTickCount64())) + FileNameOf(source);
        std::string now;
        if (report->ReadBugReportFile(source, now)) {
          ownPiece = ReportPiece(report, now, own);
          if (!ownPiece.empty()) ownFile = source;
        }
      }
      if (wholeFileFree && report->ReadBugReportFile(source, wholeBytes) && WriteBytes(copy, wholeBytes)) {
        copied = true;
        wholeFile = source;
      } else {
        DeleteFileW(copy.c_str());
      }
      // Other programs' sends learn which reports this one takes along.
      if (wholeFileFree)
        wholeFileLock.Publish((copied ? OccurrencesIn(report, wholeBytes) : L"") + (own.empty() ? L"" : own + L"\n"));
      if (!(copied && report->ReportAlreadySaved())) {
        const bool wasSaved = report->GetMailWasSaved();
        if (!report->SaveBugReportFile(copy, bugReport)) {
          copy = temp + Int64ToDecW(int64_t(GetTickCount64())) + FileNameOf(source);
          if (!report->SaveBugReportFile(copy, bugReport)) DeleteFileW(copy.c_str());
        }
        if (!wasSaved) report->SetMailWasSaved(false);
      }
      if (FileExists(copy))
        list->Add(copy, s->GetBugReportSendAs(), s->GetBugReportZip(), L"BugReport");
      else
        wholeFile.clear();
    }
    if (report->HasScreenShot()) {
      screenShotFile = temp + L"screenShot.png";
      DeleteFileW(screenShotFile.c_str());
      const std::string png = report->ScreenShotPng(ScreenShotFormat(s->GetScreenShotDepth()));
      if (!png.empty() && WriteBytes(screenShotFile, png))
        list->Add(screenShotFile, s->GetScreenShotSendAs(), s->GetScreenShotZip(), L"ScreenShot");
    }
    if (auto more = s->GetAdditionalAttachments()) {
      for (int i = 0, n = more->GetItemCount(); i < n; ++i) {
        std::wstring o, a, z, f;
        if (more->GetItem(i, o, a, z, f)) list->Add(o, a, z, f);
      }
    }
    CollectAttachments(s, module, list.get(), files, sendAs, fieldNames, parentWnd, hidden, inSendThread, alert);
  }

  // 5. Fields.
  ZetPtr<IFLFields> fields;
  if (auto add = s->GetAdditionalFields()) fields = add->Clone();
  if (!fields) {
    auto fresh = NewFieldList();
    fresh->AcceptData();
    fields = fresh;
  }
  const std::pair<const wchar_t*, std::wstring> mailValues[] = {
      {L"MailFrom", sender}, {L"MailSubject", subject}, {L"MailBody", body}, {L"MailAddr", recipients}};
  for (const auto& v : mailValues)
    if (!v.second.empty()) fields->SetContent(v.first, v.second);

  // 6. The ways.
  uint8_t result = kDeliveryNotSent;
  std::string server = s->GetHttpServer();
  if (upload && !server.empty() && IsOnline(!hidden)) {
    const bool tracker = s->GetUploadToFogBugz() || s->GetUploadToBugZilla() || s->GetUploadToMantis();
    if (tracker && !server.empty() && server.back() == '/') server.pop_back();
    // A hidden send never opens the browser.
    TWinHttp http(server, s->GetHttpSsl(), uint16_t(s->GetHttpPort()), hidden, s->GetHttpAccount(),
                  s->GetHttpPassword(), s->GetBugTrackerAccount(), s->GetBugTrackerPassword(), "", "", L"", L"", s,
                  alert.get());
    const std::wstring computer = report->ReportHeaderField(bugReport, L"computer name");
    const std::wstring os = report->ReportHeaderField(bugReport, L"operating system");
    const std::wstring version = report->ReportHeaderField(bugReport, L"version");
    const std::wstring crc = report->ReportHeaderField(bugReport, L"callstack crc");
    const std::wstring title = expand(s->GetBugTrackerTitle()), descr = expand(s->GetBugTrackerDescription());
    bool ok = false;
    if (s->GetUploadToFogBugz()) {
      ok = http.UploadBugToFogBugz(title, descr, s->GetBugTrackerProject(), s->GetBugTrackerArea(),
                                   s->GetBugTrackerAssignTo(), version, computer, sender, crc, fields.get(), files,
                                   sendAs, fieldNames);
    } else if (s->GetUploadToBugZilla()) {
      std::wstring key = GetFieldW(crc, 2, ',');
      key.erase(std::remove(key.begin(), key.end(), L' '), key.end());
      if (!key.empty() && key[0] == L'$') key.erase(0, 1);
      if (key == L"00000000") key = computer;
      ok = http.UploadBugToBugZilla(title, descr, s->GetBugTrackerProject(), s->GetBugTrackerArea(),
                                    s->GetBugTrackerAssignTo(), version, os, key, files, sendAs, fieldNames);
    } else if (s->GetUploadToMantis()) {
      ok = http.UploadBugToMantis(title, descr, s->GetBugTrackerProject(), s->GetBugTrackerArea(),
                                  s->GetBugTrackerAssignTo(), version, os, crc, files, sendAs, fieldNames);
    } else {
      ok = http.Post(sender, fields.get(), files, sendAs, fieldNames);
    }
    if (ok) result = kDeliverySent;
  }
  if (result != kDeliverySent && !recipients.empty() && IsOnline(!hidden)) {
    bool ok = false;
    if (s->GetMailAsSmtpServer()) {
      ok = SendMailViaSmtp(sender, recipients, sender, subject, body, files, sendAs, "", L"", L"", 25, false, false,
                           alert.get(), s);
    } else if (s->GetMailAsSmtpClient() && !s->GetSmtpServer().empty()) {
      ok = SendMailViaSmtp(sender, recipients, sender, subject, body, files, sendAs, s->GetSmtpServer(),
                           s->GetSmtpAccount(), s->GetSmtpPassword(), uint16_t(s->GetSmtpPort()), s->GetSmtpSsl(),
                           s->GetSmtpTls(), alert.get(), s);
    }
    if (ok) result = kDeliverySent;
  }
  if (alert) alert->Close();
  // Each step after the upload that the user would see first asks whether the program's end cut
  // the send off meanwhile: no message and no mail program opens while the program tears down.
  const auto cutOff = [&] { return report->SendCutOff(); };
  if (!screenShotFile.empty() && (result == kDeliverySent || !s->GetMailViaMapi())) DeleteFileW(screenShotFile.c_str());
  // Only a server's answer tells that the report arrived. A mail program that took it over may
  // still fail to start or be closed unsent, so after a hand-over the bug report file stays and
  // the report still counts as unsent (the automatic save keeps it).
  const bool delivered = result == kDeliverySent;
  if (result == kDeliveryNotSent && s->GetMailViaMapi() && !cutOff())
    result = SendViaMapi(recipients, subject, body, hidden, parentWnd, sendAs, files);
  if (result == kDeliveryNotSent && s->GetMailViaMailto() && !hidden && !cutOff()) {
    NotTopmost(parentWnd);
    if (!files.empty()) body = bugReport;
    if (SendViaMailto(recipients, subject, body)) result = kDeliverySent;
  }
  if (result == kDeliveryNotSent && !hidden && !cutOff())
    Prompts().Message(parentWnd, s->GetSendFailureMsg(), L"Error", MB_ICONERROR);

  // 7. After success. The end that cut the send off has kept the report as unsent already.
  if (delivered && !cutOff()) {
    report->SetMailWasSent();
    if (!wholeFile.empty() && s->GetDeleteBugReportFile()) report->RemoveSentReports(wholeFile, wholeBytes);
    if (!ownFile.empty() && s->GetDeleteBugReportFile()) report->RemoveSentReports(ownFile, ownPiece);
  }
  return result;
}

void AwaitSendProgressBox() {
  HANDLE boxUp = std::exchange(tPendingBoxUp, nullptr);
  if (!boxUp) return;
  WaitForBoxUp(boxUp);
  CloseHandle(boxUp);
}
