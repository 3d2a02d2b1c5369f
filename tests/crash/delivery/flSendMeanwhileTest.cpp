// Sends from the crash dialog of a crashing program (boxKid) to the HTTPS upload server on this
// machine, while other things happen: another program saves its report into the same bug report
// file, the report completes while the user fills the send assistant with the automatic send
// on, the full box is opened while the send runs.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boxKidFixture.h"
#include "zetCrypt.h"

using namespace deliverytest;
using testsupport::Child;
using testsupport::WaitFor;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

constexpr char kMessage[] = "The schedule could not be read. Its third line is damaged.";
// The report of boxKid's second exception ("lensNext", "lensFatal").
constexpr char kLensMessage[] = "The lens table could not be read.";
constexpr char kEarlierMessage[] = "The lens table is empty.";
// A report of another crash that the file held before.
constexpr char kEarlier[] =
    "date/time          : 2026-11-02, 09:14:05\r\n"
    "exception message  : The lens table is empty.\r\n"
    "callstack crc      : $0badf00d, $0badf00d, $0badf00d\r\n\r\n";

// The program's settings for an upload to the HTTPS peer (its path says how late it answers),
// and no other way.
std::wstring UploadTo(const std::wstring& path) {
  return L" HttpServer=localhost/" + path + L" HttpSsl=true HttpPort=" + std::to_wstring(PeerPort("https")) +
         L" MailAddr= MailViaMapi=false MailViaMailto=false";
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// The files of an upload, decoded, joined.
std::string UploadedFiles(Record& r) {
  std::string all;
  for (int i = 0, n = ToInt(r["parts.count"]); i < n; ++i) {
    const std::string p = "parts." + std::to_string(i) + ".";
    if (!r[p + "filename"].empty()) all += Base64Decode(r[p + "content"]);
  }
  return all;
}

// The program's message that a send failed, closed as the user closes it; false when the
// program ended without showing one.
bool CloseFailureMessage(Child& kid) {
  HWND message = nullptr;
  WaitFor(
      [&] {
        message = testsupport::FindProcessWindowOfClass(kid.Pid(), L"#32770", true);
        return message || WaitForSingleObject(kid.Process(), 0) == WAIT_OBJECT_0;
      },
      60000);
  if (message) PostMessageW(message, WM_CLOSE, 0, 0);
  return message != nullptr;
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) text = chars;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

// A box brought over every other window and made the foreground, as a click on its task bar
// button does.
void BringToFront(HWND box) {
  SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(box);
}

DWORD WindowPid(HWND wnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  return pid;
}

class FlSendMeanwhile : public BoxKidFixture {
 protected:
  FlSendMeanwhile() : BoxKidFixture(L"sendMeanwhile") {}
  // Starts the box with an upload that the server holds until `ReleaseSend`, and clicks Send
  // with the mouse. On return the server has the upload, in `held_`.
  // The box of a kid whose uploads the server holds until ReleaseSend.
  HWND StartBoxWithHeldUpload(Child& kid, const std::wstring& settings) {
    release_ = "answer" + std::to_string(GetTickCount());
    return StartBox(kid, UploadTo(L"hold/" + std::wstring(release_.begin(), release_.end())) + settings);
  }
  HWND StartBoxWithHeldSend(Child& kid, const std::wstring& settings) {
    HWND box = StartBoxWithHeldUpload(kid, settings);
    if (!box) return nullptr;
    testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
    held_ = WaitLog("http", 1, 20000);
    return held_.size() == 1 ? box : nullptr;
  }
  // The server answers: that it stored the upload, or with `fail` that it did not.
  void ReleaseSend(bool fail = false) { WritePeerFile(release_, fail ? "fail" : ""); }
  // The second exception's box, other than `first`.
  HWND SecondBox(Child& kid, HWND first) {
    HWND second = nullptr;
    WaitFor(
        [&] {
          second = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass, 100);
          return second && second != first && IsWindow(second);
        },
        20000);
    return second != first && testsupport::AwaitBoxReady(second) ? second : nullptr;
  }
  // Answers the send assistant that page begins (contact data, then error details; between the
  // pages runs meanwhile) and takes the one upload that follows, its files into sent.
  void AnswerTheAssistant(Child& kid, HWND page, const std::function<void()>& meanwhile, std::string& sent) {
    std::vector<HWND> edits = testsupport::ChildrenOfClass(page, L"Edit");
    ASSERT_EQ(edits.size(), 2u);
    ASSERT_TRUE(testsupport::TypeText(edits[0], L"Ada Walker"));
    ASSERT_TRUE(testsupport::TypeText(edits[1], L"ada@example.org"));
    ASSERT_TRUE(testsupport::ClickPageButton(page, L"Continue"));
    HWND details = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kPageClass, 10000, page);
    ASSERT_NE(details, nullptr);
    meanwhile();
    edits = testsupport::ChildrenOfClass(details, L"Edit");
    ASSERT_EQ(edits.size(), 2u);
    ASSERT_TRUE(testsupport::TypeText(edits[0], L"While loading."));
    ASSERT_TRUE(testsupport::TypeText(edits[1], L"Always."));
    ASSERT_TRUE(testsupport::ClickPageButton(details, L"Continue"));
    auto log = WaitLog("http", 1, 30000);
    ASSERT_EQ(log.size(), 1u);
    sent = UploadedFiles(log[0]);
  }
  // The mouse presses what is on top where it points: another program's box over this one
  // (the foreground alone does not raise it) would take the click.
  void ClickUncovered(HWND box, testsupport::TBoxButton button) {
    ASSERT_TRUE(testsupport::AwaitBoxReady(box));
    const HWND over = testsupport::WindowOverBoxButton(box, button);
    ASSERT_EQ(over, GetDlgItem(box, 100 + button))
        << "a window of process " << WindowPid(over) << " lies over the button";
    testsupport::ClickBoxButtonWithMouse(box, button);
  }
  // Ends the program with a button of the box (close: 1, continue: 0). Its end waits for every
  // send: when it is over, the count of uploads is final.
  void EndWithButton(Child& kid, HWND box, testsupport::TBoxButton button, size_t uploads) {
    ClickUncovered(box, button);
    if (testing::Test::HasFatalFailure()) return;
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kid.Wait(45000, &code));
    EXPECT_EQ(code, button == testsupport::boxClose ? 1u : 0u);
    EXPECT_EQ(ReadLog("http").size(), uploads) << "one upload each";
  }
  // The server answers the held send of a program whose end waits for it (stored: it keeps the
  // upload, else it fails and the user closes the failure message); the program ends with
  // exitCode, its sent report is kept in the file only when the server failed, beside the
  // second exception's report if there was one, and a restart really started the program.
  void AnswerAndAwaitTheEnd(Child& kid, bool stored, DWORD exitCode, bool secondReport) {
    ReleaseSend(!stored);
    if (!stored) EXPECT_TRUE(CloseFailureMessage(kid)) << "the user sees that the send failed";
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kid.Wait(60000, &code));
    EXPECT_EQ(code, exitCode);
    const std::string file = testsupport::ReadFileBytes(report_);
    EXPECT_EQ(Count(file, kMessage), stored ? 0u : 1u) << file.substr(0, 600);
    EXPECT_EQ(Count(file, kLensMessage), secondReport ? 1u : 0u) << file.substr(0, 600);
    EXPECT_EQ(file.find("taken over"), std::string::npos) << file.substr(0, 600);
    EXPECT_EQ(ReadLog("http").size(), 1u);
    if (exitCode == 2) {
      EXPECT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(report_ + L".restart").empty(); }, 30000))
          << "the program restarted";
    }
  }
  std::string release_;
  std::vector<Record> held_;
};

