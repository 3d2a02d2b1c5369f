// What the crash benchmarks measure against: a process of twenty threads 10 to 40 frames deep,
// and the system's minidump of it, the nearest installable peer of a crash report.
#pragma once
#include <windows.h>
#include <dbghelp.h>

#include <cstdint>
#include <vector>

#include "benchClock.h"

namespace crashpeer {

inline HANDLE gStop = nullptr;
inline volatile int gSink = 0;
inline volatile LONG gWaiting = 0;

// Distinct functions, so that no frame folds as recursion.
template <int N>
__attribute__((noinline)) void Frame(int depth) {
  if (depth <= 1 || N == 0) {
    InterlockedIncrement(&gWaiting);
    WaitForSingleObject(gStop, INFINITE);
  } else if constexpr (N > 0) {
    Frame<N - 1>(depth - 1);
  }
  gSink = gSink + 1;
}

inline DWORD WINAPI Worker(void* depth) {
  Frame<40>(int(reinterpret_cast<intptr_t>(depth)));
  return 0;
}

// Twenty threads that wait 10 to 40 frames deep until StopThreads; back once each of them is at
// its wait (a busy machine can take long to run them all; the bound only stops a broken run).
inline std::vector<HANDLE> StartThreads() {
  gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gWaiting = 0;
  std::vector<HANDLE> threads;
  for (int i = 0; i < 20; ++i)
    threads.push_back(CreateThread(nullptr, 0, &Worker, reinterpret_cast<void*>(intptr_t(10 + i * 30 / 19)), 0, nullptr));
  const DWORD start = GetTickCount();
  while (gWaiting < 20 && GetTickCount() - start < 30000) Sleep(1);
  return threads;
}

inline void StopThreads(std::vector<HANDLE>& threads) {
  SetEvent(gStop);
  WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, 5000);
  for (HANDLE t : threads) CloseHandle(t);
  threads.clear();
}

// Times the system's minidump of this process into the temp folder.
inline void BenchMinidump(int rounds) {
  wchar_t dump[MAX_PATH];
  GetTempPathW(MAX_PATH, dump);
  wcscat(dump, L"crashPeerBench.dmp");
  BenchTime("peer: MiniDumpWriteDump of the same process", rounds, [&] {
    HANDLE f = CreateFileW(dump, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), f, MiniDumpNormal, nullptr, nullptr, nullptr);
    CloseHandle(f);
  });
  DeleteFileW(dump);
}

}  // namespace crashpeer
