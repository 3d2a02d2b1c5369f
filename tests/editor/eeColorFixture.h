// An eeColor 3DLUT text whose outputs equal the grid point: line n holds the inputs (f, m, s) / 64
// and the outputs (m, f, s) / 64, the order in which the import reads the grid's axes.
#pragma once
#include <cstdio>
#include <string>

inline std::string IdentityEeColor(int lines = 274625, bool lastLineEnd = true, const char* eol = "\r\n") {
  std::string s;
  s.reserve(static_cast<size_t>(lines) * 60);
  char buf[160];
  for (int n = 0; n < lines; ++n) {
    const int f = n % 65, m = (n / 65) % 65, sl = n / 4225;
    std::snprintf(buf, sizeof(buf), "%.6f %.6f %.6f %.6f %.6f %.6f", f / 64.0, m / 64.0, sl / 64.0, m / 64.0,
                  f / 64.0, sl / 64.0);
    s += buf;
    if (n + 1 < lines || lastLineEnd) s += eol;
  }
  return s;
}
