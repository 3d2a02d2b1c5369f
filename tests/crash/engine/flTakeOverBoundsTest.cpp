// A worker that takes its request over from a handling side that keeps a lock of the report's
// way or of the program's end: its report comes within the take-over's bound and names what it
// went without, and the program closes. A report made outside a take-over names what it went
// without too.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "faultKidRun.h"

namespace {

const char* const kMainAv = "Access violation at address $* in module 'faultKid.exe'. Write of address $20.";

// The reports of a bug report file, each from its "date/time" line on.
std::vector<std::string> ReportsOf(const std::string& file) {
  std::vector<std::string> reports;
  for (size_t at = file.rfind("date/time", 0) == 0 ? 0 : file.find("\r\ndate/time"); at != std::string::npos;) {
    const size_t next = file.find("\r\ndate/time", at + 2);
    reports.push_back(file.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return reports;
}

std::string HeaderOf(const std::string& report, const wchar_t* name) {
  return Narrow(ReportHeaderField(std::wstring(report.begin(), report.end()), name));
}

// The threads the kid marked as the ones to fault ("<kind> <id>" lines), in their order.
std::vector<std::string> MarkedThreads(const KidRun& run) {
  std::vector<std::string> ids;
  std::istringstream lines(ReadFileText(run.report + L".tid"));
  std::string kind;
  unsigned long id = 0;
  while (lines >> kind >> id) ids.push_back(HexId(id));
  return ids;
}

// Runs a kind whose main thread and one worker each leave a report and that closes: the threads
// as the kid marked them, and the reports of the file.
void RunMainAndWorker(const wchar_t* kind, KidRun& run, std::vector<std::string>& threads,
                      std::vector<std::string>& reports) {
  run = RunKind(kind, L"0 0 4");
  EXPECT_EQ(run.exitCode, 1u) << "(exit code 99 means it never ended)";
  threads = MarkedThreads(run);
  ASSERT_EQ(threads.size(), 2u) << "the main thread and the worker";
  reports = ReportsOf(run.text);
  ASSERT_EQ(reports.size(), 2u) << run.text;
}

// What the handling side holds for good, and what the worker's report says it went without.
struct HeldCase {
  FaultKind row;
  const char* leftOut;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << Narrow(c.row.kind); }

class FlTakeOverHeld : public testing::TestWithParam<HeldCase> {};

// sendlock: the handling side holds the lock of the process's send state for good (it waits
// inside it for the heap the worker holds); the program's end, which reads that state, does not
// wait for it either. endstep: the main thread's report closes the program, and the handling
// thread, running the program's end step, waits inside it for the heap the worker holds; the
// worker's own end waits for that end step no longer than for a lock of its report (it waited 6
// minutes before). The worker's report is the file's one of its fault: the main thread's, saved
// before, stays beside it.
TEST_P(FlTakeOverHeld, WhatTheHandlingSideHoldsForGoodIsLeftOutAndTheProgramCloses) {
  const HeldCase& c = GetParam();
  KidRun run = RunKind(c.row.kind, c.row.settings);
  const std::string file = run.text;
  int workers = 0;
  for (const std::string& report : ReportsOf(file))
    if (Matches(HeaderOf(report, L"exception message"), c.row.message)) {
      run.text = report;
      ++workers;
    }
  EXPECT_EQ(workers, 1) << file;
  ExpectReportOfKind(c.row, run);
  EXPECT_FALSE(HeaderOf(run.text, L"taken over").empty()) << run.text;
  EXPECT_NE(HeaderOf(run.text, L"left out").find(c.leftOut), std::string::npos) << run.text;
}

INSTANTIATE_TEST_SUITE_P(
    Held, FlTakeOverHeld,
    testing::Values(HeldCase{{L"sendlock", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "WriteTen()",
                              false, nullptr, nullptr, 1},
                             "other reports' sends (the send lock stayed held)"},
                    HeldCase{{L"endstep", L"1 0 4", 1, "EExternalException", kKidAccessViolation, "WriteTen()",
                              false, nullptr, nullptr, 2},
                             "other reports' sends (the end step stayed held)"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return Narrow(info.param.row.kind); });

// The handling thread began the main thread's report (it committed to it) and then stood still
// for good: after the last resort's limit the main thread writes the report itself, marked as
// one the handling thread had begun, and the program closes. Before, it closed with no report.
TEST(FlTakeOverBounds, AReportTheHandlingThreadBeganButNeverFinishedIsWrittenByItsOwnThread) {
  const FaultKind row{L"beganstall", L"0 0 4", 1, "EExternalException", kMainAv, "MainWriteTwenty()", true};
  const KidRun run = RunKind(row.kind, row.settings);
  ExpectReportOfKind(row, run);
  EXPECT_EQ(HeaderOf(run.text, L"taken over"), "without proof after the handling thread had begun it: it stood still for 3 s")
      << run.text;
  EXPECT_LT(run.ms, 40000u) << "the last resort's 3 s, the report, and the end";
}

// The main thread takes its request over from a handling thread that stands still in a handler
// of the program; while it writes its report a worker faults and queues its own request. The
// taken-over end has the worker take its request over at once and waits for its report: both
// are saved, each marked, before the program closes. Before, the end closed the program with
// the worker still waiting, and its report was lost.
TEST(FlTakeOverBounds, ATakenOverEndWaitsForTheReportsOfThreadsStillWaiting) {
  KidRun run;
  std::vector<std::string> threads, reports;
  ASSERT_NO_FATAL_FAILURE(RunMainAndWorker(L"endrace", run, threads, reports));

  const std::string& main = reports[0];
  EXPECT_TRUE(Matches(HeaderOf(main, L"exception message"), kMainAv)) << main;
  EXPECT_EQ(HeaderOf(main, L"taken over"), "without proof: the handling thread stood still for 3 s") << main;
  EXPECT_EQ(HeaderOf(main, L"left out"), "handler events") << main;
  std::string name;
  std::vector<std::string> lines = SectionLines(FirstSection(main, name));
  EXPECT_EQ(name, "main thread (" + threads[0] + "):") << main;
  ASSERT_FALSE(lines.empty()) << main;
  EXPECT_NE(lines[0].find("MainWriteTwenty()"), std::string::npos) << lines[0];

  KidRun worker = run;
  worker.text = reports[1];
  worker.tid = threads[1];
  const FaultKind row{L"endrace", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "WriteTen()", false,
                      nullptr, nullptr, 2};
  ExpectReportOfKind(row, worker);
  EXPECT_EQ(HeaderOf(worker.text, L"taken over"),
            "without proof of its own: another thread found the handling thread stuck")
      << worker.text;
  EXPECT_EQ(HeaderOf(worker.text, L"left out"), "handler events") << worker.text;
  EXPECT_LT(run.ms, 40000u) << "the last resort's 3 s, two reports, and the end";
}

// The main thread takes its request over from a handling thread that stands still after it began
// the report; meanwhile a worker reports a caught throw on its own thread (the loader lock was
// held when it asked), and that report waits 6 s for the loader lock. The taken-over end waits
// for it: both reports are saved. Before, the program closed under the worker's report.
TEST(FlTakeOverBounds, ATakenOverEndWaitsForAReportMadeOnItsOwnThread) {
  KidRun run;
  std::vector<std::string> threads, reports;
  ASSERT_NO_FATAL_FAILURE(RunMainAndWorker(L"endownreport", run, threads, reports));
  const std::string* main = nullptr;
  KidRun worker = run;
  worker.tid = threads[1];
  for (const std::string& report : reports)
    if (Matches(HeaderOf(report, L"exception message"), kMainAv)) main = &report;
    else worker.text = report;
  ASSERT_TRUE(main) << run.text;
  EXPECT_EQ(HeaderOf(*main, L"taken over"),
            "without proof after the handling thread had begun it: it stood still for 3 s")
      << *main;
  // Its number depends on when the main thread's take-over counted its own.
  const FaultKind row{L"endownreport", L"0 0 4", 1, "std::runtime_error", "faultKid's worker throws.",
                      "WorkerThrow()", false, nullptr, nullptr, 0};
  ExpectReportOfKind(row, worker);
  std::string name;
  FirstSection(worker.text, name);
  EXPECT_EQ(name, "thread " + worker.tid + ":") << worker.text;
  EXPECT_EQ(HeaderOf(worker.text, L"taken over"), "") << worker.text;
}

// The handling thread stands still after it began the main thread's report while 65 workers
// report caught throws: 64 fill the request pipe, and the last one's write finds no room. Its wait
// is the last resort's too: it takes its request over like the others, and each thread's report
// is made before the program closes. Before, it waited inside its write for good and its report
// was never made.
TEST(FlTakeOverBounds, AWriterIntoAFullRequestPipeTakesItsRequestOver) {
  const KidRun run = RunKind(L"pipefull", L"0 0 4", nullptr, 180000);
  EXPECT_EQ(run.exitCode, 1u) << "(exit code 99 means it never ended)";
  const std::vector<std::string> threads = MarkedThreads(run);
  ASSERT_EQ(threads.size(), 66u) << "the main thread and 65 workers";
  std::vector<std::string> made;
  std::istringstream lines(ReadFileText(run.report + L".made"));
  for (unsigned long id = 0; lines >> id;) made.push_back(HexId(id));
  // The handling thread made the main thread's report as well, before it stood still.
  for (const std::string& thread : threads)
    EXPECT_EQ(std::count(made.begin(), made.end(), thread), 1) << "the report of thread " << thread;
  // The file keeps the workers' alike reports as one, which counts them: every report made is
  // saved, none is lost to the program's end.
  int main = 0, workers = 0;
  std::string count;
  for (const std::string& report : ReportsOf(run.text)) {
    EXPECT_FALSE(HeaderOf(report, L"taken over").empty()) << report;
    if (Matches(HeaderOf(report, L"exception message"), kMainAv)) ++main;
    if (HeaderOf(report, L"exception message") != "faultKid's worker throws.") continue;
    ++workers;
    count = HeaderOf(report, L"count");
  }
  EXPECT_EQ(main, 1) << run.text;
  ASSERT_EQ(workers, 1) << run.text;
  EXPECT_EQ(count, std::to_string(threads.size() - 1)) << "the workers' reports saved\n" << run.text;
}

// A report made outside a take-over that goes without a part says so as a taken-over one does.
// The main thread reports a caught throw while it holds a heap's lock, so that every wait of the
// report for the loader lock is bounded, and from the report's quick phase on another thread
// keeps the loader lock: the handling thread's report names in its "left out" line what it went
// without, and a value it could not have reads "unknown". Before, nothing said that anything was
// missing.
TEST(FlTakeOverBounds, AReportOutsideATakeOverNamesWhatItWentWithout) {
  const KidRun run = RunKind(L"heaploadercaught", L"0 0 4");
  EXPECT_EQ(run.exitCode, 0u) << "(exit code 99 means it never ended)";
  const std::vector<std::string> reports = ReportsOf(run.text);
  ASSERT_EQ(reports.size(), 1u) << run.text;
  const std::string& report = reports[0];
  EXPECT_EQ(HeaderOf(report, L"taken over"), "") << report;
  const std::string leftOut = HeaderOf(report, L"left out");
  EXPECT_NE(leftOut.find("file versions (the loader lock stayed held)"), std::string::npos) << report;
  // The module list's lines (address, name, version, folder): a version not had reads unknown.
  const std::vector<ModuleLine> modules = ModuleLines(report);
  const auto unknown =
      std::count_if(modules.begin(), modules.end(), [](const ModuleLine& m) { return m.version == "unknown"; });
  EXPECT_GT(modules.size(), 3u) << report;
  EXPECT_GT(unknown, 0) << report;
  // The user's administrator mark, when it could not be asked, says so, and so does the line.
  const std::string user = HeaderOf(report, L"user name");
  ASSERT_FALSE(user.empty()) << report;
  if (user.find("<admin: unknown>") != std::string::npos) {
    EXPECT_NE(leftOut.find("system routines (the loader lock stayed held)"), std::string::npos) << report;
  }
}

}  // namespace

namespace {

// The program ends while a worker's request waits behind a handler of the program that needs a
// lock the worker holds, with the end's give-up and the last resort equal (3 s): whichever of
// the two polled first decided, and when the end did, the program closed under the worker and
// its report was lost. Now the end waits for a thread that waits for its request or takes it
// over: every run has the worker's report, and the program closes through its take-over.
TEST(FlTakeOverBounds, TheEndWaitsForAThreadThatTakesItsRequestOverAtTheSameBound) {
  const FaultKind row{L"endtie", L"0 0 4", 1, "EExternalException", kKidAccessViolation, "WriteTen()", false};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const KidRun run = RunKind(row.kind, row.settings, nullptr, 60000, L"_" + std::to_wstring(i));
    ExpectReportOfKind(row, run);
    EXPECT_EQ(HeaderOf(run.text, L"taken over"), "without proof: the handling thread stood still for 3 s") << run.text;
    EXPECT_EQ(ReportsOf(run.text).size(), 1u) << run.text;
  }
}

}  // namespace

namespace {

// A stack overflow's report is bounded too. The main thread runs out of stack while it holds the
// process heap's lock, which the handling thread's report needs: after the last resort's 3 s the
// thread keeps a marked record of its overflow itself and the program closes (before, it hung
// for good with no report).
TEST(FlTakeOverBounds, AStackOverflowsWaitIsBoundedByTheLastResort) {
  const KidRun held = RunKind(L"overflowheap", L"0 0 4", nullptr, 40000);
  EXPECT_EQ(held.exitCode, 1u) << "(exit code 99 means it never ended)";
  const std::vector<std::string> records = ReportsOf(held.text);
  ASSERT_EQ(records.size(), 1u) << held.text;
  EXPECT_EQ(HeaderOf(records[0], L"exception message"), "Stack overflow.") << held.text;
  EXPECT_EQ(HeaderOf(records[0], L"exception class"), "EExternalException") << held.text;
  EXPECT_EQ(HeaderOf(records[0], L"thread id"), held.tid) << held.text;
  EXPECT_EQ(HeaderOf(records[0], L"taken over"), "without proof: the handling thread stood still for 3 s") << held.text;
  EXPECT_LT(held.ms, 30000u) << "the last resort's 3 s and the record";
}

// A worker runs out of stack while the program's end drains its requests: the drain reports it
// (before, it was lost and the program ended as if nothing had happened).
TEST(FlTakeOverBounds, TheEndsDrainReportsAStackOverflow) {
  const FaultKind atEnd{L"overflowend", L"0 0 4", 1, "EExternalException", "Stack overflow.", "Recurse(int)", false,
                        nullptr, "OverflowWorker"};
  ExpectReportOfKind(atEnd, RunKind(atEnd.kind, atEnd.settings));
}

}  // namespace

namespace {

// The program calls ExitProcess itself while a report is being made: by the handling thread
// (exitreport; with AutoClose the report's own close comes while the program's end waits), with
// another request queued behind it (exitqueued), or by a worker that took its request over from a
// handling thread that stands still (exittakeover). The process's end waits for what is owed, so
// that each report is in the file once, and the program ends with its own exit code or that of
// the crash's own end, whichever came first. Before, the system ended the thread in the middle of
// the report and the file stayed empty; a close of the report meeting the program's end must
// neither wait for the other for good nor let the worker take its report over a second time.
struct ExitCase {
  const wchar_t* kind;
  std::vector<const char*> messages;  // the reports the file must hold, each once
  const char* takenOver = "";         // the reports' "taken over" line
  const wchar_t* settings = L"0 0 4";
  bool crashEnds = false;             // the crash's own end (exit code 1) may come first
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << Narrow(c.kind); }

class FlProgramExit : public testing::TestWithParam<ExitCase> {};

TEST_P(FlProgramExit, TheProgramsOwnExitProcessWaitsForTheReportsUnderWay) {
  const ExitCase& c = GetParam();
  const KidRun run = RunKind(c.kind, c.settings);
  if (!(c.crashEnds && run.exitCode == 1)) EXPECT_EQ(run.exitCode, 6u) << "(exit code 99 means it never ended, 5 that the report never began)";
  const std::vector<std::string> reports = ReportsOf(run.text);
  ASSERT_EQ(reports.size(), c.messages.size()) << run.text;
  for (const char* message : c.messages) {
    int found = 0;
    for (const std::string& report : reports)
      if (HeaderOf(report, L"exception message") == message) {
        ++found;
        EXPECT_EQ(HeaderOf(report, L"exception class"), "std::runtime_error") << report;
        EXPECT_EQ(HeaderOf(report, L"taken over"), c.takenOver) << report;
        // The end step waited for this report: it was never held for it.
        if (*c.takenOver) EXPECT_EQ(HeaderOf(report, L"left out"), "handler events") << report;
        std::string name;
        const std::vector<std::string> lines = SectionLines(FirstSection(report, name));
        ASSERT_FALSE(lines.empty()) << report;
        EXPECT_NE(lines[0].find("ThrowAtExit("), std::string::npos) << lines[0];
      }
    EXPECT_EQ(found, 1) << message << "\n" << run.text;
  }
  EXPECT_LT(run.ms, 30000u) << "the reports (a take-over after 3 s) and the end";
}

INSTANTIATE_TEST_SUITE_P(
    Exit, FlProgramExit,
    testing::Values(ExitCase{L"exitreport", {"faultKid's worker throws before the program ends."}},
                    ExitCase{L"exitqueued",
                             {"faultKid's main thread throws before the program ends.",
                              "faultKid's worker throws before the program ends."}},
                    ExitCase{L"exitreport", {"faultKid's worker throws before the program ends."}, "", L"1 0 4", true},
                    ExitCase{L"exittakeover",
                             {"faultKid's worker throws before the program ends."},
                             "without proof: the handling thread stood still for 3 s", L"0 0 4", true}),
    [](const testing::TestParamInfo<ExitCase>& info) {
      return Narrow(info.param.kind) + (info.param.settings[0] == L'1' ? "_autoclose" : "");
    });

}  // namespace

namespace {

// The program restarts itself (at once, or through the orderly exit) while a worker writes the
// report it took over from a handling thread that stands still. The restart was chosen before
// the take-over's end, and it ends the program as well: the report is saved once, the new process
// runs and counts the old one's exceptions, and the old one ends with the restart's 2. Before, the
// take-over's end (exit code 1) raced the restart: the old program ended with either code, and
// with 1 often before the new process was started.
TEST(FlProgramRestart, ARestartThatMeetsATakeOverStartsTheNewProgramAndEndsWithTwo) {
  for (const wchar_t* kind : {L"restarttakeover", L"softrestarttakeover"}) {
    SCOPED_TRACE(Narrow(kind));
    const KidRun run = RunKind(kind, L"0 0 4");
    EXPECT_EQ(run.exitCode, 2u) << "(exit code 99 means it never ended, 5 that the report never began)";
    const std::vector<std::string> reports = ReportsOf(run.text);
    ASSERT_EQ(reports.size(), 1u) << run.text;
    EXPECT_EQ(HeaderOf(reports[0], L"exception message"), "faultKid's worker throws before the program ends.")
        << reports[0];
    EXPECT_EQ(HeaderOf(reports[0], L"taken over"), "without proof: the handling thread stood still for 3 s")
        << reports[0];
    std::string name;
    const std::vector<std::string> lines = SectionLines(FirstSection(reports[0], name));
    ASSERT_FALSE(lines.empty()) << reports[0];
    EXPECT_NE(lines[0].find("ThrowAtExit("), std::string::npos) << lines[0];
    const std::wstring restarted = run.report + L".restart";
    EXPECT_TRUE(WaitFor([&] { return !ReadFileText(restarted).empty(); }, 30000)) << "no new process";
    EXPECT_EQ(ReadFileText(restarted), "restarted 2\n");
    EXPECT_LT(run.ms, 30000u) << "the report (a take-over after 3 s) and the end";
  }
}

// The other order: the take-over's end (a close) runs the end step when the program restarts
// itself. The close was decided first: the program ends with 1 and starts no new process, which
// would otherwise have run beside an exit code that says the program closed.
TEST(FlProgramRestart, ARestartAfterATakenOverCloseStartsNothingAndEndsWithOne) {
  const KidRun run = RunKind(L"closethenrestart", L"0 0 4");
  EXPECT_EQ(run.exitCode, 1u) << "(exit code 99 means it never ended, 5 that the report or the end never began)";
  const std::vector<std::string> reports = ReportsOf(run.text);
  ASSERT_EQ(reports.size(), 1u) << run.text;
  EXPECT_EQ(HeaderOf(reports[0], L"taken over"), "without proof: the handling thread stood still for 3 s")
      << reports[0];
  // A new process would have been started before the old one ended, and writes at its start.
  const std::wstring restarted = run.report + L".restart";
  EXPECT_FALSE(WaitFor([&] { return !ReadFileText(restarted).empty(); }, 10000)) << ReadFileText(restarted);
}

}  // namespace
