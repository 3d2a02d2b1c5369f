// Typed settings values: ranges, setters, assignment between kinds and the text forms.
#include <gtest/gtest.h>

#include "settingsClasses.h"

// GCC 12 misreads the release of a value whose full type it can see (the interfaces are virtual
// bases, so the object starts before the counted base); the deleting destructor frees the right
// address.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace {

// The constructor keeps `value` even when the range refuses it: a case such as "x..5" starts at 0,
// which is not valid there, and still reads 0 after a refused set.
ZetPtr<TIIntegerValue> Int(const std::string& range, int32_t value = 0) {
  return MakeZet<TIIntegerValue>("i", "an integer", L"help", "", value, range, -1, value);
}

ZetPtr<TIStringValue> Str(const std::wstring& range, const std::wstring& value) {
  return MakeZet<TIStringValue>("s", "a string", L"help", "", value, range, L"", value);
}

struct IntCase {
  const char* range;
  int32_t value;
  // The expected answer of both IsValidValue and SetValue, which have to agree on every row.
  bool valid;
};

TEST(SettingsValues, IntegerRangesAcceptOnlyTheirItems) {
  // An empty range admits the whole int32_t span, while an item with an unreadable bound such as
  // "x..5" matches nothing. Bars separate alternatives: in "1|10..20|30" 15 lies inside the middle
  // item, but 25 falls between 20 and 30. An item with a leading zero, "05", does not match 5.
  const IntCase cases[] = {
      {"0..2", 0, true},        {"0..2", 1, true},          {"0..2", 2, true},
      {"0..2", 3, false},       {"0..2", -1, false},        {"0|1|5", 5, true},
      {"0|1|5", 2, false},      {"0|1|5", 1, true},         {"-100..100", -100, true},
      {"-100..100", 100, true}, {"-100..100", 101, false},  {"-100..100", -101, false},
      {"", INT32_MIN, true},    {"", INT32_MAX, true},      {"x..5", 0, false},
      {"x..5", INT32_MAX, false}, {"0..y", 0, false},       {"1|10..20|30", 15, true},
      {"1|10..20|30", 25, false}, {"1|10..20|30", 30, true}, {"05", 5, false},
      {"-2147483648..2147483647", INT32_MIN, true},
  };
  for (const auto& c : cases) {
    // A fresh value for each row, so that one accepted earlier cannot show up in the check after a
    // refusal.
    auto v = Int(c.range);
    EXPECT_EQ(v->IsValidValue(c.value), c.valid) << c.range << " " << c.value;
    EXPECT_EQ(v->SetValue(c.value), c.valid) << c.range << " " << c.value;
    EXPECT_EQ(v->GetValue(), c.valid ? c.value : 0) << c.range << " " << c.value;
  }
}

// The count is of items between bars, not of numbers: "0|1" is two items although its numbers are
// adjacent, and "0..100" is one.
TEST(SettingsValues, ContinuousRangeHasAtMostOneItem) {
  EXPECT_TRUE(Int("")->IsContinuousRange());
  EXPECT_TRUE(Int("0..100")->IsContinuousRange());
  EXPECT_TRUE(Int("7")->IsContinuousRange());
  EXPECT_FALSE(Int("0|1")->IsContinuousRange());
  EXPECT_FALSE(Int("0..5|9")->IsContinuousRange());
}

TEST(SettingsValues, StringRangeIsCaseSensitiveWholeItems) {
  auto v = Str(L"auto|yes|no", L"yes");
  EXPECT_FALSE(v->SetValue(L"Auto"));
  EXPECT_EQ(v->GetValue(), L"yes");
  EXPECT_FALSE(v->SetValue(L"ye"));
  // Guards against a plain substring search, which would find "auto|yes" inside the range text.
  EXPECT_FALSE(v->SetValue(L"auto|yes"));
  EXPECT_FALSE(v->SetValue(L""));
  EXPECT_TRUE(v->SetValue(L"no"));
  EXPECT_EQ(v->ValueAsText(), L"no");
  v->SetValue_(L"AUTO");
  EXPECT_EQ(v->GetValue(), L"no");

  // With an empty range nothing is split or compared, so a bar is an ordinary character of the
  // value.
  auto free = Str(L"", L"");
  EXPECT_TRUE(free->SetValue(L"anything | at all"));
  EXPECT_EQ(free->GetValue(), L"anything | at all");

  // Two bars in a row enclose an empty item, which makes the empty string valid here;
  // "auto|yes|no" above has no such item and refuses it.
  auto withEmpty = Str(L"a||b", L"a");
  EXPECT_TRUE(withEmpty->SetValue(L""));
}