// The server logs an upload as one line, which a test can read while it is still being written
// (a loaded machine stops the writer between two pages of it): that part of a line is no upload
// yet, neither as a record without its files nor as one with its report cut short.
TEST_F(FlSendMeanwhile, AnUploadStillBeingLoggedIsNotReadYet) {
  const std::string whole = R"({"path": "/hold/one", "parts.count": "1", "parts.0.filename": "bugreport.mbr", )"
                            R"("parts.0.content": "VGhlIHNjaGVkdWxl"})"
                            "\n";
  // A line cut where a page of it ends, and the rest of it.
  const std::pair<std::string, std::string> lines[] = {
      {R"({"scheme": "https", "method": "POS)", R"(T"})"},
      {R"({"path": "/hold/two", "parts.count": "1", "parts.0.content": "VGhl)", R"(IHNjaGVkdWxl"})"},
      {R"({"path": "/hold/two", "parts.count": "0")", "}"},
  };
  for (const auto& [cut, rest] : lines) {
    SCOPED_TRACE(cut);
    WritePeerFile("cut.log", whole + cut);
    std::vector<Record> log = ReadLog("cut");
    ASSERT_EQ(log.size(), 1u) << "only the whole line";
    EXPECT_EQ(UploadedFiles(log[0]), "The schedule");
    WritePeerFile("cut.log", whole + cut + rest + "\n");
    EXPECT_EQ(ReadLog("cut").size(), 2u) << "once the line has its end";
  }
}

// The whole bug report file goes out; while the server holds its answer another program saves
// its report into the file, which takes the sent report of the same crash in (counts it). After
// the answer the file holds exactly that report as it would stand alone: the delivered crash no
// longer counts in it.
TEST_F(FlSendMeanwhile, ASuccessfulSendRemovesOnlyWhatItSent) {
  WriteFileBytes(report_, kEarlier);
  Child a;
  HWND box = StartBoxWithHeldSend(a, L" AutoSave=false AttachBugRepFile=true DelBugRepFile=true SendAssis=");
  ASSERT_NE(box, nullptr) << "the box and its held upload";
  HWND send = GetDlgItem(box, 100 + testsupport::boxSend);
  EXPECT_EQ(Count(UploadedFiles(held_[0]), "The lens table is empty."), 1u) << "the whole file went out";

  // The server has the upload and answers later; meanwhile another program crashes and saves.
  Child b;
  ASSERT_TRUE(b.Start(L"boxKid.exe", L"\"" + report_ + L"\" GnShowCfg=4 AutoSave=true AutoSaveIfNotSent=false" +
                                         UploadTo(L"never")));
  DWORD code = 0xDEAD;
  ASSERT_TRUE(b.Wait(60000, &code));
  EXPECT_EQ(code, 0u);
  const std::string withB = testsupport::ReadFileBytes(report_);
  ASSERT_EQ(withB.rfind(kEarlier, 0), 0u) << withB;
  const std::string reportOfB = withB.substr(sizeof kEarlier - 1);
  ASSERT_NE(reportOfB.find(kMessage), std::string::npos) << withB;
  const std::string counted = "\r\ncount              : 2";
  const size_t count = reportOfB.find(counted), earlier = reportOfB.find("\r\n\r\nearlier occurrences:\r\n  ");
  ASSERT_NE(count, std::string::npos) << reportOfB;
  ASSERT_NE(earlier, std::string::npos) << reportOfB;
  // It names the first program's occurrence, on one line.
  const std::string section = reportOfB.substr(earlier + 4);
  EXPECT_EQ(Count(section, "\r\n  "), 1u) << section;
  const size_t process = section.find(", process id $");
  ASSERT_NE(process, std::string::npos) << section;
  EXPECT_EQ(std::strtoul(section.c_str() + process + 14, nullptr, 16), a.Pid()) << section;
  const std::string alone = reportOfB.substr(0, count) + reportOfB.substr(count + counted.size(), earlier - count -
                                                                          counted.size()) + "\r\n\r\n";

  // The answer comes: the sent report leaves the file, the other program's report stays.
  ReleaseSend();
  EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(report_) == alone; }, 30000))
      << testsupport::ReadFileBytes(report_);
  EXPECT_FALSE(IsWindowEnabled(send)) << "a delivered report is not offered again";
  // The other program's start may have taken the foreground.
  SetForegroundWindow(box);
  ASSERT_TRUE(testsupport::AwaitBoxReady(box));
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxClose);
  ASSERT_TRUE(a.Wait(45000, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(report_), alone) << "the sent report is not saved again";
}

// The automatic send is on and the report completes while the user fills the send assistant:
// one upload, and it carries what the user typed. The completion's last step may still be under
// way when the assistant ends: the answers stored then must not be missing from the text sent.
TEST_F(FlSendMeanwhile, AnAutomaticSendDuringTheAssistantUploadsOnceWithTheUsersWords) {
  Child kid;
  HWND box = StartBox(kid, UploadTo(L"reportBug/upload.php") + L" AutoSave=false AutoSend=true SlowPart=go");
  ASSERT_NE(box, nullptr);
  HWND page = testsupport::ClickForAssistant(kid.Pid(), box, testsupport::boxSend);
  ASSERT_NE(page, nullptr);
  std::string sent;
  // The report completes while the details page is open.
  AnswerTheAssistant(kid, page, [&] { WriteFileBytes(report_ + L".go", ""); }, sent);
  EXPECT_NE(sent.find("Ada Walker"), std::string::npos) << sent;
  EXPECT_NE(sent.find("While loading."), std::string::npos);
  EXPECT_NE(sent.find("the slow part is done"), std::string::npos) << "the complete report";
  EndWithButton(kid, box, testsupport::boxClose, 1);
}

