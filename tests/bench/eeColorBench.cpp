// Times the settings editor's eeColor import step by step (verify, resample, write, check, and the
// whole conversion) beside peers from the same run: a plain read of the same text, a plain
// parse of its numbers with strtod, and a plain write of a table of the same size.
//   eeColorBench [folder]   (default: the temporary folder)
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchClock.h"
#include "lut3dFile.h"

namespace {

// A smooth, non-identity eeColor table in the text form of the usual generators.
std::string EeColorText() {
  std::string s;
  s.reserve(size_t{274625} * 60);
  char buf[160];
  for (int n = 0; n < 274625; ++n) {
    const int f = n % 65, m = (n / 65) % 65, sl = n / 4225;
    const double x = m / 64.0, y = f / 64.0, z = sl / 64.0;
    const double r = std::clamp(std::pow(x, 1.15) + 0.03 * std::sin(6 * y), 0.0, 1.0);
    const double g = std::clamp(0.9 * y + 0.1 * x * z, 0.0, 1.0);
    const double b = std::clamp(std::pow(z, 0.9) * (0.95 + 0.05 * std::cos(5 * x)), 0.0, 1.0);
    std::snprintf(buf, sizeof(buf), "%.6f %.6f %.6f %.6f %.6f %.6f\r\n", y, x, z, r, g, b);
    s += buf;
  }
  return s;
}

bool PutFile(const std::wstring& path, const void* data, size_t size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < size;) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - at, 1u << 24));
    DWORD n = 0;
    ok = WriteFile(h, static_cast<const char*>(data) + at, chunk, &n, nullptr) && n == chunk;
    at += chunk;
  }
  CloseHandle(h);
  return ok;
}

std::string GetFile(const std::wstring& path) {
  std::string s;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  s.resize(static_cast<size_t>(size.QuadPart));
  DWORD n = 0;
  if (!ReadFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr)) n = 0;
  s.resize(n);
  CloseHandle(h);
  return s;
}

// Best of `runs` runs, in milliseconds.
template <class F>
double BestMs(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double t0 = BenchSeconds();
    f();
    best = std::min(best, (BenchSeconds() - t0) * 1e3);
  }
  return best;
}

// One line: our step and its time, then a peer's; a step without a name leaves its column empty.
void Row(const char* what, double ms, const char* peer = nullptr, double peerMs = 0) {
  if (*what)
    std::printf("  %-34s %9.1f ms", what, ms);
  else
    std::printf("  %-34s %12s", "", "");
  if (peer) std::printf("   %-30s %9.1f ms", peer, peerMs);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring dir;
  if (argc > 1) {
    const std::string a = argv[1];
    dir.assign(a.begin(), a.end());
    if (dir.back() != L'\\') dir += L'\\';
  } else {
    wchar_t buf[MAX_PATH];
    GetTempPathW(MAX_PATH, buf);
    dir = buf;
  }
  const std::wstring source = dir + L"eeColorBench.txt";
  const std::wstring dest = dir + L"eeColorBench.Ravelo.3dlut";
  const std::wstring plain = dir + L"eeColorBench.plain";
  const std::string text = EeColorText();
  if (!PutFile(source, text.data(), text.size())) {
    std::printf("cannot write %ls\n", source.c_str());
    return 1;
  }
  const int runs = 3;
  std::printf("eeColor import, %zu bytes of text, best of %d runs\n", text.size(), runs);

  // Peers: the same text read whole, and its 274,625 x 3 output numbers parsed with strtod.
  size_t got = 0;
  const double readMs = BestMs(runs, [&] { got = GetFile(source).size(); });
  double sum = 0;
  const double strtodMs = BestMs(runs, [&] {
    const std::string all = GetFile(source);
    const char* p = all.c_str();
    for (int n = 0; n < 274625; ++n) {
      char* end = nullptr;
      for (int k = 0; k < 6; ++k) {
        const double v = std::strtod(p, &end);
        if (k >= 3) sum += v;
        p = end;
      }
    }
  });
  bool verified = false;
  const double verifyMs = BestMs(runs, [&] { verified = VerifyEeColorLut(source); });
  Row("verify", verifyMs, "peer: plain read of the text", readMs);
  Row("", 0, "peer: read + strtod of the text", strtodMs);

  std::vector<uint16_t> table;
  const double resampleMs = BestMs(runs, [&] { table = ResampleEeColorLut(source); });
  Row("read + resample to 256^3", resampleMs);
  // The 50,331,648 words of the table through the word rounding, beside the library's rounding
  // call that the converter used before.
  const size_t words = table.size();
  unsigned wordSum = 0, libSum = 0;
  const double wordMs = BestMs(runs, [&] {
    for (size_t i = 0; i < words; ++i) wordSum += RoundToWord((i % 70001) * 0.9375 - 1.5);
  });
  const double libMs = BestMs(runs, [&] {
    for (size_t i = 0; i < words; ++i)
      libSum += static_cast<unsigned>(std::clamp(std::nearbyint((i % 70001) * 0.9375 - 1.5), 0.0, 65535.0));
  });
  Row("  of it: rounding 50M words", wordMs, "peer: nearbyint on the same", libMs);
  if (wordSum != libSum) std::printf("  the two roundings differ: %u and %u\n", wordSum, libSum);
  if (table.empty() || !verified) {
    std::printf("the import failed\n");
    return 1;
  }

  const std::string header = "Input_Primaries 0.640 0.330 0.300 0.600 0.150 0.060 0.31273 0.32902";
  bool written = false;
  const double writeMs = BestMs(runs, [&] { written = Write3dlutFile(dest, header, table.data()); });
  const double plainWriteMs = BestMs(runs, [&] { PutFile(plain, table.data(), k3dlutTableBytes); });
  std::string back;
  bool pq = false;
  std::wstring error = L"?";
  const double checkMs = BestMs(runs, [&] { error = Check3dlutFile(dest, false, back, pq); });
  Row("write the 3dlut", writeMs, "peer: plain write of 96 MB", plainWriteMs);
  Row("check the 3dlut", checkMs);

  bool converted = false;
  const double convertMs = BestMs(runs, [&] { converted = ConvertEeColorLut(source, dest, header); });
  Row("whole conversion (read to write)", convertMs);
  Row("import: verify + convert + check", verifyMs + convertMs + checkMs);
  std::printf("  (checksums %.3f %u %u, %zu bytes read, written %d, check \"%ls\", converted %d)\n", sum, wordSum,
              libSum, got, written, error.c_str(), converted);
  DeleteFileW(source.c_str());
  DeleteFileW(dest.c_str());
  DeleteFileW(plain.c_str());
  return written && converted && error.empty() && wordSum == libSum ? 0 : 1;
}
