// The crash engine catching faults in a program that carries it: faultKid makes one fault,
// the engine reports it to the bug report file and decides, and the test reads the report.
// Every kind of fault with its report and decision is one row of flFaultKindsTest.cpp; these
// are the reports' finer points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faultKidRun.h"
#include "flHandler.h"
#include "flReportFile.h"

namespace {

TEST(FlHandler, AbortIsTheRunTimeErrorReport) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"abort", L"0 0 4", text, tid), 1u);
  EXPECT_NE(text.find("exception class    : BcbTermination"), std::string::npos) << text;
  std::string name;
  const std::string section = FirstSection(text, name);
  EXPECT_EQ(name, "main thread (" + tid + "):");
  EXPECT_NE(section.find("abort"), std::string::npos) << section;
  EXPECT_NE(section.find("wmain"), std::string::npos) << section;
}

TEST(FlHandler, EveryThreadIsListedWithNameAndCreatorButTheEngineIsHidden) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"threads", L"0 0 4", text, tid), 1u);
  for (int i = 1; i <= 20; ++i) {
    const size_t at = text.find("\r\n\r\nworker " + std::to_string(i) + " ($");
    ASSERT_NE(at, std::string::npos) << i << "\n" << text;
    const std::string section = text.substr(at + 4, text.find("\r\n\r\n", at + 4) - at - 4);
    EXPECT_NE(section.find("GetMessageW"), std::string::npos) << section;
    EXPECT_NE(section.find("Worker(void*)"), std::string::npos) << section;
    EXPECT_NE(section.find(">> created by main thread ("), std::string::npos) << section;
    EXPECT_NE(section.find("wmain"), std::string::npos) << section;
  }
  EXPECT_EQ(text.find("HandleExceptionThread"), std::string::npos) << "the engine's thread is hidden";
}

// The inner exception's frames were unwound by the catch that threw the newer one: its level
// shows the callers of its throw, which share the newer one's callers from wmain on.
TEST(FlHandler, NestedExceptionsListTheInnerOneWithTheCallersOfItsThrow) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"nested", L"0 0 4", text, tid), 0u);
  EXPECT_NE(text.find("exception class    : std::logic_error"), std::string::npos) << text;
  std::string name;
  const std::vector<std::string> outer = SectionLines(FirstSection(text, name));
  const std::string innerName = "main thread (" + tid + "), inner exception level 1:";
  const size_t at = text.find("\r\n\r\n" + innerName + "\r\n");
  ASSERT_NE(at, std::string::npos) << text;
  const std::vector<std::string> inner = SectionLines(FirstSection(text.substr(at), name));
  ASSERT_EQ(name, innerName);
  ASSERT_GE(inner.size(), 4u) << text;
  EXPECT_EQ(inner[0], ">> std::runtime_error, faultKid throws") << text;
  EXPECT_NE(inner[1].find("FaultThrow()"), std::string::npos) << text;
  EXPECT_NE(inner[2].find("FaultNested()"), std::string::npos) << text;
  EXPECT_EQ(FrameSite(inner[2]).rfind("faultKidMain.cpp ", 0), 0u) << text;
  const int outerMain = LineOf(outer, "wmain");
  ASSERT_GT(outerMain, 0) << text;
  EXPECT_EQ(std::vector<std::string>(inner.begin() + 3, inner.end()),
            std::vector<std::string>(outer.begin() + outerMain, outer.end()))
      << "the inner level's callers from wmain on are the newer exception's: " << text;
}

TEST(FlHandler, RestartEndsWithTwoAndTheNewProcessCountsTheOldExceptions) {
  std::string text, tid;
  std::wstring report;
  EXPECT_EQ(RunKid(L"av", L"0 1 4", text, tid, &report), 2u);
  EXPECT_NE(text.find("Access violation"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(report + L".restart").empty(); }, 30000)) << "no new process";
  EXPECT_EQ(ReadFileText(report + L".restart"), "restarted 1\n");
}

