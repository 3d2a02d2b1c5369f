// The HDR page's custom tone curve file ("ulvex config file"): three keys read from the text.
#pragma once
#include <string>

inline constexpr size_t kToneCurveEntries = 1024;
// A configuration file larger than this is not one.
inline constexpr size_t kToneCurveMaxFile = 1u << 20;

struct TToneCurve {
  double diffuseWhite = 0;
  double peakNits = 0;
  std::string data;  // 1024 little-endian doubles, 8192 bytes
};

// Reads "brefwhite", "bmax" and the 1024-entry "table" (keys in any case); false when a key, a
// comma or a bracket is missing, the table does not have exactly 1024 entries, or any of the
// numbers is not a finite number.
bool ParseToneCurveText(const std::string& text, TToneCurve& curve);
