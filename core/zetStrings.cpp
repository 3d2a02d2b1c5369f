// Interim: replaced by the string unit.
#include "zetStrings.h"

#include <windows.h>

template <class S, class V>
static S Trim(V s) {
  size_t b = 0, e = s.size();
  while (b < e && unsigned(s[b]) <= 32) ++b;
  while (e > b && unsigned(s[e - 1]) <= 32) --e;
  return S(s.substr(b, e - b));
}
std::string TrimTextA(std::string_view s) { return Trim<std::string>(s); }
std::wstring TrimTextW(std::wstring_view s) { return Trim<std::wstring>(s); }
std::string UInt32ToHexA(uint32_t v) {
  char b[16];
  wsprintfA(b, "%x", v);
  return b;
}
std::string UInt64ToHexA(uint64_t v) {
  if (v >> 32) {
    char b[16];
    wsprintfA(b, "%08x", uint32_t(v));
    return UInt32ToHexA(uint32_t(v >> 32)) + b;
  }
  return UInt32ToHexA(uint32_t(v));
}
int32_t ParseIntW(bool hex, const wchar_t* c, int n) {
  int32_t v = 0;
  bool neg = n > 0 && c[0] == L'-';
  for (int i = neg ? 1 : 0; i < n; ++i) v = v * (hex ? 16 : 10) + (c[i] >= L'0' && c[i] <= L'9' ? c[i] - L'0' : 0);
  return neg ? -v : v;
}
std::string Utf16ToUtf8(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}
std::wstring PathRootW(std::wstring_view p) {
  if (p.size() < 2) return std::wstring(p);
  if (p[0] == L'\\' && p[1] == L'\\') {
    size_t a = p.find(L'\\', 2);
    size_t b = a == p.npos ? p.npos : p.find(L'\\', a + 1);
    return b == p.npos ? std::wstring(p) + L"\\" : std::wstring(p.substr(0, b)) + L"\\";
  }
  if (p[1] == L':') return std::wstring(p.substr(0, 1)) + L":\\";
  return std::wstring(p);
}
