// Talks to the stand-in renderer's control pipe and reads its call log.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace ravelo {

// One request, one answer; "" when the pipe is not there.
inline std::string Request(DWORD pid, const std::string& request, DWORD timeoutMs = 20000) {
  std::string name = "\\\\.\\pipe\\ravelo-" + std::to_string(pid);
  char buf[4096];
  DWORD got = 0;
  const DWORD start = GetTickCount();
  for (;;) {
    // A pipe that does not exist yet makes this call fail at once, whatever its timeout, so the
    // loop tries again until timeoutMs has passed.
    if (CallNamedPipeA(name.c_str(), const_cast<char*>(request.data()), DWORD(request.size()), buf,
                       sizeof buf, &got, timeoutMs))
      return std::string(buf, got);
    // The unsigned difference stays right even when the tick count wraps to zero.
    if (GetTickCount() - start > timeoutMs) return "";
    Sleep(50);
  }
}

inline std::vector<std::string> ReadLog(const std::wstring& path) {
  std::vector<std::string> lines;
  // Write sharing lets the log be opened while its writer still holds it.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
  CloseHandle(f);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline still counts, while a newline at the very end adds no empty
    // line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace ravelo
