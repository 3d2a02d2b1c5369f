// A send from the crash dialog of a crashing program (boxKid) to an HTTPS upload server on this
// machine that takes the upload at once and answers only after a minute, later than the send
// waits for it (8 s here): the report goes out once however often "send bug report" is pressed
// meanwhile, and "close application" waits for the answer as long as the send does, says so,
// and keeps the report in the bug report file.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crashBoxDriver.h"
#include "deliveryPeers.h"
#include "testSupport.h"

using namespace deliverytest;
using testsupport::ChildrenOfClass;
using testsupport::Child;
using testsupport::WaitFor;
using testsupport::Occurrences;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

constexpr char kMessage[] = "The schedule could not be read. Its third line is damaged.";

// The text of a static control of the send's progress box that reads `text`, found while the
// box's thread waits (the text is read without a message to that thread).
bool ProgressSays(DWORD pid, const std::wstring& text) {
  HWND alert = testsupport::FindProcessWindow(pid, L"Sending bug report...", 100);
  if (!alert) return false;
  for (HWND label : ChildrenOfClass(alert, L"Static")) {
    wchar_t shown[200] = {};
    InternalGetWindowText(label, shown, 200);
    if (text == shown) return true;
  }
  return false;
}

TEST(FlSendAtClose, OneSendAtATimeAndABoundedWaitAtClose) {
  ASSERT_TRUE(StartPeers());
  ClearLog("http");
  const std::wstring dir = testsupport::MakeTempDir(L"sendAtClose");
  const std::wstring report = dir + L"report.txt";
  Child kid;
  // Only the upload is on; without the automatic save nothing else would keep the report.
  ASSERT_TRUE(kid.Start(L"boxKid.exe", L"\"" + report + L"\" HttpServer=localhost/slow/60 HttpSsl=true HttpPort=" +
                                           std::to_wstring(PeerPort("https")) +
                                           L" MailAddr= MailViaMapi=false MailViaMailto=false AutoSave=false"
                                           L" AnswerWait=8000"));
  HWND box = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(testsupport::AwaitBoxReady(box));
  HWND send = GetDlgItem(box, 100 + testsupport::boxSend);
  HWND page = testsupport::ClickForAssistant(kid.Pid(), box, testsupport::boxSend);
  ASSERT_NE(page, nullptr);
  std::vector<HWND> edits = ChildrenOfClass(page, L"Edit");
  ASSERT_EQ(edits.size(), 2u);
  testsupport::TypeText(edits[0], L"Ada Walker");
  testsupport::TypeText(edits[1], L"ada@example.org");
  ASSERT_TRUE(testsupport::ClickPageButton(page, L"Continue"));
  HWND details = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kPageClass, 10000, page);
  ASSERT_NE(details, nullptr);
  edits = ChildrenOfClass(details, L"Edit");
  ASSERT_EQ(edits.size(), 2u);
  testsupport::TypeText(edits[0], L"While loading.");
  testsupport::TypeText(edits[1], L"Always.");
  ASSERT_TRUE(testsupport::ClickPageButton(details, L"Continue"));

  // The server has the whole upload; its answer is a minute away.
  auto log = WaitLog("http", 1, 20000);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["scheme"], "https");
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(send); }, 5000)) << "send is disabled while the send runs";
  EXPECT_TRUE(WaitFor([&] { return ProgressSays(kid.Pid(), L"Waiting for the server to confirm the report..."); },
                      10000))
      << "the progress box says what it waits for";
  EXPECT_FALSE(testsupport::SaveWindowPng(box, L"sendAtClose_sendDisabled").empty());
  // Pressed anyway (the mouse on the disabled button, and a click message as another program
  // may send one): no assistant, no second upload.
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
  testsupport::ClickBoxButton(box, testsupport::boxSend);
  EXPECT_FALSE(testsupport::WaitForClassWindow(kid.Pid(), testsupport::kPageClass, 2000));

  // Closed while the server still holds its answer: the close waits until the send gives the
  // server up (8 s after the upload's last byte, which went out before the close), the user
  // closes the send's failure message, and the report is in the bug report file.
  ASSERT_TRUE(testsupport::AwaitBoxReady(box));
  const DWORD closed = GetTickCount();
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxClose);
  HWND failure = testsupport::WaitForClassWindow(kid.Pid(), L"#32770", 30000);
  EXPECT_NE(failure, nullptr) << "the send's failure is shown";
  if (failure) PostMessageW(failure, WM_CLOSE, 0, 0);
  DWORD code = 0xDEAD;
  ASSERT_TRUE(kid.Wait(45000, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_LT(GetTickCount() - closed, 40000u) << "the wait at close ends with the send's own";
  const std::string file = testsupport::ReadFileBytes(report);
  EXPECT_NE(file.find(kMessage), std::string::npos) << "the unconfirmed report is kept";
  EXPECT_NE(file.find("Ada Walker"), std::string::npos);
  EXPECT_EQ(ReadLog("http").size(), 1u) << "the report went out once";
}

// The server answers 15 s after the upload's last byte, and the user closes the program in the
// meantime: the close waits for the answer as long as the send itself would (the progress box
// says what it waits for), so the report is delivered once and not kept in the file.
TEST(FlSendAtClose, ACloseWaitsForAnAnswerThatComesAfterTenSeconds) {
  ASSERT_TRUE(StartPeers());
  ClearLog("http");
  const std::wstring report = testsupport::MakeTempDir(L"sendAtCloseLate") + L"report.txt";
  Child kid;
  ASSERT_TRUE(kid.Start(L"boxKid.exe", L"\"" + report + L"\" HttpServer=localhost/slow/15 HttpSsl=true HttpPort=" +
                                           std::to_wstring(PeerPort("https")) +
                                           L" MailAddr= MailViaMapi=false MailViaMailto=false SendAssis="));
  HWND box = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(testsupport::AwaitBoxReady(box));
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
  ASSERT_EQ(WaitLog("http", 1, 20000).size(), 1u) << "the server has the upload";
  ASSERT_TRUE(testsupport::AwaitBoxReady(box));
  testsupport::ClickBoxButtonWithMouse(box, testsupport::boxClose);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(box); }, 20000)) << "the box went";
  EXPECT_TRUE(WaitFor([&] { return ProgressSays(kid.Pid(), L"Waiting for the server to confirm the report..."); },
                      10000))
      << "the progress box shows while the close waits";
  DWORD code = 0xDEAD;
  ASSERT_TRUE(kid.Wait(60000, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(report).find(kMessage), std::string::npos) << "delivered, so not kept";
  EXPECT_EQ(ReadLog("http").size(), 1u);
}

