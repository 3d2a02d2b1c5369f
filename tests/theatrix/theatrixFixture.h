// Shared pieces of the tray program tests: a Linkwell32 listener in the test process that
// fills the instance list, fake renderer instances in child processes and their logs.
#pragma once
#include <windows.h>

#include <fstream>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "instanceList.h"
#include "linkwell.h"
#include "testSupport.h"
#include "uiPrompts.h"

namespace thxtest {

// A loopback port nobody uses right now: test programs, and test runs of several work trees
// on one machine, must not meet on one port.
unsigned short FreePort();

// A Theatrix is running (it holds its run-once mutex).
inline bool TrayRunning() {
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"TheatrixRunOnce");
  if (m) CloseHandle(m);
  return m != nullptr;
}

// Sets the port of this test program and of the programs it starts.
inline void UseFreePort() { SetEnvironmentVariableW(L"LINKWELL_PORT", std::to_wstring(FreePort()).c_str()); }

// The test program's own listener fills the instance list.
inline void Listen() {
  UseFreePort();
  CreateInstanceListLock();
  AutoNet_AddConnectionCallback(OnInstanceConnection, nullptr, "Ravelo");
  AutoNet_AddConnectionCallback(OnTpgConnection, nullptr, "Patternix");
  AutoNet_Listen();
}

// The message boxes shown, as "caption: text".
inline std::vector<std::wstring> Boxes(const ScriptedPrompts& prompts) {
  std::vector<std::wstring> out;
  for (const auto& r : prompts.Log()) out.push_back(r.caption + L": " + r.text);
  return out;
}

inline std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::ifstream f{std::filesystem::path(path)};
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream f{std::filesystem::path(path), std::ios::binary};
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// One fake renderer process with its log file.
struct TFake {
  std::unique_ptr<testsupport::Child> child = std::make_unique<testsupport::Child>();
  std::wstring log;
  bool Start(const std::wstring& dir, const std::wstring& name, const std::wstring& args) {
    log = dir + name + L".log";
    DeleteFileW(log.c_str());
    return child->Start(L"fakeRenderer.exe", L"--log \"" + log + L"\" " + args);
  }
  std::vector<std::string> Lines() const { return ReadLines(log); }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

inline size_t InstanceCount() { return SnapshotInstances().size(); }

// An entry is listed as soon as its instance connects and gets its hello a moment later; the
// fake instances always send one. True when exactly n entries are listed, each with its hello.
inline bool InstancesReady(size_t n) {
  const auto snap = SnapshotInstances();
  if (snap.size() != n) return false;
  for (const auto& x : snap)
    if (x.hello.empty()) return false;
  return true;
}

}  // namespace thxtest
