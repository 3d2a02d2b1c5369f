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

struct FaultRepCase {
  const wchar_t* kind;
  DWORD exitCode;         // 1: closed, 0: went on
  const char* calls;      // what the stand-in of ReportFault was called with
  const char* exceptClass;
};

class FlReportFault : public testing::TestWithParam<FaultRepCase> {};

TEST_P(FlReportFault, AnAccessViolationGoesToTheSystemFirstWhenWindowsLogoIsOn) {
  const FaultRepCase& c = GetParam();
  std::string text, tid;
  std::wstring reportFile;
  EXPECT_EQ(RunKid(c.kind, L"0 0 4", text, tid, &reportFile), c.exitCode);
  EXPECT_EQ(ReadFileText(reportFile + L".faultrep"), std::string("system 1\n") + c.calls)
      << "Wine's FaultRep.dll has ReportFault; the stand-in takes its place";
  EXPECT_NE(text.find(std::string("exception class    : ") + c.exceptClass + "\r\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlReportFault,
    testing::Values(
        FaultRepCase{L"logoav", 1, "c0000005 0 context\n", "EExternalException"},
        // Handed over as able to continue: after the system's report the program cannot.
        FaultRepCase{L"logohanded", 1, "c0000005 0 context\n", "EExternalException"},
        FaultRepCase{L"logothrow", 0, "", "std::runtime_error"},
        FaultRepCase{L"handedav", 0, "", "EExternalException"}),
    [](const testing::TestParamInfo<FaultRepCase>& info) {
      std::string name;
      for (const wchar_t* p = info.param.kind; *p; ++p) name += static_cast<char>(*p);
      return name;
    });

}  // namespace
