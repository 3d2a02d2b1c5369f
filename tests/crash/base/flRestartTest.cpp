#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "flRestart.h"
#include "flStall.h"
#include "testSupport.h"
#include "zetStrings.h"

using namespace testsupport;

TEST(Restart, RecordNameIsTheNewProcessIdInLowerCaseHex) {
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
    // The new process writes its record line and one line per ring entry: complete once all
    // of them are there, however long a busy machine takes.
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadFileBytes(out), "\n") >= kExceptionTimeRingSize + 1; }, 30000))
        << ReadFileBytes(out);
    std::ifstream f{std::filesystem::path(out)};
    std::string word;
    int record = 0;
    f >> word >> record;
    EXPECT_EQ(1, record);
    for (int i = 0; i < kExceptionTimeRingSize; ++i) {
      long long t = 0;
      f >> t;
      EXPECT_EQ(13000000000LL - i * 7, t) << i;
    }
  }
}

TEST(Restart, WithoutARecordNothingHappens) {
  ExceptionTimeRing[0] = 5;
  TakeOverRestartState();
  EXPECT_EQ(5, ExceptionTimeRing[0]);
}

namespace {

std::vector<long long> ReadTakeOver(const std::wstring& out, int& record) {
  std::ifstream f{std::filesystem::path(out)};
  std::string word;
  f >> word >> record;
  std::vector<long long> ring(kExceptionTimeRingSize);
  for (auto& t : ring) f >> t;
  return ring;
}

// Starts "restartChild takeover" suspended, lets `prepare` make (or spoil) its record, resumes it.
std::vector<long long> TakeOverWith(const std::wstring& tag, int& record,
                                    const std::function<void(const PROCESS_INFORMATION&)>& prepare) {
  const std::wstring out = MakeTempDir(tag) + L"takeover.txt";
  std::wstring cmd = L"\"" + ExeDir() + L"restartChild.exe\" takeover \"" + out + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
    return {};
  prepare(pi);
  ResumeThread(pi.hThread);
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ReadTakeOver(out, record);
}

}  // namespace

TEST(Restart, ARecordNameThatAlreadyExistsIsNeitherWrittenNorTrusted) {
  // (The record of a real parent is taken over in TheNewProcessTakesOverTheRingAfterTheOldOneEnded:
  // the child waits for its parent to end, which this test process cannot do.)
  for (int i = 0; i < kExceptionTimeRingSize; ++i) ExceptionTimeRing[i] = 777 + i;
  int record = 0;
  std::vector<long long> ring;
  // A squatter made the name first, full of garbage: nothing is written and nothing taken.
  HANDLE squat = nullptr;
  ring = TakeOverWith(L"squatted", record, [&](const PROCESS_INFORMATION& pi) {
    squat = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                               RestartRecordName(pi.dwProcessId).c_str());
    auto* p = static_cast<uint8_t*>(MapViewOfFile(squat, FILE_MAP_WRITE, 0, 0, 0));
    memset(p, 0x41, 4096);
    UnmapViewOfFile(p);
    EXPECT_FALSE(WriteRestartRecord(pi));
  });
  CloseHandle(squat);
  EXPECT_EQ(1, record);
  for (long long t : ring) EXPECT_EQ(0, t);

  // A well-formed, stamped record that names another process than the parent is ignored too.
  ring = TakeOverWith(L"not-parent", record, [&](const PROCESS_INFORMATION& pi) {
    squat = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 92,
                               RestartRecordName(pi.dwProcessId).c_str());
    auto* p = static_cast<uint8_t*>(MapViewOfFile(squat, FILE_MAP_WRITE, 0, 0, 0));
    const uint32_t other = GetCurrentProcessId() + 4000, magic = 0x53524C46;
    memcpy(p, &other, 4);
    for (int i = 0; i < kExceptionTimeRingSize; ++i) {
      const int64_t t = 5;
      memcpy(p + 8 + i * 8, &t, 8);
    }
    memcpy(p + 88, &magic, 4);
    UnmapViewOfFile(p);
  });
  CloseHandle(squat);
  for (long long t : ring) EXPECT_EQ(0, t);
}

