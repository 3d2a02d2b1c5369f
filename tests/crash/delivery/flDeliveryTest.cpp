#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "deliveryPeers.h"
#include "flBase.h"
#include "flDelivery.h"
#include "flDeliverySeams.h"
#include "flException.h"
#include "flReportFile.h"
#include "flSettings.h"
#include "testSupport.h"
#include "uiPrompts.h"
#include "zetCrypt.h"
#include "zetNVBitmap.h"
#include "zetStrings.h"
#include "zetTypes.h"

using namespace deliverytest;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// What the exception object gives delivery, for tests: the program's settings, a report with
// two header values, a screenshot of 40 x 30 pixels.
class TestReport : public IFLDeliveryReport {
 public:
  explicit TestReport(IFLSettings* s) : settings_(s) {}
  IFLSettings* Settings() override { return settings_; }
  HMODULE SettingsModule() override { return GetModuleHandleW(nullptr); }
  std::wstring ReportHeaderField(const std::wstring&, const std::wstring& name) override {
    if (name == L"exception class") return L"EAccessViolation";
    if (name == L"callstack crc") return L"$0badf00d, $12345678, $00000000";
    if (name == L"computer name") return L"TESTPC";
    return L"";
  }
  std::wstring ReportSection(const std::wstring&, const std::wstring&) override { return L"details"; }
  bool SaveBugReportFile(const std::wstring& path, const std::wstring& report) override {
    std::ofstream f(path.c_str(), std::ios::binary | std::ios::app);
    f << Utf16ToUtf8(report);
    return bool(f);
  }
  std::wstring ReportFileInUse(const std::wstring& configured) override { return MakeAbsolutePath(configured); }
  bool ReadBugReportFile(const std::wstring& path, std::string& bytes) override {
    return ::ReadBugReportFile(path, bytes);
  }
  bool RemoveSentReports(const std::wstring& path, const std::string& sent) override {
    return ::RemoveSentReports(path, sent);
  }
  bool ReportAlreadySaved() override { return false; }
  bool GetMailWasSaved() override { return mailWasSaved; }
  void SetMailWasSaved(bool saved) override { mailWasSaved = saved; }
  void SetMailWasSent() override { mailWasSent = true; }
  bool HasScreenShot() override { return withScreenShot; }
  bool SendCutOff() override { return cutOff; }
  std::string ScreenShotPng(const std::string& format) override {
    pngFormat = format;
    const std::wstring path = testsupport::MakeTempDir(L"shot") + L"s.png";
    testsupport::WritePng(path, std::vector<unsigned char>(40 * 30 * 4, 0x80), 40, 30);
    return ReadFileBytes(path);
  }
  bool mailWasSaved = false, mailWasSent = false, withScreenShot = true;
  std::atomic<bool> cutOff{false};
  std::string pngFormat;

 private:
  IFLSettings* settings_;
};

// The first place a save by the settings goes to while the file itself is held; empty if none.
std::wstring FirstFallbackOf(const std::wstring& file) {
  const std::vector<std::wstring> places = BugReportFilePlaces(file);
  return places.size() >= 2 ? places[1] : std::wstring();
}

class FlDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartPeers()) << "the Python peers did not start";
    ClearLog("http");
    ClearLog("smtp");
    ClearLog("tracker");
    settings = ModuleSettingsOf(nullptr);
    ASSERT_TRUE(settings);
    settings->Reload();
    // Nothing on but what a case switches on.
    for (const char* key : {"UploadViaHttp", "FogBugz", "BugZilla", "Mantis", "MailAsSmtpServer",
                            "MailAsSmtpClient", "MailViaMapi", "MailViaMailto", "AttachBugRepFile", "DelBugRepFile"})
      settings->SetPropBool(key, false);
    settings->SetPropStr("MailAddr", L"Dev Team <dev@maker.test>, ops@maker.test");
    settings->SetPropStr("MailFrom", L"");
    settings->SetPropStr("MailSubj", L"Crash: %exceptClass%");
    settings->SetPropStr("MailBody", L"See attached (%exceptClass%).");
    settings->SetPropBool("AttachBugRep", true);
    settings->SetPropStr("BugRepFile", dir + L"bugreport.txt");
    settings->SetPropStr("BugRepSendAs", L"bugreport.txt");
    settings->SetPropStr("BugRepZip", L"");
    settings->SetPropStr("ScrShotSendAs", L"screenshot.png");
    settings->SetPropStr("ScrShotZip", L"");
    settings->SetPropInt("ScrShotDepth", 51200);
    settings->SetPropStr("HttpServer", L"127.0.0.1/reportBug/bugRepMailer.php");
    settings->SetPropInt("HttpPort", PeerPort("http"));
    settings->SetPropBool("HttpSsl", false);
    settings->SetPropStr("SmtpServer", L"localhost");
    settings->SetPropInt("SmtpPort", PeerPort("smtp_good"));
    settings->SetPropBool("SmtpTls", true);
    report = ZetPtr<TestReport>(new TestReport(settings.get()));
  }
  void TearDown() override {
    report = nullptr;
    if (settings) settings->Reload();
  }
  uint8_t Deliver(bool hidden, bool background = false) {
    HANDLE thread = nullptr;
    const uint8_t r = DeliverBugReport(L"REPORT TEXT\r\nline 2", report.get(), nullptr, hidden, background, false, &thread);
    if (thread) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
      CloseHandle(thread);
    }
    return r;
  }

  // The bug report file as the first upload carried it (Base64).
  std::string UploadedReportFile() {
    auto log = WaitLog("http", 1);
    std::string sent;
    for (int i = 0, n = log.empty() ? 0 : ToInt(log[0]["parts.count"]); i < n; ++i)
      if (log[0]["parts." + std::to_string(i) + ".filename"] == "bugreport.txt")
        sent = log[0]["parts." + std::to_string(i) + ".content"];
    return sent;
  }

  // The bug report file sent whole with each upload and taken out once delivered, with its
  // first fallback place emptied; another program holds the file, so saves by the settings go
  // to that place at once. Returns the held file's handle.
  HANDLE HoldTheSentFile() {
    settings->SetPropBool("AttachBugRepFile", true);
    settings->SetPropBool("DelBugRepFile", true);
    settings->SetPropBool("UploadViaHttp", true);
    report->withScreenShot = false;
    DeleteFileW(fallback.c_str());
    SetReportFileOpenWait(300);
    return CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  }
  // The other program lets go of the file: saves wait for it again as usual.
  static void LetGo(HANDLE held) {
    CloseHandle(held);
    SetReportFileOpenWait(5000);
  }
  // A short report saved by the settings as the engine saves one; where it went.
  std::wstring SaveBySettings(const wchar_t* message) {
    const std::wstring text = L"date/time          : 2026-12-14, 18:40:00\r\nexception message  : " +
                              std::wstring(message) + L"\r\n\r\nmain thread:\r\n";
    std::wstring savedTo;
    EXPECT_TRUE(SaveBugReportFile(L"", text, nullptr, ZetPtr<IFLSettings>(settings.get()), true, &savedTo));
    return savedTo;
  }

  const std::wstring dir = testsupport::MakeTempDir(L"deliver");
  const std::wstring file = dir + L"bugreport.txt";
  const std::wstring fallback = FirstFallbackOf(file);
  ZetPtr<IFLModuleSettings> settings;
  ZetPtr<TestReport> report;
  ScriptedPrompts prompts;
};

TEST(FlDeliveryParts, SenderAndScreenShotFormats) {
  EXPECT_EQ(L"Faultline <dev@maker.test>", DeliverySender(L"", L"Dev <dev@maker.test>; ops@maker.test"));
  EXPECT_EQ(L"me@maker.test", DeliverySender(L"me@maker.test", L"dev@maker.test"));
  EXPECT_EQ(L"", DeliverySender(L"", L" ; "));
  const std::pair<int32_t, const char*> formats[] = {{4, "pf16Grays"},      {51200, "pf50kb"},  {102400, "pf100kb"},
                                                     {204800, "pf200kb"}, {307200, "pf300kb"}, {24, "pf256Colors"}};
  for (auto& f : formats) EXPECT_EQ(f.second, ScreenShotFormat(f.first)) << f.first;
}

