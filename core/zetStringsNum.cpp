// Number texts of zetStrings: integers in decimal and "$" hexadecimal, the byte-size text, and the
// one locale-free module that formats and parses floating-point and integer texts.
#include <charconv>
#include <cmath>
#include <limits>

#include "zetStrings.h"
#include "zetStringsCore.h"

using namespace zetstr;

namespace {

template <class T>
std::string ToChars(T v, int base = 10) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

constexpr bool IsHexDigit(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

constexpr uint8_t DigitValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

template <class C>
Str<C> HexText(std::string_view digits, int minLength, C fill) {
  const unsigned f = Code(fill);
  if (minLength >= 0 && !IsHexDigit(f)) {
    // The fill goes in front of the "$": '  $ff'.
    Str<C> r = Widen<C>("$");
    r += Widen<C>(digits);
    const long long width = static_cast<long long>(minLength) + 1;
    if (width > static_cast<long long>(r.size())) r.insert(0, static_cast<size_t>(width - r.size()), fill);
    return r;
  }
  Str<C> d = Widen<C>(digits);
  const long long width = minLength < 0 ? -static_cast<long long>(minLength) : minLength;
  if (width > static_cast<long long>(d.size())) {
    const size_t n = static_cast<size_t>(width - d.size());
    if (minLength > 0)
      d.insert(0, n, fill);
    else
      d.append(n, fill);
  }
  return Widen<C>("$") + d;
}

template <class C>
int32_t ParseInt(bool hex, const C* chars, int length) {
  if (!chars || length <= 0) return 0;
  const bool negative = chars[0] == C('-');
  const uint32_t base = hex ? 16 : 10;
  auto digit = [](C c) -> uint32_t {
    const unsigned u = Code(c);
    return u < 256 ? DigitValue(u) : 0;
  };
  uint32_t v = negative ? 0 : digit(chars[0]);
  for (int i = 1; i < length; ++i) v = v * base + digit(chars[i]);
  return static_cast<int32_t>(negative ? 0u - v : v);
}

// --- locale-free floating-point and integer texts ---

// Decimal digits and exponent of a finite, non-zero value: value = 0.d1d2d3... * 10^exp10.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zero, trailing zeros removed
  int exp10 = 0;
};

// `precision` significant digits, correctly rounded; 0 asks for the shortest exact form.
Decimal ToDecimal(double v, int precision) {
  char buf[64];
  auto r = precision > 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1)
                         : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  Decimal d;
  if (!t.empty() && t[0] == '-') {
    d.negative = true;
    t.remove_prefix(1);
  }
  const size_t e = t.find('e');
  for (char c : t.substr(0, e))
    if (c != '.') d.digits += c;
  int x = 0;
  std::from_chars(t.data() + e + (t[e + 1] == '+' ? 2 : 1), t.data() + t.size(), x);
  d.exp10 = x + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v > 0 ? "INF" : "-INF";
}

std::string FloatToStr(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (v == 0) return "0";
  const Decimal d = ToDecimal(v, 15);
  std::string r = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exp10 > 15 || d.exp10 < -3) {
    r += d.digits[0];
    if (n > 1) r += '.' + d.digits.substr(1);
    r += 'E' + ToChars(d.exp10 - 1);
  } else if (d.exp10 <= 0) {
    r += "0." + std::string(static_cast<size_t>(-d.exp10), '0') + d.digits;
  } else if (n <= d.exp10) {
    r += d.digits + std::string(static_cast<size_t>(d.exp10 - n), '0');
  } else {
    r += d.digits.substr(0, static_cast<size_t>(d.exp10)) + '.' + d.digits.substr(static_cast<size_t>(d.exp10));
  }
  return r;
}

