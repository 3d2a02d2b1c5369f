// Conversions between the system's ANSI code page and UTF-16: zetStrings converts only UTF-8
// and plain byte widening, and the settings texts follow the code page of the machine.
#include <windows.h>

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

}  // namespace settingsText
