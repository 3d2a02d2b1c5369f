// The state of the simulated GPU drivers, shared by the fake driver libraries and the tests
// that drive them: a text file named by the environment variable THX_FAKE_GPU_STATE, one
// "key value" line each, read on every call and written back after every change. Every call a
// fake driver receives is appended to the same path + ".log", one line each.
//
// Keys: "missing <entry>" (the driver lacks the entry), "fail <entry> <code>" (the entry
// returns code), "display <GDI name>" (a display the driver drives), "edid <hex>" and
// "edidsize <n>" (the EDID and the size the driver reports), "nvmode <hex>" (a saved NVIDIA
// custom display), "nvtrial <hex>" (the one on trial), "adlmode <hex>", "adlover <hex>",
// "adlfull 1" (the override list always reports itself full), "adlunmapped 1",
// "cuidisplay <uid> <GDI name or ->" (method 1 resolves the name; "-": it does not),
// "cuiedid <uid> <hex>", "cuibasic <hex>", "cuiadv <hex of the custom mode><hex of the timing>",
// "cuireject <h front porch>" (the Intel driver refuses such timings).
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fakegpu {

struct Line {
  std::string key, value;
};

inline std::string StatePath() {
  char buffer[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableA("THX_FAKE_GPU_STATE", buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string();
}

inline std::string ReadFileText(const std::string& path) {
  std::string text;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(f);
  return text;
}

inline void WriteFileText(const std::string& path, const std::string& text, bool append) {
  HANDLE f = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(f);
}

inline std::string ToHex(const void* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string FromHex(const std::string& hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return bytes;
}

template <class T>
T RecordFromHex(const std::string& hex) {
  T record{};
  std::string bytes = FromHex(hex);
  memcpy(&record, bytes.data(), bytes.size() < sizeof(T) ? bytes.size() : sizeof(T));
  return record;
}

class State {
 public:
  std::vector<Line> lines;

  static State Load(const std::string& path = StatePath()) {
    State s;
    std::string text = ReadFileText(path);
    size_t p = 0;
    while (p < text.size()) {
      size_t e = text.find('\n', p);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(p, e - p);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t space = line.find(' ');
      if (!line.empty()) s.lines.push_back({line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)});
      p = e + 1;
    }
    return s;
  }
  void Save(const std::string& path = StatePath()) const {
    std::string text;
    for (const Line& l : lines) text += l.key + " " + l.value + "\n";
    WriteFileText(path, text, false);
  }

  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> r;
    for (const Line& l : lines)
      if (l.key == key) r.push_back(l.value);
    return r;
  }
  bool Has(const std::string& key, const std::string& value) const {
    for (const Line& l : lines)
      if (l.key == key && l.value == value) return true;
    return false;
  }
  std::string Get(const std::string& key) const {
    for (const Line& l : lines)
      if (l.key == key) return l.value;
    return {};
  }
  // The code an entry is told to fail with; 0 when it is not.
  int Fail(const std::string& entry) const {
    for (const Line& l : lines)
      if (l.key == "fail" && l.value.rfind(entry + " ", 0) == 0) return atoi(l.value.c_str() + entry.size() + 1);
    return 0;
  }
  void Add(const std::string& key, const std::string& value) { lines.push_back({key, value}); }
  void RemoveAll(const std::string& key) {
    std::vector<Line> kept;
    for (const Line& l : lines)
      if (l.key != key) kept.push_back(l);
    lines = kept;
  }
  // Removes the n-th line of key (0-based); false when there is none.
  bool RemoveAt(const std::string& key, size_t n) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].key == key && n-- == 0) {
        lines.erase(lines.begin() + long(i));
        return true;
      }
    return false;
  }
};

inline void Log(const std::string& line) {
  std::string path = StatePath();
  if (!path.empty()) WriteFileText(path + ".log", line + "\n", true);
}

}  // namespace fakegpu
