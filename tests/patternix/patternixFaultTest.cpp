// Faults provoked inside a running Patternix by faultKit.dll end in the crash engine: one report
// in the program's bug report file and the decision.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "faultKitInject.h"

using namespace testsupport;
using namespace faultkit;

namespace {

struct KitCase {
  const char* kitExport;
  DWORD kitResult;   // the export's own exit code
  bool programEnds;  // else it lives on
  const char* exceptClass;
  const char* message;
};

class PatternixFault : public testing::TestWithParam<KitCase> {
 protected:
  void SetUp() override {
    DeleteFileW(ReportFile().c_str());
    SetEnvironmentVariableW(L"RAVELO_LOG", (MakeTempDir(L"pxfault") + L"ravelo.log").c_str());
    ASSERT_TRUE(patternix_.Start(L"Patternix.exe", L""));
    ASSERT_NE(FindProcessWindow(patternix_.Pid(), L"", 20000), nullptr) << "no window";
    Sleep(300);
  }
  void TearDown() override {
    if (WaitForSingleObject(patternix_.Process(), 0) == WAIT_TIMEOUT) {
      if (HWND w = FindProcessWindow(patternix_.Pid(), L"", 1000)) PostMessageW(w, WM_CLOSE, 0, 0);
      if (!patternix_.Wait(10000)) TerminateProcess(patternix_.Process(), 9);
    }
    DeleteFileW(ReportFile().c_str());
  }
  Child patternix_;
};

TEST_P(PatternixFault, TheFaultEndsInOneReportAndTheDecision) {
  const KitCase& c = GetParam();
  EXPECT_EQ(RunKit(patternix_.Process(), c.kitExport), c.kitResult);
  if (c.programEnds) {
    DWORD code = 0;
    ASSERT_TRUE(patternix_.Wait(30000, &code)) << "the program did not end";
    EXPECT_EQ(code, 1u);
  } else {
    ASSERT_TRUE(WaitFor([] { return !ReadFileText(ReportFile()).empty(); }, 20000)) << "no report";
    EXPECT_EQ(WaitForSingleObject(patternix_.Process(), 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
  }
  const std::string report = ReadFileText(ReportFile());
  EXPECT_NE(report.find(std::string("exception class    : ") + c.exceptClass), std::string::npos) << report;
  EXPECT_NE(report.find(c.message), std::string::npos) << report;
  EXPECT_NE(report.find("executable         : Patternix.exe"), std::string::npos) << report;
  EXPECT_NE(report.find("exception number   : 1\r\n"), std::string::npos) << "one report: " << report;
}

INSTANTIATE_TEST_SUITE_P(
    Kit, PatternixFault,
    testing::Values(
        // An access violation on the main thread cannot continue: the program closes with 1.
        KitCase{"FaultKitWindowFault", 0, true, "EExternalException", "Write of address $20."},
        // A throw that leaves a window procedure without a catch of the program's ends the run
        // time (the system's message dispatch aborts): the run-time error report, exit 1.
        KitCase{"FaultKitWindowThrow", 0, true, "BcbTermination", "Abnormal program termination."},
        // A throw in a thread started through the program's CreateThread ends that thread alone.
        KitCase{"FaultKitThreadThrow", static_cast<DWORD>(-1), false, "std::runtime_error",
                "faultKit throws in a thread."}),
    [](const testing::TestParamInfo<KitCase>& info) { return std::string(info.param.kitExport); });

}  // namespace
