// Faults provoked inside a running Theatrix by faultKit.dll end in the crash engine: one report
// in the program's bug report file and the decision (a thread's throw ends that thread, the
// program lives; a main-thread access violation closes it with exit code 1).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "crashBoxDriver.h"
#include "faultKitInject.h"
#include "theatrixFixture.h"

using namespace testsupport;
using namespace thxtest;
using namespace faultkit;

namespace {

class TheatrixFault : public testing::Test {
 protected:
  void SetUp() override {
    UseFreePort();
    DeleteFileW(ReportFile().c_str());
    ASSERT_TRUE(StartProgram(theatrix_, L"Theatrix.exe", unattended_));
    ASSERT_TRUE(WaitFor(TrayRunning, 15000));
    ASSERT_TRUE(WaitForMainThreadWindow(theatrix_)) << "no window";
  }
  void TearDown() override {
    if (WaitForSingleObject(theatrix_.Process(), 0) == WAIT_TIMEOUT) {
      RunChild(L"Theatrix.exe", L"quit", 10000);
      theatrix_.Wait(10000);
    }
    DeleteFileW(ReportFile().c_str());
  }
  Child theatrix_;
  bool unattended_ = true;
};

// The same Theatrix with someone at the screen.
class TheatrixCrashDialog : public TheatrixFault {
 protected:
  TheatrixCrashDialog() { unattended_ = false; }
};

TEST_F(TheatrixFault, AThrowInAThreadEndsThatThreadAndTheProgramLives) {
  EXPECT_EQ(RunKit(theatrix_, "FaultKitThreadThrow"), static_cast<DWORD>(-1));
  EXPECT_TRUE(WaitFor([] { return !ReadFileText(ReportFile()).empty(); }, 20000)) << "no report";
  EXPECT_EQ(WaitForSingleObject(theatrix_.Process(), 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
  const std::string report = ReadFileText(ReportFile());
  EXPECT_NE(report.find("exception class    : std::runtime_error"), std::string::npos) << report;
  EXPECT_NE(report.find("exception message  : faultKit throws in a thread."), std::string::npos) << report;
  EXPECT_NE(report.find("executable         : Theatrix.exe"), std::string::npos) << report;
}

TEST_F(TheatrixFault, AMainThreadAccessViolationClosesWithOne) {
  EXPECT_EQ(RunKit(theatrix_, "FaultKitWindowFault"), 0u);
  DWORD code = 0;
  ASSERT_TRUE(theatrix_.Wait(30000, &code)) << "the program did not end";
  EXPECT_EQ(code, 1u);
  const std::string report = ReadFileText(ReportFile());
  EXPECT_NE(report.find("exception class    : EExternalException"), std::string::npos) << report;
  EXPECT_NE(report.find("Write of address $20."), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n\r\nmain thread ($"), std::string::npos) << report;
  EXPECT_NE(report.find("TheatrixMain.cpp"), std::string::npos) << "the program's frames carry lines: " << report;
}

// A crash on Theatrix's main thread shows the crash dialog; its send button brings the send
// assistant; closing the dialog ends Theatrix with exit code 1 and the report saved.
TEST_F(TheatrixCrashDialog, AMainThreadCrashShowsTheBoxAndTheAssistant) {
  EXPECT_EQ(RunKit(theatrix_, "FaultKitWindowFault"), 0u);
  HWND box = WaitForClassWindow(theatrix_.Pid(), kBoxClass);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(box, 100 + boxContinue))) << "a main-thread access violation cannot continue";
  EXPECT_FALSE(SaveWindowPng(box, L"theatrixCrash_box").empty());
  ClickBoxButton(box, boxSend);
  HWND page = WaitForClassWindow(theatrix_.Pid(), kPageClass);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(SaveWindowPng(page, L"theatrixCrash_sendAssistant").empty());
  ASSERT_TRUE(ClickPageButton(page, L"Cancel"));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(page); }, 5000));
  EXPECT_EQ(WaitForSingleObject(theatrix_.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ClickBoxButton(box, boxClose);
  DWORD code = 0;
  ASSERT_TRUE(theatrix_.Wait(30000, &code)) << "the program did not end";
  EXPECT_EQ(code, 1u);
  const std::string report = ReadFileText(ReportFile());
  EXPECT_NE(report.find("Write of address $20."), std::string::npos) << report.substr(0, 2000);
}

}  // namespace
