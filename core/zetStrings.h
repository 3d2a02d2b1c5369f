// zetStrings: the string toolbox of the code base. Most routines come as twins, A for 8-bit text
// (std::string, ANSI code page bytes) and W for UTF-16 (std::wstring). Positions and indexes that
// callers pass and get back are 1-based where marked "pos"; 0 means "not found". The Search*
// buffers and the *Index arguments are 0-based with -1 for "not found".
// Numbers are formatted and parsed without any locale: "." is the decimal separator everywhere.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// 256-bit character set; bit n stands for character n. UTF-16 characters from 256 on are never
// members.
struct TCharSet {
  uint8_t bits[32] = {};

  constexpr TCharSet() = default;
  constexpr TCharSet(std::string_view chars) {
    for (char c : chars) Add(static_cast<unsigned char>(c));
  }
  static constexpr TCharSet Range(unsigned lo, unsigned hi) {
    TCharSet r;
    for (unsigned c = lo; c <= hi && c < 256; ++c) r.Add(c);
    return r;
  }
  constexpr TCharSet& Add(unsigned c) {
    if (c < 256) bits[c >> 3] = static_cast<uint8_t>(bits[c >> 3] | (1u << (c & 7)));
    return *this;
  }
  constexpr bool Has(unsigned c) const { return c < 256 && ((bits[c >> 3] >> (c & 7)) & 1u) != 0; }
  constexpr TCharSet operator|(const TCharSet& o) const {
    TCharSet r;
    for (int i = 0; i < 32; ++i) r.bits[i] = static_cast<uint8_t>(bits[i] | o.bits[i]);
    return r;
  }
};

// Lower-case form of every Windows-1252 character; all caseless compares go through it.
extern const uint8_t LowerCaseTable[256];

// Passing this as toPos searches to the end; as fromPos with toPos 1 it searches backwards.
inline constexpr int kLastPos = INT_MAX;

// --- trimming and filters --------------------------------------------------------------------
void TrimVarA(std::string& s);
void TrimVarW(std::wstring& s);
std::string TrimTextA(std::string_view s);
// The same text without a copy: a view into s.
std::string_view TrimmedViewA(std::string_view s);
std::wstring TrimTextW(std::wstring_view s);
bool RemoveCharW(std::wstring& s, wchar_t c);
bool RemoveCharSetA(std::string& s, const TCharSet& set);
bool RemoveCharSetW(std::wstring& s, const TCharSet& set);
bool RemoveTextW(std::wstring& s, std::wstring_view text);

// --- replacing -------------------------------------------------------------------------------
bool ReplaceCoreA(std::string& s, std::string_view find, std::string_view replacement, bool ignoreCase,
                  bool recursive);
bool ReplaceCoreW(std::wstring& s, std::wstring_view find, std::wstring_view replacement, bool ignoreCase,
                  bool recursive);
bool ReplaceAllA(std::string& s, std::string_view find, std::string_view replacement, bool recursive);
bool ReplaceAllW(std::wstring& s, std::wstring_view find, std::wstring_view replacement, bool recursive);
bool ReplaceAllNoCaseA(std::string& s, std::string_view find, std::string_view replacement, bool recursive);
bool ReplaceAllNoCaseW(std::wstring& s, std::wstring_view find, std::wstring_view replacement,
                       bool recursive);

// --- copies and case -------------------------------------------------------------------------
std::string DeleteRangeA(std::string_view s, int index, int count);
std::wstring DeleteRangeW(std::wstring_view s, int index, int count);
void KeepRangeA(std::string& s, int index, int count);
void KeepRangeW(std::wstring& s, int index, int count);
std::wstring RightCharsW(std::wstring_view s, int count);
char UpperCharA(char c);
wchar_t UpperCharW(wchar_t c);
std::string UpperTextA(std::string_view s);
std::wstring UpperTextW(std::wstring_view s);
wchar_t LowerCharW(wchar_t c);
std::wstring LowerTextW(std::wstring_view s);
std::string SignTextA(bool positive);
std::wstring SignTextW(bool positive);

