// Text and number helpers: one table per routine family, run through both text widths where the
// routine has twins. Texts in the tables are Latin-1 bytes; W() widens them one to one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zetStrings.h"

namespace {

// The cast to unsigned char comes first; otherwise a signed '\xe4' would widen to 0xFFE4 instead
// of 0x00E4. No code page is involved.
std::wstring W(std::string_view s) {
  std::wstring r;
  for (char c : s) r += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return r;
}

// --- trimming and filters ---------------------------------------------------------------------

TEST(ZetStringsTrim, RemovesControlCharactersAndBlanksAtBothEndsOnly) {
  // Each row runs through four routines: the TrimText pair returns a new text and the TrimVar pair
  // changes its argument.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\r\n\x01 x \x1f", "x"},
      {"  a  b  ", "a  b"},
      {"\xa0x\xa0", "\xa0x\xa0"},  // 160 is no blank
      {"abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimTextA(c.in), c.out) << c.in;
    EXPECT_EQ(TrimTextW(W(c.in)), W(c.out)) << c.in;
    std::string a = c.in;
    TrimVarA(a);
    EXPECT_EQ(a, c.out);
    std::wstring w = W(c.in);
    TrimVarW(w);
    EXPECT_EQ(w, W(c.out));
  }
  // U+3000 is the ideographic space, which a Unicode-aware trim would remove.
  EXPECT_EQ(TrimTextW(L" \x3000x\x3000 "), L"\x3000x\x3000");  // UTF-16 from 256 on is never blank
}

TEST(ZetStringsTrim, RemoveCharactersSetsAndTexts) {
  std::wstring w = L"a-b-c";
  // The result tells whether anything was removed, so the second call on the same text returns
  // false.
  EXPECT_TRUE(RemoveCharW(w, L'-'));
  EXPECT_EQ(w, L"abc");
  EXPECT_FALSE(RemoveCharW(w, L'-'));

  const TCharSet digits = TCharSet::Range('0', '9') | TCharSet("\xe4");
  std::string a = "a1b2\xe4";
  EXPECT_TRUE(RemoveCharSetA(a, digits));
  EXPECT_EQ(a, "ab");
  EXPECT_FALSE(RemoveCharSetA(a, digits));
  std::wstring wide = L"1\x01e4x\xe4";  // U+01E4 is outside any set even though its low byte is in it
  EXPECT_TRUE(RemoveCharSetW(wide, digits));
  EXPECT_EQ(wide, L"\x01e4x");

  // In "aaa" the hit at the start is removed and the search goes on behind it, where the single
  // "a" left is too short for another hit. An empty search text matches nothing.
  struct Case {
    std::wstring in, text, out;
    bool changed;
  } cases[] = {
      {L"aaa", L"aa", L"a", true},  // left to right without overlap
      {L"xAbxab", L"ab", L"xAbx", true},
      {L"abc", L"", L"abc", false},
      {L"abc", L"abcd", L"abc", false},
      {L"", L"a", L"", false},
  };
  for (const auto& c : cases) {
    std::wstring s = c.in;
    EXPECT_EQ(RemoveTextW(s, c.text), c.changed) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// --- replacing ----------------------------------------------------------------------------------

struct ReplaceCase {
  std::string in, find, repl;
  // With recursive set, the search resumes inside the inserted text instead of behind it, so a
  // replacement can take part in the next hit.
  bool ignoreCase, recursive;
  std::string out;
  bool changed;
};

// Four blanks with "  " to " " show the difference: one pass turns two pairs into two blanks,
// while the recursive form goes down to one. For "abb" with "ab" to "xya", the first hit gives
// "xyab"; the search resumes at "y", finds "ab" again and ends with "xyxya".
const ReplaceCase kReplaceCases[] = {
    {"a    b", "  ", " ", false, true, "a b", true},
    {"a    b", "  ", " ", false, false, "a  b", true},
    {"  a   b  c     ", "  ", " ", false, true, " a b c ", true},
    {"abc", "", "x", false, false, "abc", false},
    {"abc", "", "x", false, true, "abc", false},
    {"", "a", "x", false, false, "", false},
    {"abc", "x", "y", false, false, "abc", false},
    {"a.b.c", ".", "::", false, false, "a::b::c", true},
    {"a.b.c", ".", "", false, false, "abc", true},
    {"aXbxc", "x", "--", true, false, "a--b--c", true},
    {"aXbxc", "x", "--", false, false, "aXb--c", true},
    {"\xc4" "BC\xe4" "bc", "\xe4" "b", "#", true, false, "#C#c", true},  // umlauts fold through the table
    {"aabb", "ab", "", false, true, "ab", true},    // resumes at the (empty) inserted text, never looks back
    {"abb", "ab", "xya", false, true, "xyxya", true},  // longer: resumes at its second character
    {"abb", "ab", "ba", false, true, "bba", true},     // same length: resumes at its first character
    // A replacement that holds the searched text from the resume point would grow or repeat for
    // ever; such hits are searched no further and the call ends.
    {"xaxa", "a", "aa", false, true, "xaaxaa", true},
    {"abab", "ab", "ab", false, true, "abab", true},
    {"aaa", "a", "ba", false, true, "bababa", true},
    {"AbA", "a", "xA", true, true, "xAbxA", true},
};

TEST(ZetStringsReplace, EngineTableInBothWidths) {
  for (const auto& c : kReplaceCases) {
    // A fresh copy for each row, as the engine works in place; the result must agree with whether
    // a hit was replaced.
    std::string a = c.in;
    EXPECT_EQ(ReplaceCoreA(a, c.find, c.repl, c.ignoreCase, c.recursive), c.changed) << c.in << " / " << c.find;
    EXPECT_EQ(a, c.out) << c.in << " / " << c.find;
    std::wstring w = W(c.in);
    EXPECT_EQ(ReplaceCoreW(w, W(c.find), W(c.repl), c.ignoreCase, c.recursive), c.changed) << c.in;
    EXPECT_EQ(w, W(c.out)) << c.in << " / " << c.find;
  }
}

TEST(ZetStringsReplace, NamedFormsChooseTheCaseRule) {
  std::string a = "Tab tab";
  EXPECT_TRUE(ReplaceAllA(a, "tab", "x", false));
  EXPECT_EQ(a, "Tab x");
  EXPECT_TRUE(ReplaceAllNoCaseA(a, "TAB", "y", false));
  EXPECT_EQ(a, "y x");
  // The search text matches the first two characters, since 'a' and 'A' fold together. The second
  // pair starts with U+0101, the lower-case partner of U+0100, and still does not match.
  std::wstring w = L"\x0100" L"a\x0101" L"A";  // from 256 on only the identical character matches
  EXPECT_TRUE(ReplaceAllNoCaseW(w, L"\x0100" L"A", L"-", false));
  EXPECT_EQ(w, L"-\x0101" L"A");
  EXPECT_FALSE(ReplaceAllW(w, L"a", L"b", false));
}

TEST(ZetStringsReplace, CollapsesLongBlankRuns) {
  // The run takes 199,999 replacements of one blank each. Starting over or moving the whole tail
  // at every hit would make the work grow with the square of the length.
  std::wstring w(200000, L' ');
  w = L"a" + w + L"b";
  EXPECT_TRUE(ReplaceAllW(w, L"  ", L" ", true));
  EXPECT_EQ(w, L"a b");
}

// --- copies and case ------------------------------------------------------------------------

TEST(ZetStringsCopy, DeleteKeepAndRightRanges) {
  // Positions count from 1 and a count past the end is cut to what is there. Index 0 is treated
  // differently by the two: DeleteRange removes nothing, while KeepRange keeps from the first
  // character, "ab" for a count of 2.
  struct Case {
    std::string in;
    int index, count;
    std::string deleted, kept;
  } cases[] = {
      {"abcdef", 2, 3, "aef", "bcd"},  {"abcdef", 1, 0, "abcdef", ""},  {"abcdef", 5, 99, "abcd", "ef"},
      {"abcdef", 7, 1, "abcdef", ""},  {"abcdef", 0, 2, "abcdef", "ab"}, {"", 1, 1, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteRangeA(c.in, c.index, c.count), c.deleted) << c.in << c.index;
    EXPECT_EQ(DeleteRangeW(W(c.in), c.index, c.count), W(c.deleted));
    std::string a = c.in;
    KeepRangeA(a, c.index, c.count);
    EXPECT_EQ(a, c.kept) << c.in << c.index;
    std::wstring w = W(c.in);
    KeepRangeW(w, c.index, c.count);
    EXPECT_EQ(w, W(c.kept));
  }
  EXPECT_EQ(RightCharsW(L"abc", 2), L"bc");
  // Asking for more characters than there are gives the whole text.
  EXPECT_EQ(RightCharsW(L"abc", 5), L"abc");
  EXPECT_EQ(RightCharsW(L"abc", 0), L"");
}

TEST(ZetStringsCase, UpperKnowsAsciiAndUmlautsOnlyLowerCharUsesTheTable) {
  // Only a to z and the three umlauts change; 0xE9 and 0xFF have upper-case forms in Windows-1252
  // but stay as they are.
  EXPECT_EQ(UpperTextA("az\xe4\xf6\xfc\xe9\xff!"), "AZ\xc4\xd6\xdc\xe9\xff!");
  EXPECT_EQ(UpperTextW(W("az\xe4\xf6\xfc\xe9\xff!") + L"\x0101"), W("AZ\xc4\xd6\xdc\xe9\xff!") + L"\x0101");
  EXPECT_EQ(UpperCharA('\xfc'), '\xdc');
  // The low byte of U+01E4 is 0xE4, so a routine that cut the character to a byte would take it
  // for an umlaut.
  EXPECT_EQ(UpperCharW(L'\x01e4'), L'\x01e4');
  // 0xC9 stays here, although the table behind LowerCharW does fold accented letters such as 0xC0
  // to 0xE0.
  EXPECT_EQ(LowerTextW(W("AZ\xc4\xd6\xdc\xc9")), W("az\xe4\xf6\xfc\xc9"));

  // Covers the edges of the folded ranges. 0xD7 and 0xDF lie among the letters without a partner
  // and map to themselves, as do lower-case input and values from 256 on.
  struct Case {
    unsigned upper, lower;
  } table[] = {{'A', 'a'}, {'Z', 'z'}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF},
               {0xC0, 0xE0}, {0xD6, 0xF6}, {0xD7, 0xD7}, {0xD8, 0xF8}, {0xDE, 0xFE}, {0xDF, 0xDF},
               {'[', '['}, {0x9A, 0x9A}, {0x100, 0x100}};
  for (const auto& c : table) {
    EXPECT_EQ(static_cast<unsigned>(LowerCharW(static_cast<wchar_t>(c.upper))), c.lower) << c.upper;
    // The table is indexed by byte, so the 0x100 row may only go through LowerCharW.
    if (c.upper < 256) {
      EXPECT_EQ(LowerCaseTable[c.upper], c.lower) << c.upper;
    }
  }
  EXPECT_EQ(SignTextA(true), "+");
  EXPECT_EQ(SignTextW(false), L"-");
}

// --- comparing and searching -----------------------------------------------------------------

TEST(ZetStringsCompare, CaselessEqualityAndOrder) {
  EXPECT_TRUE(SameNoCaseA("\xc4", "\xe4"));
  EXPECT_TRUE(SameNoCaseA("Stra\xdf" "E", "strA\xdf" "e"));
  EXPECT_FALSE(SameNoCaseA("ab", "abc"));
  EXPECT_TRUE(SameNoCaseW(W("\xc4x"), W("\xe4X")));
  EXPECT_FALSE(SameNoCaseW(L"\x0100", L"\x0101"));  // from 256 on: identical only
  // U+0141 has the low byte 0x41, which is 'A', so comparing low bytes alone would wrongly find
  // them equal.
  EXPECT_FALSE(SameNoCaseW(L"\x0141", L"A"));      // one below 256, one above: never equal
  EXPECT_TRUE(SameNoCaseW(L"\x0141", L"\x0141"));

  EXPECT_EQ(CompareNoCaseW(L"ABC", L"abc"), 0);
  // The result is the difference of the first folded characters that differ, 'd' - 'c' = 1. When
  // one text is the start of the other, it is the difference in length, 2 - 4 = -2.
  EXPECT_EQ(CompareNoCaseW(L"abd", L"ABC"), 1);
  EXPECT_EQ(CompareNoCaseW(L"ab", L"ABCD"), -2);
  EXPECT_EQ(CompareNoCaseW(L"\x0100", L"a"), 0x100 - 'a');
}

TEST(ZetStringsSearch, FindTextTableInBothWidths) {
  struct Case {
    std::string sub, s;
    // Both bounds are positions from 1 at which a hit may start, and from > to searches backwards.
    // So 3 down to 2 finds the hit at 2, while 1 to 1 finds none because the first hit starts at
    // 2. A result of 0 means not found, and a bound of 0 never finds anything here.
    int from, to;
    bool ignoreCase;
    int pos;
  } cases[] = {
      {"ab", "xabab", kLastPos, 1, false, 4},  // backwards: the last occurrence
      {"ab", "xabab", 0, 1, false, 0},
      {"ab", "xabab", 1, 0, false, 0},
      {"ab", "xabab", 1, kLastPos, false, 2},
      {"ab", "xabab", 3, kLastPos, false, 4},
      {"ab", "xabab", 1, 1, false, 0},   // start range ends before the first hit
      {"ab", "xabab", 3, 2, false, 2},   // backwards from 3 to 2
      {"AB", "xabab", 1, kLastPos, false, 0},
      {"AB", "xabab", 1, kLastPos, true, 2},
      {"\xc4", "x\xe4", 1, kLastPos, true, 2},
      {"", "abc", 1, kLastPos, false, 0},
      {"abc", "ab", 1, kLastPos, false, 0},
      {"ab", "ab", 5, kLastPos, false, 0},
  };
  for (const auto& c : cases) {
    // FindTextA/W also name the system's find dialog; pick our overloads by type.
    using FindA = int (*)(std::string_view, std::string_view, int, int);
    using FindW = int (*)(std::wstring_view, std::wstring_view, int, int);
    FindA find = c.ignoreCase ? FindA(FindNoCaseA) : FindA(FindTextA);
    FindW findW = c.ignoreCase ? FindW(FindNoCaseW) : FindW(FindTextW);
    EXPECT_EQ(find(c.sub, c.s, c.from, c.to), c.pos) << c.sub << " in " << c.s << " " << c.from << ".." << c.to;
    EXPECT_EQ(findW(W(c.sub), W(c.s), c.from, c.to), c.pos) << c.sub << " in " << c.s;
  }
}

TEST(ZetStringsSearch, StartsWithTable) {
  // An empty prefix fits every text, even an empty one; a prefix longer than the text never fits.
  struct Case {
    std::string prefix, s;
    bool plain, noCase;
  } cases[] = {
      {"", "", true, true},        {"", "abc", true, true},     {"ab", "abc", true, true},
      {"AB", "abc", false, true},  {"abc", "ab", false, false}, {"abc", "ABC", false, true},
      {"b", "abc", false, false},  {"\xe4", "\xc4x", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartsWithA(c.prefix, c.s), c.plain) << c.prefix << "|" << c.s;
    EXPECT_EQ(StartsWithW(W(c.prefix), W(c.s)), c.plain) << c.prefix << "|" << c.s;
    EXPECT_EQ(StartsWithNoCaseA(c.prefix, c.s), c.noCase) << c.prefix << "|" << c.s;
    EXPECT_EQ(StartsWithNoCaseW(W(c.prefix), W(c.s)), c.noCase) << c.prefix << "|" << c.s;
  }
}

TEST(ZetStringsSearch, CharacterSetScans) {
  const TCharSet set(",;");
  // Same rules for bounds and direction as the text search: from 3 back to 1 finds the comma at 2,
  // and a start behind the end gives 0.
  struct Case {
    std::string s;
    int from, to, pos;
  } cases[] = {
      {"a,b;c", 1, kLastPos, 2}, {"a,b;c", 3, kLastPos, 4}, {"a,b;c", kLastPos, 1, 4},
      {"a,b;c", 3, 1, 2},        {"a,b;c", 6, kLastPos, 0}, {"a,b;c", 1, 1, 0},
      {"", 1, kLastPos, 0},      {"abc", 1, kLastPos, 0},   {"a,b", 1, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindCharInSetA(set, c.s, c.from, c.to), c.pos) << c.s << " " << c.from << ".." << c.to;
    EXPECT_EQ(FindCharInSetW(set, W(c.s), c.from, c.to), c.pos) << c.s << " " << c.from << ".." << c.to;
  }
  EXPECT_EQ(FindCharInSetW(TCharSet("\x2c"), L"\x012c,", 1, kLastPos), 2);  // U+012C is no comma
  const TCharSet letters = TCharSet::Range('a', 'z');
  // U+0161 is outside the set whatever its low byte, so the scan for a foreign character stops at
  // position 3, before the digit.
  EXPECT_EQ(FindCharNotInSetW(letters, L"ab\x0161" L"c1", 1, kLastPos), 3);
  EXPECT_EQ(FindCharNotInSetW(letters, L"ab1c", kLastPos, 1), 3);
  EXPECT_EQ(FindCharNotInSetW(letters, L"abc", 1, kLastPos), 0);
}

TEST(ZetStringsSearch, RawBuffersAndCounts) {
  EXPECT_EQ(CharCountA("abc"), 3);
  EXPECT_EQ(CharCountW(L""), 0);
  // Unlike the text search, buffers use offsets from 0 and report -1 for no hit, so 2 is the third
  // character.
  EXPECT_EQ(SearchBufA("cd", "abcdcd", 0, 0, false, 0, INT_MAX), 2);  // zero lengths count the buffers
  // The start bounds are swapped, so the search runs backwards and finds the last occurrence.
  EXPECT_EQ(SearchBufA("cd", "abcdcd", 2, 6, false, INT_MAX, 0), 4);
  EXPECT_EQ(SearchBufW(L"CD", L"abcd", 0, 0, true, 0, INT_MAX), 2);
  EXPECT_EQ(SearchBufA("", "abc", 0, 0, false, 0, INT_MAX), -1);
  // A null buffer is reported as no hit, even with a length of 1 given.
  EXPECT_EQ(SearchBufA("a", nullptr, 1, 1, false, 0, INT_MAX), -1);
  EXPECT_EQ(SearchBufA("abcd", "abc", 4, 3, false, 0, INT_MAX), -1);
  // The only hit is at offset 1, before the first allowed start at 2.
  EXPECT_EQ(SearchBufA("b", "abc", 1, 3, false, 2, INT_MAX), -1);
}

TEST(ZetStringsSearch, WildcardsAndFileMasks) {
  // The two columns differ only for "*." and "*.*", which have a special meaning as file masks. In
  // "abcbc" against "a*bc" the star must take in the first "bc" as well; a matcher that settled
  // for the first fit would end with text left over.
  struct Case {
    std::wstring s, mask;
    bool wildcard, fileMask;
  } cases[] = {
      {L"ABC", L"a?c", true, true},
      {L"abc", L"*", true, true},
      {L"", L"*", true, true},
      {L"", L"", true, true},
      {L"abc", L"", false, false},
      {L"", L"?", false, false},
      {L"abc", L"a*", true, true},
      {L"abc", L"*c", true, true},
      {L"abcbc", L"a*bc", true, true},
      {L"abcbd", L"a*bc", false, false},
      {L"abc", L"ab", false, false},
      {L"ab", L"abc", false, false},
      {L"ab", L"ab**", true, true},
      {L"readme", L"*.", false, true},   // "*." matches names without extension
      {L"read.me", L"*.", false, false},
      {L"a.txt", L"*.doc", false, false},
      {L"a.txt", L"*.*", true, true},
      {L"readme", L"*.*", false, true},  // "*.*" matches every name
      {L"\xc4rger.TXT", L"\xe4*.txt", true, true},
      {L"\x0100.txt", L"\x0101*", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchWildcardW(c.s, c.mask), c.wildcard) << c.s << " ~ " << c.mask;
    EXPECT_EQ(MatchFileMaskW(c.s, c.mask), c.fileMask) << c.s << " ~ " << c.mask;
  }
}

// --- padding and integers --------------------------------------------------------------------

TEST(ZetStringsPad, PaddingTable) {
  // The sign of minLength picks the side: positive fills on the left, negative on the right. A '0'
  // fill on the left goes behind the minus sign, so "-5" becomes "-005", but with blanks the sign
  // stays next to the digit. Text that is already long enough is never cut.
  struct Case {
    std::string s;
    int minLength;
    char fill;
    std::string out;
  } cases[] = {
      {"ab", 4, '.', "..ab"}, {"ab", -4, '.', "ab.."}, {"abcde", 4, '.', "abcde"}, {"ab", 0, '.', "ab"},
      {"-5", 4, '0', "-005"}, {"-5", 4, ' ', "  -5"},  {"-5", -4, '0', "-500"},    {"", 2, '*', "**"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadTextA(c.s, c.minLength, c.fill), c.out) << c.s << " " << c.minLength;
    EXPECT_EQ(PadTextW(W(c.s), c.minLength, static_cast<wchar_t>(c.fill)), W(c.out)) << c.s;
  }
  std::string s = "x";
  // In the core routine the side is a separate argument, so a negative length just means nothing
  // to fill.
  PadCoreA(s, -3, true, '.');
  EXPECT_EQ(s, "x");
}

TEST(ZetStringsIntegers, DecimalAndHexTexts) {
  EXPECT_EQ(Int32ToDecA(0), "0");
  // The smallest value has no positive counterpart in 32 bits, so simply negating it before
  // writing the digits would overflow.
  EXPECT_EQ(Int32ToDecA(INT32_MIN), "-2147483648");
  EXPECT_EQ(Int32ToDecW(-17), L"-17");
  EXPECT_EQ(Int64ToDecA(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Int64ToDecW(INT64_MAX), L"9223372036854775807");
  EXPECT_EQ(UInt32ToHexA(0), "0");
  EXPECT_EQ(UInt32ToHexW(0xDEADBEEF), L"deadbeef");
  // Above 32 bits the low half needs its leading zeros: high 1 and low 0 make "1" and eight zeros.
  EXPECT_EQ(UInt64ToHexA(1ull << 32), "100000000");
  EXPECT_EQ(UInt64ToHexA(0x100000001ull), "100000001");
  EXPECT_EQ(UInt64ToHexA(0), "0");

  EXPECT_EQ(IntToTextA(-5, 4, '0'), "-005");
  EXPECT_EQ(IntToTextA(INT32_MIN, 1, '0'), "-2147483648");
  EXPECT_EQ(IntToTextW(42, -5, L'_'), L"42___");
  EXPECT_EQ(CardToTextA(4294967295u, 12, ' '), "  4294967295");
  EXPECT_EQ(CardToTextW(7, 3, L'0'), L"007");
  // The minus sign counts towards the width: one sign, two zeros and eleven digits make 14.
  EXPECT_EQ(Int64ToTextA(-12345678901ll, 14, '0'), "-0012345678901");
  EXPECT_EQ(Int64ToTextW(5, 2, L' '), L" 5");

  // Here minLength counts the hex digits and not the "$", so 255 with width 4 and blanks gives
  // five characters. A fill that is itself a hex digit goes between "$" and the number, as in
  // "$AAff"; any other fill goes outside.
  struct Case {
    uint32_t v;
    int minLength;
    char fill;
    std::string out;
  } hex[] = {
      {0, 1, '0', "$0"},        {255, 1, '0', "$ff"},       {255, 4, ' ', "  $ff"},
      {255, 4, '0', "$00ff"},   {255, -4, ' ', "$ff  "},    {255, -4, '0', "$ff00"},
      {255, 0, ' ', "$ff"},     {0xFFFFFFFF, 1, '0', "$ffffffff"}, {255, 4, 'A', "$AAff"},
  };
  for (const auto& c : hex) {
    EXPECT_EQ(IntToHexTextA(c.v, c.minLength, c.fill), c.out) << c.v << " " << c.minLength << " " << c.fill;
    EXPECT_EQ(IntToHexTextW(c.v, c.minLength, static_cast<wchar_t>(c.fill)), W(c.out)) << c.v;
  }
  EXPECT_EQ(IntToHexTextW(255, 4, L'\x0130'), L"\x0130\x0130$ff");  // not a hex digit although its low byte is "0"
  EXPECT_EQ(IntToHexTextA(0x1234), "$1234");
  EXPECT_EQ(Int64ToHexTextA(0x100000000ull, 1, '0'), "$100000000");
  EXPECT_EQ(Int64ToHexTextA(0xABull, 6, ' '), "    $ab");
}

TEST(ZetStringsIntegers, ParseIntReadsDigitsWithoutChecking) {
  // The caller has to check the text beforehand. A character that is no digit adds 0 but still
  // moves the others up: "1x2" goes 1, 10, 102. Empty text and a lone "-" give 0.
  struct Case {
    bool hex;
    std::string text;
    int32_t value;
  } cases[] = {
      {false, "123", 123},  {false, "-123", -123}, {true, "ff", 255},     {true, "-Ff", -255},
      {true, "ffffffff", -1}, {false, "1x2", 102}, {false, "", 0},       {false, "-", 0},
      {false, "2147483648", INT32_MIN},  // wraps like the 32-bit arithmetic it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIntA(c.hex, c.text.data(), static_cast<int>(c.text.size())), c.value) << c.text;
    const std::wstring w = W(c.text);
    EXPECT_EQ(ParseIntW(c.hex, w.data(), static_cast<int>(w.size())), c.value) << c.text;
  }
  // The length decides where reading ends, not a terminator, so only "12" is read.
  EXPECT_EQ(ParseIntA(false, "12345", 2), 12);
}

// --- delimited fields ------------------------------------------------------------------------

TEST(ZetStringsFields, TidyCountGetAndHas) {
  // Trims the blanks around each field and drops the empty ones; blanks inside a field stay, as in
  // "a b".
  struct Tidy {
    std::string in, out;
  } tidy[] = {
      {" ,a , ,b,, ", "a,b"}, {"", ""}, {" , ,, ", ""}, {"a b , c", "a b,c"}, {"a", "a"}, {",,a,,", "a"},
  };
  for (const auto& c : tidy) {
    std::string a = c.in;
    TidyFieldsA(a, ',');
    EXPECT_EQ(a, c.out) << c.in;
    std::wstring w = W(c.in);
    TidyFieldsW(w, ',');
    EXPECT_EQ(w, W(c.out)) << c.in;
  }

  // Fields count from 1, and empty ones keep their place: "c" is the third field of "a,,c". An
  // index out of range gives the same empty text as an empty field, so callers cannot tell them
  // apart.
  struct Field {
    std::string s;
    int index;
    std::string field;
  } fields[] = {
      {"a,b", 1, "a"}, {"a,b", 2, "b"}, {"a,b", 3, ""}, {"a,b", 0, ""}, {"", 1, ""}, {"a,,c", 2, ""}, {"a,,c", 3, "c"},
  };
  for (const auto& c : fields) {
    EXPECT_EQ(GetFieldA(c.s, c.index, ','), c.field) << c.s << " " << c.index;
    EXPECT_EQ(GetFieldW(W(c.s), c.index, ','), W(c.field)) << c.s << " " << c.index;
  }
  EXPECT_EQ(FieldCountA("", ','), 0);
  EXPECT_EQ(FieldCountA("x", ','), 1);
  // The delimiter at the end opens a fourth, empty field. An empty text, however, has none.
  EXPECT_EQ(FieldCountW(L"a,,b,", ','), 4);

  // Whole fields must match. In "abc,ab" the search has to go on after "abc" only begins with the
  // item, and in "ba,ab" the item "a" is found at a field's end and start but never alone. An
  // empty item is never in the list.
  struct Has {
    std::wstring list, item;
    bool plain, noCase;
  } has[] = {
      {L"ab,b", L"b", true, true},   {L"ab,c", L"b", false, false}, {L"a,b", L"", false, false},
      {L"ab", L"ab", true, true},    {L"x,AB,y", L"ab", false, true}, {L"abc,ab", L"ab", true, true},
      {L"ba,ab", L"a", false, false},
  };
  for (const auto& c : has) {
    EXPECT_EQ(HasFieldW(c.list, c.item, ','), c.plain) << c.list << " / " << c.item;
    EXPECT_EQ(HasFieldNoCaseW(c.list, c.item, ','), c.noCase) << c.list << " / " << c.item;
  }
}

// --- paths, identifiers and byte texts -------------------------------------------------------

TEST(ZetStringsPaths, PartsOfPaths) {
  // The name is what follows the last backslash and the directory keeps that backslash. A path
  // without drive or share comes back whole as its own root, and a bare share gets a closing
  // backslash. The extension starts at the last dot of the whole path, so "dir.x\file" yields
  // ".x\file".
  struct Case {
    std::wstring path, name, dir, root, ext;
  } cases[] = {
      {L"C:\\dir\\file.txt", L"file.txt", L"C:\\dir\\", L"C:\\", L".txt"},
      {L"dir.x\\file", L"file", L"dir.x\\", L"dir.x\\file", L".x\\file"},
      {L"\\\\srv\\share\\dir\\f", L"f", L"\\\\srv\\share\\dir\\", L"\\\\srv\\share\\", L""},
      {L"\\\\srv\\share", L"share", L"\\\\srv\\", L"\\\\srv\\share\\", L""},
      {L"rel\\x", L"x", L"rel\\", L"rel\\x", L""},
      {L"C", L"C", L"", L"C", L""},
      {L"", L"", L"", L"", L""},
      {L"a.b.c", L"a.b.c", L"", L"a.b.c", L".c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePartW(c.path), c.name) << c.path;
    EXPECT_EQ(PathPartW(c.path), c.dir) << c.path;
    EXPECT_EQ(PathRootW(c.path), c.root) << c.path;
    EXPECT_EQ(ExtPartW(c.path), c.ext) << c.path;
  }
}

TEST(ZetStringsPaths, Identifiers) {
  // The dotted form allows a dot but not as the first character. Letters from 256 on are accepted,
  // while 0xE4 is not.
  struct Case {
    std::wstring s;
    bool plain, dotted;
  } cases[] = {
      {L"", false, false},          {L"_a1", true, true},     {L"1a", false, false},   {L"a.b", false, true},
      {L".a", false, false},        {L"\x00e4x", false, false}, {L"\x0101x", true, true}, {L"a-b", false, false},
      {L"Zz_9", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIdentW(c.s, false), c.plain) << c.s;
    EXPECT_EQ(IsIdentW(c.s, true), c.dotted) << c.s;
  }
}

TEST(ZetStringsOther, ByteSizeTexts) {
  // The separator depends on the locale of the running thread, so the expected texts are put
  // together from parts.
  const std::wstring sep(1, LocaleDecimalSep());
  // The sign is dropped and the decimals are cut, not rounded: 1048575 bytes are just under 1024
  // KB and show as 1023 and 99. GB is the largest unit, so 2^63 bytes become 2^33 = 8589934592 GB.
  struct Case {
    int64_t n;
    std::wstring whole, frac, unit;
  } cases[] = {
      {0, L"0", L"", L" Bytes"},          {1023, L"1023", L"", L" Bytes"},     {-1023, L"1023", L"", L" Bytes"},
      {1024, L"1", L"00", L" KB"},        {1536, L"1", L"50", L" KB"},         {-2048, L"2", L"00", L" KB"},
      {1048575, L"1023", L"99", L" KB"},  {1048576, L"1", L"00", L" MB"},      {1073741824, L"1", L"00", L" GB"},
      {INT64_MIN, L"8589934592", L"00", L" GB"},
  };
  for (const auto& c : cases) {
    // Sizes below 1024 have no decimals and therefore no separator.
    const std::wstring expect = c.frac.empty() ? c.whole + c.unit : c.whole + sep + c.frac + c.unit;
    EXPECT_EQ(ByteSizeTextW(c.n), expect) << c.n;
  }
}

TEST(ZetStringsOther, LocaleDecimalSeparatorIsTheThreadLocales) {
  wchar_t buf[8] = {};
  ASSERT_GT(GetLocaleInfoW(GetThreadLocale(), LOCALE_SDECIMAL, buf, 8), 0);
  EXPECT_EQ(LocaleDecimalSep(), buf[0]);
}

TEST(ZetStringsOther, MaskedTextsAndByteWidening) {
  static constexpr TMaskedText kMasked{"kernel32.dll"};
  // The stored form must differ from the plain text.
  EXPECT_NE(kMasked.View(), "kernel32.dll");
  EXPECT_EQ(UnmaskText(kMasked.View()), "kernel32.dll");
  // Masking and unmasking are the same operation, so applying it twice returns the input.
  EXPECT_EQ(UnmaskText(UnmaskText("any\x01text")), "any\x01text");

  // The explicit length 4 is needed because the expected bytes contain zeros, at which the
  // constructor would otherwise stop.
  EXPECT_EQ(AnsiToWideBytes("A\xe4", false), std::string("A\0\xe4\0", 4));
  // With true, a two-byte terminator follows the text.
  EXPECT_EQ(AnsiToWideBytes("A", true), std::string("A\0\0\0", 4));
  EXPECT_EQ(AnsiToWideBytes("", false), "");
  // Only the low byte of each character is kept, so U+0142 becomes 0x42, 'B'. A null pointer
  // counts as empty text.
  EXPECT_EQ(WideToAnsiBytes(L"A\x0142\x00e4"), "A\x42\xe4");
  EXPECT_EQ(WideToAnsiBytes(nullptr), "");

  // Code-page conversions follow the ANSI code page (1252 in the test prefix), unlike the
  // byte widening above: 0x80 is the euro sign there.
  EXPECT_EQ(AnsiToWide("A\xe4\x80"), L"A\x00e4\x20ac");
  EXPECT_EQ(WideToAnsi(L"A\x00e4\x20ac"), "A\xe4\x80");
  EXPECT_EQ(AnsiToWide(""), L"");
  EXPECT_EQ(WideToAnsi(std::wstring(L"plain")), "plain");
}

TEST(ZetStringsOther, ErrorTextsAreOneLineSystemMessages) {
  const std::string fileNotFound = ErrorTextA(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(fileNotFound.empty());
  EXPECT_EQ(fileNotFound.find_first_of("\r\n"), std::string::npos);
  // Fetches the same message straight from the system, so the test holds in whatever language
  // Windows uses.
  char* raw = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&raw), 0,
                 nullptr);
  ASSERT_NE(raw, nullptr);
  std::string expect = raw;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, and LocalFree is its
  // matching release.
  LocalFree(raw);
  // Builds the one-line form: a carriage return becomes a blank and a line feed disappears, so a
  // closing line break leaves one blank behind.
  std::string oneLine;
  for (char c : expect)
    if (c != '\n') oneLine += c == '\r' ? ' ' : c;
  EXPECT_EQ(fileNotFound, oneLine);
  EXPECT_EQ(ErrorTextW(ERROR_FILE_NOT_FOUND), W(fileNotFound));

  // An NT status is converted to its Win32 code first.
  EXPECT_EQ(ErrorTextA(0xC0000005), ErrorTextA(ERROR_NOACCESS));
  EXPECT_EQ(ErrorTextW(0xC0000005), ErrorTextW(ERROR_NOACCESS));
  // Without a text: the fallback with the code in "$" hex, also for a status without a Win32 code.
  EXPECT_EQ(ErrorTextA(0xE06D7363), "error $e06d7363");
  // Bit 29 marks codes defined by applications, for which the system has no message.
  EXPECT_EQ(ErrorTextA(0x2000ABCD), "error $2000abcd");
  EXPECT_EQ(ErrorTextW(0x2000ABCD), L"error $2000abcd");
  // Both widths consult the same message module for internet errors.
  EXPECT_EQ(ErrorTextW(12002), W(ErrorTextA(12002)));
}

// --- UTF-8 -----------------------------------------------------------------------------------

const char* const kUtf8Samples[] = {
    "plain ASCII",
    "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 5",          // 2- and 3-byte sequences
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",           // CJK
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",  // Cyrillic
    "\xef\xbf\xbd\xdf\xbf\xe0\xa0\x80",               // U+FFFD, U+07FF, U+0800
};

TEST(ZetStringsUtf8, MatchesTheSystemConversionsAndTheOwnConverters) {
  for (const char* sample : kUtf8Samples) {
    const std::string u8 = sample;
    wchar_t sys[256];
    // The system conversion is the yardstick for both our usual routines and the fallbacks. With
    // an explicit source length it writes no terminator, hence the length in the next string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, u8.data(), static_cast<int>(u8.size()), sys, 256);
    ASSERT_GT(n, 0);
    const std::wstring expect(sys, static_cast<size_t>(n));
    EXPECT_EQ(Utf8ToUtf16(u8), expect) << sample;

    wchar_t own[256];
    // The fallback counts its terminator, so it returns one more than the system call for the same
    // text.
    EXPECT_EQ(Utf8ToUtf16Fallback(own, 256, u8.data(), static_cast<int>(u8.size())), n + 1) << sample;
    EXPECT_EQ(std::wstring(own), expect) << sample;

    char back[512];
    const int m = WideCharToMultiByte(CP_UTF8, 0, expect.data(), n, back, 512, nullptr, nullptr);
    ASSERT_GT(m, 0);
    EXPECT_EQ(std::string(back, static_cast<size_t>(m)), u8);
    EXPECT_EQ(Utf16ToUtf8(expect), u8) << sample;
    char ownBack[512];
    EXPECT_EQ(Utf16ToUtf8Fallback(ownBack, 512, expect.data(), n), m + 1) << sample;
    EXPECT_EQ(std::string(ownBack), u8) << sample;
  }
  EXPECT_EQ(Utf8ToUtf16(""), L"");
  EXPECT_EQ(Utf16ToUtf8(L""), "");
  // Non-BMP characters go through the system conversions as surrogate pairs.
  EXPECT_EQ(Utf8ToUtf16("\xf0\x9f\x98\x80"), L"\xd83d\xde00");
  EXPECT_EQ(Utf16ToUtf8(L"\xd83d\xde00"), "\xf0\x9f\x98\x80");
}

TEST(ZetStringsUtf8, OwnConvertersKeepStrayBytesAndStopAtTheDestination) {
  wchar_t w[8];
  // A lead byte without its continuation and a lone continuation byte stay as they are.
  EXPECT_EQ(Utf8ToUtf16Fallback(w, 8, "a\xc3" "b\x80", 4), 5);
  EXPECT_EQ(std::wstring(w), L"a\x00c3" L"b\x0080");
  // Three places hold two characters and the terminator; the rest of the source is dropped.
  EXPECT_EQ(Utf8ToUtf16Fallback(w, 3, "abcdef", 6), 3);
  EXPECT_EQ(std::wstring(w), L"ab");
  // With a single place only the terminator is written, and the result is still 1.
  EXPECT_EQ(Utf8ToUtf16Fallback(w, 1, "abc", 3), 1);
  EXPECT_EQ(w[0], L'\0');

  char a[8];
  // The destination holds the terminator and whole sequences only: "a" + 2 bytes of U+00E9 fit in 4.
  EXPECT_EQ(Utf16ToUtf8Fallback(a, 4, L"a\x00e9\x20ac", 3), 4);
  EXPECT_EQ(std::string(a), "a\xc3\xa9");
  // After "a" two places are left, but U+00E9 needs two bytes plus the terminator, so it is left
  // out whole and the count is 2.
  EXPECT_EQ(Utf16ToUtf8Fallback(a, 3, L"a\x00e9", 2), 2);
  EXPECT_EQ(std::string(a), "a");
  // Surrogates are encoded one unit at a time.
  EXPECT_EQ(Utf16ToUtf8Fallback(a, 8, L"\xd83d\xde00", 2), 7);
  EXPECT_EQ(std::string(a), "\xed\xa0\xbd\xed\xb8\x80");
}

// --- locale-free numbers -----------------------------------------------------------------------

TEST(ZetStringsNumbers, RoundIsHalvesToEvenAndSaturates) {
  // A half goes to the even neighbour, so 1.5 and 2.5 both round to 2, and -2.5 to -2. Values
  // beyond the 64-bit range stop at its ends instead of being undefined as a plain cast would be,
  // and NaN gives 0.
  struct Case {
    double v;
    int64_t round, trunc;
  } cases[] = {
      {0.5, 0, 0},   {1.5, 2, 1},    {2.5, 2, 2},    {3.5, 4, 3},     {-0.5, 0, 0},  {-2.5, -2, -2},
      {-3.5, -4, -3}, {2.4999, 2, 2}, {2.5001, 3, 2}, {-1.7, -2, -1},  {1e30, INT64_MAX, INT64_MAX},
      {-1e30, INT64_MIN, INT64_MIN}, {std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.v), c.round) << c.v;
    EXPECT_EQ(Trunc(c.v), c.trunc) << c.v;
  }
}

TEST(ZetStringsNumbers, FloatToStrGeneralForm) {
  // At most 15 significant digits without trailing zeros, which hides binary noise such as that of
  // 0.1 + 0.2. The exponent form starts at 1E15 upwards and is used for 0.00001, while 0.0001 is
  // still written out. Negative zero loses its sign.
  struct Case {
    double v;
    std::string text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},  // 15 significant digits
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100, "100"},
      {16.25, "16.25"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {1e100, "1E100"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStrA(c.v), c.text) << c.text;
    EXPECT_EQ(FloatToStrW(c.v), W(c.text)) << c.text;
  }
}

TEST(ZetStringsNumbers, FixedDecimals) {
  // Halves go away from zero and are judged by the decimal digits: 2.675 is stored slightly below
  // that value, yet gives "2.68". So 2.5 becomes "3" here but 2 in Round. A carry may lengthen the
  // number, as in "1000.00", and a result of zero has no minus sign.
  struct Case {
    double v;
    int decimals;
    std::string text;
  } cases[] = {
      {2.675, 2, "2.68"},   {0.125, 2, "0.13"},      {-1.005, 2, "-1.01"}, {-0.001, 2, "0.00"},
      {999.995, 2, "1000.00"}, {1.5, 0, "2"},        {2.5, 0, "3"},        {0, 2, "0.00"},
      {0.05, 1, "0.1"},     {0.04, 1, "0.0"},        {123.456, 1, "123.5"}, {1e20, 2, "100000000000000000000.00"},
      {0.000123, 5, "0.00012"}, {59.94, 3, "59.940"}, {23.976, 2, "23.98"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToFixedA(c.v, c.decimals), c.text) << c.v << " " << c.decimals;
    EXPECT_EQ(FloatToFixedW(c.v, c.decimals), W(c.text)) << c.v;
  }
}

TEST(ZetStringsNumbers, IntegerParsing) {
  // Blanks are allowed around the number but not inside it, and the sign comes before the "$".
  // Decimal values must fit the signed range, while hexadecimal ones may use all 32 bits, so
  // "$FFFFFFFF" is -1 and only a ninth digit makes "$100000000" fail.
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"42", true, 42},
      {" -42 ", true, -42},
      {"+7", true, 7},
      {"$ff", true, 255},
      {"$FFFFFFFF", true, -1},  // hexadecimal may fill the unsigned range
      {"-$10", true, -16},
      {"0x1A", true, 26},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"$100000000", false, 0},
      {"1,5", false, 0},
      {"1.5", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"$", false, 0},
      {"-", false, 0},
      {"12ab", false, 0},
      {"1 2", false, 0},
      {"- 1", false, 0},
      {"$-1", false, 0},
  };
  for (const auto& c : cases) {
    // A preset value that appears in no row, so a write during a failed parse shows up.
    int32_t a = 12345, w = 12345;
    EXPECT_EQ(TryStrToIntA(c.text, a), c.ok) << c.text;
    EXPECT_EQ(TryStrToIntW(W(c.text), w), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.value) << c.text;
      EXPECT_EQ(w, c.value) << c.text;
    } else {
      EXPECT_EQ(a, 12345) << "a failed parse leaves the target alone: " << c.text;
    }
    EXPECT_EQ(StrToIntDefA(c.text, -7), c.ok ? c.value : -7) << c.text;
    EXPECT_EQ(StrToIntDefW(W(c.text), -7), c.ok ? c.value : -7) << c.text;
  }
  int32_t unused = 0;
  // U+0661 is the Arabic-Indic digit one, which Unicode classes as a digit.
  EXPECT_FALSE(TryStrToIntW(L"1\x0661", unused));  // only ASCII digits count

  // The same rules at twice the width: "$100000000" fits now, and the limit for hexadecimal moves
  // to sixteen digits.
  struct Case64 {
    std::string text;
    bool ok;
    int64_t value;
  } cases64[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"$100000000", true, 0x100000000ll},
      {"$10000000000000000", false, 0},
      {"-12", true, -12},
  };
  for (const auto& c : cases64) {
    int64_t a = 0, w = 0;
    EXPECT_EQ(TryStrToInt64A(c.text, a), c.ok) << c.text;
    EXPECT_EQ(TryStrToInt64W(W(c.text), w), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.value) << c.text;
      EXPECT_EQ(w, c.value) << c.text;
    }
  }
}

