// Two programs of the user crash and share one bug report file; one sends it whole to the HTTPS
// upload server on this machine while the server holds its answer, and the other sends from its
// box meanwhile. Whenever the other's report was saved, it goes out once and leaves the file.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crashBoxDriver.h"
#include "deliveryPeers.h"
#include "testSupport.h"
#include "zetCrypt.h"

using namespace deliverytest;
using testsupport::Child;
using testsupport::WaitFor;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// The reports in a text that the process `pid` made, by their "process id" lines.
size_t ReportsOf(const std::string& text, DWORD pid) {
  size_t n = 0;
  const std::string field = "\r\nprocess id";
  for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
    const size_t colon = text.find(':', at), end = text.find("\r\n", at + 2);
    if (colon == std::string::npos || colon > end) continue;
    std::string value = text.substr(colon + 1, end - colon - 1);
    value.erase(0, value.find_first_not_of(" $"));
    if (!value.empty() && std::strtoul(value.c_str(), nullptr, 16) == pid) ++n;
  }
  return n;
}

// The files of every upload the server has, decoded, joined.
std::string EveryUpload() {
  std::string all;
  for (Record& r : ReadLog("http"))
    for (int i = 0, n = ToInt(r["parts.count"]); i < n; ++i) {
      const std::string p = "parts." + std::to_string(i) + ".";
      if (!r[p + "filename"].empty()) all += Base64Decode(r[p + "content"]) + "\r\n";
    }
  return all;
}

std::string WindowInfo(HWND w) {
  wchar_t cls[64] = {}, title[128] = {};
  GetClassNameW(w, cls, 64);
  GetWindowTextW(w, title, 128);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  std::string info = "pid " + std::to_string(pid) + " class ";
  for (const wchar_t* c = cls; *c; ++c) info += char(*c);
  info += " \"";
  for (const wchar_t* c = title; *c; ++c) info += char(*c);
  return info + "\"";
}

// The box is brought to the front as its task bar button does, and the button is clicked with
// the mouse once nothing lies over it: the message box of a save or another program's box
// would take the click.
void ClickWhenUncovered(HWND box, testsupport::TBoxButton button, const wchar_t* picture) {
  SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(box);
  ASSERT_TRUE(testsupport::AwaitBoxReady(box, 20000));
  HWND b = GetDlgItem(box, 100 + button);
  ASSERT_TRUE(IsWindowVisible(b) && IsWindowEnabled(b));
  HWND over = testsupport::WindowOverBoxButton(box, button);
  ASSERT_EQ(over, b) << "a window of " << WindowInfo(GetAncestor(over, GA_ROOT)) << " lies over the button";
  EXPECT_FALSE(testsupport::SaveWindowPng(box, picture).empty());
  testsupport::ClickBoxButtonWithMouse(box, button);
}

class FlSendOnce : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartPeers()); }
  // A file and a held upload of their own for each case.
  void Begin() {
    ClearLog("http");
    dir_ = testsupport::MakeTempDir(L"sendOnce");
    file_ = dir_ + L"report.txt";
    release_ = "once" + std::to_string(GetTickCount64());
  }
  // A program whose report is shown in its box. The sending program runs under another name, so
  // that its report is not taken for another crash of the second program's kind.
  HWND StartBox(Child& kid, bool sender) {
    std::wstring program = L"boxKid.exe";
    if (sender) {
      program = dir_ + L"boxKidSender.exe";
      if (!CopyFileW((testsupport::ExeDir() + L"boxKid.exe").c_str(), program.c_str(), FALSE)) return nullptr;
    }
    const std::wstring settings = L" HttpServer=localhost/hold/" + std::wstring(release_.begin(), release_.end()) +
                                  L" HttpSsl=true HttpPort=" + std::to_wstring(PeerPort("https")) +
                                  L" MailAddr= MailViaMapi=false MailViaMailto=false SendAssis= SaveAssis="
                                  L" SaveBtnVis=true AttachBugRepFile=true DelBugRepFile=true AutoSave=false";
    if (!kid.Start(program, L"\"" + file_ + L"\"" + settings)) return nullptr;
    HWND box = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass);
    return box && testsupport::AwaitBoxReady(box, 20000) ? box : nullptr;
  }
  // The user saves the report with the box's save button: the system's save dialog proposes the
  // bug report file, and Return takes it.
  void SaveWithTheButton(Child& kid, HWND box) {
    ClickWhenUncovered(box, testsupport::boxSave, L"sendOnce_save");
    if (HasFatalFailure()) return;
    HWND dialog = testsupport::WaitForClassWindow(kid.Pid(), L"#32770", 20000);
    ASSERT_NE(dialog, nullptr) << "the save dialog";
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == dialog; }, 20000));
    testsupport::PressKey(VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog); }, 20000)) << "the save dialog closed";
    ASSERT_TRUE(WaitFor([&] { return ReportsOf(testsupport::ReadFileBytes(file_), kid.Pid()) == 1; }, 20000))
        << "the report is in the file\n" << testsupport::ReadFileBytes(file_).substr(0, 1500);
  }
  void End(Child& kid, HWND box) {
    ClickWhenUncovered(box, testsupport::boxClose, L"sendOnce_close");
    DWORD code = 0xDEAD;
    ASSERT_TRUE(kid.Wait(60000, &code)) << "the program ended";
    EXPECT_EQ(code, 1u);
  }
  std::wstring dir_, file_;
  std::string release_;
};

