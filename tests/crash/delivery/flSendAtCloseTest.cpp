// A send from the crash dialog of a crashing program (boxKid) to an HTTPS upload server on this
// machine that takes the upload at once and answers only after a minute, later than the send
// waits for it (8 s here): the report goes out once however often "send bug report" is pressed
// meanwhile, and "close application" waits for the answer as long as the send does, says so,
// and keeps the report in the bug report file.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "crashBoxDriver.h"
#include "deliveryPeers.h"
#include "testSupport.h"

using namespace deliverytest;
using testsupport::ChildrenOfClass;
using testsupport::Child;
using testsupport::WaitFor;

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

}  // namespace