TEST_F(FlDelivery, UploadWithReportScreenShotAndArchive) {
  const std::wstring logA = WriteTempFile(L"a.log", "first log"), logB = WriteTempFile(L"b.log", "second log");
  auto more = settings->GetAdditionalAttachments();
  ASSERT_TRUE(more);
  more->Add(logA, L"a.log", L"logs.zip", L"LogA");
  more->Add(logB, L"b.log", L"LOGS.ZIP", L"LogB");
  settings->SetPropBool("UploadViaHttp", true);
  EXPECT_EQ(kDeliverySent, Deliver(true));
  EXPECT_TRUE(report->mailWasSent);
  EXPECT_EQ("pf50kb", report->pngFormat);
  auto log = WaitLog("http", 1);
  ASSERT_EQ(1u, log.size());
  auto& r = log[0];
  std::map<std::string, std::string> files;
  for (int i = 0, n = ToInt(r["parts.count"]); i < n; ++i) {
    const std::string p = "parts." + std::to_string(i) + ".";
    if (!r[p + "filename"].empty()) files[r[p + "filename"]] = r[p + "check"];
  }
  EXPECT_EQ(3u, files.size());
  EXPECT_EQ("png:40x30", files["screenshot.png"]);
  EXPECT_EQ("zip:a.log,b.log", files["logs.zip"]) << "two attachments, one archive";
  EXPECT_EQ(1u, files.count("bugreport.txt"));
  EXPECT_EQ(0u, prompts.Count()) << "hidden: no box, no browser";
}

TEST_F(FlDelivery, TrackerFailsThenSmtpNotTheNextTracker) {
  settings->SetPropBool("FogBugz", true);
  settings->SetPropBool("Mantis", true);
  settings->SetPropStr("HttpServer", L"127.0.0.1/fogbugz/");
  settings->SetPropBool("MailAsSmtpClient", true);
  report->withScreenShot = false;
  EXPECT_EQ(kDeliverySent, Deliver(false));
  EXPECT_TRUE(ReadLog("tracker").empty()) << "FogBugz over plain HTTP never logs on";
  auto mails = WaitLog("smtp", 1);
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ("Crash: EAccessViolation", mails[0]["mail.subject"]);
  EXPECT_EQ("Faultline <dev@maker.test>", mails[0]["mail.from"]);
  EXPECT_EQ("bugreport.txt", mails[0]["mail.parts.1.filename"]);
  EXPECT_EQ(0u, prompts.Count());
}

TEST_F(FlDelivery, WholeReportFileDeletedOnlyAfterARealSend) {
  settings->SetPropBool("AttachBugRepFile", true);
  settings->SetPropBool("DelBugRepFile", true);
  const std::wstring file = dir + L"bugreport.txt";
  for (bool viaUpload : {true, false}) {
    std::ofstream(file.c_str(), std::ios::binary) << "older reports\r\n";
    settings->SetPropBool("UploadViaHttp", viaUpload);
    settings->SetPropBool("MailViaMailto", !viaUpload);
    const std::wstring key = L"mailto\\shell\\open\\command";
    const std::wstring old = QueryRegText(HKEY_CLASSES_ROOT, key, L"");
    StoreRegText(HKEY_CLASSES_ROOT, key, L"",
                 L"\"" + testsupport::ExeDir() + L"cmdRecorder.exe\" \"" + dir + L"mailto.log\" %1");
    report->mailWasSent = false;
    EXPECT_EQ(kDeliverySent, Deliver(false));
    StoreRegText(HKEY_CLASSES_ROOT, key, L"", old);
    EXPECT_EQ(!viaUpload, GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
        << (viaUpload ? "deleted after the upload" : "kept when only a mail window opened");
    // A mail window that opened is no delivery: the report stays unsent, so it is still saved.
    EXPECT_EQ(viaUpload, report->mailWasSent);
  }
  EXPECT_EQ(Base64Encode("older reports\r\nREPORT TEXT\r\nline 2"), UploadedReportFile())
      << "the whole file with this report";
}

// While another program held the bug report file, two reports were kept in the fallback file;
// the next save into the file itself takes them along, so the send of the file delivers them,
// and once: the delivery takes them out.
TEST_F(FlDelivery, ReportsKeptAsideWhileTheFileWasHeldGoOutWithItOnce) {
  ASSERT_FALSE(fallback.empty());
  const HANDLE held = HoldTheSentFile();
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(fallback, SaveBySettings(L"first kept aside"));
  EXPECT_EQ(fallback, SaveBySettings(L"second kept aside"));
  LetGo(held);
  EXPECT_EQ(file, SaveBySettings(L"saved in place again"));

  EXPECT_EQ(kDeliverySent, Deliver(true));
  const std::string sent = Base64Decode(UploadedReportFile());
  for (const char* message : {"first kept aside", "second kept aside", "saved in place again", "REPORT TEXT"})
    EXPECT_EQ(1, testsupport::Occurrences(sent, message)) << message << " in\n" << sent;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(fallback.c_str())) << "nothing waits aside";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str())) << "the delivered reports left the file";

  ClearLog("http");
  EXPECT_EQ(kDeliverySent, Deliver(true));
  const std::string next = Base64Decode(UploadedReportFile());
  EXPECT_EQ(std::string::npos, next.find("kept aside")) << "the next send takes them no more\n" << next;
  EXPECT_NE(std::string::npos, next.find("REPORT TEXT"));
}