// A program that cannot go on sends from the small box; while the send runs, Return on the key
// board opens the full box, and Return pressed twice more (a double press, a held key) ends
// nothing: the focus rests in the report view, restart is one Tab away. The full box shows the
// send under way from the start.
TEST_F(FlSendMeanwhile, ReturnDuringASendEndsNothingAndTheEndsAreOneTabAway) {
  Child kid;
  HWND box = StartBoxWithHeldSend(kid, L" AutoSave=false SendAssis= cannotContinue");
  ASSERT_NE(box, nullptr) << "the box and its held upload";
  HWND send = GetDlgItem(box, 100 + testsupport::boxSend), show = GetDlgItem(box, 100 + testsupport::boxDetails);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(send) && testsupport::FocusOf(box) == show; }, 10000))
      << "the focus on \"show bug report\", not on " << GetDlgCtrlID(testsupport::FocusOf(box));
  testsupport::PressKey(VK_RETURN);
  HWND full = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        full = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass, 100);
        return full && full != box && testsupport::ChildrenOfClass(full, L"SysTabControl32").size() == 1;
      },
      20000))
      << "the full box with the report";
  ASSERT_TRUE(testsupport::AwaitBoxReady(full));
  HWND tabs = testsupport::ChildrenOfClass(full, L"SysTabControl32")[0];
  HWND restart = GetDlgItem(full, 100 + testsupport::boxRestart);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(full, 100 + testsupport::boxSend))) << "send is grey from the start";
  HWND focus = testsupport::FocusOf(full);
  EXPECT_TRUE(focus && IsChild(tabs, focus)) << "the focus is in the report view, not on "
                                             << GetDlgCtrlID(focus);
  EXPECT_FALSE(testsupport::SaveWindowPng(full, L"sendMeanwhile_fullBoxSending").empty());
  testsupport::PressKey(VK_RETURN);
  testsupport::PressKey(VK_RETURN);
  // Tab comes after both presses: once it has moved the focus, they were handled.
  testsupport::PressKey(VK_TAB);
  ASSERT_TRUE(WaitFor([&] { return testsupport::FocusOf(full) == restart; }, 20000))
      << "restart is one Tab away; the box is " << (IsWindow(full) ? "there" : "gone");
  EXPECT_EQ(GetFileAttributesW((report_ + L".restart").c_str()), INVALID_FILE_ATTRIBUTES) << "no restart";
  ReleaseSend();
  EndWithButton(kid, full, testsupport::boxClose, 1);
}

// The box is open with "send bug report" focused when the report completes and the automatic
// send starts: the box shows it at once, with the focus on the next button ("show bug report"),
// and gives both back when the send has ended unconfirmed (the server did not store it).
TEST_F(FlSendMeanwhile, AnAutomaticSendThatStartsWhileTheBoxIsOpenShowsInIt) {
  Child kid;
  HWND box = StartBoxWithHeldUpload(kid, L" AutoSave=false AutoSend=true SlowPart=go");
  ASSERT_NE(box, nullptr);
  HWND send = GetDlgItem(box, 100 + testsupport::boxSend), next = GetDlgItem(box, 100 + testsupport::boxDetails);
  ASSERT_TRUE(IsWindowEnabled(send));
  ASSERT_EQ(testsupport::FocusOf(box), send) << "focus on " << GetDlgCtrlID(testsupport::FocusOf(box));
  WriteFileBytes(report_ + L".go", "");
  ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the automatic send reached the server";
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(send) && testsupport::FocusOf(box) == next; }, 10000))
      << "send enabled " << IsWindowEnabled(send) << ", focus " << testsupport::FocusOf(box);
  EXPECT_FALSE(testsupport::SaveWindowPng(box, L"sendMeanwhile_autoSendStarted").empty());
  ReleaseSend(true);
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(send) && testsupport::FocusOf(box) == send; }, 30000))
      << "the send failed: its button is back, with the focus";
  EndWithButton(kid, box, testsupport::boxClose, 1);
}

// The automatic send is decided and about to start when the user presses "send bug report": the
// press wins, the automatic send waits for the user's assistant, and the one upload carries what
// the user typed.
TEST_F(FlSendMeanwhile, APressJustAsTheAutomaticSendStartsUploadsOnceWithTheUsersWords) {
  Child kid;
  HWND box = StartBox(kid, UploadTo(L"reportBug/upload.php") +
                               L" AutoSave=false AutoSend=true SlowPart=go HoldAutoSend=go");
  ASSERT_NE(box, nullptr);
  WriteFileBytes(report_ + L".go", "");
  ASSERT_TRUE(WaitFor([&] { return GetFileAttributesW((report_ + L".held").c_str()) != INVALID_FILE_ATTRIBUTES; },
                      30000))
      << "the automatic send was decided";
  HWND page = testsupport::ClickForAssistant(kid.Pid(), box, testsupport::boxSend);
  ASSERT_NE(page, nullptr);
  WriteFileBytes(report_ + L".release", "");
  std::string sent;
  AnswerTheAssistant(kid, page, [] {}, sent);
  EXPECT_NE(sent.find("Ada Walker"), std::string::npos) << sent.substr(0, 400);
  EXPECT_NE(sent.find("While loading."), std::string::npos);
  EndWithButton(kid, box, testsupport::boxClose, 1);
}

