// MAPI through the fake mapi32.dll. The system's own mapi32 wins unless the process starts with
// mapi32=n in WINEDLLOVERRIDES, so the calls run in a child: this program again, with
// FL_MAPI_CHILD set and only the child test selected.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "deliveryPeers.h"
#include "flMailAddr.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace {

using deliverytest::ReadFileBytes;
using deliverytest::RunWithFakeMapi;

std::wstring ChildDir() {
  wchar_t buf[MAX_PATH] = {};
  GetEnvironmentVariableW(L"FAKE_MAPI_DIR", buf, MAX_PATH);
  return buf;
}

// The child: one call per answer of the fake, results one per line.
TEST(FlMapiChild, Calls) {
  if (GetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs as a child only";
  const std::wstring dir = ChildDir();
  const std::wstring attachment = dir + L"\\report.txt";
  std::ofstream(attachment.c_str(), std::ios::binary) << "report";
  struct Call {
    const char* answer;
    std::wstring recipients;
    bool hidden;
  } calls[] = {
      {"0", L"Dev Team <dev@maker.test>; ops@maker.test", true},
      {"0", L"", true},
      {"0", L"dev@maker.test", false},
      {"1", L"dev@maker.test", false},
      {"3", L"dev@maker.test", true},
      {"fault", L"dev@maker.test", true},
      // A fullwidth ">" has no form of its own in the ANSI code page: that recipient is left out,
      // and a list of none but such goes nowhere.
      {"0", L"Dev Team <dev@maker.test>; x\xff1e@y.test", true},
      {"0", L"x\xff1e@y.test", true},
  };
  std::string results;
  for (const auto& c : calls) {
    std::ofstream((dir + L"\\answer.txt").c_str(), std::ios::binary) << c.answer;
    results += std::to_string(SendViaMapi(c.recipients, L"Crash report", L"Body text", c.hidden, nullptr,
                                          {L"bugreport.txt"}, {attachment})) +
               "\n";
  }
  std::ofstream((dir + L"\\results.txt").c_str(), std::ios::binary) << results;
}

TEST(FlMapi, FlagsRecipientsCancelAndFault) {
  if (GetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  const std::wstring dir = testsupport::MakeTempDir(L"mapi");
  const std::wstring work = dir.substr(0, dir.size() - 1);
  ASSERT_TRUE(RunWithFakeMapi(L"FlMapiChild.*", work));
  EXPECT_EQ("1\n1\n1\n2\n0\n0\n1\n0\n", ReadFileBytes(dir + L"results.txt"))
      << "sent, sent, sent, cancelled, failed, fault gives 0, sent to the one that converts, none left";
  const std::string log = ReadFileBytes(dir + L"mapi.log");
  std::istringstream in(log);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 5, "call ") == 0) calls.push_back(line);
  ASSERT_EQ(7u, calls.size()) << log << "no call without a recipient that converts";
  const std::string last = log.substr(log.rfind("call "));
  EXPECT_EQ(1, testsupport::Occurrences(last, "recip=")) << "the recipient that does not convert is left out\n"
                                                         << last;
  EXPECT_NE(std::string::npos, last.find("recip=1|Dev Team|SMTP:dev@maker.test\n")) << last;
  EXPECT_EQ("call flags=0 owner=none", calls[0]) << "hidden with recipients: no window";
  EXPECT_EQ("call flags=9 owner=none", calls[1]) << "hidden without recipients: the user picks them";
  EXPECT_EQ("call flags=9 owner=none", calls[2]) << "shown: logon and mail dialog";
  EXPECT_NE(std::string::npos, log.find("recip=1|Dev Team|SMTP:dev@maker.test\n"));
  EXPECT_NE(std::string::npos, log.find("recip=1|ops@maker.test|SMTP:ops@maker.test\n"));
  EXPECT_NE(std::string::npos, log.find("subject=Crash report\nnote=Body text\n"));
  EXPECT_NE(std::string::npos, log.find("|bugreport.txt|-1\n"));
}

}  // namespace
