/*
 * Turns command lines into a mode, words and numbers, and checks the exit code of a GPU reset.
 * ParseTheatrixCommandLine drops the program name and yields the mode with the remaining words,
 * which WordToInt then converts one at a time. The cases work on plain values and share no state.
 */
#include <gtest/gtest.h>

#include "theatrixCmdLine.h"
#include "theatrixProgram.h"

TEST(CommandLine, FirstWordSelectsTheMode) {
  struct {
    const wchar_t* line;
    // Case is ignored and quotes are stripped before comparing, but a quoted text stays one word:
    // "quit" selects tmQuit while "quit now" does not. A missing or unknown word gives tmTray.
    TTheatrixMode mode;
  } cases[] = {
      {L"Theatrix.exe quit", TTheatrixMode::tmQuit},
      {L"Theatrix.exe QUIT", TTheatrixMode::tmQuit},
      {L"\"C:\\Program Files\\Theatrix.exe\" ResetGPU __.\\DISPLAY1", TTheatrixMode::tmResetGpu},
      {L"x restoreDisplayMode 12 \\\\.\\DISPLAY1 1920 1080 60", TTheatrixMode::tmRestoreDisplayMode},
      {L"x RESTORE3DMODE 12 +", TTheatrixMode::tmRestore3dMode},
      {L"x restorevideoluts 12 d", TTheatrixMode::tmRestoreVideoLuts},
      {L"x restoreHDRMetadata 12 d", TTheatrixMode::tmRestoreHdrMetadata},
      {L"x editLocalSettings", TTheatrixMode::tmEditLocalSettings},
      {L"x EDITLOCALSETTINGSDONTWAIT", TTheatrixMode::tmEditLocalSettingsDontWait},
      {L"x autostart", TTheatrixMode::tmAutostart},
      {L"x normal", TTheatrixMode::tmNormal},
      {L"x", TTheatrixMode::tmTray},
      {L"x something", TTheatrixMode::tmTray},
      {L"x \"quit now\"", TTheatrixMode::tmTray},
      {L"x \"quit\"", TTheatrixMode::tmQuit},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mode, ParseTheatrixCommandLine(c.line).mode) << std::wstring(c.line).size();
}

TEST(CommandLine, WordsAndNumbers) {
  TTheatrixCommand c = ParseTheatrixCommandLine(L"\"C:\\a b\\Theatrix.exe\"  restore3dMode  \"$1F\" +  ");
  // Repeated and trailing blanks produce no empty words. Word counts from 1, and an index outside
  // 1 to 3 gives an empty string here.
  ASSERT_EQ(3u, c.words.size());
  EXPECT_EQ(L"$1F", c.Word(2));
  EXPECT_EQ(L"+", c.Word(3));
  EXPECT_EQ(L"", c.Word(4));
  EXPECT_EQ(L"", c.Word(0));
  struct {
    const wchar_t* word;
    // A leading $ means hexadecimal: $1f is 1 * 16 + 15 = 31, and $FFFFFFFF fills all 32 bits and
    // becomes -1. The whole word has to be a number that fits, so 12a gives 0 and not 12; a caller
    // cannot tell that from a real 0.
    int value;
  } nums[] = {{L"1234", 1234}, {L"$1f", 31}, {L"$FFFFFFFF", -1}, {L"-7", -7}, {L"12a", 0}, {L"", 0},
              {L"$", 0},       {L"1,5", 0},  {L"99999999999", 0}, {L"0x10", 16}};
  for (const auto& n : nums) EXPECT_EQ(n.value, WordToInt(n.word)) << std::wstring(n.word).size();
}

TEST(CommandLine, ResetGpuNeverReportsAFailureAsSuccess) {
  EXPECT_EQ(0, ResetGpuExitCode(true, 0));
  EXPECT_EQ(5, ResetGpuExitCode(false, 5));
  // A failure that comes with error code 0 must still give a nonzero exit code; which one is left
  // open.
  EXPECT_NE(0, ResetGpuExitCode(false, 0));
}
