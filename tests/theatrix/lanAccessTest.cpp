#include <gtest/gtest.h>

#include <cstdio>

#include "theatrixFixture.h"
#include "theatrixRegistry.h"

using namespace testsupport;
using namespace thxtest;

namespace {

DWORD Lan() {
  DWORD v = 77;
  GetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", v);
  return v;
}

// Runs the child; returns its exit code and the lines it and its restarted copy wrote.
std::vector<std::string> Toggle(const std::wstring& answer, DWORD& exitCode) {
  const std::wstring file = MakeTempDir(L"lan") + L"notes.txt";
  DeleteFileW(file.c_str());
  Child c;
  EXPECT_TRUE(c.Start(L"lanToggleChild.exe", L"\"" + file + L"\" " + answer));
  EXPECT_TRUE(c.Wait(20000, &exitCode));
  WaitFor([&] {
    auto l = ReadLines(file);
    return !l.empty() && (l.back().rfind("restarted", 0) == 0 || l.back() == "stayed");
  }, 20000);
  return ReadLines(file);
}

}  // namespace

TEST(LanAccess, SwitchingRestartsTheProgramWithTheNewValue) {
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0));
  DWORD code = 0;
  EXPECT_EQ(std::vector<std::string>{"restarted 1"}, Toggle(L"none", code));
  EXPECT_EQ(2u, code);
  EXPECT_EQ(1u, Lan());
  EXPECT_EQ(std::vector<std::string>{"restarted 0"}, Toggle(L"none", code));
  EXPECT_EQ(0u, Lan());
}

TEST(LanAccess, UnappliedSettingsChangesAreNotLostSilently) {
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0));
  // The question spans three lines of the notes. It has no owner and is asked while a
  // topmost settings dialog is open, so it comes up topmost and in front.
  char how[64];
  snprintf(how, sizeof how, "owner 0 flags %#x", unsigned(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND));
  const std::vector<std::string> box = {
      "box zet* home cinema control...: Switching LAN access restarts Theatrix, which closes the open settings "
      "dialogs. Changes that were not applied yet will be lost.",
      "", "Switch LAN access anyway?", how};
  DWORD code = 0;
  auto lines = Toggle(L"no", code);
  EXPECT_EQ(3u, code);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(box, std::vector<std::string>(lines.begin(), lines.begin() + 4));
  EXPECT_EQ("stayed", lines[4]);
  EXPECT_EQ(0u, Lan());

  lines = Toggle(L"yes", code);
  EXPECT_EQ(2u, code);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("restarted 1", lines[4]);
  EXPECT_EQ(1u, Lan());
  SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0);
}
