/*
 * Turns the command line into a mode and a list of words. ParseTheatrixCommandLine splits the
 * text, then compares word 1 with a table, ignoring case; word 1 stays in the list, so a mode's
 * own arguments start at word 2.
 */
#include "theatrixCmdLine.h"

#include <windows.h>

#include "zetStrings.h"

namespace {

bool SameText(const std::wstring& a, const wchar_t* b) { return lstrcmpiW(a.c_str(), b) == 0; }

}  // namespace

// Quotes may open and close inside a word: a"b c"d gives ab cd. The have flag marks a word as
// begun, so "" yields an empty word and later words keep their numbers.
std::vector<std::wstring> SplitCommandLineWords(const std::wstring& commandLine) {
  std::vector<std::wstring> words;
  std::wstring cur;
  bool quoted = false, have = false;
  for (wchar_t c : commandLine) {
    if (c == L'"') {
      quoted = !quoted;
      have = true;
    } else if ((c == L' ' || c == L'\t') && !quoted) {
      if (have) words.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  // The last word has no blank after it; an unclosed quote also ends here.
  if (have) words.push_back(cur);
  if (!words.empty()) words.erase(words.begin());  // the program path
  return words;
}

int WordToInt(const std::wstring& word) { return StrToIntDefW(word, 0); }

bool IsEditMode(TTheatrixMode mode) {
  return mode == TTheatrixMode::tmEditLocalSettings || mode == TTheatrixMode::tmEditLocalSettingsDontWait;
}

TTheatrixCommand ParseTheatrixCommandLine(const std::wstring& commandLine) {
  static const struct {
    const wchar_t* word;
    TTheatrixMode mode;
  } kModes[] = {
      {L"quit", TTheatrixMode::tmQuit},
      {L"resetGpu", TTheatrixMode::tmResetGpu},
      {L"restoreDisplayMode", TTheatrixMode::tmRestoreDisplayMode},
      {L"restore3dMode", TTheatrixMode::tmRestore3dMode},
      {L"restoreVideoLUTs", TTheatrixMode::tmRestoreVideoLuts},
      {L"restoreHDRMetadata", TTheatrixMode::tmRestoreHdrMetadata},
      {L"editLocalSettings", TTheatrixMode::tmEditLocalSettings},
      {L"editLocalSettingsDontWait", TTheatrixMode::tmEditLocalSettingsDontWait},
      {L"autostart", TTheatrixMode::tmAutostart},
      {L"normal", TTheatrixMode::tmNormal},
  };
  TTheatrixCommand cmd;
  cmd.words = SplitCommandLineWords(commandLine);
  // A missing word is empty and matches no entry, which leaves the mode at tmTray.
  const std::wstring w1 = cmd.Word(1);
  for (const auto& m : kModes)
    if (SameText(w1, m.word)) {
      cmd.mode = m.mode;
      break;
    }
  return cmd;
}