// The program goes on from the box while the server holds the answer to its send. The report
// that went out is not put into the bug report file beside its own send: after the answer
// nothing of what was sent is left in the file, and the program's end saves nothing. Taking the
// reports out of the file is slow here, as on a loaded machine.
TEST_F(FlSendMeanwhile, AReportSentWhileTheProgramGoesOnIsNotLeftInTheFile) {
  WriteFileBytes(report_, kEarlier);
  Child kid;
  HWND box = StartBoxWithHeldSend(kid, L" SendAssis= waitEnd SlowRemove");
  ASSERT_NE(box, nullptr) << "the box and its held upload";
  const std::string sent = UploadedFiles(held_[0]);
  EXPECT_EQ(Count(sent, "The lens table is empty."), 1u) << "the whole file went out";
  EXPECT_EQ(Count(sent, kMessage), 1u) << "with this report";

  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxContinue);
  ASSERT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(report_ + L".went").empty(); }, 30000))
      << "the program went on";
  const std::string during = testsupport::ReadFileBytes(report_);
  ReleaseSend();
  // The send holds the file while it takes the reports out ("SlowRemove": for seconds), and
  // nobody else can read it meanwhile: that is not an empty file yet.
  EXPECT_TRUE(WaitFor([&] { return GetFileAttributesW(report_.c_str()) == INVALID_FILE_ATTRIBUTES; }, 30000))
      << "the answer took the sent reports out of the file, and the file went with them; before: " << during
      << "\nafter: " << testsupport::ReadFileBytes(report_);

  WriteFileBytes(report_ + L".end", "");
  DWORD code = 0xDEAD;
  ASSERT_TRUE(kid.Wait(45000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(testsupport::ReadFileBytes(report_), "") << "the sent report is not saved at the end";
  EXPECT_EQ(ReadLog("http").size(), 1u);
}

// The program goes on from the box and ends normally while the server still holds the answer:
// the end waits for the answer, also past 10 s, and the answer takes the sent reports out of
// the file.
TEST_F(FlSendMeanwhile, TheNormalEndWaitsForARunningSend) {
  WriteFileBytes(report_, kEarlier);
  Child kid;
  HWND box = StartBoxWithHeldSend(kid, L" SendAssis=");
  ASSERT_NE(box, nullptr) << "the box and its held upload";
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxContinue);
  // The program has gone on and is on its way out.
  ASSERT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(report_ + L".went").empty(); }, 30000));
  ASSERT_EQ(WaitForSingleObject(kid.Process(), 15000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the end still waits for the server 15 s after the last byte";
  ReleaseSend();
  DWORD code = 0xDEAD;
  ASSERT_TRUE(kid.Wait(45000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(testsupport::ReadFileBytes(report_), "") << "the answer came before the end";
  EXPECT_EQ(GetFileAttributesW(report_.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadLog("http").size(), 1u);
}

// A program ended from outside (the task manager, a log-off that does not wait) while a send
// waits for the server: every report owed is in the bug report file, once, whether the
// program had gone on, its close waited for the send, or a second report's automatic send
// waited behind the first. No automatic save is set: only the sends keep them.
TEST_F(FlSendMeanwhile, AProgramEndedFromOutsideDuringASendLeavesItsReportsInTheFile) {
  const struct {
    const char* name;
    testsupport::TBoxButton button;
    bool queued;
  } cases[] = {
      {"the program went on", testsupport::boxContinue, false},
      {"its close waits for the send", testsupport::boxClose, false},
      {"a second report's automatic send waits behind it", testsupport::boxContinue, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const wchar_t* file : {L"", L".went"}) DeleteFileW((report_ + file).c_str());
    ClearLog("http");
    Child kid;
    HWND box = c.queued ? StartBoxWithHeldUpload(kid, L" AutoSave=false AutoSend=true AutoClip=true lensNext")
                        : StartBoxWithHeldSend(kid, L" SendAssis= AutoSave=false");
    ASSERT_NE(box, nullptr) << "the box and its held upload";
    ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the send reached the server";
    testsupport::ClickBoxButtonWithMouse(box, c.button);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }, 20000)) << "the box went";
    if (c.queued) {
      ASSERT_NE(SecondBox(kid, box), nullptr);
      // The second report's send is put behind the first, and the report is kept in the file as
      // it is queued. (The file is watched, not the clipboard its copy goes to next: a poll that
      // holds the clipboard open would stand in the way of that copy.)
      ASSERT_TRUE(WaitFor([&] { return Count(testsupport::ReadFileBytes(report_), kLensMessage) == 1; }, 30000))
          << "the queued report is kept as it is queued";
    } else if (c.button == testsupport::boxContinue) {
      ASSERT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(report_ + L".went").empty(); }, 30000));
    }
    ASSERT_EQ(WaitForSingleObject(kid.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the send still waits";
    ASSERT_TRUE(TerminateProcess(kid.Process(), 9));
    ASSERT_EQ(WaitForSingleObject(kid.Process(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseSend(true);
    const std::string file = testsupport::ReadFileBytes(report_);
    EXPECT_EQ(Count(file, kMessage), 1u) << "the sent report is in the file once: " << file;
    EXPECT_EQ(Count(file, kLensMessage), c.queued ? 1u : 0u) << "the queued one too";
    EXPECT_EQ(ReadLog("http").size(), 1u);
  }
}

// Two exceptions, one after the other; the first one's send waits for the server when the
// second one's box shows. That box offers no send until the first send has ended, and its own
// send then goes alone.
TEST_F(FlSendMeanwhile, TheProcessSendsOneReportAtATime) {
  Child kid;
  HWND first = StartBoxWithHeldSend(kid, L" SendAssis= AutoSave=false twice");
  ASSERT_NE(first, nullptr) << "the box and its held upload";
  testsupport::ClickBoxButtonWithMouse(first, testsupport::boxContinue);
  HWND second = SecondBox(kid, first);
  ASSERT_NE(second, nullptr) << "the second exception's box";
  HWND send = GetDlgItem(second, 100 + testsupport::boxSend);
  EXPECT_FALSE(IsWindowEnabled(send)) << "no send while the first one runs";
  EXPECT_FALSE(testsupport::SaveWindowPng(second, L"sendMeanwhile_secondBoxWhileSending").empty());
  // Pressed anyway, by a click message as another program may send one; the box has handled it
  // when the message returns.
  DWORD_PTR handled = 0;
  ASSERT_TRUE(SendMessageTimeoutW(second, WM_COMMAND, MAKEWPARAM(100 + testsupport::boxSend, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(send), SMTO_NORMAL, 20000, &handled));

  ReleaseSend();
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(send) != FALSE; }, 30000)) << "send offered once the first ended";
  EXPECT_EQ(ReadLog("http").size(), 1u) << "nothing went out beside the first send";
  ASSERT_TRUE(testsupport::AwaitBoxReady(second));
  testsupport::ClickBoxButtonWithMouse(second, testsupport::boxSend);
  auto log = WaitLog("http", 2, 30000);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Count(UploadedFiles(log[1]), kMessage), 1u);
  // The program's end waits for the second send.
  EndWithButton(kid, second, testsupport::boxContinue, 2);
}

// A report was sent from its box and the program went on while the server holds the answer;
// then the program ends by another road. Every road waits for that send: here the server
// answers that it did not store the upload (the user closes the failure message), and the
// report is in the bug report file once, beside the second exception's report. Where the
// server stores it, it is not in the file.
TEST_F(FlSendMeanwhile, EveryEndWaitsForARunningSendAndKeepsItsReportWhenItFails) {
  struct TRoad {
    const char* name;
    const wchar_t* args;
    int button;  // the second box's button; -1: no second box
    DWORD exitCode;
    bool stored;
  };
  const TRoad roads[] = {
      {"the second box closes", L" lensFatal", testsupport::boxClose, 1, false},
      {"the second box restarts", L" lensFatal", testsupport::boxRestart, 2, false},
      {"no second box: the automatic decision closes", L" lensFatal then:GnShowCfg=4", -1, 1, false},
      {"the program calls ExitProcess", L" exitProcess", -1, 5, false},
      {"the second box closes, the server stores the upload", L" lensFatal", testsupport::boxClose, 1, true},
  };
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.name);
    for (const wchar_t* file : {L"", L".went", L".restart"}) DeleteFileW((report_ + file).c_str());
    ClearLog("http");
    const bool second = road.exitCode != 5;
    Child kid;
    HWND first = StartBoxWithHeldSend(kid, std::wstring(L" SendAssis=") + road.args);
    ASSERT_NE(first, nullptr) << "the box and its held upload";
    testsupport::ClickBoxButtonWithMouse(first, testsupport::boxContinue);
    if (road.button >= 0) {
      HWND box = SecondBox(kid, first);
      ASSERT_NE(box, nullptr) << "the second exception's box";
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(box, 100 + testsupport::boxContinue))) << "it cannot continue";
      testsupport::ClickBoxButtonWithMouse(box, static_cast<testsupport::TBoxButton>(road.button));
    }
    // The end has begun: the second report is saved (or the program went on to its ExitProcess).
    ASSERT_TRUE(WaitFor(
        [&] {
          return second ? Count(testsupport::ReadFileBytes(report_), kLensMessage) == 1
                        : !testsupport::ReadFileBytes(report_ + L".went").empty();
        },
        30000));
    EXPECT_EQ(WaitForSingleObject(kid.Process(), 2000), static_cast<DWORD>(WAIT_TIMEOUT)) << "the end waits";
    AnswerAndAwaitTheEnd(kid, road.stored, road.exitCode, second);
  }
}

