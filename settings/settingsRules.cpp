// The rule language: preparation, the statement walker shared by the evaluator and the
// editor's checker, and CheckProfiles.
#include <windows.h>

#include <cmath>

#include "settingsClasses.h"
#include "settingsRules.h"


namespace {

bool IsQuote(wchar_t c) { return c == L'"' || c == L'\''; }
bool IsOperatorChar(wchar_t c) {
  return c == L'!' || c == L'#' || c == L'<' || c == L'=' || c == L'>';
}
bool IsArithmetic(wchar_t c) {
  return c == L'+' || c == L'-' || c == L'*' || c == L'/' || c == L':';
}
bool IsEqualOp(std::wstring_view op) { return op == L"=" || op == L"=="; }
bool IsNotEqualOp(std::wstring_view op) { return op == L"<>" || op == L"!=" || op == L"#"; }

// Names: the shape of the statements only, for the places where they choose their profiles.
enum class TRuleMode { Evaluate, Check, Names };

struct TNamedList {
  std::vector<std::wstring> names;
  int Find(std::wstring_view name) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return int(i);
    return -1;
  }
  static TNamedList Of(const std::vector<std::string>& names) {
    TNamedList l;
    for (auto& n : names) l.names.push_back(AnsiToWide(n));
    return l;
  }
};

// Walks a prepared rule text statement by statement, evaluating (or, for the checker, only
// classifying) each comparison where it stands, so that errors come in the order of the text.
class TRuleWalker {
 public:
  TRuleWalker(std::wstring_view text, TRuleMode mode, const TRuleFacts& facts, TIFolder* group,
              std::wstring display)
      : t_(text),
        mode_(mode),
        facts_(facts),
        numbers_(TNamedList::Of(facts.numberNames)),
        bools_(TNamedList::Of(facts.boolNames)),
        strings_(TNamedList::Of(facts.stringNames)),
        group_(group),
        display_(std::move(display)) {}

  // Evaluate: the chosen profile, null when none or on error. Check: always null.
  TIProfile* Run() {
    const size_t n = t_.size();
    size_t p = 0;
    while (p < n) {
      bool isElse = false;
      if (At(p, L"if(")) {
        p += 2;
      } else if (At(p, L"elsif(")) {
        p += 5;
      } else if (At(p, L"elseif(")) {
        p += 6;
      } else if (At(p, L"else") && p + 4 < n && IsQuote(t_[p + 4])) {
        p += 4;
        isElse = true;
      } else {
        return Fail(reKeyword, L"", p), nullptr;
      }
      bool condition = true;
      if (!isElse && !Chain(p, n, true, condition, 0)) return nullptr;
      const size_t close = t_.find(t_[p], p + 1);
      // An unclosed name is no statement: the walk stops at its quote.
      if (close == t_.npos) return Fail(reKeyword, L"", p), nullptr;
      if (mode_ == TRuleMode::Names) {
        choices.push_back({p, close - p + 1});
      } else if (condition || mode_ == TRuleMode::Check) {
        std::wstring name(t_.substr(p + 1, close - p - 1));
        TIProfile* profile = FindProfile(name);
        if (!profile) return Fail(reProfileNotFound, name, p + 1), nullptr;
        if (mode_ == TRuleMode::Evaluate) return profile;
      }
      p = close + 1;
    }
    return nullptr;
  }

  TRuleError error;
  // Names: the quoted profile names met, in the walked text.
  std::vector<TRuleChoice> choices;

 private:
  bool At(size_t p, std::wstring_view word) const { return t_.substr(p, word.size()) == word; }

  // The group's own subfolder with this identifier or name, ignoring case; null unless it is a
  // profile.
  TIProfile* FindProfile(const std::wstring& name) const {
    return dynamic_cast<TIProfile*>(RuleNameFolder(group_, name));
  }