// The bug report file as the user may have it: read-only, and open in a viewer that lets others
// read it too. The send reads it all the same and attaches the whole file.
TEST_F(FlDelivery, AReadOnlyReportFileIsAttachedWhole) {
  settings->SetPropBool("AttachBugRepFile", true);
  settings->SetPropBool("UploadViaHttp", true);
  report->withScreenShot = false;
  const std::wstring file = dir + L"bugreport.txt";
  std::ofstream(file.c_str(), std::ios::binary) << "older reports\r\n";
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE viewer = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
  EXPECT_EQ(kDeliverySent, Deliver(true));
  CloseHandle(viewer);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Base64Encode("older reports\r\nREPORT TEXT\r\nline 2"), UploadedReportFile())
      << "the whole file with this report";
}

// A server that takes the upload and never answers: the wait for its answer ends, the send has
// failed, and the bug report file keeps every report.
TEST_F(FlDelivery, AServerThatNeverAnswersEndsTheSendAndKeepsTheFile) {
  settings->SetPropBool("AttachBugRepFile", true);
  settings->SetPropBool("DelBugRepFile", true);
  settings->SetPropBool("UploadViaHttp", true);
  settings->SetPropStr("HttpServer", L"127.0.0.1/hold/never" + std::to_wstring(GetTickCount()));
  report->withScreenShot = false;
  const std::wstring file = dir + L"bugreport.txt";
  std::ofstream(file.c_str(), std::ios::binary) << "older reports\r\n";
  const DWORD receive = DeliverySeams().httpReceiveMs;
  DeliverySeams().httpReceiveMs = 2000;
  const uint8_t result = Deliver(true);
  DeliverySeams().httpReceiveMs = receive;
  EXPECT_EQ(kDeliveryNotSent, result);
  EXPECT_EQ(1u, WaitLog("http", 1).size()) << "the server had the upload";
  EXPECT_FALSE(report->mailWasSent);
  EXPECT_EQ("older reports\r\n", ReadFileBytes(file)) << "nothing left the file";
}

// A send in the background shows its progress box from its own thread, and the thread that
// started it goes on only once that box stands (the send's work before the box, a screenshot
// and the report file, comes first): the two threads never set up windows at once. The box
// stays while the server holds its answer and closes at the send's end.
TEST_F(FlDelivery, ABackgroundSendsProgressBoxStandsWhenItsStarterGoesOn) {
  settings->SetPropBool("UploadViaHttp", true);
  const std::wstring title = settings->GetSendBoxTitle();
  auto progressBox = [&] { return FindWindowW(L"prgrAlertWndClass", title.c_str()); };
  // Last the case whose thread the test waits for.
  for (const bool takesThread : {false, true}) {
    SCOPED_TRACE(takesThread ? "the caller takes the thread" : "the thread is not taken");
    const std::string release = "boxUp" + std::to_string(takesThread) + "-" + std::to_string(GetTickCount());
    settings->SetPropStr("HttpServer", L"127.0.0.1/hold/" + std::wstring(release.begin(), release.end()));
    ClearLog("http");
    HANDLE thread = nullptr;
    EXPECT_EQ(kDeliverySent, DeliverBugReport(L"REPORT TEXT\r\nline 2", report.get(), nullptr, false, true, false,
                                              takesThread ? &thread : nullptr));
    if (takesThread) AwaitSendProgressBox();
    const HWND box = progressBox();
    const bool shown = box && IsWindowVisible(box);
    EXPECT_TRUE(shown) << "no progress box when the starter went on";
    WaitLog("http", 1);
    WritePeerFile(release, "");
    if (thread) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
      CloseHandle(thread);
    }
    const uint64_t start = GetTickCount64();
    while (progressBox() && GetTickCount64() - start < 30000) Sleep(20);
    EXPECT_EQ(nullptr, progressBox()) << "the box closes at the send's end";
  }
}

