// The crash engine catching faults in a program that carries it: faultKid makes one fault,
// the engine reports it to the bug report file and decides, and the test reads the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faultKidRun.h"
#include "flHandler.h"
#include "flReportFile.h"

namespace {

struct FaultCase {
  const wchar_t* kind;
  const wchar_t* settings;  // autoClose autoRestart showSetting
  DWORD exitCode;
  const char* exceptClass;
  const char* message;
  const char* topFunction;  // first line of the faulting thread's section
  bool mainThread;
};

class FlHandlerFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(FlHandlerFaults, EveryFaultEndsInOneReportAndTheDecision) {
  const FaultCase& c = GetParam();
  std::string text, tid;
  EXPECT_EQ(RunKid(c.kind, c.settings, text, tid), c.exitCode);
  if (!c.exceptClass) {
    EXPECT_TRUE(text.empty()) << text;
    return;
  }
  ASSERT_FALSE(text.empty()) << "no report";
  const std::wstring wide(text.begin(), text.end());
  EXPECT_EQ(ReportHeaderField(wide, L"exception class"), std::wstring(c.exceptClass, c.exceptClass + strlen(c.exceptClass)));
  EXPECT_NE(text.find(std::string("exception message  : ") + c.message), std::string::npos) << text;
  EXPECT_EQ(ReportHeaderField(wide, L"exception number"), L"1") << "exactly one report";
  std::string name;
  const std::string section = FirstSection(text, name);
  EXPECT_EQ(name, c.mainThread ? "main thread (" + tid + "):" : "thread " + tid + ":") << text;
  const std::string top = section.substr(0, section.find("\r\n"));
  EXPECT_NE(top.find("faultKid.exe"), std::string::npos) << top;
  EXPECT_NE(top.find("faultKidMain.cpp"), std::string::npos) << "source line from the packed map: " << top;
  EXPECT_NE(top.find(c.topFunction), std::string::npos) << top;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlHandlerFaults,
    testing::Values(
        FaultCase{L"av", L"0 0 4", 1, "EExternalException", "Access violation at address", "FaultAccessViolation()", true},
        FaultCase{L"throw", L"0 0 4", 1, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
        FaultCase{L"threadthrow", L"0 0 4", 1, "std::runtime_error", "faultKid throws.", "FaultThrow()", false},
        FaultCase{L"threadav", L"0 0 4", 1, "EExternalException", "Access violation at address",
                  "FaultAccessViolation()", false},
        FaultCase{L"overflow", L"0 0 4", 1, "EExternalException", "Stack overflow.", "Recurse(int)", true},
        FaultCase{L"threadoverflow", L"0 0 4", 1, "EExternalException", "Stack overflow.", "Recurse(int)", false},
        // A throw leaving a work item is reported once and the pool goes on with the next item.
        FaultCase{L"workthrow", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", false},
        // A call of a pure function: the run-time error report from the calling code.
        FaultCase{L"purecall", L"0 0 4", 1, "BcbTermination", "Abnormal program termination.",
                  "CallArea(Shape const*)", true},
        // A throw leaving a CreateThread thread ends that thread alone with exit code -1.
        FaultCase{L"cthreadthrow", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", false},
        // Caught and handed over: the program goes on; with AutoClose 1 it closes.
        FaultCase{L"caught", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
        FaultCase{L"caught", L"1 0 4", 1, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
        // A throw in a window procedure reaches the window layer's handler: the program goes on;
        // an access violation there cannot continue.
        FaultCase{L"wndthrow", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
        FaultCase{L"wndav", L"0 0 4", 1, "EExternalException", "Access violation at address", "FaultAccessViolation()",
                  true},
        // While the main thread waits for its report it serves sent messages but runs nothing
        // posted: the kid ends with 0 only then (6: a sent message starved, 7: a posted one ran).
        FaultCase{L"waitprobe", L"0 0 4", 0, "std::runtime_error", "faultKid throws.", "FaultThrow()", true},
        // An abort exception is cleared without a report.
        FaultCase{L"eabort", L"0 0 4", 0, nullptr, nullptr, nullptr, true}),
    [](const testing::TestParamInfo<FaultCase>& info) {
      std::string name;
      for (const wchar_t* p = info.param.kind; *p; ++p) name += static_cast<char>(*p);
      return name + "_" + std::to_string(info.param.exitCode);
    });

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

TEST(FlHandler, NestedExceptionsListTheInnerOne) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"nested", L"0 0 4", text, tid), 0u);
  EXPECT_NE(text.find("exception class    : std::logic_error"), std::string::npos) << text;
  const size_t inner = text.find("main thread (" + tid + "), inner exception level 1:\r\n>> std::runtime_error, faultKid throws");
  ASSERT_NE(inner, std::string::npos) << text;
  EXPECT_NE(text.find("FaultThrow()", inner), std::string::npos);
}

TEST(FlHandler, RestartEndsWithTwoAndTheNewProcessCountsTheOldExceptions) {
  std::string text, tid;
  std::wstring report;
  EXPECT_EQ(RunKid(L"av", L"0 1 4", text, tid, &report), 2u);
  EXPECT_NE(text.find("Access violation"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return !ReadFileText(report + L".restart").empty(); }, 30000)) << "no new process";
  EXPECT_EQ(ReadFileText(report + L".restart"), "restarted 1\n");
}

// The faulting thread's section as its lines.
std::vector<std::string> SectionLines(const std::string& section) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < section.size()) {
    const size_t end = section.find("\r\n", at);
    lines.push_back(section.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// Index of the first line that names the function, or -1.
int LineOf(const std::vector<std::string>& lines, const std::string& function) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(function) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(FlHandlerThrownObjects, ACaughtExceptionIsReportedWithTheStackOfItsThrow) {
  std::string text, tid;
  EXPECT_EQ(RunKid(L"deepcaught", L"0 0 4", text, tid), 0u);
  std::string name;
  const std::vector<std::string> lines = SectionLines(FirstSection(text, name));
  EXPECT_EQ(name, "main thread (" + tid + "):");
  // Middle's frame was unwound before the catch ran: only the stack kept at the throw has it.
  const int thrower = LineOf(lines, "FaultThrow()"), middle = LineOf(lines, "Middle()");
  const int catcher = LineOf(lines, "wmain");
  ASSERT_EQ(thrower, 0) << text;
  EXPECT_EQ(middle, 1) << text;
  EXPECT_EQ(catcher, 2) << text;
  EXPECT_EQ(LineOf(lines, "flHooks.cpp"), -1) << "the engine's own frames are left out: " << text;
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