TEST(Restart, ARestartThatCannotStartLeavesTheProgramRunningWithTheSystemsReason) {
  // A refusal that can pass is tried four times in all; a program that is not there, once.
  struct Case {
    const wchar_t* args;
    std::vector<DWORD> errors;  // what the system may say for it
    int tries;
  } cases[] = {
      {L"fail", {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}, 1},
      {L"refused 1000 32", {ERROR_SHARING_VIOLATION}, 4},
      {L"refused 1000 8", {ERROR_NOT_ENOUGH_MEMORY}, 4},
      {L"refused 1000 193", {ERROR_BAD_EXE_FORMAT}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << WideToAnsi(c.args));
    const std::wstring out = MakeTempDir(L"restart-fail") + L"alive.txt";
    std::wstring args = c.args;
    const size_t space = args.find(L' ');
    args.insert(space == std::wstring::npos ? args.size() : space, L" \"" + out + L"\"");
    Child child;
    ASSERT_TRUE(child.Start(L"restartChild.exe", args));
    DWORD code = 99;
    ASSERT_TRUE(child.Wait(20000, &code));
    EXPECT_EQ(0u, code);
    std::istringstream f(ReadFileBytes(out));
    std::string alive, errorWord, triesWord;
    int restarted = -1, tries = -1;
    unsigned long error = 0;
    f >> alive >> restarted >> errorWord >> error >> triesWord >> tries;
    EXPECT_EQ("alive", alive);
    EXPECT_EQ(0, restarted);
    EXPECT_NE(c.errors.end(), std::find(c.errors.begin(), c.errors.end(), error)) << error;
    EXPECT_EQ(c.tries, tries);
  }
}

TEST(Restart, AStartTheSystemRefusesForAWhileIsTriedAgainAndTakesOver) {
  // Three refusals in a row, the most that four tries outlast.
  const std::wstring out = MakeTempDir(L"restart-refused") + L"takeover.txt";
  Child old;
  ASSERT_TRUE(old.Start(L"restartChild.exe", L"refused \"" + out + L"\" 3 32"));
  DWORD code = 0;
  ASSERT_TRUE(old.Wait(20000, &code));
  EXPECT_EQ(2u, code) << ReadFileBytes(out);
  ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadFileBytes(out), "\n") >= kExceptionTimeRingSize + 1; }, 30000))
      << ReadFileBytes(out);
  int record = 0;
  ReadTakeOver(out, record);
  EXPECT_EQ(1, record);
}

// Another thread runs the end step and stays inside it (the handling thread, held in the heap
// that a thread taking over holds). That thread's own end goes on after the take-over's bound and
// names what it went without; any other end still waits for the step to end.
TEST(Restart, AnEndStepHeldOnAnotherThreadHoldsAThreadTakingOverOnlyForItsBound) {
  static HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetProcessEndStep([] {
    SetEvent(entered);
    WaitForSingleObject(release, 30000);
  });
  const auto runEnd = [](void*) -> DWORD {
    RunProcessEndStep();
    return 0;
  };
  HANDLE runner = CreateThread(nullptr, 0, runEnd, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(entered, 30000), WAIT_OBJECT_0);

  EnterTakeOver();
  RunProcessEndStep();
  EXPECT_EQ(WaitForSingleObject(runner, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "went on while the step stays held";
  EXPECT_EQ(LeftOutParts(), L"other reports' sends (the end step stayed held)");
  LeaveTakeOver();

  HANDLE other = CreateThread(nullptr, 0, runEnd, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(other, 3 * kTakeOverLockMs), static_cast<DWORD>(WAIT_TIMEOUT))
      << "an end not taking over waits for the step";
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(other, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(runner, 30000), WAIT_OBJECT_0);
  CloseHandle(other);
  CloseHandle(runner);
  SetProcessEndStep(nullptr);
}