TEST(SettingsValues, AssignmentNeedsSameTypeAndValidValue) {
  auto target = Int("0..2", 1);
  // Both sources have open ranges, so only the target's "0..2" decides: 2 passes and 3 does not.
  auto inRange = Int("", 2);
  auto outOfRange = Int("", 3);
  auto boolean = MakeZet<TIBooleanValue>("b", "a boolean", L"help", "", true, 1, true);
  EXPECT_FALSE(target->AssignValue(boolean.get()));
  EXPECT_EQ(target->GetValue(), 1);
  EXPECT_FALSE(target->AssignValue(outOfRange.get()));
  EXPECT_EQ(target->GetValue(), 1);
  EXPECT_TRUE(target->AssignValue(inRange.get()));
  EXPECT_EQ(target->GetValue(), 2);

  auto b2 = MakeZet<TIBooleanValue>("b2", "another boolean", L"help", "", false, 0, false);
  EXPECT_TRUE(b2->AssignValue(boolean.get()));
  EXPECT_TRUE(b2->GetValue());
  EXPECT_FALSE(b2->AssignValue(target.get()));

  // The explicit length is needed because the bytes begin with a null, where a construction from
  // the bare literal would stop and give an empty string.
  auto bin = MakeZet<TIBinaryValue>("x", "a blob", L"help", "", std::string("\0\1", 2), "", "-");
  auto bin2 = MakeZet<TIBinaryValue>("y", "another blob", L"help", "", "", "", "");
  EXPECT_TRUE(bin2->AssignValue(bin.get()));
  EXPECT_EQ(bin2->GetValue(), std::string("\0\1", 2));

  auto s = Str(L"a|b", L"a");
  auto other = Str(L"", L"c");
  EXPECT_FALSE(s->AssignValue(other.get()));
  EXPECT_EQ(s->GetValue(), L"a");
  EXPECT_FALSE(s->AssignValue(target.get()));

  auto unknown = MakeZet<TIUnknownValue>("future", "u", "an unknown", L"help", "");
  // An unknown value accepts an integer as its source but still does not count as known
  // afterwards.
  EXPECT_TRUE(unknown->AssignValue(target.get()));
  EXPECT_FALSE(unknown->IsKnown());
  EXPECT_FALSE(target->AssignValue(unknown.get()));
  // an integer in a form this program cannot read names the type but holds no integer
  auto unreadable = MakeZet<TIUnknownValue>("integer", "i", "an integer", L"help", "");
  EXPECT_FALSE(target->AssignValue(unreadable.get()));
  // Still the 2 assigned from `inRange`; the refusals since then left it alone.
  EXPECT_EQ(target->GetValue(), 2);
  EXPECT_FALSE(target->AssignValue(nullptr));
}

TEST(SettingsValues, TextForms) {
  auto yes = MakeZet<TIBooleanValue>("b", "a boolean", L"help", "", true, 1, true);
  auto no = MakeZet<TIBooleanValue>("b", "a boolean", L"help", "", false, 0, false);
  EXPECT_EQ(yes->ValueAsText(), L"+");
  EXPECT_EQ(no->ValueAsText(), L"-");
  // The minimum is written as a subtraction because 2147483648 does not fit an int, and the minus
  // sign is applied only after the literal is read.
  EXPECT_EQ(Int("", -2147483647 - 1)->ValueAsText(), L"-2147483648");
  auto bin = MakeZet<TIBinaryValue>("x", "a blob", L"help", "", "data", "", "");
  // Binary data has no text form, so even printable bytes give an empty text.
  EXPECT_EQ(bin->ValueAsText(), L"");
  EXPECT_EQ(yes->Type_(), "boolean");
  EXPECT_EQ(bin->Type_(), "binary");
  EXPECT_TRUE(bin->IsKnown());
}

TEST(SettingsValues, BinaryAndBooleanSettersTakeAnything) {
  auto bin = MakeZet<TIBinaryValue>("x", "a blob", L"help", "", "", "", "");
  // 300 bytes run through all 256 byte values and then wrap to 0 through 43, so nulls occur at the
  // start and in the middle.
  std::string bytes(300, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i);
  bin->SetValue(bytes);
  EXPECT_EQ(bin->GetValue(), bytes);
  auto b = MakeZet<TIBooleanValue>("b", "a boolean", L"help", "", false, 0, false);
  b->SetValue(true);
  EXPECT_TRUE(b->GetValue());
  // Setting the value leaves the default as it was constructed.
  EXPECT_FALSE(b->DefaultValue());
}

}  // namespace