// The program's end gave up waiting while the server held its answer, and the answer comes
// after that: a failure, or late word that the server stored the upload. Nothing of the rest of
// the send runs while the program tears down: no failure message, no mail window, no change of
// the bug report file. Without the cut-off each of these happens.
TEST_F(FlDelivery, AfterTheEndCutASendOffNothingMoreOfItRuns) {
  struct TCase {
    const char* name;
    bool mailto, fail;
  };
  const TCase cases[] = {
      {"the server fails", false, true},
      {"the server fails, a mail window is set up next", true, true},
      {"the server stores the upload late", false, false},
  };
  settings->SetPropBool("UploadViaHttp", true);
  settings->SetPropBool("AttachBugRepFile", true);
  settings->SetPropBool("DelBugRepFile", true);
  report->withScreenShot = false;
  const std::wstring file = dir + L"bugreport.txt", mailtoLog = dir + L"cutOffMailto.log";
  const std::wstring key = L"mailto\\shell\\open\\command";
  const std::wstring oldMailto = QueryRegText(HKEY_CLASSES_ROOT, key, L"");
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", L"\"" + testsupport::ExeDir() + L"cmdRecorder.exe\" \"" + mailtoLog + L"\" %1");
  for (const TCase& c : cases) {
    for (const bool cutOff : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cutOff ? ", after the cut-off" : ", no cut-off"));
      settings->SetPropBool("MailViaMailto", c.mailto);
      const std::string release = "cutOff" + std::to_string(GetTickCount64());
      settings->SetPropStr("HttpServer", L"127.0.0.1/hold/" + std::wstring(release.begin(), release.end()));
      std::ofstream(file.c_str(), std::ios::binary) << "older reports\r\n";
      DeleteFileW(mailtoLog.c_str());
      ClearLog("http");
      prompts.Clear();
      report->cutOff = false;
      std::atomic<uint8_t> result{0xFF};
      std::thread send([&] { result = Deliver(false); });
      const bool uploaded = WaitLog("http", 1).size() == 1;
      // The end gives up on the send now, while the server still holds the answer.
      report->cutOff = cutOff;
      WritePeerFile(release, c.fail ? "fail" : "");
      send.join();
      ASSERT_TRUE(uploaded) << "the server had the upload";
      const bool mailWindow = c.mailto && c.fail && !cutOff;
      EXPECT_EQ(result.load(), mailWindow || !c.fail ? kDeliverySent : kDeliveryNotSent);
      if (mailWindow) {
        EXPECT_FALSE(WaitFirstLine(mailtoLog).empty()) << "the mail window opened";
      }
      EXPECT_EQ(prompts.Count(), c.fail && !c.mailto && !cutOff ? 1u : 0u) << "the failure message";
      EXPECT_EQ(ReadFileBytes(file), c.fail || cutOff ? "older reports\r\n" : "")
          << "the file changes only after a delivery the end waited for";
    }
  }
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", oldMailto);
}

TEST_F(FlDelivery, NothingWorksOneBoxUnlessHidden) {
  settings->SetPropBool("MailAsSmtpClient", true);
  settings->SetPropInt("SmtpPort", PeerPort("closed"));  // nothing listens there
  report->withScreenShot = false;
  EXPECT_EQ(kDeliveryNotSent, Deliver(true));
  EXPECT_EQ(0u, prompts.Count()) << "hidden: no box";
  EXPECT_EQ(kDeliveryNotSent, Deliver(false));
  ASSERT_EQ(1u, prompts.Count());
  EXPECT_EQ(settings->GetSendFailureMsg(), prompts.Last().text);
  EXPECT_TRUE(prompts.Last().flags & MB_ICONERROR);
  EXPECT_FALSE(report->mailWasSent);
  EXPECT_EQ(kDeliveryNotSent, DeliverBugReport(L"", report.get(), nullptr, false, false, false, nullptr))
      << "an empty report goes nowhere";
}

TEST_F(FlDelivery, BackgroundSendOnItsOwnThread) {
  settings->SetPropBool("MailAsSmtpClient", true);
  report->withScreenShot = false;
  EXPECT_EQ(kDeliverySent, Deliver(true, true));
  EXPECT_EQ(1u, WaitLog("smtp", 1).size());
  EXPECT_TRUE(report->mailWasSent);
}

