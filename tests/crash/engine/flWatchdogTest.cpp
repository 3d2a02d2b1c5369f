// The anti-freeze watchdog and thread pausing in a program that carries the crash engine:
// faultKid with CheckFreeze on and FreezeTimeout 2000 (a probe every 200 ms) logs the time of
// every exception event, and the test reads the log.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faultKidRun.h"

namespace {

struct TEvent {
  std::string exceptClass;
  long ms;
};

// The kid's event log: "<exception class> <ms since the kind began>" per line.
std::vector<TEvent> Events(const std::wstring& report) {
  std::istringstream s(ReadFileText(report + L".events"));
  std::vector<TEvent> events;
  TEvent e;
  while (s >> e.exceptClass >> e.ms) events.push_back(e);
  return events;
}

std::string Listed(const std::vector<TEvent>& events) {
  std::string r;
  for (const TEvent& e : events) r += e.exceptClass + " " + std::to_string(e.ms) + "\n";
  return r;
}

DWORD RunLogged(const wchar_t* kind, std::vector<TEvent>& events, std::string& text) {
  std::string tid;
  std::wstring report;
  const DWORD code = RunKid(kind, L"0 0 4", text, tid, &report);
  events = Events(report);
  return code;
}

TEST(FlWatchdog, AFrozenMainThreadIsReportedAfterTheTimeOutAndAgainHalfAsLateAgain) {
  std::string text, tid;
  std::wstring report;
  EXPECT_EQ(RunKid(L"freeze", L"0 0 4", text, tid, &report), 0u);
  const std::vector<TEvent> events = Events(report);
  ASSERT_EQ(events.size(), 2u) << Listed(events);
  EXPECT_EQ(events[0].exceptClass, "EFrozen");
  EXPECT_EQ(events[1].exceptClass, "EFrozen");
  // The watchdog's rounds, apart from the reports' own time: each report's start with the
  // watchdog's miss count and probe interval then, and the last action of the first one (ms
  // since the watchdog started).
  const std::string spans = ReadFileText(report + L".spans");
  std::istringstream spanText(spans);
  std::vector<long> starts, misses, intervals;
  long firstDone = -1;
  std::string what;
  for (long value; spanText >> what >> value;) {
    if (what == "start") starts.push_back(value);
    else if (what == "misses") misses.push_back(value);
    else if (what == "interval") intervals.push_back(value);
    else if (starts.size() == 1) firstDone = value;
  }
  ASSERT_EQ(starts.size(), 2u) << spans;
  ASSERT_EQ(misses.size(), 2u) << spans;
  ASSERT_EQ(intervals.size(), 2u) << spans;
  ASSERT_GE(firstDone, starts[0]) << spans;
  // Ten missed probes of 200 ms, then ten of 300 ms: the counts and the intervals tell the
  // rounds apart whatever the machine's speed. A busy machine only makes probes late, so the
  // lower bounds hold anywhere and show that the watchdog really waited; the upper ones only
  // stop a watchdog that waits a whole time-out per probe (ten times the normal length).
  EXPECT_EQ(misses[0], 10) << spans;
  EXPECT_EQ(intervals[0], 200) << "a tenth of the time-out\n" << spans;
  EXPECT_EQ(misses[1], 10) << spans;
  EXPECT_EQ(intervals[1], 300) << "half as late again\n" << spans;
  const long first = starts[0], second = starts[1] - firstDone;
  EXPECT_GE(first, 1900) << spans;
  EXPECT_LT(first, 10 * 2000) << spans;
  EXPECT_GE(second, 2900) << "half as late again\n" << spans;
  EXPECT_LT(second, 10 * 3000) << spans;
  // The report shows where the main thread hangs.
  EXPECT_NE(text.find("exception message  : The process seems to be frozen."), std::string::npos) << text;
  std::string name;
  const std::string section = FirstSection(text, name);
  EXPECT_EQ(name.rfind("main thread (", 0), 0u) << name;
  EXPECT_NE(section.find("RunWatchKind"), std::string::npos) << section;
  EXPECT_EQ(text.find("AntiFreezeThread"), std::string::npos) << "the watchdog is hidden";
}

// The main thread answers the probe that follows its ninth miss, as it comes. Exit 8: no probe
// came; 9: a report came, or the answer did not reset the count.
TEST(FlWatchdog, NineMissesFollowedByAnAnswerReportNothing) {
  std::vector<TEvent> events;
  std::string text;
  EXPECT_EQ(RunLogged(L"freezeanswer", events, text), 0u);
  EXPECT_TRUE(events.empty()) << Listed(events);
  EXPECT_TRUE(text.empty()) << text;
}

// A thread that waits for its report is not frozen. freezehold: the main thread waits 2.6 s for
// the report of its own exception, longer than the time-out. freezestart: the same for a
// worker's report asked for before the watchdog started; the main thread serves no message for
// the report's 5 s, more than twice the time-out. Either way the one event is the exception's.
class FlWatchdogHold : public testing::TestWithParam<const wchar_t*> {};

TEST_P(FlWatchdogHold, NothingIsCountedWhileAReportIsBuilt) {
  std::vector<TEvent> events;
  std::string text;
  EXPECT_EQ(RunLogged(GetParam(), events, text), 0u);
  ASSERT_EQ(events.size(), 1u) << Listed(events);
  EXPECT_EQ(events[0].exceptClass, "std::runtime_error");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FlWatchdogHold, testing::Values(L"freezehold", L"freezestart"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           const std::wstring kind = info.param;
                           return std::string(kind.begin(), kind.end());
                         });

// PauseThreads on: while a worker's exception is handled the main thread's loop makes no pass
// while another thread of the program goes on; afterwards it answers a sent message again
// (exit 10: it kept passing, 11: it stayed held).
TEST(FlPausing, TheMainThreadIsHeldWhileAnotherThreadsExceptionIsHandled) {
  std::vector<TEvent> events;
  std::string text;
  EXPECT_EQ(RunLogged(L"pause", events, text), 0u);
  ASSERT_EQ(events.size(), 1u) << Listed(events);
  EXPECT_NE(text.find("faultKid throws"), std::string::npos);
}

// PauseThreads on, a worker's exception: threads the program started through its hooks stop in
// their message calls and take a message posted during the report only after it; a thread
// without a recorded creator and the engine's own handling thread run on.
TEST(FlPausing, HookedWorkersWaitingForMessagesAreHeldUntilTheReportIsDone) {
  std::string text, tid;
  std::wstring report;
  EXPECT_EQ(RunKid(L"pauseheld", L"0 0 4", text, tid, &report), 0u);
  EXPECT_NE(text.find("faultKid throws"), std::string::npos) << text;
  std::map<std::string, std::string> held;
  std::istringstream lines(ReadFileText(report + L".held"));
  for (std::string name, flags; lines >> name && std::getline(lines, flags);) held[name] = flags;
  // "<processed during the report> <processed afterwards>"
  const std::pair<const char*, const char*> expected[] = {
      {"getmessage", " 0 1"}, {"peekmessage", " 0 1"}, {"unhooked", " 1 1"}, {"engine", " 1"}};
  for (const auto& [worker, flags] : expected) EXPECT_EQ(held[worker], flags) << worker;
}

}  // namespace

namespace {

// The benchmark's run: twenty unnamed threads that the program created are listed with their
// creator, and the kid measured the time from the fault to the saved report.
TEST(FlBench, UnnamedProgramThreadsAreListedAndTheFaultIsTimed) {
  std::string text, tid;
  std::wstring report;
  EXPECT_EQ(RunKid(L"bench", L"0 0 4", text, tid, &report), 1u);
  int listed = 0;
  for (size_t at = text.find("\r\nthread $"); at != std::string::npos; at = text.find("\r\nthread $", at + 1)) {
    const std::string section = text.substr(at + 2, text.find("\r\n\r\n", at) - at - 2);
    EXPECT_NE(section.find(">> created by main thread ("), std::string::npos) << section;
    ++listed;
  }
  EXPECT_EQ(listed, 20) << text;
  double ms = -1;
  std::istringstream(ReadFileText(report + L".bench")) >> ms;
  EXPECT_GT(ms, 0.0);
}

}  // namespace
