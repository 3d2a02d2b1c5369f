// A log-off or shut-down while a crashing program (boxKid) has reports under way: the test does
// what the system does at a log-off (WM_QUERYENDSESSION to every top-level window of the
// program, then WM_ENDSESSION, then the process is ended from outside) and reads the bug report
// file the program leaves.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boxKidFixture.h"

using namespace deliverytest;
using testsupport::Child;
using testsupport::WaitFor;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

constexpr char kMessage[] = "The schedule could not be read. Its third line is damaged.";
constexpr char kLensMessage[] = "The lens table could not be read.";

std::vector<HWND> TopLevelWindows(DWORD pid) {
  struct Args {
    DWORD pid;
    std::vector<HWND> found;
  } a{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<Args*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == a->pid) a->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&a));
  return a.found;
}

// The system's log-off of one program: every top-level window is asked whether the session may
// end, then told that it ends; once the last one returned, the process is ended. Each window must
// answer, and none may refuse.
void LogOff(Child& kid) {
  const std::vector<HWND> windows = TopLevelWindows(kid.Pid());
  ASSERT_FALSE(windows.empty());
  for (HWND w : windows) {
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer), 0)
        << "a window of the program did not answer whether the session may end";
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "a window of the program refused the log-off";
  }
  for (HWND w : windows) {
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer), 0)
        << "a window of the program did not return from the session's end";
  }
  ASSERT_TRUE(TerminateProcess(kid.Process(), 9));
  ASSERT_EQ(WaitForSingleObject(kid.Process(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

class FlSessionEnd : public BoxKidFixture {
 protected:
  FlSessionEnd() : BoxKidFixture(L"sessionEnd") {}
};

// The reports are kept in the file as they stand, each once: the one whose box is still open
// (the user has not decided on it), and the one whose send waits for the server, which its send
// kept there already.
TEST_F(FlSessionEnd, ALogOffKeepsTheReportsUnderWayOnceEach) {
  const struct {
    const char* name;
    bool heldSend;    // the user sent the first report; the server holds its answer
    bool continueOn;  // then went on from it, to the second exception's open box
  } cases[] = {
      {"its box is open", false, false},
      {"its send waits and its box is open", true, false},
      {"the first one's send waits, the second one's box is open", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(report_.c_str());
    ClearLog("http");
    const std::string release = "session" + std::to_string(GetTickCount());
    const std::wstring upload = L" SendAssis= HttpServer=localhost/hold/" + std::wstring(release.begin(), release.end()) +
                                L" HttpSsl=true HttpPort=" + std::to_wstring(PeerPort("https")) +
                                L" MailAddr= MailViaMapi=false MailViaMailto=false";
    Child kid;
    HWND box = StartBox(kid, upload + L" AutoSave=false AutoSend=false" + (c.continueOn ? L" lensNext" : L""));
    ASSERT_NE(box, nullptr) << "the box";
    if (c.heldSend) {
      testsupport::ClickBoxButtonWithMouse(box, testsupport::boxSend);
      ASSERT_EQ(WaitLog("http", 1, 30000).size(), 1u) << "the send reached the server";
    }
    if (c.continueOn) {
      testsupport::ClickBoxButtonWithMouse(box, testsupport::boxContinue);
      HWND second = nullptr;
      ASSERT_TRUE(WaitFor(
          [&] {
            second = testsupport::WaitForClassWindow(kid.Pid(), testsupport::kBoxClass, 100, box);
            return second != nullptr;
          },
          20000))
          << "the second exception's box";
      ASSERT_TRUE(testsupport::AwaitBoxReady(second));
    }
    ASSERT_EQ(WaitForSingleObject(kid.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program still runs";
    LogOff(kid);
    WritePeerFile(release, "fail");
    const std::string file = testsupport::ReadFileBytes(report_);
    EXPECT_EQ(Count(file, kMessage), 1u) << "the first report is in the file once: " << file.substr(0, 800);
    EXPECT_EQ(Count(file, kLensMessage), c.continueOn ? 1u : 0u) << "the second one too";
    EXPECT_EQ(ReadLog("http").size(), c.heldSend ? 1u : 0u);
  }
}

// A program that had no exception lets the session end and leaves no report behind; after a
// refused log-off (WM_ENDSESSION with FALSE) it goes on as before.
TEST_F(FlSessionEnd, AProgramWithoutAReportLetsTheSessionEndAndWritesNothing) {
  Child kid;
  ASSERT_TRUE(kid.Start(L"boxKid.exe", L"\"" + report_ + L"\" capture"));
  ASSERT_NE(testsupport::FindProcessWindow(kid.Pid(), L"boxKid", 20000), nullptr);
  for (HWND w : TopLevelWindows(kid.Pid())) {
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer), 0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    ASSERT_NE(SendMessageTimeoutW(w, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer), 0);
  }
  EXPECT_EQ(WaitForSingleObject(kid.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program goes on";
  LogOff(kid);
  EXPECT_EQ(GetFileAttributesW(report_.c_str()), INVALID_FILE_ATTRIBUTES) << testsupport::ReadFileBytes(report_);
}

}  // namespace
