// Procedures that the system calls back: a throw inside one reaches the crash engine through
// the callback guard, the report names it and its throw's place, and the program goes on. The
// thread timer's procedure, the plainest of them, is a row of the fault-kind table
// (flFaultKindsTest); these are the callbacks of our own code's other kinds.
#include <gtest/gtest.h>

#include <string>

#include "faultKidRun.h"

namespace {

class FlCallbacks : public testing::TestWithParam<FaultKind> {};

TEST_P(FlCallbacks, AThrowInsideIsReportedWithItsPlace) {
  ExpectReportOfKind(GetParam(), RunKind(GetParam().kind, GetParam().settings));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlCallbacks,
    testing::Values(
        // A handler of the message-handler window: the next message reaches it again.
        FaultKind{L"msghandler", L"0 0 4", 0, "std::runtime_error", "faultKid's callback throws.", "ThrowNow()", true},
        // A window enumeration: it stops at the procedure that threw and the program goes on.
        FaultKind{L"enumwindows", L"0 0 4", 0, "std::runtime_error", "faultKid's callback throws.", "ThrowNow()", true}),
    [](const testing::TestParamInfo<FaultKind>& info) { return KindTestName(info.param); });

}  // namespace