std::string FloatToFixed(double v, int decimals) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (decimals < 0) decimals = 0;
  if (decimals > 30) decimals = 30;
  // Digits of the integer part and `decimals` fraction digits, as one digit string.
  std::string all;
  bool negative = false;
  if (v != 0) {
    // The shortest exact digits are rounded, so 2.675 gives 2.68 as it reads, not 2.67 as
    // its binary value would.
    Decimal d = ToDecimal(v, 0);
    negative = d.negative;
    const int keep = d.exp10 + decimals;  // digits of d.digits that stay
    std::string digits = d.digits;
    int exp10 = d.exp10;
    if (keep < 0) {
      digits.clear();
    } else if (keep < static_cast<int>(digits.size())) {
      const bool up = digits[static_cast<size_t>(keep)] >= '5';
      digits.resize(static_cast<size_t>(keep));
      if (up) {
        int i = keep - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
          ++digits[static_cast<size_t>(i)];
        } else {
          digits.insert(digits.begin(), '1');
          ++exp10;
        }
      }
    }
    // Place the digits: exp10 digits before the point.
    const int total = exp10 + decimals;
    if (total > 0 && !digits.empty()) {
      if (exp10 >= 0) {
        all = digits;
        all.resize(static_cast<size_t>(total), '0');
      } else {
        all = std::string(static_cast<size_t>(-exp10), '0') + digits;
        all.resize(static_cast<size_t>(decimals), '0');
      }
    }
  }
  if (static_cast<int>(all.size()) < decimals + 1) all.insert(0, static_cast<size_t>(decimals + 1) - all.size(), '0');
  if (all.find_first_not_of('0') == std::string::npos) negative = false;
  std::string r = negative ? "-" : "";
  const size_t intDigits = all.size() - static_cast<size_t>(decimals);
  r += all.substr(0, intDigits);
  if (decimals > 0) r += '.' + all.substr(intDigits);
  return r;
}