// Middle's frame was unwound before the catch ran: only the stack kept at the throw has it. A
// handler whose calls reach below where the throw's frames were (lowcaught) has written over
// that memory: the report still shows the throw's callers, none of the handler's.
TEST(FlHandlerThrownObjects, ACaughtExceptionIsReportedWithTheStackOfItsThrow) {
  for (const std::string kind : {"deepcaught", "lowcaught"}) {
    SCOPED_TRACE(kind);
    std::string text, tid;
    EXPECT_EQ(RunKid(std::wstring(kind.begin(), kind.end()), L"0 0 4", text, tid), 0u);
    std::string name;
    const std::vector<std::string> lines = SectionLines(FirstSection(text, name));
    EXPECT_EQ(name, "main thread (" + tid + "):");
    const int thrower = LineOf(lines, "FaultThrow()"), middle = LineOf(lines, "Middle()");
    const int catcher = LineOf(lines, "wmain");
    ASSERT_EQ(thrower, 0) << text;
    EXPECT_EQ(middle, 1) << text;
    EXPECT_EQ(catcher, 2) << text;
    EXPECT_EQ(LineOf(lines, "ReportFromBelow"), -1) << "the handler's own frames are left out: " << text;
    EXPECT_EQ(LineOf(lines, "flHooks.cpp"), -1) << "the engine's own frames are left out: " << text;
  }
}

TEST(FlHandlerThrownObjects, AThrowOfTheRunTimeLibraryCarriesTheCallersStack) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"libcaught", L"0 0 4", text, tid), 0u);
  EXPECT_NE(text.find("exception class    : std::out_of_range"), std::string::npos) << text;
  std::string name;
  const std::vector<std::string> lines = SectionLines(FirstSection(text, name));
  const int reader = LineOf(lines, "ReadPastEnd("), kinds = LineOf(lines, "wmain");
  ASSERT_NE(reader, -1) << text;
  EXPECT_GT(kinds, reader) << text;
}

TEST(FlHandlerThrownObjects, ACompletedHandlerForgetsItsException) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"forgotten", L"0 0 4", text, tid), 0u);
  EXPECT_NE(text.find("exception message  : faultKid throws again."), std::string::npos) << text;
  EXPECT_EQ(text.find("inner exception"), std::string::npos) << "the first exception was dealt with: " << text;
}

TEST(FlHandlerHooks, AStdThreadsCreatorIsTheCodeThatMadeIt) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"stdthreads", L"0 0 4", text, tid), 1u);
  // The waiting thread's section: created by the main thread, in the kid's own code.
  const size_t created = text.find(">> created by main thread (");
  ASSERT_NE(created, std::string::npos) << text;
  const std::string line = text.substr(created, text.find("\r\n", created) - created);
  const size_t next = text.find("\r\n", created) + 2;
  const std::string creatorLine = line + text.substr(next, text.find("\r\n", next) - next);
  EXPECT_NE(creatorLine.find("StartWaitingStdThread"), std::string::npos) << creatorLine << "\n" << text;
  EXPECT_EQ(creatorLine.find("pthread_create"), std::string::npos) << creatorLine;
}

}  // namespace

// Threads that the engine must not leave waiting. A worker's first exception while another
// thread holds the heaps: the engine keeps nothing that it would have to take from them, so the
// worker's guarded fault lands while they are still held. A full pipe at the normal end: 65
// workers hand over at once while the end is about to close the pipe, the last of them waits
// for room, and the end still completes every request.
TEST(FlHandlerWaits, NoThreadWaitsOnALockThatTheFaultingSideHolds) {
  for (const wchar_t* kind : {L"firsttouch", L"pipefill"}) {
    SCOPED_TRACE(Narrow(kind));
    std::string text, tid;
    std::wstring report;
    EXPECT_EQ(RunKid(kind, L"0 0 4", text, tid, &report, nullptr, 180000), 0u) << "5: a thread was left waiting";
    EXPECT_TRUE(text.empty()) << "nothing is saved: " << text;
    if (std::wstring(kind) == L"pipefill") EXPECT_EQ(ReadFileText(report + L".pipe"), "written 64\n");
  }
}
