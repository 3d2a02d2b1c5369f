// Settings values: the four typed kinds, the unknown kind, ranges and assignment.
#include "settingsClasses.h"
#include "settingsRecord.h"


namespace {

// Calls f(item) for each "|"-separated item until f returns true.
template <class C, class F>
bool AnyItem(std::basic_string_view<C> range, F f) {
  // Walks the range by index without copying; items are views into it. For "a|b" the first bar is
  // at 1, so f gets "a" and start becomes 2; no further bar is found, so f gets "b" and the loop
  // ends. An empty range still gives f one empty item.
  size_t start = 0;
  for (;;) {
    size_t bar = range.find(C('|'), start);
    auto item = range.substr(start, bar == range.npos ? range.npos : bar - start);
    if (f(item)) return true;
    if (bar == range.npos) return false;
    // After a trailing bar start equals the size, which substr accepts, so f gets a last empty
    // item.
    start = bar + 1;
  }
}

}  // namespace

// Null comes back for a null v and for an IValue implemented by a class outside TIValue.
TIValue* AsValue(IValue* v) { return dynamic_cast<TIValue*>(v); }

TIValue::TIValue(bool known, std::string type_, std::string id, std::string name,
                 std::wstring help, std::string reserved)
    : FKnown(known),
      FID(std::move(id)),
      FName(std::move(name)),
      FType(std::move(type_)),
      FHelp(std::move(help)),
      FReserved(std::move(reserved)) {}

TIUnknownValue::TIUnknownValue(std::string type_, std::string id, std::string name,
                               std::wstring help, std::string reserved)
    : TIValue(false, std::move(type_), std::move(id), std::move(name), std::move(help),
              std::move(reserved)) {}

// The initial value is stored as given, without a check against the range; only later assignments
// are checked.
TIStringValue::TIStringValue(std::string id, std::string name, std::wstring help,
                             std::string reserved, std::wstring value, std::wstring range,
                             std::wstring neutral, std::wstring default_)
    : TIValue(true, "string", std::move(id), std::move(name), std::move(help), std::move(reserved)),
      FValue(std::move(value)),
      FRange(std::move(range)),
      FNeutral(std::move(neutral)),
      FDefault(std::move(default_)) {}

// Items are compared whole and case-sensitively: "a|b" accepts "a" but neither "A" nor "a|b".
bool TIStringValue::IsValidValue(const std::wstring& value) const {
  if (FRange.empty()) return true;
  return AnyItem(std::wstring_view(FRange), [&](std::wstring_view item) { return item == value; });
}

// A refused value leaves FValue as it was and does not call Changed; an accepted one calls it even
// when equal to the old value.
bool TIStringValue::SetValue(const std::wstring& value) {
  if (!IsValidValue(value)) return false;
  FValue = value;
  Changed();
  return true;
}

// A null value fails the cast, so it returns false before Type_ is called. Going through SetValue
// applies this object's range, not the source's.
bool TIStringValue::AssignValue(IValue* value) {
  auto other = dynamic_cast<IStringValue*>(value);
  if (!other || value->Type_() != FType) return false;
  return SetValue(other->GetValue());
}

TIBinaryValue::TIBinaryValue(std::string id, std::string name, std::wstring help,
                             std::string reserved, std::string value, std::string neutral,
                             std::string default_)
    : TIValue(true, "binary", std::move(id), std::move(name), std::move(help), std::move(reserved)),
      FValue(std::move(value)),
      FNeutral(std::move(neutral)),
      FDefault(std::move(default_)) {}

// Binary values have no range, so a matching type is enough to succeed.
bool TIBinaryValue::AssignValue(IValue* value) {
  auto other = dynamic_cast<IBinaryValue*>(value);
  if (!other || value->Type_() != FType) return false;
  FValue = other->GetValue();
  Changed();
  return true;
}

TIIntegerValue::TIIntegerValue(std::string id, std::string name, std::wstring help,
                               std::string reserved, int32_t value, std::string range,
                               int32_t neutral, int32_t default_)
    : TIValue(true, "integer", std::move(id), std::move(name), std::move(help), std::move(reserved)),
      FValue(value),
      FRange(std::move(range)),
      FNeutral(neutral),
      FDefault(default_) {}

std::wstring TIIntegerValue::ValueAsText() const { return Int64ToDecW(FValue); }

// Looks only for a bar: "1..5", a single number and an empty range all count as continuous,
// "1..5|10" does not.
bool TIIntegerValue::IsContinuousRange() const {
  return FRange.find('|') == std::string::npos;
}

// An item is a single number or an inclusive "lo..hi" span. With "1..5|10", 3 passes as 1 <= 3 <=
// 5, 10 passes by its text, and 7 fails both.
bool TIIntegerValue::IsValidValue(int32_t value) const {
  if (FRange.empty()) return true;
  const std::string text = Int64ToDecA(value);
  return AnyItem(std::string_view(FRange), [&](std::string_view item) {
    if (item == text) return true;
    size_t dots = item.find("..");
    if (dots == item.npos) return false;
    int32_t lo, hi;
    // A bound that does not parse turns the span inside out: with lo at INT32_MAX, an item ending
    // in "..5" matches nothing.
    if (!TryStrToIntA(item.substr(0, dots), lo)) lo = INT32_MAX;
    if (!TryStrToIntA(item.substr(dots + 2), hi)) hi = INT32_MIN;
    return lo <= value && value <= hi;
  });
}

bool TIIntegerValue::SetValue(int32_t value) {
  if (!IsValidValue(value)) return false;
  FValue = value;
  Changed();
  return true;
}

bool TIIntegerValue::AssignValue(IValue* value) {
  auto other = dynamic_cast<IIntegerValue*>(value);
  if (!other || value->Type_() != FType) return false;
  return SetValue(other->GetValue());
}

TIBooleanValue::TIBooleanValue(std::string id, std::string name, std::wstring help,
                               std::string reserved, bool value, int32_t neutral, bool default_)
    : TIValue(true, "boolean", std::move(id), std::move(name), std::move(help), std::move(reserved)),
      FValue(value),
      FNeutral(neutral),
      FDefault(default_) {}

bool TIBooleanValue::AssignValue(IValue* value) {
  auto other = dynamic_cast<IBooleanValue*>(value);
  if (!other || value->Type_() != FType) return false;
  FValue = other->GetValue();
  Changed();
  return true;
}