TEST_F(FlDelivery, MailtoAloneCarriesTheExpandedBody) {
  settings->SetPropBool("MailViaMailto", true);
  const std::wstring key = L"mailto\\shell\\open\\command";
  const std::wstring old = QueryRegText(HKEY_CLASSES_ROOT, key, L"");
  const std::wstring marker = dir + L"mailto-alone.log";
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", L"\"" + testsupport::ExeDir() + L"cmdRecorder.exe\" \"" + marker + L"\" %1");
  EXPECT_EQ(kDeliverySent, Deliver(false));
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", old);
  const std::string line = deliverytest::WaitFirstLine(marker);
  ASSERT_FALSE(line.empty());
  EXPECT_NE(std::string::npos, line.find("body=See%20attached%20%28EAccessViolation%29.")) << line;
  EXPECT_TRUE(report->pngFormat.empty()) << "no attachments are made for mailto alone";
}

TEST_F(FlDelivery, ProgressAlertWithItsAreas) {
  settings->SetPropBool("MailAsSmtpServer", true);
  auto list = NewAttachmentList();
  list->Add(WriteTempFile(L"shown.txt", "x"), L"shown.txt", L"", L"F");
  std::vector<std::wstring> files, sendAs, fields;
  ZetPtr<IProgressAlert> alert;
  CollectAttachments(settings.get(), GetModuleHandleW(nullptr), list.get(), files, sendAs, fields, nullptr, false,
                     false, alert);
  ASSERT_TRUE(alert);
  EXPECT_EQ(1u, files.size());
  alert->AreaDone();
  alert->SetPosition(500);
  alert->ProcessMessages();
  const HWND wnd = testsupport::FindProcessWindow(GetCurrentProcessId(), settings->GetSendBoxTitle(), 5000);
  ASSERT_TRUE(wnd) << "the alert shows when the send is not hidden";
  EXPECT_NE(L"", testsupport::SaveWindowPng(wnd, L"deliveryProgressAlert"));
  // The text of the wait for the server's answer comes after the box was sized: it is shown
  // whole, in the box's font, on the lines it needs.
  alert->SetAreaText(kAwaitServerAnswerText);
  alert->ProcessMessages();
  HWND label = nullptr;
  for (HWND c = GetWindow(wnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[32] = {}, text[200] = {};
    GetClassNameW(c, cls, 32);
    GetWindowTextW(c, text, 200);
    if (lstrcmpiW(cls, L"Static") == 0 && std::wstring(text) == kAwaitServerAnswerText) label = c;
  }
  ASSERT_TRUE(label);
  RECT shown{};
  GetClientRect(label, &shown);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  RECT need{0, 0, shown.right, 0};
  DrawTextW(dc, kAwaitServerAnswerText, -1, &need, DT_CALCRECT | DT_WORDBREAK);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  EXPECT_LE(need.bottom, shown.bottom) << "every line of the text fits the label";
  RECT client{}, labelRect{};
  GetClientRect(wnd, &client);
  GetWindowRect(label, &labelRect);
  MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&labelRect), 2);
  EXPECT_LE(labelRect.right, client.right) << "and the label fits the box";
  EXPECT_NE(L"", testsupport::SaveWindowPng(wnd, L"deliveryProgressAlertWaiting"));
  alert->Close();
}

// The real exception object as the report: its own report text and header values, the bug
// report file it saved, its screenshot as PNG, its flags; sent through the default presentation.
ZetPtr<IFLException> NewTestException(const std::wstring& message) {
  TFLExceptionInit init;
  init.exceptObject = new ZetException(message);
  init.exceptAddr = reinterpret_cast<uintptr_t>(&NewTestException);
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  e->SetPropStr("Plugins", L"");
  return e;
}

std::map<std::string, Record> HttpFilesOf(Record& r) {
  std::map<std::string, Record> files;
  for (int i = 0, n = ToInt(r["parts.count"]); i < n; ++i) {
    const std::string p = "parts." + std::to_string(i) + ".";
    if (!r[p + "filename"].empty()) files[r[p + "filename"]] = {{"check", r[p + "check"]}, {"content", r[p + "content"]}};
  }
  return files;
}

