// Fake yCMS: "fakeYcms <control file> <3D LUT file>". Appends its argument count and arguments (its own name included) to
// fakeYcms.log in its current folder and writes a renderer 3DLUT whose text block is the control
// file with LF line ends. A file fakeYcms.mode in its folder changes that: "header <text>" writes
// that text instead, "nothing" writes no file, "garbage" writes bytes that are no 3DLUT, "hang"
// never ends.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) s.append(buf, n);
  CloseHandle(h);
  return s;
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

// Head and text of a 3DLUT of 8-bit input and 16-bit output; a short table is enough here.
std::string Lut(const std::string& text) {
  std::string s(96, '\0');
  std::memcpy(&s[0], "3DLT", 4);
  Put32(s, 4, 1);
  for (size_t o : {48u, 52u, 56u}) Put32(s, o, 8);
  Put32(s, 64, 16);
  Put32(s, 72, 96);
  Put32(s, 76, static_cast<uint32_t>(text.size() + 1));
  Put32(s, 80, static_cast<uint32_t>(96 + text.size() + 1));
  s += text;
  s.push_back('\0');
  s.append(600, '\x7f');
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  {
    std::wstring line = std::to_wstring(argc);
    for (int i = 0; i < argc; ++i) line += L"|" + std::wstring(argv[i]);
    line += L"\r\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), n, nullptr, nullptr);
    HANDLE log = CreateFileW(L"fakeYcms.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (log != INVALID_HANDLE_VALUE) {
      WriteFile(log, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
      CloseHandle(log);
    }
  }
  if (argc != 3) return 2;
  std::string mode = ReadAll(L"fakeYcms.mode");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
  if (mode == "hang") Sleep(INFINITE);
  if (mode == "nothing") return 0;
  if (mode == "garbage") {
    WriteAll(argv[2], "this is no 3dlut at all");
    return 0;
  }
  std::string text = ReadAll(argv[1]);
  if (mode.rfind("header ", 0) == 0) text = mode.substr(7);
  std::string lf;
  for (char c : text)
    if (c != '\r') lf.push_back(c);
  WriteAll(argv[2], Lut(lf));
  return 0;
}
