// The clock of the benchmark programs: seconds on the performance counter.
#pragma once
#include <windows.h>

#include <cstdio>

inline double BenchSeconds() {
  static const LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(freq.QuadPart);
}

// Runs f once to warm up, then rounds times, and prints the mean time of one round.
template <class F>
void BenchTime(const char* what, int rounds, F f, int width = 44) {
  f();
  double start = BenchSeconds();
  for (int i = 0; i < rounds; ++i) f();
  double us = (BenchSeconds() - start) / rounds * 1e6;
  std::printf("%-*s %10.1f us  (%d rounds)\n", width, what, us, rounds);
}