  bool Fail(TRuleErrorNo number, const std::wstring& insert, size_t p) {
    error.number = number;
    error.message = RuleErrorText(number, insert);
    error.position = int(p + 1);
    return false;
  }

  // The ")" that closes the "(" at open, before end. Quoted texts are skipped first, so that a
  // bracket in a file name mask does not count; a text whose quote is never closed is counted
  // plainly, so that it ends in the message about its value.
  size_t MatchingBracket(size_t open, size_t end) const {
    for (bool skipQuotes : {true, false}) {
      int depth = 0;
      for (size_t i = open; i < end; ++i) {
        const wchar_t c = t_[i];
        if (skipQuotes && IsQuote(c)) {
          size_t q = t_.find(c, i + 1);
          if (q != t_.npos && q < end) i = q;
        } else if (c == L'(') {
          ++depth;
        } else if (c == L')' && --depth == 0) {
          return i;
        }
      }
    }
    return t_.npos;
  }

  // Bracket groups joined by connectives of one kind, from p (on a "(") up to end. At the
  // statement level the chain ends before the quote of the profile name, inside a bracket at
  // its end.
  bool Chain(size_t& p, size_t end, bool statementLevel, bool& value, int depth) {
    int kind = 0;  // 1 and, 2 or
    bool first = true;
    value = true;
    while (p < end && t_[p] == L'(') {
      const size_t close = MatchingBracket(p, end);
      if (close == t_.npos) return Fail(reConnective, L"", p);
      bool v = false;
      if (!Contents(p + 1, close, v, depth + 1)) return false;
      value = first ? v : kind == 1 ? value && v : value || v;
      first = false;
      p = close + 1;
      if (statementLevel ? p < end && IsQuote(t_[p]) : p == end) break;
      int k = 0;
      size_t skip = 0;
      if (At(p, L"&&(")) k = 1, skip = 2;
      else if (At(p, L"and(")) k = 1, skip = 3;
      else if (At(p, L"&(")) k = 1, skip = 1;
      else if (At(p, L"||(")) k = 2, skip = 2;
      else if (At(p, L"or(")) k = 2, skip = 2;
      else if (At(p, L"|(")) k = 2, skip = 1;
      else return Fail(reConnective, L"", p);
      if (kind != 0 && k != kind) return Fail(reMixedConnectives, L"", p);
      kind = k;
      p += skip;
    }
    return true;
  }

  bool Contents(size_t from, size_t to, bool& value, int depth) {
    if (depth > kMaxRuleNesting) return Fail(reTooDeep, L"", from);
    if (from < to && t_[from] == L'(') return Chain(from, to, false, value, depth);
    if (mode_ == TRuleMode::Names) return true;
    return Comparison(from, to, value);
  }

  bool Comparison(size_t from, size_t to, bool& value) {
    std::wstring_view c = t_.substr(from, to - from);
    size_t opAt = c.npos;
    for (size_t i = 1; i < c.size(); ++i)
      if (IsOperatorChar(c[i])) {
        opAt = i;
        break;
      }
    std::wstring left, op, right;
    if (opAt == c.npos) {
      left = c;
      op = L"=";
      right = L"true";
    } else {
      size_t opLen = opAt + 1 < c.size() && IsOperatorChar(c[opAt + 1]) ? 2 : 1;
      left = c.substr(0, opAt);
      op = c.substr(opAt, opLen);
      right = c.substr(opAt + opLen);
    }
    if (right == L"true" && !left.empty() && left[0] == L'!') {
      left.erase(0, 1);
      right = L"false";
    }
    if (right == L"true" || right == L"false") return Boolean(left, op, right == L"true", from, value);
    if (!right.empty() && IsQuote(right[0])) return String(left, op, right, from, value);
    return Number(left, op, right, from, from + (opAt == c.npos ? 0 : opAt + op.size()), value);
  }