// 8-bit copy of a text that only holds ASCII characters (a number text never holds others).
template <class C>
bool AsciiOf(View<C> s, std::string& out) {
  out.clear();
  for (C c : s) {
    const unsigned u = Code(c);
    if (u >= 128 || u == 0) return false;
    out += static_cast<char>(u);
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Integer text of `bits` width (32 or 64) into value; see the header for the accepted form.
bool ParseInteger(std::string_view s, int bits, int64_t& value) {
  s = TrimBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (!s.empty() && s[0] == '$') {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  const uint64_t typeMax = bits == 32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull;
  // Hexadecimal may fill the unsigned range; decimal must fit the signed one.
  const uint64_t limit = hex ? (bits == 32 ? 0xFFFFFFFFull : ~0ull) : typeMax + (negative ? 1 : 0);
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  for (char c : s) {
    const unsigned u = static_cast<unsigned char>(c);
    if (hex ? !IsHexDigit(u) : !(u >= '0' && u <= '9')) return false;
    const uint64_t d = DigitValue(u);
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  int64_t signedValue;
  if (hex) {
    signedValue = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))
                             : static_cast<int64_t>(v);
    if (negative) signedValue = static_cast<int64_t>(0ull - static_cast<uint64_t>(signedValue));
    if (bits == 32) signedValue = static_cast<int32_t>(static_cast<uint32_t>(signedValue));
  } else {
    signedValue = negative ? static_cast<int64_t>(0ull - v) : static_cast<int64_t>(v);
  }
  value = signedValue;
  return true;
}

bool ParseFloat(std::string_view s, double& value) {
  s = TrimBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars alone would take "inf" and "nan"; a number starts with a digit or the point.
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return false;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  value = negative ? -v : v;
  return true;
}

template <class C>
bool TryInt32(View<C> s, int32_t& value) {
  std::string a;
  int64_t v;
  if (!AsciiOf<C>(s, a) || !ParseInteger(a, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

template <class C>
bool TryInt64(View<C> s, int64_t& value) {
  std::string a;
  return AsciiOf<C>(s, a) && ParseInteger(a, 64, value);
}

template <class C>
bool TryFloat(View<C> s, double& value) {
  std::string a;
  return AsciiOf<C>(s, a) && ParseFloat(a, value);
}

}  // namespace

std::string Int32ToDecA(int32_t v) { return ToChars(v); }
std::wstring Int32ToDecW(int32_t v) { return Widen<wchar_t>(ToChars(v)); }
std::string Int64ToDecA(int64_t v) { return ToChars(v); }
std::wstring Int64ToDecW(int64_t v) { return Widen<wchar_t>(ToChars(v)); }
std::string UInt32ToHexA(uint32_t v) { return ToChars(v, 16); }
std::wstring UInt32ToHexW(uint32_t v) { return Widen<wchar_t>(ToChars(v, 16)); }
std::string UInt64ToHexA(uint64_t v) { return ToChars(v, 16); }

std::string IntToTextA(int32_t v, int minLength, char fillChar) { return PadTextA(ToChars(v), minLength, fillChar); }
std::wstring IntToTextW(int32_t v, int minLength, wchar_t fillChar) {
  return PadTextW(Widen<wchar_t>(ToChars(v)), minLength, fillChar);
}
std::string CardToTextA(uint32_t v, int minLength, char fillChar) { return PadTextA(ToChars(v), minLength, fillChar); }
std::wstring CardToTextW(uint32_t v, int minLength, wchar_t fillChar) {
  return PadTextW(Widen<wchar_t>(ToChars(v)), minLength, fillChar);
}
std::string Int64ToTextA(int64_t v, int minLength, char fillChar) { return PadTextA(ToChars(v), minLength, fillChar); }
std::wstring Int64ToTextW(int64_t v, int minLength, wchar_t fillChar) {
  return PadTextW(Widen<wchar_t>(ToChars(v)), minLength, fillChar);
}
std::string IntToHexTextA(uint32_t v, int minLength, char fillChar) {
  return HexText<char>(ToChars(v, 16), minLength, fillChar);
}
std::wstring IntToHexTextW(uint32_t v, int minLength, wchar_t fillChar) {
  return HexText<wchar_t>(ToChars(v, 16), minLength, fillChar);
}
std::string Int64ToHexTextA(uint64_t v, int minLength, char fillChar) {
  return HexText<char>(ToChars(v, 16), minLength, fillChar);
}
int32_t ParseIntA(bool hex, const char* chars, int length) { return ParseInt(hex, chars, length); }
int32_t ParseIntW(bool hex, const wchar_t* chars, int length) { return ParseInt(hex, chars, length); }

std::wstring ByteSizeTextW(int64_t byteCount) {
  const uint64_t m = byteCount < 0 ? 0ull - static_cast<uint64_t>(byteCount) : static_cast<uint64_t>(byteCount);
  if (m < 1024) return Widen<wchar_t>(ToChars(m)) + L" Bytes";
  uint64_t hundredths;
  const wchar_t* unit;
  if (m < 1048576) {
    hundredths = m * 100 / 1024;
    unit = L" KB";
  } else if (m < 1073741824) {
    hundredths = (m / 1024) * 100 / 1024;
    unit = L" MB";
  } else {
    hundredths = ((m / 1024) / 1024) * 100 / 1024;
    unit = L" GB";
  }
  std::wstring t = Widen<wchar_t>(ToChars(hundredths));  // at least "100"
  t.insert(t.size() - 2, 1, LocaleDecimalSep());
  return t + unit;
}

int64_t Round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int64_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::trunc(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string FloatToStrA(double v) { return FloatToStr(v); }
std::wstring FloatToStrW(double v) { return Widen<wchar_t>(FloatToStr(v)); }
std::string FloatToFixedA(double v, int decimals) { return FloatToFixed(v, decimals); }
std::wstring FloatToFixedW(double v, int decimals) { return Widen<wchar_t>(FloatToFixed(v, decimals)); }

bool TryStrToIntA(std::string_view s, int32_t& value) { return TryInt32<char>(s, value); }
bool TryStrToIntW(std::wstring_view s, int32_t& value) { return TryInt32<wchar_t>(s, value); }
bool TryStrToInt64A(std::string_view s, int64_t& value) { return TryInt64<char>(s, value); }
bool TryStrToInt64W(std::wstring_view s, int64_t& value) { return TryInt64<wchar_t>(s, value); }
int32_t StrToIntDefA(std::string_view s, int32_t def) {
  int32_t v;
  return TryInt32<char>(s, v) ? v : def;
}
int32_t StrToIntDefW(std::wstring_view s, int32_t def) {
  int32_t v;
  return TryInt32<wchar_t>(s, v) ? v : def;
}
bool TryStrToFloatA(std::string_view s, double& value) { return TryFloat<char>(s, value); }
bool TryStrToFloatW(std::wstring_view s, double& value) { return TryFloat<wchar_t>(s, value); }
double StrToFloatDefA(std::string_view s, double def) {
  double v;
  return TryFloat<char>(s, v) ? v : def;
}
double StrToFloatDefW(std::wstring_view s, double def) {
  double v;
  return TryFloat<wchar_t>(s, v) ? v : def;
}