TEST(ZetStringsNumbers, FloatParsingIsLocaleFree) {
  // The point is the only decimal separator, whatever the locale. A digit is needed on at least
  // one side of it and after the "e". Special names, hexadecimal and values too large for a
  // double, such as "1e999", are refused.
  struct Case {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},   {".5", true, 0.5},   {"5.", true, 5},       {"-2e3", true, -2000},
      {"+1E-2", true, 0.01}, {" 1.25 ", true, 1.25}, {"0", true, 0},   {"16.25", true, 16.25},
      {"1,5", false, 0},    {"", false, 0},      {".", false, 0},       {"1e", false, 0},
      {"inf", false, 0},    {"nan", false, 0},   {"$10", false, 0},     {"0x10", false, 0},
      {"1e999", false, 0},  {"1.2.3", false, 0}, {"- 1", false, 0},     {"1 5", false, 0},
  };
  for (const auto& c : cases) {
    // Preset so that a parse that reports success without writing the target would fail the value
    // check.
    double a = 99, w = 99;
    EXPECT_EQ(TryStrToFloatA(c.text, a), c.ok) << c.text;
    EXPECT_EQ(TryStrToFloatW(W(c.text), w), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.value) << c.text;
      EXPECT_EQ(w, c.value) << c.text;
    }
    // The default -1 is returned exactly when the Try form refuses the text.
    EXPECT_EQ(StrToFloatDefA(c.text, -1), c.ok ? c.value : -1) << c.text;
    EXPECT_EQ(StrToFloatDefW(W(c.text), -1), c.ok ? c.value : -1) << c.text;
  }
  // What FloatToStr writes reads back to the same 15 digits.
  for (double v : {0.1, 1.0 / 3, 1e-7, 123456.789, -2.5e20}) {
    double back = 0;
    ASSERT_TRUE(TryStrToFloatA(FloatToStrA(v), back)) << v;
    // Compares the texts and not the doubles: 15 digits do not identify every double, and
    // "0.333333333333333" reads back as a value slightly different from 1.0 / 3.
    EXPECT_EQ(FloatToStrA(back), FloatToStrA(v));
  }
}

}  // namespace