// --- comparing and searching -----------------------------------------------------------------
bool SameNoCaseA(std::string_view s1, std::string_view s2);
bool SameNoCaseW(std::wstring_view s1, std::wstring_view s2);
int CompareNoCaseW(std::wstring_view s1, std::wstring_view s2);
int FindTextA(std::string_view sub, std::string_view s, int fromPos = 1, int toPos = kLastPos);
int FindTextW(std::wstring_view sub, std::wstring_view s, int fromPos = 1, int toPos = kLastPos);
int FindNoCaseA(std::string_view sub, std::string_view s, int fromPos = 1, int toPos = kLastPos);
int FindNoCaseW(std::wstring_view sub, std::wstring_view s, int fromPos = 1, int toPos = kLastPos);
bool StartsWithA(std::string_view prefix, std::string_view s);
bool StartsWithW(std::wstring_view prefix, std::wstring_view s);
bool StartsWithNoCaseA(std::string_view prefix, std::string_view s);
bool StartsWithNoCaseW(std::wstring_view prefix, std::wstring_view s);
int FindCharInSetA(const TCharSet& set, std::string_view s, int fromPos = 1, int toPos = kLastPos);
int FindCharInSetW(const TCharSet& set, std::wstring_view s, int fromPos = 1, int toPos = kLastPos);
int FindCharNotInSetW(const TCharSet& set, std::wstring_view s, int fromPos = 1, int toPos = kLastPos);
bool MatchWildcardW(std::wstring_view s, std::wstring_view mask);
bool MatchFileMaskW(std::wstring_view name, std::wstring_view mask);
int CharCountA(const char* text);
int CharCountW(const wchar_t* text);
// A length of 0 means "zero-terminated, count it".
int SearchBufA(const char* sub, const char* s, int subLength, int sLength, bool ignoreCase, int fromIndex,
               int toIndex);
int SearchBufW(const wchar_t* sub, const wchar_t* s, int subLength, int sLength, bool ignoreCase,
               int fromIndex, int toIndex);

// --- padding and integers --------------------------------------------------------------------
// A positive minLength pads at the left, a negative one at the right. With a digit as fill, a
// leading "-" stays in front of the fill ('-005').
void PadCoreA(std::string& s, int count, bool atLeft, char fillChar);
void PadCoreW(std::wstring& s, int count, bool atLeft, wchar_t fillChar);
std::string PadTextA(std::string_view s, int minLength, char fillChar = ' ');
std::wstring PadTextW(std::wstring_view s, int minLength, wchar_t fillChar = L' ');
std::string Int32ToDecA(int32_t v);
std::wstring Int32ToDecW(int32_t v);
std::string Int64ToDecA(int64_t v);
std::wstring Int64ToDecW(int64_t v);
std::string UInt32ToHexA(uint32_t v);
std::wstring UInt32ToHexW(uint32_t v);
std::string UInt64ToHexA(uint64_t v);
std::string IntToTextA(int32_t v, int minLength = 0, char fillChar = ' ');
std::wstring IntToTextW(int32_t v, int minLength = 0, wchar_t fillChar = L' ');
std::string CardToTextA(uint32_t v, int minLength = 0, char fillChar = ' ');
std::wstring CardToTextW(uint32_t v, int minLength = 0, wchar_t fillChar = L' ');
std::string Int64ToTextA(int64_t v, int minLength = 0, char fillChar = ' ');
std::wstring Int64ToTextW(int64_t v, int minLength = 0, wchar_t fillChar = L' ');
// "$" + lower-case hex digits; the defaults give the plain form used in names and messages.
std::string IntToHexTextA(uint32_t v, int minLength = 1, char fillChar = '0');
std::wstring IntToHexTextW(uint32_t v, int minLength = 1, wchar_t fillChar = L'0');
std::string Int64ToHexTextA(uint64_t v, int minLength = 1, char fillChar = '0');
// Unchecked digits (other characters count as 0): callers validate the text first.
int32_t ParseIntA(bool hex, const char* chars, int length);
int32_t ParseIntW(bool hex, const wchar_t* chars, int length);

