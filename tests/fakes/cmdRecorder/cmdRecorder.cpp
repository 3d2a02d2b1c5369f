// Appends one line to the file named by its first argument: the rest of its command line,
// exactly as it arrived. Tests start it to prove that a command line ran, how often, and that
// nothing re-parsed it on the way.
#include <windows.h>

#include <string>

int wmain() {
  std::wstring cmd = GetCommandLineW();
  // Skip the program name (quoted or not), then the marker path (quoted or not).
  auto skipWord = [&](size_t p) {
    while (p < cmd.size() && cmd[p] == L' ') ++p;
    if (p < cmd.size() && cmd[p] == L'"') {
      size_t q = cmd.find(L'"', p + 1);
      return std::make_pair(cmd.substr(p + 1, q == cmd.npos ? q : q - p - 1),
                            q == cmd.npos ? cmd.size() : q + 1);
    }
    size_t e = cmd.find(L' ', p);
    return std::make_pair(cmd.substr(p, e == cmd.npos ? e : e - p), e == cmd.npos ? cmd.size() : e);
  };
  auto program = skipWord(0);
  auto marker = skipWord(program.second);
  if (marker.first.empty()) return 2;
  size_t p = marker.second;
  if (p < cmd.size() && cmd[p] == L' ') ++p;
  std::string line;
  for (wchar_t c : cmd.substr(p)) line += c < 128 ? char(c) : '?';
  line += "\r\n";
  HANDLE f = CreateFileW(marker.first.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(f);
  return 0;
}
