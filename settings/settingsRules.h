// The profile auto-select rule language: preparing a rule text, evaluating it for a profile
// group against playback facts, and checking it for the settings editor. One walker serves
// both, so the evaluator and the editor's checker accept exactly the same texts.
//
//   if ((srcheight > 720) && (srcfps < 30)) "film" elseif (!hdr) 'sdr' else "default"
#pragma once
#include <string>
#include <vector>

#include "settingsIntf.h"

// Facts about the playback: three pairs of parallel lists. Names are compared exactly with the
// lower-cased rule text, so they are given in lower case. A name without a value counts as 0,
// false or empty.
struct TRuleFacts {
  std::vector<std::string> numberNames;
  std::vector<double> numberValues;
  std::vector<std::string> boolNames;
  std::vector<int32_t> boolValues;
  std::vector<std::string> stringNames;
  std::vector<std::wstring> stringValues;
};

// The numbers of the rule messages; the text is RuleErrorText's.
enum TRuleErrorNo {
  reNone = 0,
  reKeyword = 1,            // Expected some sort of "if" or "else" statement.
  reMixedConnectives = 2,   // Don't mix "and" and "or" in the same bracket level.
  reConnective = 3,         // Expected some sort of "and" or "or" statement.
  reUnknownBoolean = 4,
  reBooleanOperator = 5,
  reUnknownString = 6,
  reStringValue = 7,
  reProfileNotFound = 8,
  reStringOperator = 9,
  reNumberOperator = 10,
  reUnknownNumber = 11,
  reMixedOperators = 12,    // Don't mix add/sub and mul/div operators in the same bracket.
  reComputation = 13,       // Don't know how to interpet "<rest>"
  reTooLong = 14,           // a rule text beyond kMaxRuleTextLength
  reTooDeep = 15,           // brackets nested beyond kMaxRuleNesting
};

struct TRuleError {
  TRuleErrorNo number = reNone;
  std::wstring message;
  int position = 0;  // 1-based, in the prepared text; 0 when there is no error
};

// Rule texts come from settings blobs of other PCs: both bounds end in an error, never in a
// stack overflow or minutes of work.
constexpr size_t kMaxRuleTextLength = 65536;
constexpr int kMaxRuleNesting = 64;

std::wstring RuleErrorText(TRuleErrorNo number, const std::wstring& insert);

// The system's lower-casing, over every character. Rule texts are prepared with it, and names
// and values are compared with them after the same lower-casing; whoever looks for a name in a
// rule text lower-cases both with it too.
std::wstring SystemLower(std::wstring_view s);

// Whether a quoted name in a profile group's rules could stand for this subfolder of the group: its
// identifier or its name, ignoring case as the rules do; an empty name stands for none.
bool RuleNameMeans(IFolder* folder, const std::wstring& name);
// The subfolder of the group that a quoted name in its rules stands for: the first one it could
// stand for, null when none. The rules accept it only when it is a profile.
IFolder* RuleNameFolder(IFolder* group, const std::wstring& name);

// Lower-cases (the system's lower-casing, every character), drops comments and, outside quoted
// texts, white space and characters above 255. With zoom control the plain size names outside
// quoted texts mean the uncropped sizes. Names and values are later compared with the text
// after the same lower-casing.
std::wstring PrepareRuleText(const std::wstring& rules, bool zoomControl);

// A quoted text of a rule text that stands where a statement chooses its profile: its place in
// the text as written, 0-based, the quotes included.
struct TRuleChoice {
  size_t start = 0, length = 0;
};
// The quoted texts of the rules that choose a profile, in their order. A quoted text compared
// with a variable (the right side of a comparison) is never one of them. Only the statements'
// shape is read (keywords, brackets, connectives, the quotes), not what they compare; the walk
// ends at the first fault of that shape, and a text beyond kMaxRuleTextLength gives none.
std::vector<TRuleChoice> RuleProfileChoices(const std::wstring& rules);

// Evaluates a prepared rule text for a profile group: the profile named by the first statement
// whose condition holds, null when none holds or on the first error (then error tells which).
// Activates nothing.
ZetPtr<IProfile> EvaluateProfileRules(IFolder* group, const std::wstring& prepared,
                                      const TRuleFacts& facts, TRuleError& error);

// The settings editor's checker: every statement whatever its condition, every quoted name a
// profile of the group, any operator for numbers, and numbers not computed. The result is the
// first error text, empty when the rules are valid.
std::wstring CheckProfileRules(const std::wstring& rules, IFolder* group,
                               const std::vector<std::string>& numberNames,
                               const std::vector<std::string>& boolNames,
                               const std::vector<std::string>& stringNames,
                               TRuleError* error = nullptr);
