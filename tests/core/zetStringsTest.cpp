// Text and number helpers: tables per routine family, both text widths where twins exist.
#include <gtest/gtest.h>

#include <string>

#include "zetStrings.h"

namespace {

// Latin-1 bytes widened one to one, so that one table serves both widths.
std::wstring W(std::string_view s) {
  std::wstring r;
  for (char c : s) r += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return r;
}

TEST(ZetStringsReplace, RecursiveReplaceEndsWhenReplacementHoldsTheSearchedText) {
  std::string a = "xaxa";
  EXPECT_TRUE(ReplaceAllA(a, "a", "aa", true));
  EXPECT_EQ(a, "xaaxaa");
  std::wstring w = L"abab";
  EXPECT_TRUE(ReplaceAllW(w, L"ab", L"ab", true));
  EXPECT_EQ(w, L"abab");
}

TEST(ZetStringsNumbers, HexTextSmoke) {
  EXPECT_EQ(IntToHexTextA(0, 1, '0'), "$0");
  EXPECT_EQ(IntToHexTextW(255, 4, L' '), W("  $ff"));
  EXPECT_EQ(FloatToStrA(0.1), "0.1");
  EXPECT_EQ(Round(2.5), 2);
}

}  // namespace