TEST_F(FlDelivery, ExceptionObjectSavedThenUploadedOnItsSendThread) {
  ZetPtr<IFLException> e = NewTestException(L"Disk on fire");
  ZetPtr<INVBitmap> shot = NewBitmap(40, 30);
  ASSERT_TRUE(shot);
  for (int i = 0; i < 40 * 30; ++i) reinterpret_cast<uint32_t*>(shot->Bits())[i] = 0x0010A0F0;
  e->SetScreenShot(shot);
  const std::wstring report = e->GetBugReport(true);
  ASSERT_EQ(L"ZetException", ReportHeaderField(report, L"exception class"));

  // The automatic save marks the exception object itself.
  ASSERT_TRUE(SaveBugReportFile(L"", report, nullptr, ZetPtr<IFLSettings>(e), true));
  EXPECT_TRUE(e->GetMailWasSaved());
  const std::string file = ReadFileBytes(dir + L"bugreport.txt");
  EXPECT_EQ(Utf16ToUtf8(report) + "\r\n\r\n", file);

  settings->SetPropBool("UploadViaHttp", true);
  settings->SetPropBool("AttachBugRepFile", true);
  e->SetPropBool("SendInBackgr", true);
  e->SendBugReport(nullptr);
  const HANDLE thread = e->DuplicateSendThread();
  ASSERT_TRUE(thread) << "handed to a send thread, its handle kept by the exception";
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
  CloseHandle(thread);
  EXPECT_TRUE(e->GetMailWasSent());
  EXPECT_TRUE(e->GetMailWasSaved());
  auto log = WaitLog("http", 1);
  ASSERT_EQ(1u, log.size());
  auto files = HttpFilesOf(log[0]);
  EXPECT_EQ(Base64Encode(file), files["bugreport.txt"]["content"]) << "the saved file as it is: the report once";
  EXPECT_EQ("png:40x30", files["screenshot.png"]["check"]);
  EXPECT_EQ(0x0010A0F0u, reinterpret_cast<uint32_t*>(shot->Bits())[0]) << "the PNG leaves the screenshot as taken";
  EXPECT_EQ(0u, prompts.Count());
}

// While another program holds the bug report file, a report is kept in the fallback file, and
// the exception's send keeps its own report there too just before it begins: the send takes that
// file. During the upload the other program lets go, and the next save joins the fallback's
// reports into the file itself. Once the server confirms, what went out leaves the file it now
// stands in: the next send of the file takes neither report again.
TEST_F(FlDelivery, ReportsJoinedIntoTheFileDuringTheirSendGoOutOnce) {
  ASSERT_FALSE(fallback.empty());
  const HANDLE held = HoldTheSentFile();
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const std::string release = "joined" + std::to_string(GetTickCount());
  settings->SetPropStr("HttpServer", L"127.0.0.1/hold/" + std::wstring(release.begin(), release.end()));
  EXPECT_EQ(fallback, SaveBySettings(L"kept aside before"));
  ZetPtr<IFLException> e = NewTestException(L"Kept aside for its send");
  e->SetPropBool("SendInBackgr", true);
  e->SendBugReport(nullptr);
  const HANDLE thread = e->DuplicateSendThread();
  ASSERT_TRUE(thread);
  auto log = WaitLog("http", 1);
  ASSERT_EQ(1u, log.size());
  const std::string first = Base64Decode(HttpFilesOf(log[0])["bugreport.txt"]["content"]);
  EXPECT_EQ(1, testsupport::Occurrences(first, "kept aside before")) << first;
  EXPECT_EQ(1, testsupport::Occurrences(first, "Kept aside for its send")) << first;

  // The server holds its answer: the file is free again, and a save joins the fallback's reports.
  LetGo(held);
  EXPECT_EQ(file, SaveBySettings(L"saved in place again"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(fallback.c_str())) << "joined into the file";
  WritePeerFile(release, "");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
  CloseHandle(thread);
  EXPECT_TRUE(e->GetMailWasSent());
  const std::string left = ReadFileBytes(file);
  EXPECT_EQ(std::string::npos, left.find("kept aside before")) << left;
  EXPECT_EQ(std::string::npos, left.find("Kept aside for its send")) << left;
  EXPECT_EQ(1, testsupport::Occurrences(left, "saved in place again")) << left;

  ClearLog("http");
  EXPECT_EQ(kDeliverySent, Deliver(true));
  const std::string next = Base64Decode(UploadedReportFile());
  EXPECT_EQ(std::string::npos, next.find("ept aside")) << "the next send takes them no more\n" << next;
  EXPECT_EQ(1, testsupport::Occurrences(next, "saved in place again")) << next;
}

TEST_F(FlDelivery, ExceptionObjectMailedNotSavedThenNothingWorks) {
  settings->SetPropBool("MailAsSmtpClient", true);
  ZetPtr<IFLException> e = NewTestException(L"Lamp out");
  e->SetAppendScreenShot(false);
  e->SetPropBool("SendInBackgr", false);
  e->SendBugReport(nullptr);
  const HANDLE thread = e->DuplicateSendThread();
  EXPECT_FALSE(thread) << "sent on the caller's thread";
  if (thread) CloseHandle(thread);
  EXPECT_TRUE(e->GetMailWasSent());
  EXPECT_FALSE(e->GetMailWasSaved()) << "the temp copy for the mail is no real save";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"bugreport.txt").c_str()));
  auto mails = WaitLog("smtp", 1);
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ("Crash: ZetException", mails[0]["mail.subject"]);
  EXPECT_EQ("bugreport.txt", mails[0]["mail.parts.1.filename"]);
  EXPECT_EQ("", mails[0]["mail.parts.2.filename"]) << "no screenshot without the append flag";
  const std::string sent = Base64Decode(mails[0]["mail.parts.1.content"]);
  EXPECT_NE(std::string::npos, sent.find(": Lamp out.")) << sent.substr(0, 400);
  EXPECT_EQ(0u, prompts.Count());

  // Nothing that works: one box, and the exception stays unsent.
  settings->SetPropInt("SmtpPort", PeerPort("closed"));
  ZetPtr<IFLException> other = NewTestException(L"Fuse blown");
  other->SetPropBool("SendInBackgr", false);
  other->SendBugReport(nullptr);
  EXPECT_FALSE(other->GetMailWasSent());
  EXPECT_EQ(1u, prompts.Count());
}