  bool Boolean(const std::wstring& left, const std::wstring& op, bool want, size_t at, bool& value) {
    int i = bools_.Find(left);
    if (i < 0 && left.compare(0, 3, L"not") == 0) {
      want = !want;
      i = bools_.Find(std::wstring_view(left).substr(3));
    }
    if (i < 0) return Fail(reUnknownBoolean, left, at);
    const bool eq = IsEqualOp(op);
    if (!eq && !IsNotEqualOp(op)) return Fail(reBooleanOperator, op, at);
    const bool v = size_t(i) < facts_.boolValues.size() && facts_.boolValues[size_t(i)] != 0;
    value = (v == want) == eq;
    return true;
  }

  bool String(const std::wstring& left, const std::wstring& op, const std::wstring& right,
              size_t at, bool& value) {
    if (right.size() < 2 || right.back() != right[0]) return Fail(reStringValue, left, at);
    const std::wstring_view text = std::wstring_view(right).substr(1, right.size() - 2);
    std::wstring actual;
    if (mode_ == TRuleMode::Evaluate && left == L"display") {
      actual = display_;
    } else {
      int i = strings_.Find(left);
      if (i < 0) return Fail(reUnknownString, left, at);
      if (size_t(i) < facts_.stringValues.size()) actual = facts_.stringValues[size_t(i)];
    }
    const bool eq = IsEqualOp(op);
    if (!eq && !IsNotEqualOp(op)) return Fail(reStringOperator, op, at);
    const std::wstring have = SystemLower(actual), wanted = SystemLower(text);
    const bool match = left.compare(0, 4, L"file") == 0 ? MatchFileMaskW(have, wanted) : have == wanted;
    value = match == eq;
    return true;
  }

  bool Number(const std::wstring& left, const std::wstring& op, const std::wstring& right,
              size_t leftAt, size_t rightAt, bool& value) {
    double a = 0, b = 0;
    if (!Expression(left, leftAt, a) || !Expression(right, rightAt, b)) return false;
    value = false;
    if (mode_ == TRuleMode::Check) return true;
    if (IsEqualOp(op)) value = a == b;
    else if (IsNotEqualOp(op)) value = a != b;
    else if (op == L"<") value = a < b;
    else if (op == L"<=") value = a <= b;
    else if (op == L">") value = a > b;
    else if (op == L">=") value = a >= b;
    else return Fail(reNumberOperator, op, leftAt);
    return true;
  }

  // Operands combined strictly from left to right; no precedence, no unary minus.
  bool Expression(std::wstring_view e, size_t at, double& value) {
    value = 0;
    if (e.empty()) return true;
    struct TOperand {
      size_t start;   // in e
      size_t length;
      wchar_t op;     // the operator before it; 0 for the first
      double value;
    };
    std::vector<TOperand> operands;
    size_t start = 0;
    wchar_t op = 0;
    for (size_t i = 0; i <= e.size(); ++i)
      if (i == e.size() || IsArithmetic(e[i])) {
        operands.push_back({start, i - start, op, 0});
        if (i < e.size()) op = e[i];
        start = i + 1;
      }
    bool addSub = false, mulDiv = false;
    for (auto& o : operands) {
      std::wstring text = TrimTextW(e.substr(o.start, o.length));
      int i = numbers_.Find(text);
      if (i >= 0) {
        o.value = size_t(i) < facts_.numberValues.size() ? facts_.numberValues[size_t(i)] : 0;
      } else if (!TryStrToFloatW(text, o.value) || !std::isfinite(o.value)) {
        return Fail(reUnknownNumber, text, at + o.start);
      }
      addSub = addSub || o.op == L'+' || o.op == L'-';
      mulDiv = mulDiv || o.op == L'*' || o.op == L'/' || o.op == L':';
    }
    if (addSub && mulDiv) return Fail(reMixedOperators, L"", at);
    if (mode_ == TRuleMode::Check) return true;
    // A division by zero, an overflow or a fact that is no number ends in the computing error,
    // never in a silent infinity or NaN that every comparison would then answer false to.
    for (auto& o : operands) {
      double v = o.value;
      switch (o.op) {
        case 0: v = o.value; break;
        case L'+': v = value + o.value; break;
        case L'-': v = value - o.value; break;
        case L'*': v = value * o.value; break;
        default: v = o.value == 0 ? NAN : value / o.value; break;
      }
      if (!std::isfinite(v)) {
        // Quoted is what is not yet read: the text behind the operand that failed.
        const size_t rest = o.start + o.length;
        return Fail(reComputation, std::wstring(e.substr(rest)), at + rest);
      }
      value = v;
    }
    return true;
  }