// The end waits for a report's send longer than the last resort (3 s here): the handling thread
// that runs the end (a second box's close or restart, the first box's close) waits by the send's
// own bound, and that counts as movement, so the faulting thread does not take its request over
// meanwhile. Before, the faulting thread took it over after the last resort, wrote its report
// once more (marked as taken over) and closed the program: the running send's report was lost,
// the restart never came, and a report the server stored was in the file as a second copy.
TEST_F(FlSendMeanwhile, AnEndThatWaitsForASendPastTheLastResortIsNotTakenOver) {
  struct TRoad {
    const char* name;
    const wchar_t* args;
    bool second;  // the first box goes on, and the second box ends the program; else the first
    testsupport::TBoxButton button;
    DWORD exitCode;
    bool stored;
  };
  const TRoad roads[] = {
      {"the second box closes", L" lensFatal", true, testsupport::boxClose, 1, false},
      {"the second box restarts", L" lensFatal", true, testsupport::boxRestart, 2, true},
      {"the box closes, the server stores the upload", L"", false, testsupport::boxClose, 1, true},
  };
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.name);
    for (const wchar_t* file : {L"", L".went", L".restart"}) DeleteFileW((report_ + file).c_str());
    ClearLog("http");
    Child kid;
    HWND first = StartBoxWithHeldSend(kid, std::wstring(L" SendAssis= LastResort=3000") + road.args);
    ASSERT_NE(first, nullptr) << "the box and its held upload";
    HWND box = first;
    if (road.second) {
      testsupport::ClickBoxButtonWithMouse(first, testsupport::boxContinue);
      box = SecondBox(kid, first);
      ASSERT_NE(box, nullptr) << "the second exception's box";
    }
    ASSERT_TRUE(testsupport::AwaitBoxReady(box));
    testsupport::ClickBoxButtonWithMouse(box, road.button);
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(box); }, 20000)) << "the box went";
    // Past the last resort the end still waits for the send.
    EXPECT_EQ(WaitForSingleObject(kid.Process(), 6000), static_cast<DWORD>(WAIT_TIMEOUT)) << "the end waits";
    AnswerAndAwaitTheEnd(kid, road.stored, road.exitCode, road.second);
  }
}

// The user's ways to press the Cancel of a send's box, whose keyboard focus is on it.
struct TCancelWay {
  const char* name;
  std::function<void(HWND cancel)> press;
};
const std::vector<TCancelWay>& CancelWays() {
  static const std::vector<TCancelWay> ways = {
      {"Esc", [](HWND) { testsupport::PressKey(VK_ESCAPE); }},
      {"Alt+F4", [](HWND) { testsupport::SendChord({VK_MENU, VK_F4}); }},
      {"Return on the focused Cancel", [](HWND) { testsupport::PressKey(VK_RETURN); }},
      {"Space on the focused Cancel", [](HWND) { testsupport::PressKey(VK_SPACE); }},
      {"a click on Cancel",
       [](HWND cancel) {
         RECT r{};
         GetClientRect(cancel, &r);
         testsupport::SendClick(cancel, POINT{r.right / 2, r.bottom / 2});
       }},
  };
  return ways;
}

// The user closes the box while the server holds the report's upload and never answers in time:
// the end waits for the send, and the send's box offers Cancel, at the foreground with the
// keyboard on it. Each way of pressing it ends the wait at once; the program closes with the
// report in the bug report file, once and not as taken over. Before, the box had no Cancel,
// and it stood there until the send's own bound (2 min) ran out.
TEST_F(FlSendMeanwhile, CancelOnTheSendsBoxEndsTheWaitOfTheCloseWithTheReportKept) {
  bool saved = false;
  for (const TCancelWay& way : CancelWays()) {
    SCOPED_TRACE(way.name);
    DeleteFileW(report_.c_str());
    ClearLog("http");
    Child kid;
    HWND box = StartBoxWithHeldSend(kid, L" SendAssis=");
    ASSERT_NE(box, nullptr) << "the box and its held upload";
    ClickUncovered(box, testsupport::boxClose);
    HWND alert = nullptr, cancel = nullptr;
    std::string seen;
    ASSERT_TRUE(testsupport::AwaitSendBoxCancel(kid.Pid(), alert, cancel, &seen))
        << "the send's box offers Cancel, with the keyboard on it; " << seen;
    RECT a{}, c{};
    GetClientRect(alert, &a);
    GetWindowRect(cancel, &c);
    MapWindowPoints(nullptr, alert, reinterpret_cast<POINT*>(&c), 2);
    EXPECT_TRUE(c.left >= 0 && c.right <= a.right && c.bottom <= a.bottom) << "Cancel lies inside the box";
    EXPECT_EQ(c.right - c.left, 75);
    EXPECT_EQ(c.bottom - c.top, 23);
    if (!saved) saved = !testsupport::SaveWindowPng(alert, L"sendBoxCancel").empty();
    way.press(cancel);
    DWORD code = 0xDEAD;
    // The server holds the upload until it is released, and the send waits for it 2 min.
    ASSERT_TRUE(kid.Wait(20000, &code)) << "the end stopped waiting for the send";
    EXPECT_EQ(code, 1u);
    const std::string file = testsupport::ReadFileBytes(report_);
    EXPECT_EQ(Count(file, kMessage), 1u) << file.substr(0, 600);
    EXPECT_EQ(file.find("taken over"), std::string::npos) << file.substr(0, 600);
    EXPECT_EQ(ReadLog("http").size(), 1u);
    ReleaseSend();
  }
  EXPECT_TRUE(saved) << "the box with its Cancel was seen painted";
}

// The server confirmed the report: send stays grey for it, and neither the mouse nor Return
// sends it again.
TEST_F(FlSendMeanwhile, ADeliveredReportIsNotOfferedAgain) {
  Child kid;
  HWND box = StartBox(kid, UploadTo(L"reportBug/upload.php") + L" SendAssis= AutoSave=false");
  ASSERT_NE(box, nullptr);
  HWND send = GetDlgItem(box, 100 + testsupport::boxSend);
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
  ASSERT_EQ(WaitLog("http", 1, 20000).size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return !testsupport::FindProcessWindow(kid.Pid(), L"Sending bug report...", 0); }, 30000))
      << "the send ended";
  EXPECT_FALSE(WaitFor([&] { return IsWindowEnabled(send) != FALSE; }, 3000)) << "send stays grey";
  EXPECT_FALSE(testsupport::SaveWindowPng(box, L"sendMeanwhile_deliveredReport").empty());
  ASSERT_TRUE(testsupport::AwaitBoxReady(box));
  // Pressed anyway: nothing goes out again (the end's count of uploads is final).
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
  EndWithButton(kid, box, testsupport::boxClose, 1);
}

