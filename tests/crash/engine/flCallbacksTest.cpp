// Procedures that the system calls back: a throw inside one reaches the crash engine through
// the callback guard, the report names it and its throw's place, and the program goes on (or
// closes, when AutoClose says so).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "faultKidRun.h"
#include "flReportFile.h"

namespace {

struct CallbackCase {
  const wchar_t* kind;
  const wchar_t* settings;  // autoClose autoRestart showSetting
  DWORD exitCode;           // 0: the program went on (the kid checked it), 1: closed
};

class FlCallbacks : public testing::TestWithParam<CallbackCase> {};

// The line of the throw as the kid wrote it: "<kind> <thread> <line>".
int ThrowLine(const std::wstring& reportFile) {
  std::istringstream s(ReadFileText(reportFile + L".tid"));
  std::string kind;
  unsigned long thread = 0;
  int line = 0;
  s >> kind >> thread >> line;
  return line;
}

// The source line that a frame line names after the file (columns are padded); 0 without it.
int FrameLine(const std::string& frame, const std::string& file) {
  const size_t at = frame.find(" " + file + " ");
  return at == std::string::npos ? 0 : atoi(frame.c_str() + at + file.size() + 2);
}

TEST_P(FlCallbacks, AThrowInsideIsReportedWithItsPlace) {
  const CallbackCase& c = GetParam();
  std::string text, tid;
  std::wstring reportFile;
  EXPECT_EQ(RunKid(c.kind, c.settings, text, tid, &reportFile), c.exitCode);
  ASSERT_FALSE(text.empty()) << "no report";
  const std::wstring wide(text.begin(), text.end());
  EXPECT_EQ(ReportHeaderField(wide, L"exception class"), L"std::runtime_error");
  EXPECT_EQ(ReportHeaderField(wide, L"exception message"), L"faultKid's callback throws.");
  EXPECT_EQ(ReportHeaderField(wide, L"exception number"), L"1") << "exactly one report";
  std::string name;
  const std::string section = FirstSection(text, name);
  EXPECT_EQ(name, "main thread (" + tid + "):") << text;
  const std::string top = section.substr(0, section.find("\r\n"));
  const int line = ThrowLine(reportFile);
  ASSERT_GT(line, 0);
  EXPECT_EQ(FrameLine(top, "faultKidCallbacks.cpp"), line) << "the throw's file and line: " << top;
  EXPECT_NE(top.find("ThrowNow()"), std::string::npos) << top;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FlCallbacks,
    testing::Values(
        // A thread timer without window: the timer keeps running after the report.
        CallbackCase{L"timer", L"0 0 4", 0},
        // AutoClose 1: the report, then the program closes.
        CallbackCase{L"timer", L"1 0 4", 1},
        // A handler of the message-handler window: the next message reaches it again.
        CallbackCase{L"msghandler", L"0 0 4", 0},
        // A window enumeration: it stops at the procedure that threw and the program goes on.
        CallbackCase{L"enumwindows", L"0 0 4", 0}),
    [](const testing::TestParamInfo<CallbackCase>& info) {
      std::string name;
      for (const wchar_t* p = info.param.kind; *p; ++p) name += static_cast<char>(*p);
      return name + "_" + std::to_string(info.param.exitCode);
    });

}  // namespace
