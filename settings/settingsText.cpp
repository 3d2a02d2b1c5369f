// Text, number and checksum helpers of the settings unit, until the shared string and zip units
// provide them.
#include <windows.h>

#include <array>

#include "settingsClasses.h"

namespace settingsText {
namespace {

// Windows-1252 lower-case table: every caseless comparison maps both characters through it.
constexpr std::array<uint8_t, 256> MakeLowerTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
  for (int i = 0x41; i <= 0x5A; ++i) t[i] = uint8_t(i + 0x20);
  t[0x8A] = 0x9A;
  t[0x8C] = 0x9C;
  t[0x8E] = 0x9E;
  t[0x9F] = 0xFF;
  for (int i = 0xC0; i <= 0xDE; ++i)
    if (i != 0xD7) t[i] = uint8_t(i + 0x20);
  return t;
}
constexpr std::array<uint8_t, 256> kLower = MakeLowerTable();

template <class S>
std::basic_string<typename S::value_type> Dec(int64_t v) {
  using C = typename S::value_type;
  C buf[24];
  int i = 24;
  uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do {
    buf[--i] = C('0' + m % 10);
    m /= 10;
  } while (m);
  if (v < 0) buf[--i] = C('-');
  return std::basic_string<C>(buf + i, buf + 24);
}

bool DecToInt(std::string_view s, int64_t lo, int64_t hi, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  uint64_t limit = neg ? uint64_t(0) - uint64_t(lo) : uint64_t(hi);
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + uint64_t(s[i] - '0');
    if (v > limit) return false;
  }
  out = neg ? int64_t(uint64_t(0) - v) : int64_t(v);
  return true;
}

}  // namespace

bool SameNoCaseA(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kLower[uint8_t(a[i])] != kLower[uint8_t(b[i])]) return false;
  return true;
}

bool SameNoCaseW(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned x = a[i], y = b[i];
    if (x < 256 && y < 256) {
      if (kLower[x] != kLower[y]) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

std::wstring AnsiToWide(std::string_view s) {
  if (s.empty()) return {};
  bool ascii = true;
  for (char c : s) ascii = ascii && uint8_t(c) < 0x80;
  if (ascii) return std::wstring(s.begin(), s.end());
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

std::string WideToAnsi(std::wstring_view s) {
  if (s.empty()) return {};
  bool ascii = true;
  for (wchar_t c : s) ascii = ascii && unsigned(c) < 0x80;
  if (ascii) {
    std::string a(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) a[i] = char(s[i]);
    return a;
  }
  int n = WideCharToMultiByte(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string a(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, s.data(), int(s.size()), &a[0], n, nullptr, nullptr);
  return a;
}

std::string IntToDecA(int64_t v) { return Dec<std::string>(v); }
std::wstring IntToDecW(int64_t v) { return Dec<std::wstring>(v); }

bool DecToInt32(std::string_view s, int32_t& out) {
  int64_t v;
  if (!DecToInt(s, INT32_MIN, INT32_MAX, v)) return false;
  out = int32_t(v);
  return true;
}

bool DecToInt64(std::string_view s, int64_t& out) { return DecToInt(s, INT64_MIN, INT64_MAX, out); }

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  auto p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace settingsText