// Two programs of the user send from their boxes at the same time, with the same bug report
// file holding an earlier report: one send takes that report, the other sends only its own.
// The same file by another spelling of its path: through the drive that maps the whole file
// system (as a mapped drive and its share's path, or a substituted drive, name one file).
std::wstring OtherSpelling(const std::wstring& path) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName =
      reinterpret_cast<TUnixName>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  if (!name) return {};
  std::wstring other = L"Z:";
  for (const char* c = name; *c; ++c) other += *c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*c));
  HeapFree(GetProcessHeap(), 0, name);
  return other;
}

// Also when the second program names the file by another path: the lock is the file's, not its
// path's.
TEST_F(FlSendMeanwhile, OfTwoProgramsSendingAtOnceOnlyOneTakesTheFilesEarlierReports) {
  const std::wstring own = report_;
  for (const bool otherSpelling : {false, true}) {
    SCOPED_TRACE(otherSpelling ? "the second program names the file by another path" : "both name it alike");
    report_ = own;
    WriteFileBytes(report_, kEarlier);
    ClearLog("http");
    Child a, b;
    HWND boxA = StartBoxWithHeldSend(a, L" SendAssis= AutoSave=false");
    ASSERT_NE(boxA, nullptr);
    const std::string releaseA = release_;
    if (otherSpelling) {
      report_ = OtherSpelling(own);
      ASSERT_NE(report_, own);
      // The file holds the earlier report and the first program's own, kept during its send.
      ASSERT_EQ(testsupport::ReadFileBytes(report_), testsupport::ReadFileBytes(own)) << "the same file";
      ASSERT_EQ(Count(testsupport::ReadFileBytes(report_), kEarlierMessage), 1u);
    }
    HWND boxB = StartBox(b, UploadTo(L"hold/" + std::wstring(releaseA.begin(), releaseA.end())) +
                                L" SendAssis= AutoSave=false");
    ASSERT_NE(boxB, nullptr);
    testsupport::ClickBoxButtonWithMouse(boxB, testsupport::boxSend);
    auto log = WaitLog("http", 2, 30000);
    ASSERT_EQ(log.size(), 2u) << "both uploads are in the server at once";
    ReleaseSend();
    const std::string first = UploadedFiles(log[0]), second = UploadedFiles(log[1]);
    EXPECT_EQ(Count(first, kEarlierMessage) + Count(second, kEarlierMessage), 1u)
        << "the earlier report went once\n" << first.substr(0, 300) << "\n" << second.substr(0, 300);
    EXPECT_EQ(Count(first, kMessage), 1u);
    EXPECT_EQ(Count(second, kMessage), 1u);
    // The boxes lie one over the other, the other program's on top, and that one ends first: a
    // box raised over another program's at the same place still lies under it on the display
    // for a moment, and a click given then reached neither box. The box below goes to the front
    // once it is alone.
    BringToFront(boxB);
    EndWithButton(b, boxB, testsupport::boxClose, 2);
    BringToFront(boxA);
    EndWithButton(a, boxA, testsupport::boxClose, 2);
    EXPECT_EQ(Count(testsupport::ReadFileBytes(own), kEarlierMessage), 0u) << "the sent report left the file";
  }
  report_ = own;
}

// The first report's automatic send waits for the server when the second exception's report
// completes: its automatic send is refused beside the running one, and goes when that one has
// ended.
TEST_F(FlSendMeanwhile, AnAutomaticSendRefusedBesideAnotherGoesWhenThatOneEnds) {
  Child kid;
  HWND first = StartBoxWithHeldUpload(kid, L" AutoSave=false AutoSend=true AutoClip=true lensNext");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the first automatic send reached the server";
  testsupport::ClickBoxButtonWithMouse(first, testsupport::boxContinue);
  HWND second = SecondBox(kid, first);
  ASSERT_NE(second, nullptr);
  // The automatic actions of the complete second report copy it after its send was decided.
  ASSERT_TRUE(WaitFor([&] { return ClipboardText().find(L"The lens table could not be read.") != std::wstring::npos; },
                      30000));
  EXPECT_EQ(ReadLog("http").size(), 1u) << "nothing went out beside the first send";
  ReleaseSend();
  auto log = WaitLog("http", 2, 30000);
  ASSERT_EQ(log.size(), 2u) << "the refused send went when the first ended";
  EXPECT_EQ(Count(UploadedFiles(log[1]), kLensMessage), 1u);
  EndWithButton(kid, second, testsupport::boxContinue, 2);
}

// The names of the box's controls in a Tab walk, for the messages.
std::string ControlName(HWND box, HWND w) {
  if (!w) return "nothing";
  const char* names[] = {"send", "save", "print", "show", "continue", "restart", "close"};
  const int id = GetDlgCtrlID(w) - 100;
  if (GetParent(w) == box && id >= 0 && id < 7) return names[id];
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  return std::string(cls, cls + wcslen(cls));
}

// The controls the focus reached after each of `presses` presses of Tab (or Shift+Tab), each
// awaited, by what the user sees (ControlName): the box makes its report list anew when the report
// completes, and the new list takes over the old one's focus, which is no press's move. A press
// that moved nothing within the bound ends the walk.
std::vector<std::string> WalkTab(HWND box, int presses, bool back) {
  std::vector<std::string> walk;
  std::string at = ControlName(box, testsupport::FocusOf(box));
  for (int i = 0; i < presses; ++i) {
    if (back) testsupport::SendChord({VK_SHIFT, VK_TAB});
    else testsupport::PressKey(VK_TAB);
    if (!WaitFor([&] { return ControlName(box, testsupport::FocusOf(box)) != at; }, 10000)) break;
    at = ControlName(box, testsupport::FocusOf(box));
    walk.push_back(at);
  }
  return walk;
}

std::string Names(const std::vector<std::string>& walk) {
  std::string out;
  for (const std::string& w : walk) out += w + " ";
  return out;
}

