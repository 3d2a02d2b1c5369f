// Times a complete bug report of a 20-thread process (10 to 40 frames per thread, the three
// plug-ins included), and the packed map of Theatrix: its import and 10,000 lookups. Beside it,
// the nearest installable peer: the system's minidump of the same process.
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchClock.h"
#include "flBase.h"
#include "flException.h"
#include "flPlugins.h"
#include "flThreads.h"
#include "zetMapFile.h"

namespace {

HANDLE gStop = nullptr;
volatile int gSink = 0;

// Distinct functions, so that no frame folds as recursion.
template <int N>
__attribute__((noinline)) void Frame(int depth) {
  if (depth <= 1 || N == 0) {
    WaitForSingleObject(gStop, INFINITE);
  } else if constexpr (N > 0) {
    Frame<N - 1>(depth - 1);
  }
  gSink = gSink + 1;
}

DWORD WINAPI Worker(void* depth) {
  Frame<40>(int(reinterpret_cast<intptr_t>(depth)));
  return 0;
}

}  // namespace

int main() {
  InitLibraryModule();
  OpenThreadNameBuffer();
  MapFileInitialization();
  RegisterStandardPlugins();
  gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 20; ++i)
    threads.push_back(CreateThread(nullptr, 0, &Worker, reinterpret_cast<void*>(intptr_t(10 + i * 30 / 19)), 0, nullptr));
  Sleep(300);

  size_t reportSize = 0;
  BenchTime("complete report, 20 threads, plug-ins", 5, [&] {
    TFLExceptionInit init;
    init.exceptType = etFrozen;
    init.dontCompleteYet = true;
    ZetPtr<IFLException> e = NewFLException(init);
    e->SetShowPleaseWaitBox(false);
    reportSize = e->GetBugReport(true).size();
  });
  std::printf("report size %zu characters\n", reportSize);

  wchar_t dump[MAX_PATH];
  GetTempPathW(MAX_PATH, dump);
  wcscat(dump, L"crashReportBench.dmp");
  BenchTime("peer: MiniDumpWriteDump of the same process", 3, [&] {
    HANDLE f = CreateFileW(dump, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), f, MiniDumpNormal, nullptr, nullptr, nullptr);
    CloseHandle(f);
  });
  DeleteFileW(dump);

  HMODULE theatrix = LoadLibraryExW(L"Theatrix.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HRSRC info = theatrix ? FindResourceW(theatrix, L"EXCEPT", L"ZET") : nullptr;
  if (info) {
    const std::string container(static_cast<const char*>(LockResource(LoadResource(theatrix, info))),
                                SizeofResource(theatrix, info));
    TMapFile map;
    BenchTime("Theatrix packed map import", 5, [&] {
      map = TMapFile();
      map.SetRanges(0x140001000, 0x150000000, 0, 0);
      map.ImportPackedMap(container);
    });
    std::mt19937 rnd(5);
    std::vector<TMfAddr> addrs;
    const TMfAddr lo = map.SegmentAt(0).StartAddress, span = map.Lines().back().Address - lo;
    for (int i = 0; i < 10000; ++i) addrs.push_back(lo + rnd() % span);
    BenchTime("10,000 lookups (public, unit, line)", 5, [&] {
      for (TMfAddr a : addrs) gSink = gSink + int(map.FindPublic(a).Address + map.FindSegment(true, a).Length) + map.FindLine(a);
    });
    std::printf("map: %zu segments, %zu publics, %zu lines\n", map.SegmentCount(), map.PublicCount(), map.LineCount());
  } else {
    std::printf("Theatrix.exe with its packed map not found beside the benchmark\n");
  }
  SetEvent(gStop);
  WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, 5000);
  return 0;
}
