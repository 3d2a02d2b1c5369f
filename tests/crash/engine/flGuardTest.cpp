// Faults inside the crash engine's own work: a plug-in, a handler event, the completion of the
// report. faultKid reports one fault while another part faults or hangs; the report must come
// out, name the first fault where it happened, carry the internal-error line of the failing
// part, and the program must end or go on as its settings say, without waiting for ever.
#include <gtest/gtest.h>

#include <string>

#include "faultKidRun.h"

namespace {

struct GuardCase {
  FaultKind fault;        // what the report names: the first fault, where it happened
  const char* ran;        // the failing parts the kid reached, one "<part> ran" line each
  const char* section;    // a section that carries the failing part's line, "" for none
  const char* sectionText;
  bool complete;          // every other part is calculated
  // The whole run, start to exit: the kid is ended once it is over (exit 99). Only a wait that is
  // never given up gets there; a busy machine's slow start and report stay far below it.
  DWORD maxMs;
};

void PrintTo(const GuardCase& c, std::ostream* out) { PrintTo(c.fault, out); }

class FlGuardFaults : public testing::TestWithParam<GuardCase> {};

TEST_P(FlGuardFaults, TheReportComesOutAndTheProgramDoesWhatItsSettingsSay) {
  const GuardCase& c = GetParam();
  const KidRun run = RunKind(c.fault.kind, c.fault.settings, nullptr, c.maxMs);
  ExpectReportOfKind(c.fault, run);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ReadFileText(run.report + L".ran"), c.ran);
  const std::string& text = run.text;
  if (*c.section) {
    const std::string wanted = std::string("\r\n\r\n") + c.section + ":\r\n" + c.sectionText + "\r\n";
    EXPECT_NE((text + "\r\n").find(wanted), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("kidheader"), std::string::npos) << "a failing header plug-in is left out";
  // A wait given up leaves the parts after the hanging one as they stood.
  if (c.complete) {
    EXPECT_EQ(text.find("will be calculated soon"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FlGuardFaults,
    testing::Values(
        // Both plug-ins fault on their threads: the header goes on without its item, the
        // section carries the internal error, the access violation closes the program.
        GuardCase{{L"pluginfault", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "GuardAccessViolation()", true},
                  "header plug-in ran\nsection plug-in ran\n", "kidfault", ">> internal error in plugin", true, 60000},
        // A handler of the handling thread faults: the caught throw goes on, or closes with
        // AutoClose 1.
        GuardCase{{L"handlerfault", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "GuardThrow()", true},
                  "handler ran\nprogram ran\n", "", "", true, 60000},
        GuardCase{{L"handlerfault", L"1 0 4", 1, "std::runtime_error", "faultKid throws.", "GuardThrow()", true},
                  "handler ran\n", "", "", true, 60000},
        // The complete report's handler faults on the completion thread, which the handling
        // thread waits for.
        GuardCase{{L"completefault", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "GuardAccessViolation()", true},
                  "complete handler ran\n", "kidslow", "slow and done", true, 60000},
        // Another compiler's throw raised by a handler of the handling thread, and by the
        // complete report's handler on the completion thread: each ends its step alone, and the
        // access violation's report comes out complete and closes the program.
        GuardCase{{L"handlerforeign", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "GuardAccessViolation()", true},
                  "handler ran\n", "", "", true, 60000},
        GuardCase{{L"completeforeign", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "GuardAccessViolation()", true},
                  "complete handler ran\n", "kidslow", "slow and done", true, 60000},
        // A guarded step that took the loader lock and faults is not landed (nothing would give
        // the lock back): the fault is reported on its own thread and the program closes.
        GuardCase{{L"loaderfault", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "GuardAccessViolation()", true},
                  "", "", "", true, 60000},
        // A plug-in that never returns: the waits stop once the completion has not moved for
        // the kid's three seconds, and its section says so.
        GuardCase{{L"pluginhang", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "GuardAccessViolation()", true},
                  "hanging plug-in ran\n", "kidhang", ">> internal error in plugin", false, 60000}),
    [](const testing::TestParamInfo<GuardCase>& info) { return KindTestName(info.param.fault); });

// A worker still inside a guarded step while the program returns from its entry, whose step
// faults after the program's static destructors ran: the guard still holds (the library's end
// freed none of the worker's guards under it), the heap is whole, and the program ends with its
// entry's exit code.
TEST(FlGuardAtExit, AStepThatFaultsAfterTheProgramReturnedLandsInItsGuard) {
  std::string text, tid;
  std::wstring report;
  EXPECT_EQ(RunKid(L"exitguard", L"0 0 4", text, tid, &report), 0u);
  EXPECT_EQ(ReadFileText(report + L".exit"), "landed 1\nheap 1\n");
  EXPECT_TRUE(text.empty()) << "the landed fault is no report: " << text;
}

}  // namespace