// The full box's Tab walk, during a send and outside one: Tab visits every button that can be
// pressed, the report's tabs and the report list, and comes round again; Shift+Tab walks the same
// way back. From the list the buttons that end the box are one Tab away. On the tabs the arrow
// keys choose a tab, in the list Ctrl+C copies the report, and Esc (the box's close) lets the
// program go on.
TEST_F(FlSendMeanwhile, TabWalksEveryControlOfTheFullBoxDuringASendAndOutsideOne) {
  for (const bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "during a send" : "no send");
    for (const wchar_t* file : {L"", L".went"}) DeleteFileW((report_ + file).c_str());
    ClearLog("http");
    Child kid;
    HWND box = StartBoxWithHeldUpload(kid, L" AutoSave=false SendAssis= AutoShowBugRep=true");
    ASSERT_NE(box, nullptr);
    const std::vector<HWND> tabsControls = testsupport::ChildrenOfClass(box, L"SysTabControl32");
    ASSERT_EQ(tabsControls.size(), 1u);
    HWND tabs = tabsControls[0];
    auto button = [&](testsupport::TBoxButton b) { return GetDlgItem(box, 100 + b); };
    auto list = [&] {
      const std::vector<HWND> views = testsupport::ChildrenOfClass(tabs, L"SysListView32");
      return views.empty() ? nullptr : views[0];
    };
    ASSERT_NE(list(), nullptr);
    if (sending) {
      testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
      ASSERT_EQ(WaitLog("http", 1, 20000).size(), 1u) << "the server holds the upload";
      ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(button(testsupport::boxSend)); }, 10000));
      SetForegroundWindow(box);
      ASSERT_TRUE(testsupport::AwaitBoxReady(box));
    }
    // The order of the walk: the buttons that act on the report, the report, the buttons that end
    // the box; a grey send is left out.
    std::vector<std::string> order;
    if (!sending) order.push_back(ControlName(box, button(testsupport::boxSend)));
    for (HWND w : {tabs, list(), button(testsupport::boxContinue), button(testsupport::boxRestart),
                   button(testsupport::boxClose)})
      order.push_back(ControlName(box, w));
    const size_t n = order.size();
    if (sending)
      EXPECT_TRUE(WaitFor([&] { return testsupport::FocusOf(box) == list(); }, 10000))
          << "a send leaves the focus in the list, not on " << ControlName(box, testsupport::FocusOf(box));
    const std::vector<std::string> forth = WalkTab(box, int(2 * n), false);
    EXPECT_FALSE(testsupport::SaveWindowPng(box, sending ? L"sendMeanwhile_tabWalkSending" : L"sendMeanwhile_tabWalk")
                     .empty());
    ASSERT_EQ(forth.size(), 2 * n) << "Tab moved the focus each time: " << Names(forth);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NE(std::find(forth.begin(), forth.begin() + n, order[i]), forth.begin() + n)
          << order[i] << " is reached: " << Names(forth);
      EXPECT_EQ(forth[i], forth[i + n]) << "the walk comes round: " << Names(forth);
      const size_t at = std::find(order.begin(), order.end(), forth[i]) - order.begin();
      ASSERT_LT(at, n) << Names(forth);
      EXPECT_EQ(forth[(i + 1) % n], order[(at + 1) % n]) << "in the box's order: " << Names(forth);
    }
    const std::vector<std::string> backWalk = WalkTab(box, int(n), true);
    ASSERT_EQ(backWalk.size(), n) << "Shift+Tab moved the focus each time: " << Names(backWalk);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(backWalk[i], forth[(2 * n - 2 - i) % n]) << "the same way back: " << Names(backWalk);

    // From the list the ends are one Tab away; Shift+Tab leads back to the report's tabs.
    const std::string listName = ControlName(box, list()), tabsName = ControlName(box, tabs);
    for (size_t i = 0; i < n && ControlName(box, testsupport::FocusOf(box)) != listName; ++i) WalkTab(box, 1, false);
    ASSERT_EQ(testsupport::FocusOf(box), list());
    EXPECT_EQ(WalkTab(box, 1, false), std::vector<std::string>{"continue"});
    EXPECT_EQ(WalkTab(box, 2, true), (std::vector<std::string>{listName, tabsName}));
    // On the tabs Right chooses the next tab; its list takes the focus's place in the walk.
    const LRESULT shown = SendMessageW(tabs, TCM_GETCURSEL, 0, 0);
    testsupport::PressKey(VK_RIGHT);
    EXPECT_TRUE(WaitFor([&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == shown + 1; }, 10000))
        << "the next tab is chosen";
    testsupport::PressKey(VK_LEFT);
    ASSERT_TRUE(WaitFor([&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == shown; }, 10000));
    EXPECT_EQ(WalkTab(box, 1, false), std::vector<std::string>{listName});
    EXPECT_EQ(testsupport::FocusOf(box), list());
    // Ctrl+C in the list copies the report.
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
    // A chord that the system may have cut is pressed again if nothing was copied.
    bool copied = false;
    for (int press = 0; press < 3 && !copied; ++press) {
      const bool whole = testsupport::SendChord({VK_CONTROL, 'C'});
      copied = WaitFor([&] { return ClipboardText().find(L"The schedule could not be read.") != std::wstring::npos; },
                       whole ? 10000 : 5000);
      if (whole) break;
    }
    EXPECT_TRUE(copied) << "Ctrl+C copied the report";
    // Esc: the program goes on (and its end waits for the send).
    testsupport::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(report_ + L".went").empty(); }, 30000))
        << "Esc let the program go on";
    if (sending) ReleaseSend();
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kid.Wait(45000, &code));
    EXPECT_EQ(code, 0u);
  }
}

// Two programs crash at once: both boxes can be seen (neither covers the other's caption). The
// user lets the upper one's program go on: the box beneath is the active window then and takes
// real keys at once, without a click.
TEST_F(FlSendMeanwhile, OfTwoBoxesAtOnceBothShowAndTheOneBeneathTakesTheKeysWhenTheUpperGoes) {
  release_ = "answer" + std::to_string(GetTickCount());
  const std::wstring settings =
      UploadTo(L"hold/" + std::wstring(release_.begin(), release_.end())) + L" AutoSave=false SendAssis= waitEnd";
  const std::wstring reports[2] = {dir_ + L"first.txt", dir_ + L"second.txt"};
  Child kids[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(kids[i].Start(L"boxKid.exe", L"\"" + reports[i] + L"\" " + settings));
  HWND boxes[2] = {};
  for (int i = 0; i < 2; ++i) {
    boxes[i] = testsupport::WaitForClassWindow(kids[i].Pid(), testsupport::kBoxClass);
    ASSERT_NE(boxes[i], nullptr);
  }
  // The box shown last is the upper one, and the active one.
  int upper = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int i = 0; i < 2; ++i)
          if (testsupport::AwaitBoxReady(boxes[i], 100)) upper = i;
        return upper >= 0;
      },
      20000));
  const int beneath = 1 - upper;
  EXPECT_FALSE(testsupport::SaveWindowPng(GetDesktopWindow(), L"sendMeanwhile_twoBoxes").empty());
  // The caption of each box, at its left end beside the system menu, is that box's own.
  for (int i = 0; i < 2; ++i) {
    RECT r{};
    GetWindowRect(boxes[i], &r);
    const POINT caption{r.left + GetSystemMetrics(SM_CXSIZE) + 12,
                        r.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
    EXPECT_EQ(GetAncestor(WindowFromPoint(caption), GA_ROOT), boxes[i])
        << (i == upper ? "upper" : "lower") << " box at " << r.left << "," << r.top << " is covered";
  }

  // The upper box's program goes on.
  testsupport::ClickBoxButton(boxes[upper], testsupport::boxContinue);
  const bool wentOn = WaitFor([&] { return !testsupport::ReadFileBytes(reports[upper] + L".went").empty(); }, 30000);
  DWORD_PTR answer = 0;
  const bool answers = SendMessageTimeoutW(boxes[upper], WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer) != 0;
  EXPECT_FALSE(testsupport::SaveWindowPng(GetDesktopWindow(), L"sendMeanwhile_upperGoesOn").empty());
  ASSERT_TRUE(wentOn) << "the upper program went on; its box is " << (IsWindow(boxes[upper]) ? "there" : "gone")
                      << (answers ? ", answering" : ", not answering");
  const bool active = WaitFor(
      [&] { return GetForegroundWindow() == boxes[beneath] && testsupport::FocusOf(boxes[beneath]) != nullptr; },
      20000);
  EXPECT_FALSE(testsupport::SaveWindowPng(GetDesktopWindow(), L"sendMeanwhile_boxBeneathActive").empty());
  EXPECT_TRUE(active) << "the box beneath is active: foreground " << GetForegroundWindow() << ", box "
                      << boxes[beneath];
  // Real keys: Tab moves its focus, and Esc lets its program go on.
  if (active) {
    const HWND before = testsupport::FocusOf(boxes[beneath]);
    testsupport::PressKey(VK_TAB);
    EXPECT_TRUE(WaitFor([&] { return testsupport::FocusOf(boxes[beneath]) != before; }, 10000)) << "Tab moved the focus";
    testsupport::PressKey(VK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(reports[beneath] + L".went").empty(); }, 30000))
        << "Esc let the program beneath go on";
  } else {
    testsupport::ClickBoxButton(boxes[beneath], testsupport::boxContinue);
  }
  for (int i = 0; i < 2; ++i) {
    WriteFileBytes(reports[i] + L".end", "");
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kids[i].Wait(45000, &code));
    EXPECT_EQ(code, 0u);
  }
}

