// The shortcut normaliser and the input-box loop of the keyboard shortcut editor.
#include "keyboardShortcut.h"

#include <array>

#include "treeForm.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// Searched in this order; "Substract" is the stored name of the minus key.
const std::array<std::wstring, 86> kKeyNames = [] {
  // The five groups add 25, 10, 5, 24 and 22 names, which makes 86. The index is not checked, so
  // the array size must change together with the lists: too small a size writes past the end, too
  // large a one leaves empty names.
  std::array<std::wstring, 86> names;
  size_t n = 0;
  for (const wchar_t* s : {L"Space", L"Break", L"Back", L"Tab", L"Clear", L"Return", L"Pause", L"Esc", L"PageUp",
                           L"PageDown", L"End", L"Home", L"Left", L"Up", L"Right", L"Down", L"Select", L"Print",
                           L"Execute", L"Insert", L"Delete", L"Help", L"Win", L"Apps", L"Sleep"})
    names[n++] = s;
  for (int i = 0; i <= 9; ++i) names[n++] = L"NumPad" + std::to_wstring(i);
  for (const wchar_t* s : {L"Multiply", L"Add", L"Substract", L"Decimal", L"Divide"}) names[n++] = s;
  for (int i = 1; i <= 24; ++i) names[n++] = L"F" + std::to_wstring(i);
  for (const wchar_t* s : {L"NumLock", L"Scroll", L"BrowserBack", L"BrowserForward", L"BrowserRefresh", L"BrowserStop",
                           L"BrowserSearch", L"BrowserFavorites", L"BrowserHome", L"VolumeMute", L"VolumeDown",
                           L"VolumeUp", L"MediaNextTrack", L"MediaPrevTrack", L"MediaStop", L"MediaPlayPause",
                           L"LaunchMail", L"LaunchMediaSelect", L"LaunchApp1", L"LaunchApp2", L"Play", L"Zoom"})
    names[n++] = s;
  return names;
}();

struct TAlias {
  std::wstring alias, name;
};
// No replacement name is itself an alias, so the order of the entries does not change the outcome.
// Keep that true when adding one.
const std::vector<TAlias> kAliases = [] {
  std::vector<TAlias> a{{L"Cancel", L"Break"},      {L"PrintScreen", L"Print"}, {L"Snapshot", L"Print"},
                        {L"Prior", L"PageUp"},      {L"Next", L"PageDown"},     {L"Separator", L"Decimal"},
                        {L"ScrollLock", L"Scroll"}, {L"Subtract", L"Substract"}, {L"Escape", L"Esc"},
                        {L"Enter", L"Return"},      {L"Exec", L"Execute"},      {L"Ins", L"Insert"},
                        {L"Del", L"Delete"},        {L"Dot", L"Decimal"},       {L"Comma", L"Decimal"}};
  for (int i = 0; i <= 9; ++i) a.push_back({L"Num" + std::to_wstring(i), L"NumPad" + std::to_wstring(i)});
  return a;
}();

// The end of the text counts as a boundary, so a name standing last is recognised.
bool IsNameBound(const std::wstring& s, size_t pos) {
  if (pos >= s.size()) return true;
  const wchar_t c = s[pos];
  return c == L'+' || c == L'-' || c == L' ';
}

// Replaces the alias wherever it stands as a whole name, case ignored.
void ReplaceAlias(std::wstring& s, const TAlias& a) {
  size_t from = 0;
  while (from + a.alias.size() <= s.size()) {
    // The search counts from 1 and gives 0 for no match, while from and at count from 0.
    const int found = FindNoCaseW(a.alias, s, static_cast<int>(from) + 1);
    if (found == 0) return;
    const size_t at = static_cast<size_t>(found - 1), end = at + a.alias.size();
    if ((at == 0 || IsNameBound(s, at - 1)) && IsNameBound(s, end)) {
      s.replace(at, a.alias.size(), a.name);
      // Goes on behind the inserted name, so the "Del" inside a fresh "Delete" is not looked at
      // again. "Ctrl+Del" matches at 5, becomes "Ctrl+Delete", and from is then 11, the end of the
      // text.
      from = at + a.name.size();
    } else {
      from = at + 1;
    }
  }
}

