// Another process asks the running Theatrix for a report of all its threads through the
// exported zetTraceProcess: every thread is named and its frames in Theatrix carry file and line
// from the packed map the program carries.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "theatrixFixture.h"

using namespace testsupport;
using namespace thxtest;

namespace {

// The address of the export inside the child: its image base plus the export's offset.
void* RemoteExport(HANDLE process, const wchar_t* file, const char* name) {
  HMODULE local = LoadLibraryExW(file, nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!local) return nullptr;
  const auto offset = reinterpret_cast<uintptr_t>(GetProcAddress(local, name)) - reinterpret_cast<uintptr_t>(local);
  FreeLibrary(local);
  HMODULE remote[1] = {};
  DWORD needed = 0;
  if (!EnumProcessModules(process, remote, sizeof remote, &needed) || !remote[0]) return nullptr;
  return reinterpret_cast<char*>(remote[0]) + offset;
}

}  // namespace

TEST(TheatrixTrace, ReportNamesEveryThreadWithFileAndLine) {
  UseFreePort();
  Child theatrix;
  ASSERT_TRUE(theatrix.Start(L"Theatrix.exe", L""));
  ASSERT_TRUE(WaitFor(TrayRunning, 15000));
  Sleep(300);

  const DWORD size = 1 << 20;
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, L"zetTraceProcessMap");
  ASSERT_NE(map, nullptr);
  const char* view = static_cast<const char*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
  void* start = RemoteExport(theatrix.Process(), L"Theatrix.exe", "zetTraceProcess");
  ASSERT_NE(start, nullptr);
  HANDLE thread = CreateRemoteThread(theatrix.Process(), nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start),
                                     reinterpret_cast<void*>(uintptr_t(size)), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  const std::string report(view, strnlen(view, size));
  UnmapViewOfFile(view);
  CloseHandle(map);
  RunChild(L"Theatrix.exe", L"quit", 10000);
  WaitFor([] { return !TrayRunning(); }, 10000);

  ASSERT_FALSE(report.empty());
  // Sections: thread name and ":", then the frames; stop at the first section that is no thread.
  std::istringstream in(report);
  std::string line, section;
  // Threads that run code of the program (others belong to system and outside libraries).
  int threads = 0, programThreads = 0, threadsWithLines = 0;
  bool inThread = false, sawProgram = false, sawLine = false, sawMain = false;
  auto close = [&] {
    if (inThread && sawProgram) {
      ++programThreads;
      threadsWithLines += sawLine;
    }
  };
  for (bool blank = false; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      blank = true;
      continue;
    }
    if (blank) {
      close();
      blank = false;
      inThread = std::regex_search(line, std::regex(R"(thread \(?\$[0-9a-f]+)"));
      threads += inThread;
      sawLine = sawProgram = false;
      continue;
    }
    if (!inThread || line.find("Theatrix.exe") == std::string::npos) continue;
    sawProgram = true;
    // A frame of the program: "<address> +<offset> Theatrix.exe <unit> <line> ... <function>".
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(Theatrix\.exe +(\S+\.(cpp|h|c|hpp|tcc)|\S+) +(\d+))"))) sawLine = true;
    sawMain |= line.find("TheatrixMain.cpp") != std::string::npos;
  }
  close();
  EXPECT_GE(threads, 2) << report;
  EXPECT_GE(programThreads, 1) << report;
  EXPECT_EQ(threadsWithLines, programThreads) << report;
  EXPECT_TRUE(sawMain) << report;
}