// Two programs crash at once and both send, each to an upload that the server holds until that
// program's own answer is released. The user closes the upper box during its send: the close
// waits for the send, and the send's box offers Cancel with the keyboard on it; the box beneath
// must not take the activation from it. The upper program ends either by the server's answer or
// by a real press of that Cancel (which must reach the upper program's box, not the box
// beneath); then the box beneath is the active window and answers real keys without a click.
TEST_F(FlSendMeanwhile, TheUpperBoxClosedDuringItsSendLeavesTheKeysToItsSendsBoxThenToTheBoxBeneath) {
  // The upper program's end: the server's answer (no press), or a way to press Cancel.
  std::vector<TCancelWay> ends = {{"the server answers", nullptr}};
  ends.insert(ends.end(), CancelWays().begin(), CancelWays().end());
  bool saved = false;
  for (size_t row = 0; row < ends.size(); ++row) {
    const TCancelWay& end = ends[row];
    // Beneath, Esc lets the program go on, or Return once Tab has reached continue.
    const bool escBeneath = row % 2 == 0;
    SCOPED_TRACE(end.name);
    ClearLog("http");
    const std::wstring reports[2] = {dir_ + L"lower.txt", dir_ + L"upper.txt"};
    for (const std::wstring& r : reports)
      for (const wchar_t* file : {L"", L".went"}) DeleteFileW((r + file).c_str());
    // The first program's box is shown first and lies beneath; each sends before the next starts.
    Child kids[2];
    HWND boxes[2] = {};
    std::string releases[2];
    for (int i = 0; i < 2; ++i) {
      report_ = reports[i];
      boxes[i] = StartBoxWithHeldUpload(kids[i], L" AutoSave=false SendAssis=");
      ASSERT_NE(boxes[i], nullptr);
      releases[i] = release_;
      ClickUncovered(boxes[i], testsupport::boxSend);
      ASSERT_EQ(WaitLog("http", size_t(i) + 1, 20000).size(), size_t(i) + 1) << "the server holds the upload";
    }
    report_ = dir_ + L"report.txt";
    // The upper box closes during its send.
    ClickUncovered(boxes[1], testsupport::boxClose);
    HWND alert = nullptr, cancel = nullptr;
    const bool offered = testsupport::AwaitSendBoxCancel(kids[1].Pid(), alert, cancel);
    if (!saved) saved = !testsupport::SaveWindowPng(GetDesktopWindow(), L"sendMeanwhile_upperClosesDuringSend").empty();
    ASSERT_TRUE(offered) << "the upper program's send box offers Cancel, with the keyboard on it; foreground "
                         << GetForegroundWindow() << " of " << WindowPid(GetForegroundWindow()) << ", box beneath "
                         << boxes[0];
    testsupport::ForegroundLog foregrounds;
    if (end.press) end.press(cancel);
    else WritePeerFile(releases[1], "");
    DWORD code = 0xDEAD;
    // Unanswered, the send would wait 2 min for the server. A box still shown did not take the
    // press; a box gone took it, and the end did not follow.
    ASSERT_TRUE(kids[1].Wait(30000, &code))
        << "the upper program ended; its send box is "
        << (IsWindowVisible(alert) ? "still shown, its Cancel " : "hidden, its Cancel ")
        << (testsupport::FocusOf(alert) == cancel ? "focused" : "not focused") << "; foreground "
        << GetForegroundWindow() << " of " << WindowPid(GetForegroundWindow()) << "; the foreground since the press:"
        << foregrounds.Stop();
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(Count(testsupport::ReadFileBytes(reports[1]), kMessage), end.press ? 1u : 0u)
        << "a send cut off keeps the report, a stored one leaves it out";
    EXPECT_TRUE(testsupport::ReadFileBytes(reports[0] + L".went").empty()) << "no key reached the box beneath";
    if (end.press) WritePeerFile(releases[1], "");

    // The box beneath is active and answers real keys: Tab moves its focus; Esc, or Return once
    // Tab has reached continue, lets its program go on.
    const bool active = WaitFor(
        [&] { return GetForegroundWindow() == boxes[0] && testsupport::FocusOf(boxes[0]) != nullptr; }, 20000);
    EXPECT_FALSE(testsupport::SaveWindowPng(GetDesktopWindow(), L"sendMeanwhile_beneathAfterUpperSend").empty());
    EXPECT_TRUE(active) << "the box beneath is active: foreground " << GetForegroundWindow() << " of "
                        << WindowPid(GetForegroundWindow()) << ", box " << boxes[0] << " of " << kids[0].Pid()
                        << "; the upper program " << kids[1].Pid() << " ended, the foreground since the press:"
                        << foregrounds.Stop();
    if (active) {
      HWND goOn = GetDlgItem(boxes[0], 100 + testsupport::boxContinue);
      HWND at = testsupport::FocusOf(boxes[0]);
      for (int i = 0; i < 12 && (i == 0 || (!escBeneath && at != goOn)); ++i) {
        testsupport::PressKey(VK_TAB);
        ASSERT_TRUE(WaitFor([&] { return testsupport::FocusOf(boxes[0]) != at; }, 10000)) << "Tab moved the focus";
        at = testsupport::FocusOf(boxes[0]);
      }
      if (!escBeneath) {
        ASSERT_EQ(at, goOn) << "Tab reaches continue";
      }
      testsupport::PressKey(escBeneath ? VK_ESCAPE : VK_RETURN);
    } else {
      testsupport::ClickBoxButton(boxes[0], testsupport::boxContinue);
    }
    EXPECT_TRUE(WaitFor([&] { return !testsupport::ReadFileBytes(reports[0] + L".went").empty(); }, 30000))
        << "the program beneath went on";
    WritePeerFile(releases[0], "");
    ASSERT_TRUE(kids[0].Wait(45000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadLog("http").size(), 2u) << "one upload each";
  }
  EXPECT_TRUE(saved);
}

}  // namespace
