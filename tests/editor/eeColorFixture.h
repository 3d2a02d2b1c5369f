// An eeColor 3DLUT text whose outputs equal the grid point: line n holds the inputs (f, m, s) / 64
// and the outputs (m, f, s) / 64, the order in which the import reads the grid's axes.
#pragma once
#include <cstdio>
#include <string>

inline std::string IdentityEeColor(int lines = 274625, bool lastLineEnd = true, const char* eol = "\r\n") {
  // Every number is k / 64: its 65 texts are made once and the lines put together from them.
  std::string axis[65];
  char buf[32];
  for (int k = 0; k < 65; ++k) {
    std::snprintf(buf, sizeof(buf), "%.6f", k / 64.0);
    axis[k] = buf;
  }
  std::string s;
  s.reserve(static_cast<size_t>(lines) * 60);
  for (int n = 0; n < lines; ++n) {
    const int f = n % 65, m = (n / 65) % 65, sl = n / 4225;
    for (int v : {f, m, sl, m, f}) (s += axis[v]) += ' ';
    s += axis[sl];
    if (n + 1 < lines || lastLineEnd) s += eol;
  }
  return s;
}
