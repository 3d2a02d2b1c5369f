#include <gtest/gtest.h>

#include <cstdio>

#include "theatrixFixture.h"
#include "theatrixRegistry.h"
#include "zetStrings.h"

using namespace testsupport;
using namespace thxtest;

namespace {

DWORD Lan() {
  DWORD v = 77;
  GetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", v);
  return v;
}

// Runs the child; returns its exit code and the lines it and its restarted copy wrote. With
// refusals, the system refuses that many of the child's process starts first.
std::vector<std::string> Toggle(const std::wstring& answer, DWORD& exitCode, int refusals = 0) {
  const std::wstring file = MakeTempDir(L"lan") + L"notes.txt";
  DeleteFileW(file.c_str());
  Child c;
  std::wstring args = L"\"" + file + L"\" " + answer;
  if (refusals) args += L" " + std::to_wstring(refusals);
  EXPECT_TRUE(c.Start(L"lanToggleChild.exe", args));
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

TEST(LanAccess, ARestartTheSystemRefusesIsTriedAgainAndOneThatStaysRefusedSaysWhy) {
  // Refused now and then (a scanner holding the program file, a loaded machine): the restart
  // still happens. Refused on every try: the program stays, and its box names the system's reason.
  // A box without an owner comes to the front and stays on top.
  char how[64];
  snprintf(how, sizeof how, "owner 0 flags %#x", unsigned(MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST));
  const std::vector<std::string> refusedThroughout = {
      "box zet* home cinema control...: Theatrix could not restart itself. The new LAN access setting takes "
      "effect the next time Theatrix starts.",
      "",
      "The system said: " + WideToAnsi(ErrorTextW(ERROR_SHARING_VIOLATION)),
      how,
      "dialog open",
      "stayed"};
  struct Case {
    int refusals;
    DWORD code;
    std::vector<std::string> lines;
  } cases[] = {
      {2, 2, {"restarted 1"}},
      {1000, 3, refusedThroughout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refusals << " refusals");
    ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0));
    DWORD code = 0;
    EXPECT_EQ(c.lines, Toggle(L"none", code, c.refusals));
    EXPECT_EQ(c.code, code);
    // The switch itself holds either way: a program that could not restart takes it up at its next start.
    EXPECT_EQ(1u, Lan());
  }
  SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0);
}

TEST(LanAccess, AnOpenDialogAsksToSaveItsChangesBeforeTheRestart) {
  ASSERT_TRUE(SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0));
  // The question spans three lines of the notes; the dialog that holds the changes owns it.
  // It names this PC, as the dialog's caption does.
  char how[64];
  snprintf(how, sizeof how, "owner 1 flags %#x", unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));
  wchar_t pc[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(pc, &size));
  const std::vector<std::string> box = {
      "box Question...: The changes made to the Ravelo settings of \"" + WideToAnsi(pc) +
          "\" (127.0.0.1) were not applied yet.",
      "",
      "Do you want to save them before Theatrix closes?", how};
  struct Case {
    const wchar_t* answer;
    DWORD code;      // 2: restarted, 3: stayed
    std::vector<std::string> after;  // the notes after the question
    DWORD lan;
  } cases[] = {
      // Cancel keeps the program, its dialog and the old LAN access.
      {L"cancel", 3, {"dialog open", "stayed"}, 0},
      // No restarts without saving; Yes saves as OK does, then restarts.
      {L"no", 2, {"restarted 1"}, 1},
      {L"yes", 2, {"saved 127.0.0.1 1", "restarted 0"}, 0},
  };
  for (const Case& c : cases) {
    DWORD code = 0;
    const auto lines = Toggle(c.answer, code);
    EXPECT_EQ(c.code, code) << WideToAnsi(c.answer);
    ASSERT_GE(lines.size(), 4u) << WideToAnsi(c.answer);
    EXPECT_EQ(box, std::vector<std::string>(lines.begin(), lines.begin() + 4)) << WideToAnsi(c.answer);
    EXPECT_EQ(c.after, std::vector<std::string>(lines.begin() + 4, lines.end())) << WideToAnsi(c.answer);
    EXPECT_EQ(c.lan, Lan()) << WideToAnsi(c.answer);
  }
  SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", 0);
}