// The first program sends the whole file and the server holds the upload; the second one's
// report was saved into the file before that send took it, or while it runs. The second
// program's send while the first one's runs: a report taken along waits for that send and is
// not sent again; a report saved later goes alone, and leaves the file once delivered.
TEST_F(FlSendOnce, AReportGoesOutOnceBesideAnotherProgramsSendOfTheFile) {
  for (const bool savedBefore : {true, false}) {
    SCOPED_TRACE(savedBefore ? "saved before the other send took the file" : "saved while the other send runs");
    Begin();
    Child sender, other;
    HWND otherBox = StartBox(other, false);
    ASSERT_NE(otherBox, nullptr);
    if (savedBefore) SaveWithTheButton(other, otherBox);
    if (HasFatalFailure()) return;
    HWND senderBox = StartBox(sender, true);
    ASSERT_NE(senderBox, nullptr);
    ClickWhenUncovered(senderBox, testsupport::boxSend, L"sendOnce_first");
    if (HasFatalFailure()) return;
    ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the server holds the first send";
    EXPECT_EQ(ReportsOf(EveryUpload(), other.Pid()), savedBefore ? 1u : 0u) << "the first send took the file along";
    if (!savedBefore) SaveWithTheButton(other, otherBox);
    if (HasFatalFailure()) return;
    ClickWhenUncovered(otherBox, testsupport::boxSend, L"sendOnce_second");
    if (HasFatalFailure()) return;
    // The second send is under way (its box shows) before the server answers the first.
    ASSERT_TRUE(testsupport::FindProcessWindow(other.Pid(), L"Sending bug report...", 30000))
        << "the second program's send began";
    WritePeerFile(release_, "");
    End(other, otherBox);
    End(sender, senderBox);
    const std::string sent = EveryUpload();
    EXPECT_EQ(ReportsOf(sent, other.Pid()), 1u) << "the second program's report went out once\n" << sent.substr(0, 800);
    EXPECT_EQ(ReportsOf(sent, sender.Pid()), 1u) << "the first program's report went out once";
    const std::string left = testsupport::ReadFileBytes(file_);
    EXPECT_EQ(ReportsOf(left, other.Pid()) + ReportsOf(left, sender.Pid()), 0u)
        << "no delivered report is left for the next send\n" << left.substr(0, 800);
  }
}

// A program sends the whole file with its report, and the server holds the upload; meanwhile
// the same program crashes a second time in another process, whose user saves that report with
// the save button and closes: it takes the sent report's place in the file and counts it. Once
// the first send is delivered the file holds the later report alone, counted once, and the next
// send (of another program) delivers it so: each crash goes out once, and nothing stays.
TEST_F(FlSendOnce, AReportTakenInWhileItIsSentGoesOutOnce) {
  Begin();
  Child first, second, next;
  HWND firstBox = StartBox(first, false);
  ASSERT_NE(firstBox, nullptr);
  ClickWhenUncovered(firstBox, testsupport::boxSend, L"takenIn_first");
  if (HasFatalFailure()) return;
  ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the server holds the first send";
  EXPECT_EQ(ReportsOf(EveryUpload(), first.Pid()), 1u) << "the first send took its report along";
  // The second box opens over the first one: it is closed before the first one's turn.
  HWND secondBox = StartBox(second, false);
  ASSERT_NE(secondBox, nullptr);
  SaveWithTheButton(second, secondBox);
  if (HasFatalFailure()) return;
  const std::string merged = testsupport::ReadFileBytes(file_);
  ASSERT_EQ(ReportsOf(merged, first.Pid()), 0u) << "the later report took the sent one's place\n" << merged;
  ASSERT_EQ(testsupport::Occurrences(merged, "\r\ncount              : 2\r\n"), 1) << merged;
  End(second, secondBox);

  WritePeerFile(release_, "");
  End(first, firstBox);
  const std::string left = testsupport::ReadFileBytes(file_);
  EXPECT_EQ(ReportsOf(left, second.Pid()), 1u) << "the later report waits for the next send\n" << left;
  EXPECT_EQ(testsupport::Occurrences(left, "\r\ncount "), 0) << "the delivered crash no longer counts in it\n" << left;
  EXPECT_EQ(testsupport::Occurrences(left, "earlier occurrences"), 0) << left;

  ClearLog("http");
  HWND nextBox = StartBox(next, true);
  ASSERT_NE(nextBox, nullptr);
  ClickWhenUncovered(nextBox, testsupport::boxSend, L"takenIn_next");
  if (HasFatalFailure()) return;
  ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the next send";
  End(next, nextBox);
  const std::string sent = EveryUpload();
  EXPECT_EQ(ReportsOf(sent, second.Pid()), 1u) << sent.substr(0, 800);
  EXPECT_EQ(ReportsOf(sent, first.Pid()), 0u) << sent.substr(0, 800);
  EXPECT_EQ(testsupport::Occurrences(sent, "\r\ncount "), 0) << "the first crash is not counted again\n" << sent.substr(0, 1500);
  EXPECT_EQ(testsupport::ReadFileBytes(file_), "") << "nothing is left for the next send";
}

}  // namespace
