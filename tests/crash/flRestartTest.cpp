/*
 * Tests how a process's ring of exception times passes to the process that replaces it: the
 * record's name, a real hand-over between child processes, and a call that finds no record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "flRestart.h"
#include "testSupport.h"

using namespace testsupport;

TEST(Restart, RecordNameIsTheNewProcessIdInLowerCaseHex) {
  // 6700 is 0x1a2c.
  EXPECT_EQ(L"FaultlineRestart$1a2c", RestartRecordName(6700));
  EXPECT_EQ(L"FaultlineRestart$0", RestartRecordName(0));
}

TEST(Restart, TheNewProcessTakesOverTheRingAfterTheOldOneEnded) {
  for (const wchar_t* mode : {L"restart", L"soft"}) {
    SCOPED_TRACE(testing::Message() << (mode[0] == L'r' ? "hard" : "soft"));
    const std::wstring dir = MakeTempDir(std::wstring(L"restart-") + mode);
    const std::wstring out = dir + L"takeover.txt";
    Child old;
    ASSERT_TRUE(old.Start(L"restartChild.exe", std::wstring(mode) + L" \"" + out + L"\""));
    DWORD code = 0;
    ASSERT_TRUE(old.Wait(20000, &code));
    EXPECT_EQ(2u, code);
    ASSERT_TRUE(WaitFor([&] { return GetFileAttributesW(out.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000));
    // The file can exist before its text is complete, so the writer gets time to finish.
    Sleep(200);
    std::ifstream f{std::filesystem::path(out)};
    std::string word;
    int record = 0;
    f >> word >> record;
    EXPECT_EQ(1, record);
    for (int i = 0; i < kExceptionTimeRingSize; ++i) {
      long long t = 0;
      f >> t;
      // Entry 0 is 13000000000 and entry 1 is 12999999993; a missing number leaves 0 and fails.
      EXPECT_EQ(13000000000LL - i * 7, t) << i;
    }
  }
}

TEST(Restart, WithoutARecordNothingHappens) {
  // A marker that must survive the call.
  ExceptionTimeRing[0] = 5;
  TakeOverRestartState();
  EXPECT_EQ(5, ExceptionTimeRing[0]);
}