  std::wstring_view t_;
  TRuleMode mode_;
  const TRuleFacts& facts_;
  TNamedList numbers_, bools_, strings_;
  TIFolder* group_;
  std::wstring display_;
};

// The display name of the first render-target display, else of the first active one, else "?".
std::wstring CurrentDisplayName(TIFolder* group) {
  TIFolder* root = group;
  while (root && root->ParentFolder()) root = root->ParentFolder();
  ZetPtr<IFolder> devices = root ? root->FindFolder(L"devices", true) : nullptr;
  TIFolder* d = AsFolder(devices.get());
  if (!d) return L"?";
  for (bool renderTarget : {true, false})
    for (auto& f : d->Folders()) {
      auto device = dynamic_cast<TIDevice*>(f.get());
      if (device && device->GetDeviceType() != "receiver" &&
          (renderTarget ? device->RenderTarget() : device->Active()))
        return device->GetName();
    }
  return L"?";
}

bool HasZoomControl(IFolder* group) { return bool(group->FindFolder(L"zoomControl", true)); }

}  // namespace

// A comparison table that folds only Latin-1 would never match capitals beyond it.
std::wstring SystemLower(std::wstring_view s) {
  std::wstring lower(s);
  if (!lower.empty()) CharLowerBuffW(lower.data(), DWORD(lower.size()));
  return lower;
}

bool RuleNameMeans(IFolder* folder, const std::wstring& name) {
  if (!folder || name.empty()) return false;
  const std::wstring wanted = SystemLower(name);
  return SystemLower(AnsiToWide(folder->GetID())) == wanted || SystemLower(folder->GetName()) == wanted;
}

IFolder* RuleNameFolder(IFolder* group, const std::wstring& name) {
  for (int i = 0; group && i < group->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = group->GetFolder(i); RuleNameMeans(f.get(), name)) return f.get();
  return nullptr;
}

std::wstring RuleErrorText(TRuleErrorNo number, const std::wstring& insert) {
  switch (number) {
    case reNone: return L"";
    case reKeyword: return L"Expected some sort of \"if\" or \"else\" statement.";
    case reMixedConnectives: return L"Don't mix \"and\" and \"or\" in the same bracket level.";
    case reConnective: return L"Expected some sort of \"and\" or \"or\" statement.";
    case reUnknownBoolean: return L"Unknown boolean field \"" + insert + L"\".";
    case reBooleanOperator: return L"Invalid boolean operator \"" + insert + L"\".";
    case reUnknownString: return L"Unknown string field \"" + insert + L"\".";
    case reStringValue: return L"Invalid value for field \"" + insert + L"\".";
    case reProfileNotFound: return L"Profile \"" + insert + L"\" not found.";
    case reStringOperator: return L"Invalid string operator \"" + insert + L"\".";
    case reNumberOperator: return L"Invalid operator \"" + insert + L"\".";
    case reUnknownNumber: return L"Unknown number field \"" + insert + L"\".";
    case reMixedOperators: return L"Don't mix add/sub and mul/div operators in the same bracket.";
    case reComputation: return L"Don't know how to interpet \"" + insert + L"\"";
    case reTooLong: return L"The rules are too long.";
    case reTooDeep: return L"Too many nested brackets.";
  }
  return L"";
}

