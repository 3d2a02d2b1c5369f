// Times ParseEdid on every EDID of a folder and the optimisation search for a table of targets.
//   edidBench [EDID folder]   (default: the shared real EDIDs beside the checkout)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CustomResForm.h"
#include "benchClock.h"
#include "zetEdid.h"

namespace {

constexpr int kParseRounds = 2000;

// Best of five runs of `rounds` calls, in seconds per call.
template <class F>
double PerCall(int rounds, F f) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const double t0 = BenchSeconds();
    for (int i = 0; i < rounds; ++i) f();
    best = std::min(best, (BenchSeconds() - t0) / rounds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "..\\..\\..\\tests\\display\\edids";
  std::vector<std::pair<std::string, std::string>> edids;
  std::error_code ec;
  // With the error code, a folder that can't be opened gives an empty range instead of an
  // exception, and the check for no EDIDs below reports it.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".md") continue;
    // Binary mode keeps bytes such as 0x0D 0x0A and 0x1A as they are.
    std::ifstream f{entry.path(), std::ios::binary};
    std::stringstream s;
    s << f.rdbuf();
    edids.emplace_back(entry.path().filename().string(), s.str());
  }
  // The directory's order is unspecified; sorting by name keeps the rows of two runs comparable.
  std::sort(edids.begin(), edids.end());
  if (edids.empty()) {
    std::printf("no EDIDs in %ls\n", dir.c_str());
    return 1;
  }
  std::printf("ParseEdid, best of 5 x %d parses\n", kParseRounds);
  double total = 0;
  for (const auto& [name, bytes] : edids) {
    // Declared outside the timed call, so its construction isn't measured and each parse after the
    // first gets an object that was already used.
    TParsedEdid p;
    const double s = PerCall(kParseRounds, [&] { ParseEdid(bytes, p); });
    total += s;
    std::printf("  %-48s %4zu bytes  %7.2f us\n", name.c_str(), bytes.size(), s * 1e6);
  }
  std::printf("  all %zu EDIDs: %.2f us each on average\n\n", edids.size(), total / edids.size() * 1e6);

  struct Target {
    const char* name;
    uint32_t w, h;
    // The clock counts in 10 kHz. For the first row the totals are 1920+638+44+148 = 2750 by
    // 1080+4+5+36 = 1125, and 74.17 MHz / (2750 x 1125) = 23.974 Hz, close to the target of
    // 23.976.
    uint32_t hfp, hs, hbp, vfp, vs, vbp, clock;  // the measured timing (CTA)
    double target;
    bool keepClock;
  } targets[] = {
      {"1080p23.976 same clock", 1920, 1080, 638, 44, 148, 4, 5, 36, 7417, 24000.0 / 1001, true},
      {"1080p23.976 new clock", 1920, 1080, 638, 44, 148, 4, 5, 36, 7417, 24000.0 / 1001, false},
      {"1080p59.94 new clock", 1920, 1080, 88, 44, 148, 4, 5, 36, 14835, 60000.0 / 1001, false},
      {"2160p23.976 new clock", 3840, 2160, 1276, 88, 296, 8, 10, 72, 29670, 24000.0 / 1001, false},
      {"2160p60 same clock", 3840, 2160, 176, 88, 296, 8, 10, 72, 59400, 59.997, true},
      {"720p50 new clock", 1280, 720, 440, 40, 220, 5, 5, 20, 7425, 50.002, false},
  };
  std::printf("Optimisation search, best of 5\n");
  for (const Target& t : targets) {
    TMode r;
    r.hFrontPorch = t.hfp;
    r.hSyncWidth = t.hs;
    r.hBackPorch = t.hbp;
    r.vFrontPorch = t.vfp;
    r.vSyncWidth = t.vs;
    r.vBackPorch = t.vbp;
    r.pixelClock = t.clock;
    size_t found = 0;
    const double s = PerCall(1, [&] {
      // Exactly one of the two flags is true for each target. Freeing the returned list falls
      // inside the measured time too.
      found = SearchOptimisedTimings(r, t.w, t.h, t.target, 0, t.keepClock, !t.keepClock, 3600).size();
    });
    std::printf("  %-26s %8zu candidates kept  %8.2f ms\n", t.name, found, s * 1e3);
  }
  return 0;
}
