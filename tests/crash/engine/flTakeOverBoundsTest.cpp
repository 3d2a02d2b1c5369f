// A worker that takes its request over from a handling side that keeps a lock of the report's
// way or of the program's end: its report comes within the take-over's bound and names what it
// went without, and the program closes.
#include <gtest/gtest.h>

#include <string>

#include "faultKidRun.h"

namespace {

// The handling side holds the lock of the process's send state for good (it waits inside it for
// the heap the worker holds): the worker's report says it went without the other reports' sends,
// and the program's end, which reads that state, does not wait for it either.
TEST(FlTakeOverBounds, TheSendStateHeldForGoodIsLeftOutAndTheProgramCloses) {
  const FaultKind row{L"sendlock", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "WriteTen()", false,
                      nullptr, nullptr, 1};
  const KidRun run = RunKind(row.kind, row.settings);
  ExpectReportOfKind(row, run);
  const std::wstring wide(run.text.begin(), run.text.end());
  EXPECT_FALSE(ReportHeaderField(wide, L"taken over").empty()) << run.text;
  EXPECT_NE(Narrow(ReportHeaderField(wide, L"left out")).find("other reports' sends (the send lock stayed held)"),
            std::string::npos)
      << run.text;
}

}  // namespace
