// Every kind of fault the crash engine names, made by faultKid in a program that carries the
// engine: the report names the kind (class and message as shown), its first frame names the
// source file and line of the fault or throw, and the program goes on or ends as its settings
// say. One row a kind.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deliveryPeers.h"
#include "faultKidRun.h"
#include "flHandler.h"

namespace {

const char* const kAv = kKidAccessViolation;
const char* const kMainAv = "Access violation at address $* in module 'faultKid.exe'. Write of address $20.";

const FaultKind kKinds[] = {
    // A section plug-in that takes twelve seconds, after an earlier run of the same crash whose
    // plug-in returned at once: the report waits for the part. First in the table: the longest
    // run starts first.
    {L"pluginslow", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 1,
     L"pluginquick"},
    // The last resort with its own limit: a worker holding a lock of the program that a handler on
    // the handling thread needs gets its report after 60 s (among the longest runs: first).
    {L"foreignlock60", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 1, nullptr,
     150000},
    // Thirty workers fault at once, and the program ends normally while 29 of their reports
    // still wait to be made: each worker ends alone, and every report is saved first. Thirty
    // reports of a process with thirty threads take seconds on a quiet machine but can take
    // minutes on a loaded one, and a kill before the end would cut the reports still queued:
    // the kid gets four minutes, and starts among the first.
    {L"storm", L"0 0 4", 0, "EExternalException", kAv, "StormFault()", false, nullptr, nullptr, 0, nullptr, 240000},
    // Ten workers fault at once and the program ends normally 300 ms later, with the faults
    // racing the start of the end; an eleventh faults during the drain. Every fault is saved,
    // every worker ends alone, and the end returns only once every landed worker has left the
    // engine (each wrapper is held a moment after its landing).
    {L"stormend", L"0 0 4", 0, "EExternalException", kAv, "StormFault()", false, nullptr, nullptr, 0, nullptr,
     240000},
    // A report queued at the normal end whose forty plug-in parts take 3 s each (run at a tenth of
    // the time, with every stall limit cut to a tenth too): the end waits for it while it moves,
    // and returns only once it is done (exit code 6: before).
    {L"pluginend", L"0 0 4", 0, "EExternalException", kAv, "WriteTen()", false},
    // A worker faults while it holds the heap's lock, as a fault inside the heap's own code does:
    // the handling thread cannot go on, so the worker completes its report itself and the
    // program closes instead of hanging.
    {L"heaplock", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false},
    // The same while the handling thread is still to start, as a machine with every core busy
    // lets it: the engine's start waits for it, so that no start holds the loader lock while
    // the heap is held.
    {L"heaplatestart", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false},
    // The same while the main thread's fault is shown in the crash dialog, whose thread then
    // needs the heap: the dialog hides no held thread. The worker makes its own report (the
    // second fault) and the program closes.
    {L"heapbox", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    // The same while another thread holds the loader lock and waits for the heap, as a thread's
    // start or end does: taken before the worker's fault (its message, its request and its report
    // name modules without that lock), or after its request was queued and while the handling
    // thread needs the heap (the worker takes its request over and makes its report without it).
    // Unattended: the main thread's fault runs a program handler on the handling thread, which
    // starts that worker and then needs the heap; the report's completion thread may end with
    // the loader lock held meanwhile. The worker's report comes out either way.
    {L"heaphandler", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    {L"loaderheap", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false},
    {L"loaderheapover", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    // The same while the handling thread waits for the loader lock, not the heap: the last resort
    // (the kid's 8 s) takes the request over.
    {L"loaderlockover", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    // The same after a take-over, the program listing the hardware (its routines found at the
    // engine's start, or not at all): the listing asks the loader itself, so the worker leaves
    // the hardware out rather than wait for the loader lock.
    {L"loaderhardware", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    {L"loaderhardwarelate", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    // Three hundred caught throws handed over one after the other, each handled in the quick
    // phase: once each returns, the program finds no request counted as pending (exit code 6:
    // a done one still was).
    {L"donecount", L"0 0 4", 0, nullptr, nullptr, nullptr, true},
    // A worker that takes its request over makes its report whatever the handling side holds: the
    // map cache's lock, a one-time set-up of the process list (made at the start now, so the
    // main thread's report is made whole and the worker never faults), a heap made after the
    // start, a lock of the program that no proof can see (the last resort after the kid's 8 s;
    // once after its own 60 s above). One report each (with the heap made after the start, the
    // main thread's own follows: see below); the program closes.
    {L"cachelock", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false, nullptr, nullptr, 2},
    {L"oncelock", L"0 0 4", 1, "EExternalException", kMainAv, "MainWriteTwenty()", true},
    {L"lateheap", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false},
    {L"foreignlock", L"0 0 4", 1, "EExternalException", kAv, "WriteTen()", false},
    // A header item that takes twelve seconds holds nothing the worker waits for: the worker's
    // fault gets one report, the worker ends alone and the program goes on.
    {L"headerslow", L"0 0 4", 0, "EExternalException", kAv, "WriteTen()", false},
    // Workers with the engine's thread state end while freed heap blocks are taken and written
    // at once, as on a busy machine: no thread's end reads its freed state, so none leaves the
    // run time's key lock taken, and the program's exit does not wait for it (no report).
    {L"threadend", L"0 0 4", 0, nullptr, nullptr, nullptr, false},
    {L"av", L"0 0 4", 1, "EExternalException", kAv, "FaultAccessViolation()", true},
    // A worker's processor fault ends the worker alone, with exit code -1 (the kid ends with 0
    // only then), and the program goes on unless AutoClose closes it.
    {L"threadav", L"0 0 4", 0, "EExternalException", kAv, "FaultAccessViolation()", false},
    {L"threadav", L"1 0 4", 1, "EExternalException", kAv, "FaultAccessViolation()", false},
    // A fault inside the engine's own work while it reports a first fault, with a lock of the
    // library taken (reading a module's debug information, reading an event's handler lists) or
    // the crash dialog's modal loop running: the second fault still gets its complete report.
    {L"mapfault", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    {L"listfault", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    {L"boxfault", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    // The same with a lock of core taken (the Windows version, the please-wait window's bar),
    // with a debug information read that never returns, and with the bug report file open
    // (a fault or a throw as it is written; the second report goes to the same file).
    {L"osfault", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    {L"alertfault", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    {L"tracehang", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    {L"filefault", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    {L"filethrow", L"0 0 4", 1, "EExternalException", kAv, "GuardAccessViolation()", true, nullptr, nullptr, 2},
    // An access violation in a window procedure cannot continue either.
    {L"wndav", L"0 0 4", 1, "EExternalException", kAv, "FaultAccessViolation()", true},
    // Uncaught throws: in main, leaving a std::thread (the language's terminate).
    {L"throw", L"0 0 4", 1, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
    {L"threadthrow", L"0 0 4", 1, "std::runtime_error", "faultKid throws.", "FaultThrow()", false},
    // A throw in a window procedure reaches the window layer's handler: the program goes on.
    {L"wndthrow", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
    // A throw leaving a CreateThread thread ends that thread alone with exit code -1; one leaving
    // a work item is reported once and the pool goes on with the next item.
    {L"cthreadthrow", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", false},
    {L"workthrow", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", false},
    // An exception raised noncontinuable (as other compilers' C++ throws are, also one whose
    // throw information points nowhere) ends a worker alone after one report; on the main
    // thread the program closes.
    {L"noncontworker", L"0 0 4", 0, "EExternalException", "External exception $e04b4944.", "NoncontinuableWorker",
     false, "RaiseException"},
    {L"noncontmain", L"0 0 4", 1, "EExternalException", "External exception $e04b4944.", "RunThreadKind", true,
     "RaiseException"},
    {L"foreignthrow", L"0 0 4", 0, "EExternalException", "External exception $e06d7363.", "ForeignThrowWorker", false,
     "RaiseException"},
    {L"foreignbadinfo", L"0 0 4", 0, "EExternalException", "External exception $e06d7363.", "ForeignThrowWorker",
     false, "RaiseException"},
    // A processor fault ends a std::thread with exit code -1, and a work item with the pool
    // thread going on to the next item.
    {L"stdthreadav", L"0 0 4", 0, "EExternalException", kAv, "WriteTen()", false},
    {L"workav", L"0 0 4", 0, "EExternalException", kAv, "FaultAccessViolation()", false},
    // Caught and handed over: the program goes on; with AutoClose 1 it closes.
    {L"caught", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
    {L"caught", L"1 0 4", 1, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
    // The same while another thread keeps the loader lock for 3 s: the report waits for it.
    {L"loadercaught", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
    // While the main thread waits for its report it serves sent messages but runs nothing
    // posted: the kid ends with 0 only then (6: a sent message starved, 7: a posted one ran).
    {L"waitprobe", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
    // A throw of a type that is no class names the type.
    {L"intthrow", L"0 0 4", 1, "int", "int.", "FaultThrowInt()", true},
    // A call of a pure function while the object is still only its base.
    {L"purecall", L"0 0 4", 1, "EPureCall", "Pure virtual function call.", "CallArea(Shape const*)", true},
    // Stack overflows are traced down to the code that began the recursion.
    {L"overflow", L"0 0 4", 1, "EExternalException", "Stack overflow.", "Recurse(int)", true, nullptr, "wmain"},
    {L"threadoverflow", L"0 0 4", 1, "EExternalException", "Stack overflow.", "Recurse(int)", false, nullptr,
     "ThreadOverflow"},
    // The floating-point unit with its traps on.
    {L"fpdivide", L"0 0 4", 1, "EExternalException", "Floating point division by zero.", "CodeKinds(", true},
    {L"fpinvalid", L"0 0 4", 1, "EExternalException", "Invalid floating point operation.", "CodeKinds(", true},
    {L"fpoverflow", L"0 0 4", 1, "EExternalException", "Floating point overflow.", "CodeKinds(", true},
    {L"fpunderflow", L"0 0 4", 1, "EExternalException", "Floating point underflow.", "CodeKinds(", true},
    {L"fpinexact", L"0 0 4", 1, "EExternalException", "Invalid floating point operation.", "CodeKinds(", true},
    {L"fpdenormal", L"0 0 4", 1, "EExternalException", "Floating point underflow.", "CodeKinds(", true},
    // The codes the processor does not make here are raised on a worker, which they end alone.
    {L"fpdenormalop", L"0 0 4", 0, "EExternalException", "Floating point underflow.", "ThreadRaise", false,
     "RaiseException"},
    {L"fpstackcheck", L"0 0 4", 0, "EExternalException", "Invalid floating point operation.", "ThreadRaise", false,
     "RaiseException"},
    // The other processor exceptions.
    {L"intdivide", L"0 0 4", 1, "EExternalException", "Division by zero.", "CodeKinds(", true},
    {L"intoverflow", L"0 0 4", 0, "EExternalException", "Integer overflow.", "ThreadRaise", false, "RaiseException"},
    {L"rangecheck", L"0 0 4", 0, "EExternalException", "Range check error.", "ThreadRaise", false, "RaiseException"},
    {L"privileged", L"0 0 4", 1, "EExternalException", "Privileged instruction.", "CodeKinds(", true},
    {L"breakpoint", L"0 0 4", 1, "EExternalException", "Breakpoint.", "CodeKinds(", true},
    // A throw out of a thread timer's procedure without window (SetTimer) goes through the
    // callback guard: the timer ticks again after the report; with AutoClose 1 the program closes.
    {L"timer", L"0 0 4", 0, "std::runtime_error", "faultKid's callback throws.", "ThrowNow()", true},
    {L"timer", L"1 0 4", 1, "std::runtime_error", "faultKid's callback throws.", "ThrowNow()", true},
    // A throw that a handler other than the C++ run time's takes and unwinds, as it would be
    // without the engine: no report, and the program goes on. The system's own guard of a timer
    // procedure that runs without the callback guard (the timer ticks again), and a C module's
    // structured handler that unwinds by the system's routine (its call returns). Kept quick: a
    // throw that ran away would spin until the bound.
    {L"baretimer", L"0 0 4", 0, nullptr, nullptr, nullptr, true, nullptr, nullptr, 1, nullptr, 40000},
    {L"sehcaught", L"0 0 4", 0, nullptr, nullptr, nullptr, true, nullptr, nullptr, 1, nullptr, 40000},
    // A plug-in of the report faults while a caught throw is reported: the report names the
    // throw, not the plug-in's fault, and the program goes on.
    {L"plugincaught", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "GuardThrow()", true},
    // An abort exception is cleared without a report.
    {L"eabort", L"0 0 4", 0, nullptr, nullptr, nullptr, true},
};

// Every row's kid runs once, four at a time, started by the first row that asks for its run.
// What the kids send by MAPI reaches the tests' mapi32.dll, which logs it into MapiDir().
class KidRuns {
 public:
  const KidRun& Get(const FaultKind& row) {
    size_t index = 0;
    while (std::wstring(kKinds[index].kind) != row.kind || std::wstring(kKinds[index].settings) != row.settings) ++index;
    std::unique_lock<std::mutex> l(lock_);
    if (workers_.empty()) {
      mapiDir_ = MakeTempDir(L"kidMapi");
      deliverytest::UseFakeMapi(L"faultKid.exe", mapiDir_.substr(0, mapiDir_.size() - 1));
      for (int i = 0; i < 4; ++i) workers_.emplace_back([this] { Work(); });
    }
    done_.wait(l, [&] { return finished_[index]; });
    return runs_[index];
  }
  const std::wstring& MapiDir() const { return mapiDir_; }
  ~KidRuns() {
    for (std::thread& t : workers_) t.join();
    if (!workers_.empty()) deliverytest::StopFakeMapi(L"faultKid.exe");
  }

 private:
  void Work() {
    for (size_t i; (i = next_++) < std::size(kKinds);) {
      KidRun run = RunKind(kKinds[i].kind, kKinds[i].settings, kKinds[i].earlier, kKinds[i].boundMs);
      std::lock_guard<std::mutex> l(lock_);
      runs_[i] = std::move(run);
      finished_[i] = true;
      done_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  std::atomic<size_t> next_{0};
  KidRun runs_[std::size(kKinds)];
  bool finished_[std::size(kKinds)] = {};
  std::wstring mapiDir_;
};

KidRuns& Runs() {
  static KidRuns runs;
  return runs;
}

class FlFaultKinds : public testing::TestWithParam<FaultKind> {};

TEST_P(FlFaultKinds, ReportNamesTheKindAndTheSourceLineAndTheProgramDecides) {
  const KidRun& run = Runs().Get(GetParam());
  ExpectReportOfKind(GetParam(), run);
  EXPECT_EQ(run.text.find("will be calculated soon"), std::string::npos) << "the report is complete";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlFaultKinds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<FaultKind>& info) { return KindTestName(info.param); });

// The slow plug-in's run: everything that waits for the complete report got it. The plug-in's
// text stands in its section, the call stack checksums are calculated, the automatic send
// delivered that report, and the bug report file holds it once, merged with the earlier report
// of the same crash.
TEST(FlFaultKinds, ASlowPartEndsInTheCompleteReportItsSendAndItsMerge) {
  const KidRun& run = Runs().Get(kKinds[0]);
  ASSERT_EQ(std::wstring(kKinds[0].kind), L"pluginslow");
  const std::string& text = run.text;
  EXPECT_EQ(text.find("will be calculated soon"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\nkidslow:\r\ndone after 12 s\r\n"), std::string::npos) << text;
  const std::wstring wide(text.begin(), text.end());
  const std::string crc = Narrow(ReportHeaderField(wide, L"callstack crc"));
  EXPECT_TRUE(Matches(crc, "$*, $*, $*") && crc.size() == 31) << crc;
  EXPECT_EQ(text.find("\r\ndate/time"), std::string::npos) << "one report in the file: " << text;
  EXPECT_EQ(ReportHeaderField(wide, L"count"), L"2") << text;

  const std::string sent = ReadFileText(Runs().MapiDir() + L"mapi.log");
  const size_t slow = sent.find("kidslow:\r\ndone after 12 s");
  ASSERT_NE(slow, std::string::npos) << sent;
  const size_t call = sent.rfind("call flags=", slow);
  ASSERT_NE(call, std::string::npos) << sent;
  const std::string mail = sent.substr(call, sent.find("call flags=", slow) - call);
  EXPECT_NE(mail.find("recip=1|crash@maker.test|SMTP:crash@maker.test"), std::string::npos) << mail;
  EXPECT_NE(mail.find(": " + crc + "\r\n"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("will be calculated soon"), std::string::npos) << mail;
}

const KidRun& RunOf(const wchar_t* kind) {
  for (const FaultKind& row : kKinds)
    if (std::wstring(row.kind) == kind) return Runs().Get(row);
  ADD_FAILURE() << "no row " << Narrow(kind);
  static const KidRun none;
  return none;
}

// The faults that a bug report file accounts for: the "count" values of its reports (a report
// without one counts once); reports: how many reports it holds.
int FaultsInReportFile(const std::string& file, int* reports = nullptr) {
  const std::wstring text(file.begin(), file.end());
  int faults = 0, found = 0;
  for (size_t at = text.rfind(L"date/time", 0) == 0 ? 0 : text.find(L"\r\ndate/time"); at != std::wstring::npos;) {
    const size_t next = text.find(L"\r\ndate/time", at + 2);
    const std::wstring count =
        ReportHeaderField(text.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at), L"count");
    faults += count.empty() ? 1 : _wtoi(count.c_str());
    ++found;
    at = next;
  }
  if (reports) *reports = found;
  return faults;
}

// The time a queued report takes: from the end's start to the last report, as the kid noted.
void PrintEndTimes(const char* kind, const KidRun& run, int reports) {
  std::istringstream times(ReadFileText(run.report + L".times"));
  std::string end;
  unsigned long start = 0, tick = 0, last = 0;
  int ticks = 0;
  times >> end >> start;
  while (times >> tick) last = tick, ++ticks;
  if (ticks > 0)
    printf("%s: %d reports in %lu ms at the end, %lu ms a report (%d in the file), %lu ms in all\n", kind, ticks,
           last - start, (last - start) / ticks, reports, static_cast<unsigned long>(run.ms));
}

// The storm's bug report file accounts for every worker's fault, also those still queued when
// the program's normal end began.
TEST(FlFaultKinds, AStormOfWorkerFaultsLeavesEveryReport) {
  const KidRun& run = RunOf(L"storm");
  int reports = 0;
  EXPECT_EQ(FaultsInReportFile(run.text, &reports), 30)
      << "the kid ended with " << run.exitCode << " (99: killed) after " << run.ms << " ms\n"
      << run.text;
  PrintEndTimes("storm", run, reports);
}

// The end that races a storm, in a loop of runs (the table's run and three more beside each
// other): each run saves the ten faults and the late one, and ends normally (exit code 0: every
// worker ended alone and the end waited for every landed wrapper).
TEST(FlFaultKinds, AnEndThatRacesAStormLosesNoFaultAndEnds) {
  std::vector<KidRun> runs(4);
  std::vector<std::thread> more;
  for (size_t i = 1; i < runs.size(); ++i)
    more.emplace_back(
        [&runs, i] { runs[i] = RunKind(L"stormend", L"0 0 4", nullptr, 240000, L"_run" + std::to_wstring(i)); });
  runs[0] = RunOf(L"stormend");
  for (std::thread& t : more) t.join();
  for (const KidRun& run : runs) {
    int reports = 0;
    EXPECT_EQ(FaultsInReportFile(run.text, &reports), 11)
        << "the kid ended with " << run.exitCode << " (99: killed) after " << run.ms << " ms\n"
        << run.text;
    EXPECT_EQ(run.exitCode, 0u) << "5: a worker did not end alone, 6: the end left a landed wrapper behind";
    PrintEndTimes("stormend", run, reports);
  }
}

// The queued report with forty slow parts is saved complete at the end.
TEST(FlFaultKinds, TheEndWaitsForAReportWhoseSlowPartsMove) {
  const KidRun& run = RunOf(L"pluginend");
  for (int i = 1; i <= 40; ++i)
    EXPECT_NE(run.text.find("\r\n\r\nkidslow" + std::to_string(i) + ":\r\ndone after 3 s\r\n"), std::string::npos)
        << run.text;
  EXPECT_EQ(run.text.find("will be calculated soon"), std::string::npos) << run.text;
}

// The slow header item's run: the one report holds the item's text, and no second report of
// the same fault was made or merged into it.
TEST(FlFaultKinds, ASlowHeaderItemGivesOneReport) {
  const KidRun& run = RunOf(L"headerslow");
  int reports = 0;
  EXPECT_EQ(FaultsInReportFile(run.text, &reports), 1) << run.text;
  EXPECT_EQ(reports, 1) << run.text;
  EXPECT_EQ(ReportHeaderField(std::wstring(run.text.begin(), run.text.end()), L"kidtwelve"), L"done after 12 s")
      << run.text;
}

// A caught throw reported while another thread keeps the loader lock for 3 s (as a thread's
// start or a large load does): nothing could deadlock, so the report waits for the lock and is
// complete. The user's administrator mark is the one a report without the held lock shows, every
// module of the list has its version, and nothing is left out.
TEST(FlFaultKinds, AReportMadeWhileTheLoaderLockIsHeldForSecondsIsComplete) {
  const KidRun& run = RunOf(L"loadercaught");
  const KidRun& plain = RunOf(L"caught");
  const std::wstring text(run.text.begin(), run.text.end());
  const std::wstring user = ReportHeaderField(text, L"user name");
  ASSERT_FALSE(user.empty()) << run.text;
  EXPECT_EQ(user, ReportHeaderField(std::wstring(plain.text.begin(), plain.text.end()), L"user name")) << run.text;
  EXPECT_EQ(ReportHeaderField(text, L"left out"), L"") << run.text;
  // The module list's lines: address, name, version, folder.
  int modules = 0;
  bool kernel = false;
  for (const ModuleLine& m : ModuleLines(run.text)) {
    ++modules;
    EXPECT_NE(m.version, "unknown") << m.line;
    if (m.name != "kernel32.dll") continue;
    kernel = true;
    EXPECT_TRUE(m.version.find_first_not_of("0123456789.") == std::string::npos && m.version.find('.') != std::string::npos)
        << m.line;
  }
  EXPECT_GT(modules, 3) << run.text;
  EXPECT_TRUE(kernel) << run.text;
}

// A report that its worker took over says so in its header, and names what it went without;
// the one-time set-up of the process list is no longer made inside a report, whose processes
// section lists the kid. Where the main thread still waited for its own request (a handler of
// it needs the heap made after the start), it takes that request over once the worker's report
// is written: its report follows in the same file, saying so.
TEST(FlFaultKinds, ATakenOverReportSaysHowItCameAboutAndWhatItLeftOut) {
  // "the handling thread waits for a heap that this thread holds", or where the loader lock was
  // held at the worker's fault, "the loader lock stayed held while this thread holds a heap".
  const char* const kHeldHeap = "the * this thread holds*";
  const struct {
    const wchar_t* kind;
    const char* takenOver;  // "*": either way; nullptr: not taken over
    const char* leftOut;
  } cases[] = {
      // The worker's trace reads the map without the cache the handling side holds: nothing is
      // left out.
      {L"cachelock", "*", ""},
      {L"oncelock", nullptr, ""},
      {L"lateheap", "*", ""},
      // The loader lock stays held by a thread that waits for the heap: what only the loader
      // gives is left out, the modules are named all the same. The worker that finds the loader
      // lock held at its fault never asks the handling thread and makes its report the same way;
      // after its request was queued, a thread's start or end that holds the loader lock at that
      // moment (the report's own completion thread, on a loaded machine) leads there too.
      {L"loaderheap", "the loader lock stayed held while this thread holds a heap",
       "system routines (the loader lock stayed held), file versions (the loader lock stayed held)"},
      {L"loaderheapover", kHeldHeap,
       "system routines (the loader lock stayed held), file versions (the loader lock stayed held)"},
      {L"loaderhardware", kHeldHeap,
       "system routines (the loader lock stayed held), file versions (the loader lock stayed held), "
       "hardware (the loader lock stayed held)"},
      {L"loaderhardwarelate", kHeldHeap,
       "system routines (the loader lock stayed held), file versions (the loader lock stayed held), "
       "hardware (the loader lock stayed held)"},
      {L"loaderlockover", "without proof: the handling thread stood still for 8 s",
       "handler events, system routines (the loader lock stayed held), file versions (the loader lock stayed held)"},
      {L"foreignlock", "without proof: the handling thread stood still for 8 s", "handler events"},
      {L"foreignlock60", "without proof: the handling thread stood still for 60 s", "handler events"},
  };
  for (const auto& c : cases) {
    const KidRun& run = RunOf(c.kind);
    const size_t next = run.text.find("\r\ndate/time");
    const std::wstring wide(run.text.begin(), next == std::string::npos ? run.text.end() : run.text.begin() + next);
    const std::string takenOver = Narrow(ReportHeaderField(wide, L"taken over"));
    if (c.takenOver) EXPECT_TRUE(!takenOver.empty() && Matches(takenOver, c.takenOver)) << run.text;
    else EXPECT_EQ(takenOver, "") << run.text;
    EXPECT_EQ(Narrow(ReportHeaderField(wide, L"left out")), c.leftOut) << run.text;
  }
  const KidRun& late = RunOf(L"lateheap");
  int reports = 0;
  EXPECT_EQ(FaultsInReportFile(late.text, &reports), 2) << late.text;
  const size_t mainReport = late.text.find("\r\ndate/time");
  ASSERT_NE(mainReport, std::string::npos) << late.text;
  const std::wstring main(late.text.begin() + mainReport, late.text.end());
  EXPECT_EQ(Narrow(ReportHeaderField(main, L"taken over")),
            "without proof of its own: another thread found the handling thread stuck")
      << late.text;
  EXPECT_TRUE(Matches(Narrow(ReportHeaderField(main, L"exception message")), kMainAv)) << late.text;
  const KidRun& once = RunOf(L"oncelock");
  const size_t processes = once.text.find("\r\n\r\nprocesses:\r\n");
  ASSERT_NE(processes, std::string::npos) << once.text;
  EXPECT_NE(once.text.find("faultKid.exe", processes), std::string::npos) << once.text;
  // The last resort waits its whole limit: the handling side stood still, but not for 60 s.
  EXPECT_GE(RunOf(L"foreignlock60").ms, 60000u);
}

// The message of every code of the table, as the report shows it: the access violation names
// the module of the faulting code, or no module where there is none.
TEST(FlFaultKinds, EveryCodeHasItsMessage) {
  const uintptr_t code = reinterpret_cast<uintptr_t>(&Matches);
  wchar_t hex[24];
  swprintf(hex, 24, L"$%llx", static_cast<unsigned long long>(code));
  const struct {
    DWORD code;
    uintptr_t address;
    ULONG_PTR access, target;
    std::wstring message;
  } cases[] = {
      {0xC0000005, code, 1, 0x20, L"Access violation at address " + std::wstring(hex) +
                                      L" in module 'flFaultKindsTest.exe'. Write of address $20"},
      {0xC0000005, code, 0, 0, L"Access violation at address " + std::wstring(hex) +
                                   L" in module 'flFaultKindsTest.exe'. Read of address $0"},
      {0xC0000005, 0x10, 0, 0x10, L"Access Violation"},
      {0xC000008C, code, 0, 0, L"Range check error"},
      {0xC000008D, code, 0, 0, L"Floating point underflow"},
      {0xC000008E, code, 0, 0, L"Floating point division by zero"},
      {0xC000008F, code, 0, 0, L"Invalid floating point operation"},
      {0xC0000090, code, 0, 0, L"Invalid floating point operation"},
      {0xC0000091, code, 0, 0, L"Floating point overflow"},
      {0xC0000092, code, 0, 0, L"Invalid floating point operation"},
      {0xC0000093, code, 0, 0, L"Floating point underflow"},
      {0xC0000094, code, 0, 0, L"Division by zero"},
      {0xC0000095, code, 0, 0, L"Integer overflow"},
      {0xC0000096, code, 0, 0, L"Privileged instruction"},
      {0xC00000FD, code, 0, 0, L"Stack overflow"},
      {0xC000013A, code, 0, 0, L"Control-C hit"},
      {0x80000003, code, 0, 0, L"Breakpoint"},
      {0xC000001D, code, 0, 0, L"External exception $c000001d"},
      {0xE0ABCDEF, code, 0, 0, L"External exception $e0abcdef"},
  };
  for (const auto& c : cases) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = c.code;
    record.ExceptionAddress = reinterpret_cast<void*>(c.address);
    record.NumberParameters = c.code == 0xC0000005 ? 2 : 0;
    record.ExceptionInformation[0] = c.access;
    record.ExceptionInformation[1] = c.target;
    EXPECT_EQ(OsExceptionMessage(record), c.message) << std::hex << c.code;
  }
}

}  // namespace
