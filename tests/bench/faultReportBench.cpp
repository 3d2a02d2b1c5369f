// Times a fault to its complete report in a program that carries the crash engine: faultKid
// with twenty threads makes an access violation, and the engine's close action stops the clock
// once the report is saved. Beside it, the system's minidump of a process of the same shape.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crashPeer.h"

namespace {

// The kid's phases, each counted from the fault to its first event.
constexpr int kPhases = 3;
const char* const kPhaseNames[kPhases] = {"  of which fault to the handling thread", "  of which fault to the report built",
                                          "  of which fault to post-processing"};

// One run of the kid: the milliseconds from the fault to the saved report (negative when it
// did not report) and to each phase.
double RunKid(const std::wstring& folder, int round, double (&phases)[kPhases]) {
  const std::wstring report = folder + L"faultReportBench" + std::to_wstring(round) + L".txt";
  DeleteFileW(report.c_str());
  DeleteFileW((report + L".bench").c_str());
  std::wstring command = L"faultKid.exe bench \"" + report + L"\" 0 0 4";
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  double ms = -1;
  std::ifstream((report + L".bench").c_str()) >> ms >> phases[0] >> phases[1] >> phases[2];
  DeleteFileW(report.c_str());
  DeleteFileW((report + L".bench").c_str());
  DeleteFileW((report + L".tid").c_str());
  return ms;
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::vector<double> times;
  double phases[kPhases] = {}, phaseSums[kPhases] = {};
  RunKid(temp, 0, phases);  // warm-up
  for (int round = 1; round <= 10; ++round) {
    const double ms = RunKid(temp, round, phases);
    if (ms < 0) continue;
    times.push_back(ms);
    for (int i = 0; i < kPhases; ++i) phaseSums[i] += phases[i];
  }
  if (times.empty()) {
    std::printf("faultKid.exe did not report (is it beside the benchmark?)\n");
    return 1;
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("%-44s %10.1f us  (%zu runs: median %.1f, min %.1f, max %.1f ms)\n",
              "fault to complete report, 20 threads", sum / double(times.size()) * 1000, times.size(),
              times[times.size() / 2], times.front(), times.back());
  for (int i = 0; i < kPhases; ++i)
    std::printf("%-44s %10.1f us\n", kPhaseNames[i], phaseSums[i] / double(times.size()) * 1000);

  std::vector<HANDLE> threads = crashpeer::StartThreads();
  crashpeer::BenchMinidump(3);
  crashpeer::StopThreads(threads);
  return 0;
}
