// Code page conversions and CRC-32 of the settings unit, until the shared units provide them.
#include <windows.h>

#include <array>

#include "settingsClasses.h"

namespace settingsText {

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