namespace {
// With zoom control the plain size names mean the uncropped sizes; the "cropped" names keep
// their meaning. Only for text outside quotes: a profile name or a file mask means what it says.
void RenameZoomSizes(std::wstring& text) {
  ReplaceAllW(text, L"srcwidth", L"uncroppedsrcwidth", false);
  ReplaceAllW(text, L"srcheight", L"uncroppedsrcheight", false);
  ReplaceAllW(text, L"targetwidth", L"uncroppedtargetwidth", false);
  ReplaceAllW(text, L"targetheight", L"uncroppedtargetheight", false);
  ReplaceAllW(text, L"croppeduncroppedsrcwidth", L"croppedsrcwidth", false);
  ReplaceAllW(text, L"croppeduncroppedsrcheight", L"croppedsrcheight", false);
  ReplaceAllW(text, L"croppeduncroppedtargetwidth", L"croppedtargetwidth", false);
  ReplaceAllW(text, L"croppeduncroppedtargetheight", L"croppedtargetheight", false);
}
}  // namespace

namespace {
// origin (without zoom control only): for each character of the result, its place in rules.
std::wstring Prepare(const std::wstring& rules, bool zoomControl, std::vector<size_t>* origin) {
  const std::wstring lower = SystemLower(rules);
  // Comments and white space in one pass that knows the quoted texts: a "//" inside a quoted
  // name or file mask is text, not a comment. The text between two quoted texts is collected
  // in `plain` and renamed there as a whole, once its blanks are gone.
  std::wstring out, plain;
  std::vector<size_t> plainOrigin;
  out.reserve(lower.size());
  auto flush = [&] {
    if (zoomControl) RenameZoomSizes(plain);
    out += plain;
    plain.clear();
    if (origin) origin->insert(origin->end(), plainOrigin.begin(), plainOrigin.end());
    plainOrigin.clear();
  };
  for (size_t i = 0; i < lower.size(); ++i) {
    const wchar_t c = lower[i];
    if (IsQuote(c)) {
      size_t close = lower.find(c, i + 1);
      if (close != lower.npos) {
        flush();
        out.append(lower, i, close - i + 1);
        if (origin)
          for (size_t k = i; k <= close; ++k) origin->push_back(k);
        i = close;
        continue;
      }
    }
    if (c == L'/' && i + 1 < lower.size() && lower[i + 1] == L'/') {
      // A final comment without a line break after it goes as well.
      size_t eol = lower.find_first_of(L"\r\n", i);
      if (eol == lower.npos) break;
      i = eol;
      continue;
    }
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || unsigned(c) > 255) continue;
    plain += c;
    if (origin) plainOrigin.push_back(i);
  }
  flush();
  return out;
}
}  // namespace

std::wstring PrepareRuleText(const std::wstring& rules, bool zoomControl) { return Prepare(rules, zoomControl, nullptr); }

std::vector<TRuleChoice> RuleProfileChoices(const std::wstring& rules) {
  if (rules.size() > kMaxRuleTextLength) return {};
  std::vector<size_t> origin;
  const std::wstring prepared = Prepare(rules, false, &origin);
  TRuleFacts none;
  TRuleWalker walker(prepared, TRuleMode::Names, none, nullptr, L"");
  walker.Run();
  // A quoted text is copied whole, so its first and last characters map to its quotes.
  std::vector<TRuleChoice> choices;
  for (const TRuleChoice& c : walker.choices) {
    const size_t from = origin[c.start], to = origin[c.start + c.length - 1];
    choices.push_back({from, to - from + 1});
  }
  return choices;
}

ZetPtr<IProfile> EvaluateProfileRules(IFolder* group, const std::wstring& prepared,
                                      const TRuleFacts& facts, TRuleError& error) {
  error = TRuleError();
  TIFolder* g = AsFolder(group);
  if (prepared.size() > kMaxRuleTextLength) {
    error = {reTooLong, RuleErrorText(reTooLong, L""), 1};
    return nullptr;
  }
  TRuleWalker walker(prepared, TRuleMode::Evaluate, facts, g, CurrentDisplayName(g));
  ZetPtr<IProfile> chosen(walker.Run());
  error = walker.error;
  return chosen;
}

