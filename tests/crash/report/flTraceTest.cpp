/*
 * Runs the thread report export and the jump to a source line from outside, the way another
 * process would meet them. RunTrace passes a buffer size as the thread parameter and waits for the
 * thread; the report then comes back through the clipboard for size 0, or through a named mapping
 * that the test must create beforehand. The fixture does the module, thread name and map file
 * set-up once, before the first test. The jump is checked against a helper program that writes
 * what it received to a file.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "flBase.h"
#include "flTestSupport.h"
#include "flThreads.h"
#include "flTrace.h"
#include "zetMapFile.h"

namespace {

// The export, started as a thread the way another process starts it.
void RunTrace(LONG_PTR bufferSize) {
  HANDLE t = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(&zetTraceProcess),
                          reinterpret_cast<void*>(bufferSize), 0, nullptr);
  // A fatal failure here leaves only RunTrace, not the test that called it.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  // Preset to a value the check rejects, so a failed query cannot pass; after a timeout the query
  // yields STILL_ACTIVE (259), which fails too.
  DWORD code = 99;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(t);
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

class FlTrace : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitLibraryModule();
    OpenThreadNameBuffer();
    MapFileInitialization();
  }
};

}  // namespace

TEST_F(FlTrace, SizeZeroPutsTheReportOfEveryThreadOnTheClipboard) {
  // Text left from earlier would otherwise pass for the new report.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  RunTrace(0);
  const std::wstring text = ClipboardText();
  EXPECT_NE(text.find(L"exception class"), 0u);
  EXPECT_EQ(text.find(L"exception class"), std::wstring::npos);  // a freeze of the trace thread
  EXPECT_NE(text.find(L"main thread ($"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"flTraceTest.cpp"), std::wstring::npos) << text;
  EXPECT_FALSE(TraceProcessRunning());
}

TEST_F(FlTrace, TheMappingGetsAtMostSizeMinusOneBytesAndNeverMoreThanItsView) {
  const struct {
    LONG_PTR bufferSize;
    size_t expected;  // 0: bounded by the 4096-byte view only
  } cases[] = {{100, 99}, {1 << 24, 0}};
  for (const auto& c : cases) {
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"zetTraceProcessMap");
    ASSERT_NE(map, nullptr);
    char* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // The filler shows which bytes the export touched.
    memset(view, 'x', 4096);
    RunTrace(c.bufferSize);
    const size_t got = strnlen(view, 4096);
    if (c.expected) {
      EXPECT_EQ(got, c.expected);
      // For size 100 the text fills bytes 0 to 98 and the NUL byte 99, so byte 100 must still be
      // filler.
      EXPECT_EQ(view[c.expected + 1], 'x');
    } else {
      EXPECT_LT(got, 4096u);  // a NUL inside the view, nothing written past it
      EXPECT_GT(got, 1000u);
    }
    EXPECT_EQ(std::string(view, 9), "date/time");
    UnmapViewOfFile(view);
    CloseHandle(map);
  }
}

TEST_F(FlTrace, JumpSendsTheWholeLineToTheEnvironmentAndNothingWithoutOne) {
  const DWORD start = GetTickCount();
  JumpToIdeLine(L"0000000140001000 +10 Theatrix.exe main.cpp 12 +2 main");
  EXPECT_LT(GetTickCount() - start, 2000u) << "nothing is waited for without an environment";

  const std::filesystem::path out = std::filesystem::temp_directory_path() / "flTraceJump.bin";
  // A file from an earlier run must not be read as this run's result.
  std::filesystem::remove(out);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartSuspended(L"fakeIde.exe \"" + out.wstring() + L"\"", pi));
  ResumeThread(pi.hThread);
  // Wine may take seconds to start a program on a busy machine: the bound only stops a broken run.
  for (const DWORD shown = GetTickCount(); !FindWindowW(L"TAppBuilder", nullptr) && GetTickCount() - shown < 30000;)
    Sleep(50);
  ASSERT_NE(FindWindowW(L"TAppBuilder", nullptr), nullptr);
  // 17 + 300 + 2 = 319 characters, more than the receiver reads.
  const std::wstring line = L"0000000140001000 " + std::wstring(300, L'f') + L" \u00e4";
  JumpToIdeLine(line);
  // The output is read only after the helper has ended, when its file is complete.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream f(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The receiver reads 260 bytes: the start of the line, never a cut copy of it.
  ASSERT_EQ(got.size(), 260u);
  EXPECT_EQ(got.substr(0, 17), "0000000140001000 ");
  EXPECT_EQ(got.substr(17), std::string(243, 'f'));
}