const wchar_t* SingleCharKey(wchar_t c) {
  switch (c) {
    case L'*': return L"Multiply";
    case L'+': return L"Add";
    case L',':
    case L'.': return L"Decimal";
    case L'-': return L"Substract";
    case L'/': return L"Divide";
    default: return nullptr;
  }
}

}  // namespace

// Works on a copy: aliases first, then modifiers from the front, then what is left as the key. On
// false, shortcut is left untouched.
bool NormalizeKeyboardShortcut(const std::wstring& input, std::wstring& shortcut) {
  std::wstring s = input;
  for (const TAlias& a : kAliases) ReplaceAlias(s, a);
  // A blank after a final "+" or "-" is the space bar.
  if (s.size() > 1 && s.back() == L' ' && (s[s.size() - 2] == L'+' || s[s.size() - 2] == L'-'))
    s.replace(s.size() - 1, 1, L"Space");
  // Has to follow the space bar rule, since trimming first would lose the blank in "Ctrl+ ".
  TrimVarW(s);
  bool ctrl = false, alt = false, shift = false;
  // Each round strips one modifier and a separator. Typed order and repeats do not matter because
  // only flags are kept: "shift-alt-f5" ends as "Alt+Shift+F5".
  for (;;) {
    bool* flag = nullptr;
    size_t len = 0;
    for (auto [word, target] : {std::pair{L"Ctrl", &ctrl}, std::pair{L"Strg", &ctrl}, std::pair{L"Alt", &alt},
                                std::pair{L"Menu", &alt}, std::pair{L"Shift", &shift}})
      if (StartsWithNoCaseW(word, s)) {
        flag = target;
        len = wcslen(word);
        break;
      }
    if (!flag) break;
    *flag = true;
    s.erase(0, len);
    // A single remaining character is kept as the key even if it looks like a separator: "Ctrl++"
    // loses one plus and gives "Ctrl+Add".
    if (s.size() < 2 || (s[0] != L'-' && s[0] != L'+' && s[0] != L' ')) break;
    s.erase(0, 1);
  }
  std::wstring prefix = std::wstring(ctrl ? L"Ctrl+" : L"") + (alt ? L"Alt+" : L"") + (shift ? L"Shift+" : L"");
  if (s.size() == 1) {
    const wchar_t c = s[0];
    if (const wchar_t* name = SingleCharKey(c)) {
      shortcut = prefix + name;
      return true;
    }
    if (c >= L'0' && c <= L'9') {
      shortcut = prefix + c;
      return true;
    }
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) {
      // Clearing bit 0x20 turns an ASCII letter into upper case: 0x61 (a) becomes 0x41 (A).
      shortcut = prefix + static_cast<wchar_t>(c & ~0x20);
      return true;
    }
  }
  // The table's spelling is stored, not the typed one, so "f12" becomes "F12". A modifier without
  // a key leaves an empty text, which matches no name.
  for (const std::wstring& name : kKeyNames)
    if (SameNoCaseW(name, s)) {
      shortcut = prefix + name;
      return true;
    }
  return false;
}

// Returns true when shortcut was set or cleared, false on cancel or when the text was left as it
// was. The typed text lives outside the loop, so after an error the user goes on editing it.
bool TFRaveloSettings::EditKeyboardShortcut(std::wstring& shortcut) {
  std::wstring input = shortcut;
  for (;;) {
    if (!Prompts().Input(Handle(), L"Edit keyboard shortcut...", L"Please enter the keyboard shortcut:", input))
      return false;
    if (SameNoCaseW(input, shortcut)) return false;
    // A text of blanks alone removes the shortcut, so the space bar by itself has to be typed as
    // "Space".
    if (TrimTextW(input).empty()) {
      shortcut.clear();
      return true;
    }
    std::wstring result;
    if (NormalizeKeyboardShortcut(input, result)) {
      shortcut = result;
      return true;
    }
    Prompts().Message(Handle(), L"This keyboard shortcut is invalid.", L"Error...", MB_OK | MB_ICONERROR);
  }
}
