// Rangeset carries the crash engine: faults provoked inside it by faultKit.dll end in one report
// in the bug report file and the decision.
#include <windows.h>

#include <gtest/gtest.h>

#include "faultKitInject.h"

using namespace faultkit;

namespace {

class RangesetFault : public testing::TestWithParam<KitCase> {};

TEST_P(RangesetFault, TheFaultEndsInOneReportAndTheDecision) { CheckKitCase(L"Rangeset.exe", GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Kit, RangesetFault,
    testing::Values(KitCase{"FaultKitWindowFault", 0, true, "EExternalException", "Write of address $20."},
                    KitCase{"FaultKitThreadThrow", static_cast<DWORD>(-1), false, "std::runtime_error",
                            "faultKit throws in a thread."}),
    KitCaseName);

// A crash on the main thread shows the crash dialog; closing it ends Rangeset with exit code 1.
TEST(RangesetCrashDialog, AMainThreadCrashShowsTheBoxAndCloseEndsTheProgram) {
  CheckCrashBoxCloses(L"Rangeset.exe", L"rangesetCrash_box");
}

}  // namespace