// MAPI inside a send runs in a child that loads the fake mapi32.dll (see flMapiTest).
TEST_F(FlDelivery, MapiChild) {
  if (GetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs as a child only";
  wchar_t buf[MAX_PATH] = {};
  GetEnvironmentVariableW(L"FAKE_MAPI_DIR", buf, MAX_PATH);
  const std::wstring work = buf;
  settings->SetPropBool("MailViaMapi", true);
  settings->SetPropBool("MailViaMailto", true);
  report->withScreenShot = false;
  const std::wstring key = L"mailto\\shell\\open\\command";
  const std::wstring old = QueryRegText(HKEY_CLASSES_ROOT, key, L"");
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", L"\"" + testsupport::ExeDir() + L"cmdRecorder.exe\" \"" + work +
                                                 L"\\mailto.log\" %1");
  settings->SetPropBool("AttachBugRepFile", true);
  settings->SetPropBool("DelBugRepFile", true);
  const std::wstring file = dir + L"bugreport.txt";
  std::string results;
  for (const char* answer : {"1", "3", "0"}) {
    std::ofstream((work + L"\\answer.txt").c_str(), std::ios::binary) << answer;
    std::ofstream(file.c_str(), std::ios::binary) << "older reports\r\n";
    prompts.Clear();
    report->mailWasSent = false;
    results += std::to_string(Deliver(false)) + " boxes=" + std::to_string(prompts.Count()) +
               " sent=" + std::to_string(report->mailWasSent) +
               " file=" + (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES ? "kept" : "gone") + "\n";
    Sleep(500);  // the mail program of the second send writes its line
  }
  StoreRegText(HKEY_CLASSES_ROOT, key, L"", old);
  std::ofstream((work + L"\\results.txt").c_str(), std::ios::binary) << results;
}

TEST_F(FlDelivery, MapiCancelEndsTheSendMapiFailureGivesMailtoTheReport) {
  if (GetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  const std::wstring work = dir.substr(0, dir.size() - 1);
  ASSERT_TRUE(RunWithFakeMapi(L"FlDelivery.MapiChild", work));
  EXPECT_EQ("2 boxes=0 sent=0 file=kept\n1 boxes=0 sent=0 file=kept\n1 boxes=0 sent=0 file=kept\n",
            ReadFileBytes(dir + L"results.txt"))
      << "cancelled: ends the send without a box; failed: the mail window opens instead; taken by the mail "
         "program: no failure box, but no delivery either, so the bug report file stays and the report is unsent";
  const std::string mailto = WaitFirstLine(dir + L"mailto.log");
  const std::string all = ReadFileBytes(dir + L"mailto.log");
  EXPECT_EQ(1, std::count(all.begin(), all.end(), '\n')) << "no mail window after a cancel";
  EXPECT_NE(std::string::npos, mailto.find("body=REPORT%20TEXT%0D%0Aline%202")) << "the whole report as body";
  EXPECT_NE(std::string::npos, ReadFileBytes(dir + L"mapi.log").find("file=")) << "MAPI got the attachments";
}

}  // namespace
