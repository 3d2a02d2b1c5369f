// The Theatrix command line: the first word picks what the process does.
#pragma once
#include <string>
#include <vector>

enum class TTheatrixMode {
  tmQuit,
  tmResetGpu,
  tmRestoreDisplayMode,
  tmRestore3dMode,
  tmRestoreVideoLuts,
  tmRestoreHdrMetadata,
  tmEditLocalSettings,
  tmEditLocalSettingsDontWait,
  tmAutostart,
  tmNormal,
  tmTray,  // any other word, or none
};

struct TTheatrixCommand {
  TTheatrixMode mode = TTheatrixMode::tmTray;
  std::vector<std::wstring> words;  // the arguments after the program path
  // Word n (1-based); empty when missing.
  std::wstring Word(size_t n) const { return n >= 1 && n <= words.size() ? words[n - 1] : std::wstring(); }
};

// Splits at blanks, double quotes grouping; the program path is dropped.
std::vector<std::wstring> SplitCommandLineWords(const std::wstring& commandLine);
TTheatrixCommand ParseTheatrixCommandLine(const std::wstring& commandLine);
// A numeric word: decimal, or hexadecimal after "$"; anything else is 0.
int WordToInt(const std::wstring& word);
bool IsEditMode(TTheatrixMode mode);
