// Private to the zetStrings unit: the shared templates behind the A and W twins.
#pragma once
#include <string>
#include <string_view>
#include <type_traits>

#include "zetStrings.h"

namespace zetstr {

template <class C>
using Str = std::basic_string<C>;
template <class C>
using View = std::basic_string_view<C>;

// Character code as an unsigned number (8-bit text: 0..255, UTF-16: 0..65535).
template <class C>
constexpr unsigned Code(C c) {
  if constexpr (sizeof(C) == 1) {
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(c));
  }
}

// Caseless key of a character: the table entry below 256, the character itself above.
template <class C>
inline unsigned Fold(C c) {
  unsigned u = Code(c);
  return u < 256 ? LowerCaseTable[u] : u;
}

constexpr bool IsBlank(unsigned c) { return c <= 32; }

// Core search over known, positive lengths; 0-based, -1 when not found.
template <class C>
int Search(const C* sub, int subLen, const C* s, int sLen, bool ignoreCase, int fromIndex, int toIndex) {
  if (sLen < subLen || subLen <= 0) return -1;
  const int last = sLen - subLen;
  auto at = [&](int start) {
    if (ignoreCase) {
      for (int k = 0; k < subLen; ++k)
        if (Fold(s[start + k]) != Fold(sub[k])) return false;
    } else {
      for (int k = 0; k < subLen; ++k)
        if (s[start + k] != sub[k]) return false;
    }
    return true;
  };
  if (toIndex >= fromIndex) {
    if (last < fromIndex) return -1;
    const int hi = last < toIndex ? last : toIndex;
    for (int i = fromIndex < 0 ? 0 : fromIndex; i <= hi; ++i)
      if (at(i)) return i;
  } else {
    if (last < toIndex) return -1;
    const int lo = toIndex < 0 ? 0 : toIndex;
    for (int i = last < fromIndex ? last : fromIndex; i >= lo; --i)
      if (at(i)) return i;
  }
  return -1;
}

template <class C>
int SearchView(View<C> sub, View<C> s, bool ignoreCase, int fromIndex, int toIndex) {
  if (sub.empty() || s.empty()) return -1;
  return Search(sub.data(), static_cast<int>(sub.size()), s.data(), static_cast<int>(s.size()), ignoreCase,
                fromIndex, toIndex);
}

template <class C>
Str<C> Widen(std::string_view ascii) {
  if constexpr (sizeof(C) == 1) {
    return Str<C>(ascii);
  } else {
    Str<C> r(ascii.size(), C(0));
    for (size_t i = 0; i < ascii.size(); ++i) r[i] = static_cast<C>(static_cast<unsigned char>(ascii[i]));
    return r;
  }
}

}  // namespace zetstr