// A server that takes a connection and then reads nothing: the sender's writes fill the socket's
// buffers, and the next one waits inside the call for room that never comes.
class TDeafServer {
 public:
  TDeafServer() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~TDeafServer() {
    Drop();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (started_) WSACleanup();
  }
  TDeafServer(const TDeafServer&) = delete;
  TDeafServer& operator=(const TDeafServer&) = delete;
  unsigned short Port() const { return port_; }
  // Takes the next connection within ms and keeps it open, unread.
  bool Take(unsigned ms) {
    Drop();
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener_, &set);
    timeval tv{long(ms / 1000), long(ms % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) <= 0) return false;
    taken_ = accept(listener_, nullptr, nullptr);
    return taken_ != INVALID_SOCKET;
  }
  void Drop() {
    if (taken_ != INVALID_SOCKET) closesocket(taken_);
    taken_ = INVALID_SOCKET;
  }

 private:
  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET, taken_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

// An earlier report far larger than a socket's buffers, so that its upload fills them.
std::string LargeEarlierReport() {
  std::string r =
      "date/time          : 2026-11-02, 09:14:05\r\n"
      "exception message  : The lens table is empty.\r\n"
      "callstack crc      : $0badf00d, $0badf00d, $0badf00d\r\n\r\n";
  const std::string line = "lens table row: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789\r\n";
  while (r.size() < (12u << 20)) r += line;
  return r + "\r\n";
}

// Waits until the send stands still inside one call: for 3 s the box's bar has not moved, or its
// thread has answered no message (it waits in there itself).
bool AwaitSendStandingStill(DWORD pid) {
  int last = -2;
  DWORD since = GetTickCount();
  return WaitFor(
      [&] {
        HWND alert = testsupport::FindProcessWindowOfClass(pid, L"prgrAlertWndClass", true);
        HWND bar = alert ? FindWindowExW(alert, nullptr, PROGRESS_CLASSW, nullptr) : nullptr;
        if (!bar) return false;
        DWORD_PTR position = 0;
        const int now = SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 500, &position) ? int(position) : -1;
        if (now != last) {
          last = now;
          since = GetTickCount();
        }
        return GetTickCount() - since >= 3000;
      },
      40000);
}

