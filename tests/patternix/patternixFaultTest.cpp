// Faults provoked inside a running Patternix by faultKit.dll end in the crash engine: one report
// in the program's bug report file and the decision.
#include <windows.h>

#include <gtest/gtest.h>

#include "faultKitInject.h"

using namespace faultkit;

namespace {

class PatternixFault : public testing::TestWithParam<KitCase> {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"RAVELO_LOG", (testsupport::MakeTempDir(L"pxfault") + L"ravelo.log").c_str());
  }
};

TEST_P(PatternixFault, TheFaultEndsInOneReportAndTheDecision) { CheckKitCase(L"Patternix.exe", GetParam()); }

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
    KitCaseName);

// A crash on the main thread shows the crash dialog; closing it ends Patternix with exit code 1.
TEST(PatternixCrashDialog, AMainThreadCrashShowsTheBoxAndCloseEndsTheProgram) {
  SetEnvironmentVariableW(L"RAVELO_LOG", (testsupport::MakeTempDir(L"pxbox") + L"ravelo.log").c_str());
  CheckCrashBoxCloses(L"Patternix.exe", L"patternixCrash_box");
}

}  // namespace