std::wstring CheckProfileRules(const std::wstring& rules, IFolder* group,
                               const std::vector<std::string>& numberNames,
                               const std::vector<std::string>& boolNames,
                               const std::vector<std::string>& stringNames, TRuleError* error) {
  TRuleError e;
  if (rules.size() > kMaxRuleTextLength) {
    e = {reTooLong, RuleErrorText(reTooLong, L""), 1};
  } else {
    TRuleFacts names;
    names.numberNames = numberNames;
    names.boolNames = boolNames;
    names.stringNames = stringNames;
    const std::wstring prepared = PrepareRuleText(rules, false);
    TRuleWalker walker(prepared, TRuleMode::Check, names, AsFolder(group), L"");
    walker.Run();
    e = walker.error;
  }
  if (error) *error = e;
  return e.message;
}

// ---------------------------------------------------------------- CheckProfiles

bool TIFolder::CheckProfiles(const std::vector<std::string>& numberNames,
                             const std::vector<std::string>& boolNames,
                             const std::vector<std::string>& stringNames,
                             const std::vector<double>& numberValues,
                             const std::vector<int32_t>& boolValues,
                             const std::vector<std::wstring>& stringValues) {
  bool any = false;
  // A group's activation may run code that changes this list; walk a copy.
  auto folders = FFolders;
  for (auto& f : folders)
    any = f->CheckProfiles(numberNames, boolNames, stringNames, numberValues, boolValues,
                           stringValues) || any;
  return any;
}

bool TIProfileRoot::CheckProfiles(const std::vector<std::string>& numberNames,
                                  const std::vector<std::string>& boolNames,
                                  const std::vector<std::string>& stringNames,
                                  const std::vector<double>& numberValues,
                                  const std::vector<int32_t>& boolValues,
                                  const std::vector<std::wstring>& stringValues) {
  if (!IsAutoselectActive()) return false;
  ZetPtr<IValue> rulesValue = FindValue("autoselectRules", false);
  auto rules = dynamic_cast<IStringValue*>(rulesValue.get());
  if (!rules || rules->Type_() != "string" || rules->GetValue().empty()) return false;
  if (rules->GetValue().size() > kMaxRuleTextLength) return false;
  const std::wstring text = PrepareRuleText(rules->GetValue(), HasZoomControl(this));
  if (text.empty()) return false;

  TRuleFacts facts{numberNames, numberValues, boolNames, boolValues, stringNames, stringValues};
  bool reactivate = false;
  if (!FBlackBarDetectionComplete) {
    if (text.find(L"(ar") != text.npos || text.find(L"(srcar") != text.npos) {
      for (size_t i = 0; i < boolNames.size(); ++i)
        if (boolNames[i] == "blackbarsdetected" && i < boolValues.size() && boolValues[i] != 0) {
          FBlackBarDetectionComplete = true;
          break;
        }
    } else {
      FBlackBarDetectionComplete = true;
    }
    reactivate = FBlackBarDetectionComplete;
  }
  if (ExecuteProfileActions && !FBlackBarDetectionComplete && SwitchesLensMemories()) {
    TIFolder* root = this;
    while (root->ParentFolder()) root = root->ParentFolder();
    ZetPtr<IValue> detect = root->FindValue("detectBars", true);
    auto b = dynamic_cast<IBooleanValue*>(detect.get());
    if (b && b->Type_() == "boolean" && b->GetValue()) return false;
  }

  TRuleError error;
  ZetPtr<IProfile> chosen = EvaluateProfileRules(this, text, facts, error);
  if (!chosen) return false;
  const bool wasActive = chosen->IsActive();
  if (!wasActive || reactivate) chosen->Activate(true, true);
  return !wasActive;
}
