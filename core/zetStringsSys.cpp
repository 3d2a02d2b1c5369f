// The parts of zetStrings that talk to Windows: the locale separator, error texts, UTF-8, and the
// byte-level conversions and masked texts.
#include <windows.h>

#include "zetStrings.h"
#include "zetStringsCore.h"
#include "zetTools.h"

using namespace zetstr;

namespace {

// Module and routine names stay masked in the binary until the moment they are needed.
constexpr TMaskedText kNtdll{"ntdll.dll"};
constexpr TMaskedText kStatusToError{"RtlNtStatusToDosError"};
constexpr TMaskedText kNetMessages{"netmsg.dll"};
constexpr TMaskedText kInetMessages{"wininet.dll"};
constexpr TMaskedText kUnknownError{"error"};

// NT status codes become Win32 codes when the system offers the conversion. A status without a
// Win32 counterpart converts to "message not found", whose own text would be read as the error's;
// such a status keeps its code and falls back to the plain code text.
uint32_t Win32CodeOf(uint32_t code) {
  if (code <= 0x3FFFFFFF) return code;
  using Convert = ULONG(WINAPI*)(LONG);
  HMODULE ntdll = GetModuleHandleA(UnmaskText(kNtdll.View()).c_str());
  if (!ntdll) return code;
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, UnmaskText(kStatusToError.View()).c_str())));
  if (!convert) return code;
  const uint32_t win32 = convert(static_cast<LONG>(code));
  return win32 == ERROR_MR_MID_NOT_FOUND ? code : win32;
}

template <class C>
void OneLine(Str<C>& text) {
  Str<C> r;
  r.reserve(text.size());
  for (C c : text) {
    if (c == C('\r'))
      r += C(' ');
    else if (c != C('\n'))
      r += c;
  }
  text.swap(r);
}

// The system's text of a code, from `module` as well when given; `format` is FormatMessageA or W.
template <class C, class Format>
Str<C> ErrorTextOf(uint32_t code, HMODULE module, Format format) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  C* buf = nullptr;
  const DWORD n = format(flags, module, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                         reinterpret_cast<C*>(&buf), 0, nullptr);
  Str<C> r;
  if (buf) {
    r.assign(buf, n);
    LocalFree(buf);
  }
  return r;
}

// Both widths look up the same modules: 2100-2999 (network) and 12000-12186 (internet).
HMODULE LoadMessageModule(uint32_t code) {
  std::string name;
  if (code >= 2100 && code <= 2999)
    name = UnmaskText(kNetMessages.View());
  else if (code >= 12000 && code <= 12186)
    name = UnmaskText(kInetMessages.View());
  else
    return nullptr;
  return LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The lookup asks the loader (a module by name, a message library loaded and freed, the
// system's messages found in its modules): it runs through the loader gate, and without the loader
// lock the text is the code's.
template <class C, class Format>
Str<C> ErrorText(uint32_t code, Format format, Str<C> (*hex)(uint32_t, int, C)) {
  Str<C> text;
  auto lookUp = [&] {
    const uint32_t win32 = Win32CodeOf(code);
    HMODULE module = LoadMessageModule(win32);
    text = ErrorTextOf<C>(win32, module, format);
    if (module) FreeLibrary(module);
  };
  ThroughLoaderGate(lookUp, L"error texts (the loader lock stayed held)");
  OneLine(text);
  if (!text.empty()) return text;
  return Widen<C>(UnmaskText(kUnknownError.View())) + C(' ') + hex(code, 1, C('0'));
}

}  // namespace

wchar_t LocaleDecimalSep() {
  static const wchar_t sep = [] {
    wchar_t buf[2] = {};
    return GetLocaleInfoW(GetThreadLocale(), LOCALE_SDECIMAL, buf, 2) > 0 && buf[0] ? buf[0] : L',';
  }();
  return sep;
}

std::string ErrorTextA(uint32_t code) {
  return ErrorText<char>(code, FormatMessageA, &IntToHexTextA);
}

std::wstring ErrorTextW(uint32_t code) {
  return ErrorText<wchar_t>(code, FormatMessageW, &IntToHexTextW);
}

std::string UnmaskText(std::string_view masked) {
  std::string r(masked);
  for (char& c : r) c = static_cast<char>(c ^ kUnmaskByte);
  return r;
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

std::string AnsiToWideBytes(std::string_view s, bool addTerminator) {
  std::string r;
  r.reserve(s.size() * 2 + 2);
  for (char c : s) {
    r += c;
    r += '\0';
  }
  if (addTerminator) r.append(2, '\0');
  return r;
}

std::string WideToAnsiBytes(const wchar_t* text) {
  std::string r;
  if (text)
    for (; *text; ++text) r += static_cast<char>(*text & 0xFF);
  return r;
}

std::wstring Utf8ToUtf16(std::string_view s) {
  if (s.empty() || s.size() > INT_MAX) return {};
  const int n = static_cast<int>(s.size());
  std::wstring r(s.size(), L'\0');  // UTF-8 never needs more UTF-16 units than it has bytes
  const int got = MultiByteToWideChar(CP_UTF8, 0, s.data(), n, r.data(), n);
  if (got <= 0) return {};
  r.resize(static_cast<size_t>(got));
  return r;
}

std::string Utf16ToUtf8(std::wstring_view s) {
  if (s.empty() || s.size() > INT_MAX / 3) return {};
  const int n = static_cast<int>(s.size());
  std::string r(s.size() * 3, '\0');
  const int got = WideCharToMultiByte(CP_UTF8, 0, s.data(), n, r.data(), n * 3, nullptr, nullptr);
  if (got <= 0) return {};
  r.resize(static_cast<size_t>(got));
  return r;
}

int Utf8ToUtf16Fallback(wchar_t* dest, int destSize, const char* src, int srcLength) {
  if (!dest || destSize <= 0) return 0;
  int n = 0, i = 0;
  if (!src) srcLength = 0;
  auto byte = [src](int k) { return static_cast<unsigned>(static_cast<unsigned char>(src[k])); };
  auto cont = [&](int k) { return k < srcLength && (byte(k) & 0xC0) == 0x80; };
  while (i < srcLength && n < destSize - 1) {
    const unsigned b = byte(i);
    if ((b & 0x80) && cont(i + 1)) {
      if (!(b & 0x20)) {
        dest[n++] = static_cast<wchar_t>(((b & 0x1F) << 6) | (byte(i + 1) & 0x3F));
        i += 2;
        continue;
      }
      if (cont(i + 2)) {
        dest[n++] = static_cast<wchar_t>(((b & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
        i += 3;
        continue;
      }
    }
    dest[n++] = static_cast<wchar_t>(b);
    ++i;
  }
  dest[n] = L'\0';
  return n + 1;
}

int Utf16ToUtf8Fallback(char* dest, int destSize, const wchar_t* src, int srcLength) {
  if (!dest || destSize <= 0) return 0;
  if (!src) srcLength = 0;
  int n = 0;
  for (int i = 0; i < srcLength; ++i) {
    const unsigned u = Code(src[i]);
    const int need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (n + need > destSize - 1) break;  // a sequence is written whole or not at all
    if (need == 1) {
      dest[n++] = static_cast<char>(u);
    } else if (need == 2) {
      dest[n++] = static_cast<char>(0xC0 | (u >> 6));
      dest[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      dest[n++] = static_cast<char>(0xE0 | (u >> 12));
      dest[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      dest[n++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  dest[n] = '\0';
  return n + 1;
}
