// What the engine keeps of a thread's exceptions between two reports, and its steps before a
// report, in faultKid.
#include <gtest/gtest.h>

#include <string>

#include "faultKidRun.h"

namespace {

TEST(FlEngineSteps, AHandledExceptionLeavesNoRecordForTheNextReportOfItsThread) {
  std::string text, tid;
  std::wstring reportFile;
  EXPECT_EQ(RunKid(L"forgetrecord", L"0 0 4", text, tid, &reportFile), 0u);
  EXPECT_EQ(ReadFileText(reportFile + L".records"),
            "std::runtime_error 20474343\n"  // the run time's throw
            "ZetException 0\n");             // never thrown: no record at all
}

}  // namespace
