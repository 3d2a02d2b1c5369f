// Text routines of zetStrings: trimming, replacing, case, searching, wildcards, fields, paths.
#include "zetStrings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zetStringsCore.h"

using namespace zetstr;

// Windows-1252 lower case: A-Z, the three caron/ligature pairs, Y diaeresis and the accented
// capitals C0-DE except the multiplication sign D7.
static constexpr uint8_t Lower1252(unsigned c) {
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<uint8_t>(c + 0x20);
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<uint8_t>(c + 0x10);
  if (c == 0x9F) return 0xFF;
  return static_cast<uint8_t>(c);
}
#define L4(b) Lower1252(b), Lower1252(b + 1), Lower1252(b + 2), Lower1252(b + 3)
#define L16(b) L4(b), L4(b + 4), L4(b + 8), L4(b + 12)
const uint8_t LowerCaseTable[256] = {L16(0x00), L16(0x10), L16(0x20), L16(0x30), L16(0x40), L16(0x50),
                                     L16(0x60), L16(0x70), L16(0x80), L16(0x90), L16(0xA0), L16(0xB0),
                                     L16(0xC0), L16(0xD0), L16(0xE0), L16(0xF0)};
#undef L16
#undef L4

namespace {

// --- trimming and filters ---

template <class C>
View<C> Trimmed(View<C> s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(Code(s[a]))) ++a;
  while (b > a && IsBlank(Code(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

template <class C>
void TrimVar(Str<C>& s) {
  View<C> t = Trimmed(View<C>(s));
  if (t.size() == s.size()) return;
  const size_t a = static_cast<size_t>(t.data() - s.data()), n = t.size();
  s.erase(a + n);
  s.erase(0, a);
}

template <class C, class Pred>
bool RemoveIf(Str<C>& s, Pred pred) {
  auto it = std::remove_if(s.begin(), s.end(), pred);
  if (it == s.end()) return false;
  s.erase(it, s.end());
  return true;
}

// --- replacing ---

template <class C>
bool ReplaceCore(Str<C>& s, View<C> find, View<C> repl, bool ignoreCase, bool recursive) {
  const int fl = static_cast<int>(find.size()), rl = static_cast<int>(repl.size());
  if (fl == 0 || s.empty()) return false;
  int m = SearchView<C>(find, s, ignoreCase, 0, INT_MAX);
  if (m < 0) return false;

  // Recursion resumes inside the inserted text (at its first character, or its second when it
  // is longer than the found text). When that part of the replacement itself holds the searched
  // text and the string does not shrink, every hit would insert the next hit for ever; such a
  // replacement is searched no further, exactly as without recursion.
  if (recursive && rl >= fl) {
    View<C> resumed = repl.substr(rl > fl ? 1 : 0);
    if (SearchView<C>(find, resumed, ignoreCase, 0, INT_MAX) >= 0) recursive = false;
  }

  if (rl <= fl) {
    // Compacts in place: w is the write end, r the read start, w <= r always. A recursive
    // replacement is put back just in front of the unread tail so that it is searched again.
    C* p = s.data();
    int len = static_cast<int>(s.size()), w = 0, r = 0;
    while (m >= 0) {
      if (w != r) std::memmove(p + w, p + r, sizeof(C) * static_cast<size_t>(m - r));
      w += m - r;
      if (recursive) {
        r = m + fl - rl;
        std::copy(repl.begin(), repl.end(), p + r);
      } else {
        std::copy(repl.begin(), repl.end(), p + w);
        w += rl;
        r = m + fl;
      }
      m = Search<C>(find.data(), fl, p, len, ignoreCase, r, INT_MAX);
    }
    if (w != r) std::memmove(p + w, p + r, sizeof(C) * static_cast<size_t>(len - r));
    s.resize(static_cast<size_t>(w + len - r));
    return true;
  }

  if (!recursive) {
    // Growing without recursion: the hits do not depend on the inserted text, so collect them
    // once and build the result with a single allocation.
    std::vector<int> hits;
    const int len = static_cast<int>(s.size());
    for (; m >= 0; m = Search<C>(find.data(), fl, s.data(), len, ignoreCase, m + fl, INT_MAX)) hits.push_back(m);
    Str<C> out;
    out.reserve(s.size() + hits.size() * static_cast<size_t>(rl - fl));
    int r = 0;
    for (int h : hits) {
      out.append(s, static_cast<size_t>(r), static_cast<size_t>(h - r));
      out.append(repl);
      r = h + fl;
    }
    out.append(s, static_cast<size_t>(r), Str<C>::npos);
    s.swap(out);
    return true;
  }

  // Growing with recursion: the next hit may start in the inserted text, so replace in place.
  while (m >= 0) {
    s.replace(static_cast<size_t>(m), static_cast<size_t>(fl), repl);
    m = SearchView<C>(find, s, ignoreCase, m + 1, INT_MAX);
  }
  return true;
}

// --- copies ---

template <class C>
Str<C> DeleteRange(View<C> s, int index, int count) {
  Str<C> r(s);
  if (index < 1 || count <= 0 || index > static_cast<int>(s.size())) return r;
  r.erase(static_cast<size_t>(index - 1), static_cast<size_t>(count));
  return r;
}

template <class C>
void KeepRange(Str<C>& s, int index, int count) {
  if (index < 1) index = 1;
  const int len = static_cast<int>(s.size());
  if (count <= 0 || index > len) {
    s.clear();
    return;
  }
  if (count > len - index + 1) count = len - index + 1;
  s.erase(static_cast<size_t>(index - 1 + count));
  s.erase(0, static_cast<size_t>(index - 1));
}

template <class C>
C UpperChar(C c) {
  const unsigned u = Code(c);
  if ((u >= 'a' && u <= 'z') || u == 0xE4 || u == 0xF6 || u == 0xFC) return static_cast<C>(u - 32);
  return c;
}

template <class C>
Str<C> UpperText(View<C> s) {
  Str<C> r(s);
  for (C& c : r) c = UpperChar(c);
  return r;
}

// --- comparing and searching ---

template <class C>
bool SameNoCase(View<C> a, View<C> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

template <class C>
int FindPos(View<C> sub, View<C> s, int fromPos, int toPos, bool ignoreCase) {
  if (fromPos == 0 || toPos == 0) return 0;
  return SearchView<C>(sub, s, ignoreCase, fromPos - 1, toPos - 1) + 1;
}

template <class C>
bool StartsWith(View<C> prefix, View<C> s, bool ignoreCase) {
  if (s.size() < prefix.size()) return false;
  if (prefix.empty()) return true;
  if (s.size() == prefix.size()) return ignoreCase ? SameNoCase(prefix, s) : prefix == s;
  return SearchView<C>(prefix, s, ignoreCase, 0, 0) == 0;
}

template <class C, class Hit>
int ScanChars(View<C> s, int fromPos, int toPos, Hit hit) {
  const int len = static_cast<int>(s.size());
  if (len == 0) return 0;
  if (toPos >= fromPos) {
    if (len < fromPos) return 0;
    if (toPos > len) toPos = len;
    for (int i = fromPos < 1 ? 1 : fromPos; i <= toPos; ++i)
      if (hit(Code(s[i - 1]))) return i;
  } else {
    if (len < toPos) return 0;
    if (fromPos > len) fromPos = len;
    for (int i = fromPos; i >= (toPos < 1 ? 1 : toPos); --i)
      if (hit(Code(s[i - 1]))) return i;
  }
  return 0;
}

template <class C>
int CharCount(const C* text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

template <class C>
int SearchBuf(const C* sub, const C* s, int subLength, int sLength, bool ignoreCase, int fromIndex, int toIndex) {
  if (!sub || !s) return -1;
  if (subLength <= 0) {
    if (sub[0] == 0) return -1;
    subLength = CharCount(sub);
  }
  if (sLength <= 0) {
    if (s[0] == 0) return -1;
    sLength = CharCount(s);
  }
  return Search(sub, subLength, s, sLength, ignoreCase, fromIndex, toIndex);
}

// --- padding ---

template <class C>
void PadCore(Str<C>& s, int count, bool atLeft, C fill) {
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  if (!atLeft) {
    s.append(n, fill);
  } else if (Code(fill) >= '0' && Code(fill) <= '9' && !s.empty() && s[0] == C('-')) {
    s.insert(1, n, fill);
  } else {
    s.insert(0, n, fill);
  }
}

template <class C>
Str<C> PadText(View<C> s, int minLength, C fill) {
  Str<C> r(s);
  const long long width = minLength < 0 ? -static_cast<long long>(minLength) : minLength;
  const long long count = width - static_cast<long long>(s.size());
  if (count > 0) PadCore<C>(r, static_cast<int>(count), minLength > 0, fill);
  return r;
}

// --- fields ---

// Calls f(begin, end) for every field of s (indexes into s).
template <class C, class F>
void ForFields(View<C> s, char delimiter, F f) {
  const C d = static_cast<C>(static_cast<unsigned char>(delimiter));
  size_t a = 0;
  for (;;) {
    size_t b = s.find(d, a);
    if (b == View<C>::npos) {
      f(a, s.size());
      return;
    }
    if (!f(a, b)) return;
    a = b + 1;
  }
}

template <class C>
void TidyFields(Str<C>& s, char delimiter) {
  const C d = static_cast<C>(static_cast<unsigned char>(delimiter));
  C* p = s.data();
  const size_t len = s.size();
  size_t w = 0, a = 0;
  while (a <= len) {
    size_t b = a;
    while (b < len && p[b] != d) ++b;
    size_t x = a, y = b;
    while (x < y && IsBlank(Code(p[x]))) ++x;
    while (y > x && IsBlank(Code(p[y - 1]))) --y;
    if (y > x) {
      if (w > 0) p[w++] = d;
      std::memmove(p + w, p + x, sizeof(C) * (y - x));
      w += y - x;
    }
    a = b + 1;
  }
  s.resize(w);
}

template <class C>
int FieldCount(View<C> s, char delimiter) {
  if (s.empty()) return 0;
  const C d = static_cast<C>(static_cast<unsigned char>(delimiter));
  return static_cast<int>(std::count(s.begin(), s.end(), d)) + 1;
}

template <class C>
Str<C> GetField(View<C> s, int index, char delimiter) {
  Str<C> r;
  if (s.empty() || index <= 0) return r;
  int n = 0;
  ForFields<C>(s, delimiter, [&](size_t a, size_t b) {
    if (++n == index) {
      r.assign(s.substr(a, b - a));
      return false;
    }
    return true;
  });
  return r;
}

template <class C>
bool HasField(View<C> list, View<C> item, char delimiter, bool ignoreCase) {
  if (item.empty()) return false;
  const C d = static_cast<C>(static_cast<unsigned char>(delimiter));
  const int len = static_cast<int>(list.size()), il = static_cast<int>(item.size());
  for (int m = SearchView<C>(item, list, ignoreCase, 0, INT_MAX); m >= 0;
       m = SearchView<C>(item, list, ignoreCase, m + 1, INT_MAX)) {
    if ((m == 0 || list[m - 1] == d) && (m + il == len || list[m + il] == d)) return true;
  }
  return false;
}

// --- wildcards ---

bool Wildcard(std::wstring_view s, std::wstring_view mask) {
  if (mask == L"*") return true;
  size_t i = 0, j = 0;
  const size_t n = s.size(), m = mask.size();
  bool haveStar = false;
  size_t restartMask = 0, restartText = 0;
  while (i < n) {
    if (j < m && mask[j] == L'*') {
      if (j + 1 == m) return true;
      haveStar = true;
      restartMask = j + 1;
      restartText = i + 1;
      ++j;
      continue;
    }
    if (j < m && (mask[j] == L'?' || Fold(mask[j]) == Fold(s[i]))) {
      ++i;
      ++j;
      continue;
    }
    if (!haveStar) return false;
    j = restartMask;
    i = restartText++;
  }
  while (j < m && mask[j] == L'*') ++j;
  return j == m;
}

void SplitExt(std::wstring_view s, std::wstring_view& base, std::wstring_view& ext) {
  size_t dot = s.rfind(L'.');
  if (dot == std::wstring_view::npos) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

bool IsAsciiLetter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// --- public twins ---

void TrimVarA(std::string& s) { TrimVar<char>(s); }
void TrimVarW(std::wstring& s) { TrimVar<wchar_t>(s); }
std::string TrimTextA(std::string_view s) { return std::string(Trimmed<char>(s)); }
std::string_view TrimmedViewA(std::string_view s) { return Trimmed<char>(s); }
std::wstring TrimTextW(std::wstring_view s) { return std::wstring(Trimmed<wchar_t>(s)); }

bool RemoveCharW(std::wstring& s, wchar_t c) {
  return RemoveIf<wchar_t>(s, [c](wchar_t x) { return x == c; });
}
bool RemoveCharSetA(std::string& s, const TCharSet& set) {
  return RemoveIf<char>(s, [&set](char x) { return set.Has(Code(x)); });
}
bool RemoveCharSetW(std::wstring& s, const TCharSet& set) {
  return RemoveIf<wchar_t>(s, [&set](wchar_t x) { return set.Has(Code(x)); });
}
bool RemoveTextW(std::wstring& s, std::wstring_view text) {
  return ReplaceCore<wchar_t>(s, text, {}, false, false);
}

bool ReplaceCoreA(std::string& s, std::string_view find, std::string_view replacement, bool ignoreCase,
                  bool recursive) {
  return ReplaceCore<char>(s, find, replacement, ignoreCase, recursive);
}
bool ReplaceCoreW(std::wstring& s, std::wstring_view find, std::wstring_view replacement, bool ignoreCase,
                  bool recursive) {
  return ReplaceCore<wchar_t>(s, find, replacement, ignoreCase, recursive);
}
bool ReplaceAllA(std::string& s, std::string_view find, std::string_view replacement, bool recursive) {
  return ReplaceCore<char>(s, find, replacement, false, recursive);
}
bool ReplaceAllW(std::wstring& s, std::wstring_view find, std::wstring_view replacement, bool recursive) {
  return ReplaceCore<wchar_t>(s, find, replacement, false, recursive);
}
bool ReplaceAllNoCaseA(std::string& s, std::string_view find, std::string_view replacement, bool recursive) {
  return ReplaceCore<char>(s, find, replacement, true, recursive);
}
bool ReplaceAllNoCaseW(std::wstring& s, std::wstring_view find, std::wstring_view replacement,
                       bool recursive) {
  return ReplaceCore<wchar_t>(s, find, replacement, true, recursive);
}

std::string DeleteRangeA(std::string_view s, int index, int count) { return DeleteRange<char>(s, index, count); }
std::wstring DeleteRangeW(std::wstring_view s, int index, int count) {
  return DeleteRange<wchar_t>(s, index, count);
}
void KeepRangeA(std::string& s, int index, int count) { KeepRange<char>(s, index, count); }
void KeepRangeW(std::wstring& s, int index, int count) { KeepRange<wchar_t>(s, index, count); }
std::wstring RightCharsW(std::wstring_view s, int count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= s.size()) return std::wstring(s);
  return std::wstring(s.substr(s.size() - static_cast<size_t>(count)));
}

char UpperCharA(char c) { return UpperChar<char>(c); }
wchar_t UpperCharW(wchar_t c) { return UpperChar<wchar_t>(c); }
std::string UpperTextA(std::string_view s) { return UpperText<char>(s); }
std::wstring UpperTextW(std::wstring_view s) { return UpperText<wchar_t>(s); }
wchar_t LowerCharW(wchar_t c) { return static_cast<wchar_t>(Fold(c)); }
std::wstring LowerTextW(std::wstring_view s) {
  std::wstring r(s);
  for (wchar_t& c : r) {
    const unsigned u = Code(c);
    if ((u >= 'A' && u <= 'Z') || u == 0xC4 || u == 0xD6 || u == 0xDC) c = static_cast<wchar_t>(u + 32);
  }
  return r;
}
std::string SignTextA(bool positive) { return positive ? "+" : "-"; }
std::wstring SignTextW(bool positive) { return positive ? L"+" : L"-"; }

bool SameNoCaseA(std::string_view s1, std::string_view s2) { return SameNoCase<char>(s1, s2); }
bool SameNoCaseW(std::wstring_view s1, std::wstring_view s2) { return SameNoCase<wchar_t>(s1, s2); }
int CompareNoCaseW(std::wstring_view s1, std::wstring_view s2) {
  const size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    const int a = static_cast<int>(Fold(s1[i])), b = static_cast<int>(Fold(s2[i]));
    if (a != b) return a - b;
  }
  return static_cast<int>(s1.size()) - static_cast<int>(s2.size());
}

int FindTextA(std::string_view sub, std::string_view s, int fromPos, int toPos) {
  return FindPos<char>(sub, s, fromPos, toPos, false);
}
int FindTextW(std::wstring_view sub, std::wstring_view s, int fromPos, int toPos) {
  return FindPos<wchar_t>(sub, s, fromPos, toPos, false);
}
int FindNoCaseA(std::string_view sub, std::string_view s, int fromPos, int toPos) {
  return FindPos<char>(sub, s, fromPos, toPos, true);
}
int FindNoCaseW(std::wstring_view sub, std::wstring_view s, int fromPos, int toPos) {
  return FindPos<wchar_t>(sub, s, fromPos, toPos, true);
}
bool StartsWithA(std::string_view prefix, std::string_view s) { return StartsWith<char>(prefix, s, false); }
bool StartsWithW(std::wstring_view prefix, std::wstring_view s) { return StartsWith<wchar_t>(prefix, s, false); }
bool StartsWithNoCaseA(std::string_view prefix, std::string_view s) { return StartsWith<char>(prefix, s, true); }
bool StartsWithNoCaseW(std::wstring_view prefix, std::wstring_view s) {
  return StartsWith<wchar_t>(prefix, s, true);
}

int FindCharInSetA(const TCharSet& set, std::string_view s, int fromPos, int toPos) {
  return ScanChars<char>(s, fromPos, toPos, [&set](unsigned c) { return set.Has(c); });
}
int FindCharInSetW(const TCharSet& set, std::wstring_view s, int fromPos, int toPos) {
  return ScanChars<wchar_t>(s, fromPos, toPos, [&set](unsigned c) { return set.Has(c); });
}
int FindCharNotInSetW(const TCharSet& set, std::wstring_view s, int fromPos, int toPos) {
  return ScanChars<wchar_t>(s, fromPos, toPos, [&set](unsigned c) { return !set.Has(c); });
}

bool MatchWildcardW(std::wstring_view s, std::wstring_view mask) { return Wildcard(s, mask); }
bool MatchFileMaskW(std::wstring_view name, std::wstring_view mask) {
  if (mask == L"*.*" || Wildcard(name, mask)) return true;
  std::wstring_view nameBase, nameExt, maskBase, maskExt;
  SplitExt(name, nameBase, nameExt);
  SplitExt(mask, maskBase, maskExt);
  return Wildcard(nameExt, maskExt) && Wildcard(nameBase, maskBase);
}

int CharCountA(const char* text) { return CharCount(text); }
int CharCountW(const wchar_t* text) { return CharCount(text); }
int SearchBufA(const char* sub, const char* s, int subLength, int sLength, bool ignoreCase, int fromIndex,
               int toIndex) {
  return SearchBuf(sub, s, subLength, sLength, ignoreCase, fromIndex, toIndex);
}
int SearchBufW(const wchar_t* sub, const wchar_t* s, int subLength, int sLength, bool ignoreCase,
               int fromIndex, int toIndex) {
  return SearchBuf(sub, s, subLength, sLength, ignoreCase, fromIndex, toIndex);
}

void PadCoreA(std::string& s, int count, bool atLeft, char fillChar) { PadCore<char>(s, count, atLeft, fillChar); }
void PadCoreW(std::wstring& s, int count, bool atLeft, wchar_t fillChar) {
  PadCore<wchar_t>(s, count, atLeft, fillChar);
}
std::string PadTextA(std::string_view s, int minLength, char fillChar) {
  return PadText<char>(s, minLength, fillChar);
}
std::wstring PadTextW(std::wstring_view s, int minLength, wchar_t fillChar) {
  return PadText<wchar_t>(s, minLength, fillChar);
}

void TidyFieldsA(std::string& s, char delimiter) { TidyFields<char>(s, delimiter); }
void TidyFieldsW(std::wstring& s, char delimiter) { TidyFields<wchar_t>(s, delimiter); }
int FieldCountA(std::string_view s, char delimiter) { return FieldCount<char>(s, delimiter); }
int FieldCountW(std::wstring_view s, char delimiter) { return FieldCount<wchar_t>(s, delimiter); }
std::string GetFieldA(std::string_view s, int index, char delimiter) { return GetField<char>(s, index, delimiter); }
std::wstring GetFieldW(std::wstring_view s, int index, char delimiter) {
  return GetField<wchar_t>(s, index, delimiter);
}
bool HasFieldW(std::wstring_view list, std::wstring_view item, char delimiter) {
  return HasField<wchar_t>(list, item, delimiter, false);
}
bool HasFieldNoCaseW(std::wstring_view list, std::wstring_view item, char delimiter) {
  return HasField<wchar_t>(list, item, delimiter, true);
}

bool IsIdentW(std::wstring_view s, bool allowDots) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned c = Code(s[i]);
    const bool ok = IsAsciiLetter(c) || c == '_' || c >= 256 || (i > 0 && c >= '0' && c <= '9') ||
                    (i > 0 && allowDots && c == '.');
    if (!ok) return false;
  }
  return true;
}

std::wstring NamePartW(std::wstring_view path) {
  const size_t k = path.rfind(L'\\');
  return std::wstring(k == std::wstring_view::npos ? path : path.substr(k + 1));
}
std::wstring PathPartW(std::wstring_view path) {
  const size_t k = path.rfind(L'\\');
  return k == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, k + 1));
}
std::wstring PathRootW(std::wstring_view path) {
  if (path.size() < 2) return std::wstring(path);
  if (path[0] == L'\\' && path[1] == L'\\') {
    // The server name ends at the first backslash from the third character on, the share name at
    // the next one.
    size_t k = path.find(L'\\', 2);
    if (k != std::wstring_view::npos) k = path.find(L'\\', k + 1);
    if (k == std::wstring_view::npos) return std::wstring(path) + L'\\';
    return std::wstring(path.substr(0, k)) + L'\\';
  }
  if (path[1] == L':') return std::wstring(1, path[0]) + L":\\";
  return std::wstring(path);
}
std::wstring ExtPartW(std::wstring_view name) {
  const size_t k = name.rfind(L'.');
  return k == std::wstring_view::npos ? std::wstring() : std::wstring(name.substr(k));
}