// --- delimited fields ------------------------------------------------------------------------
void TidyFieldsA(std::string& s, char delimiter);
void TidyFieldsW(std::wstring& s, char delimiter);
int FieldCountA(std::string_view s, char delimiter);
int FieldCountW(std::wstring_view s, char delimiter);
std::string GetFieldA(std::string_view s, int index, char delimiter);
std::wstring GetFieldW(std::wstring_view s, int index, char delimiter);
bool HasFieldW(std::wstring_view list, std::wstring_view item, char delimiter);
bool HasFieldNoCaseW(std::wstring_view list, std::wstring_view item, char delimiter);

// --- other -----------------------------------------------------------------------------------
wchar_t LocaleDecimalSep();
std::wstring ByteSizeTextW(int64_t byteCount);
std::string ErrorTextA(uint32_t code);
std::wstring ErrorTextW(uint32_t code);

// Names that should not stand readable in the binary are kept masked and unmasked just before use:
//   static constexpr TMaskedText kName{"ntdll.dll"};  ...  UnmaskText(kName.View())
inline constexpr unsigned char kUnmaskByte = 0xA5;
std::string UnmaskText(std::string_view masked);
template <size_t N>
struct TMaskedText {
  char data[N - 1];
  consteval TMaskedText(const char (&plain)[N]) : data{} {
    for (size_t i = 0; i + 1 < N; ++i) data[i] = static_cast<char>(plain[i] ^ kUnmaskByte);
  }
  constexpr std::string_view View() const { return {data, N - 1}; }
};

// Text in the system's ANSI code page to UTF-16 and back (pure ASCII is copied directly).
std::wstring AnsiToWide(std::string_view s);
std::string WideToAnsi(std::wstring_view s);
std::string AnsiToWideBytes(std::string_view s, bool addTerminator);
std::string WideToAnsiBytes(const wchar_t* text);
std::wstring Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::wstring_view s);
// Own converters: stop at destSize, always write a terminator, return the count including it.
int Utf8ToUtf16Fallback(wchar_t* dest, int destSize, const char* src, int srcLength);
int Utf16ToUtf8Fallback(char* dest, int destSize, const wchar_t* src, int srcLength);
bool IsIdentW(std::wstring_view s, bool allowDots);
std::wstring NamePartW(std::wstring_view path);
std::wstring PathPartW(std::wstring_view path);
std::wstring PathRootW(std::wstring_view path);
std::wstring ExtPartW(std::wstring_view name);

// --- locale-free numbers ---------------------------------------------------------------------
// Round is halves-to-even (2.5 -> 2, 3.5 -> 4); Round and Trunc saturate outside the 64-bit
// range and give 0 for NaN.
int64_t Round(double v);
int64_t Trunc(double v);
// General form with 15 significant digits, exponent as "E" and the exponent's own sign only
// ("0.1", "1E15", "1.5E-5", "NAN", "INF", "-INF").
std::string FloatToStrA(double v);
std::wstring FloatToStrW(double v);
// Fixed form with exactly `decimals` digits after "." (halves away from zero).
std::string FloatToFixedA(double v, int decimals);
std::wstring FloatToFixedW(double v, int decimals);
// Integers: blanks around, optional sign, decimal digits or "$"/"0x" and hexadecimal digits.
// A decimal value must fit the type; a hexadecimal one may fill its unsigned range ("$ffffffff"
// is -1 for 32 bits). Anything else (overflow, "1,5", "12ab", "") is not a number.
bool TryStrToIntA(std::string_view s, int32_t& value);
bool TryStrToIntW(std::wstring_view s, int32_t& value);
bool TryStrToInt64A(std::string_view s, int64_t& value);
bool TryStrToInt64W(std::wstring_view s, int64_t& value);
int32_t StrToIntDefA(std::string_view s, int32_t def);
int32_t StrToIntDefW(std::wstring_view s, int32_t def);
// Decimal numbers with "." and an optional exponent ("1.5", ".5", "-2e3"); "1,5", hexadecimal,
// "INF" and "NAN" are not numbers, nor is a value beyond the double range.
bool TryStrToFloatA(std::string_view s, double& value);
bool TryStrToFloatW(std::wstring_view s, double& value);
double StrToFloatDefA(std::string_view s, double def);
double StrToFloatDefW(std::wstring_view s, double def);