// The close waits for a send that waits inside one call: an SMTP server whose greeting never
// ends (a byte a second), or an upload to a server that took the connection and reads nothing,
// so that one write waits for room in a full socket buffer. The send's box offers its Cancel
// there too, with the keyboard on it, and a press ends the wait at once: the program closes with
// the report in the bug report file, once. Before, the box's thread waited inside that call: no
// Cancel came up, and no key or click did anything until the send's own bound (a minute or two).
TEST(FlSendAtClose, CancelStopsASendThatWaitsInsideOneCall) {
  ASSERT_TRUE(StartPeers());
  WritePeerFile("smtp-script.json", R"([["trickle", "2", 1, 110]])");
  TDeafServer deaf;
  ASSERT_NE(deaf.Port(), 0);
  const std::string earlier = LargeEarlierReport();
  const std::function<void(HWND)> escape = [](HWND) { testsupport::PressKey(VK_ESCAPE); };
  const std::function<void(HWND)> click = [](HWND cancel) {
    RECT r{};
    GetClientRect(cancel, &r);
    testsupport::SendClick(cancel, POINT{r.right / 2, r.bottom / 2});
  };
  struct TRow {
    const char* name;
    bool smtp;
    std::function<void(HWND)> press;
  };
  const TRow rows[] = {
      {"SMTP greeting that never ends, Esc", true, escape},
      {"SMTP greeting that never ends, a click on Cancel", true, click},
      {"upload waiting inside a write, Alt+F4", false, [](HWND) { testsupport::SendChord({VK_MENU, VK_F4}); }},
      {"upload waiting inside a write, Return on the focused Cancel", false,
       [](HWND) { testsupport::PressKey(VK_RETURN); }},
  };
  // Each row on its own: one that fails leaves the next its chance.
  const auto runRow = [&](const TRow& row) {
    const std::wstring report = testsupport::MakeTempDir(L"sendAtCloseBlocked") + L"report.txt";
    const std::wstring way =
        row.smtp ? L" HttpServer= MailAsSmtpClient=true SmtpServer=127.0.0.1 MailAddr=dev@maker.test SmtpPort=" +
                       std::to_wstring(PeerPort("smtp_scripted"))
                 : L" HttpServer=127.0.0.1/upload HttpSsl=false MailAddr= HttpPort=" + std::to_wstring(deaf.Port());
    if (!row.smtp) {
      HANDLE f = CreateFileW(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(f, earlier.data(), DWORD(earlier.size()), &written, nullptr));
      CloseHandle(f);
    }
    Child kid;
    ASSERT_TRUE(kid.Start(L"boxKid.exe", L"\"" + report + L"\"" + way + L" MailViaMapi=false MailViaMailto=false SendAssis="));
    HWND box = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(testsupport::AwaitBoxReady(box));
    testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
    if (!row.smtp) ASSERT_TRUE(deaf.Take(20000)) << "the upload's connection";
    ASSERT_TRUE(AwaitSendStandingStill(kid.Pid())) << "the send waits inside a call";
    ASSERT_TRUE(testsupport::AwaitBoxReady(box));
    testsupport::ClickBoxButtonWithMouse(box, testsupport::boxClose);
    HWND alert = nullptr, cancel = nullptr;
    std::string seen;
    ASSERT_TRUE(testsupport::AwaitSendBoxCancel(kid.Pid(), alert, cancel, &seen))
        << "the send's box offers Cancel, with the keyboard on it; " << seen;
    if (&row == &rows[0]) EXPECT_FALSE(testsupport::SaveWindowPng(alert, L"sendAtClose_blockedSendCancel").empty());
    row.press(cancel);
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kid.Wait(20000, &code)) << "the end stopped waiting for the send";
    EXPECT_EQ(code, 1u);
    const std::string file = testsupport::ReadFileBytes(report);
    EXPECT_EQ(Occurrences(file, kMessage), 1) << file.substr(0, 600);
    EXPECT_EQ(file.find("taken over"), std::string::npos) << file.substr(0, 600);
    if (!row.smtp) EXPECT_EQ(Occurrences(file, "The lens table is empty."), 1) << "the earlier report stays";
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    runRow(row);
    deaf.Drop();
  }
}

}  // namespace
