// Times a complete bug report of a 20-thread process (10 to 40 frames per thread, the three
// plug-ins included), and the packed map of Theatrix: its import and 10,000 lookups. Beside it,
// the nearest installable peer: the system's minidump of the same process.
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchClock.h"
#include "crashPeer.h"
#include "flBase.h"
#include "flException.h"
#include "flPlugins.h"
#include "flThreads.h"
#include "zetMapFile.h"

using crashpeer::gSink;

int main() {
  InitLibraryModule();
  OpenThreadNameBuffer();
  MapFileInitialization();
  RegisterStandardPlugins();
  std::vector<HANDLE> threads = crashpeer::StartThreads();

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

  crashpeer::BenchMinidump(3);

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
  crashpeer::StopThreads(threads);
  return 0;
}
