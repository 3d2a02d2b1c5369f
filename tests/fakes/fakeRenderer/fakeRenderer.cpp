// A renderer instance for tests: connects through Linkwell32, introduces itself with hello
// data, serves a settings blob and the player storage, and records every command it gets.
//
//   fakeRenderer [--component Ravelo] [--instances N] [--first-instance K] [--bind 127.0.0.2]
//                [--computer NAME] [--descr TEXT] [--exe FILE] [--no-icon]
//                [--settings FILE] [--get-delay MS] [--get-mode ok|silent|damaged|empty]
//                [--set-mode ok|silent] [--cmd-mode ok|silent] [--storage NAME=FILE]
//                [--graphstate TEXT]
//                [--log FILE] [--lifetime MS] [--start-on EVENT]
//
// With --start-on the fake logs "waiting" and comes only once the named event is set: a test
// can have it running before the moment it must appear. The log gets one line per event,
// "connected <instance>" (the controller has taken the instance in and lists it) and
// "cmd <instance> <command> <data in hex>", so a test can wait for and check both.
#include <windows.h>
#include <shellapi.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "linkwell.h"

namespace {

using Bytes = std::vector<BYTE>;

struct Options {
  std::string component = "Ravelo";
  int instances = 1;
  uint64_t firstInstance = 1;
  std::string bind;
  std::wstring computer = L"FAKEPC", descr = L"Fake Player", exe = L"fakeplayer.exe";
  bool icon = true;
  std::wstring settingsFile;
  DWORD getDelay = 0;
  std::string getMode = "ok", setMode = "ok", cmdMode = "ok";
  std::map<std::string, std::wstring> storageFiles;
  std::string graphState;
  std::wstring log;
  DWORD lifetime = INFINITE;
  std::wstring startOn;
};

Options gOpt;
Bytes gSettings;
std::mutex gLogLock;

std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

bool ReadFileBytes(const std::wstring& path, Bytes& out) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(f, nullptr), got = 0;
  out.resize(size);
  bool ok = size == 0 || (ReadFile(f, out.data(), size, &got, nullptr) && got == size);
  CloseHandle(f);
  return ok;
}

void Log(const std::string& line) {
  if (gOpt.log.empty()) return;
  std::lock_guard<std::mutex> g(gLogLock);
  HANDLE f = CreateFileW(gOpt.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\r\n";
  DWORD put;
  WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
  CloseHandle(f);
}

std::string Hex(const BYTE* p, DWORD n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (DWORD i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

BYTE* LocalCopy(const Bytes& b) {
  BYTE* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, b.size() ? b.size() : 1));
  if (p && !b.empty()) memcpy(p, b.data(), b.size());
  return p;
}

BOOL __stdcall OnCommand(void* context, const char* command, const BYTE* data, DWORD length, BYTE** reply,
                         DWORD* replyLength) {
  const uint64_t instance = reinterpret_cast<uintptr_t>(context);
  const std::string cmd = command;
  Log("cmd " + std::to_string(instance) + " " + cmd + " " + Hex(data, length));
  if (cmd == "GetSettings") {
    if (gOpt.getDelay) Sleep(gOpt.getDelay);
    if (gOpt.getMode == "silent") return FALSE;
    if (gOpt.getMode == "empty") return TRUE;
    Bytes blob = gSettings;
    if (gOpt.getMode == "damaged" && blob.size() > 4) blob[4] = 7;  // a frame version nobody knows
    *reply = LocalCopy(blob);
    *replyLength = DWORD(blob.size());
    return TRUE;
  }
  if (cmd == "SetSettings") return gOpt.setMode != "silent";
  return gOpt.cmdMode != "silent";
}

void AddTextField(void* host, const wchar_t* name, const std::wstring& value) {
  if (!value.empty())
    AutoNetHost_SetHelloField(host, name, reinterpret_cast<const BYTE*>(value.data()), DWORD(value.size() * 2));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    const std::wstring v = i + 1 < argc ? argv[i + 1] : L"";
    auto take = [&] { ++i; return v; };
    if (a == L"--component") gOpt.component = Narrow(take());
    else if (a == L"--instances") gOpt.instances = _wtoi(take().c_str());
    else if (a == L"--first-instance") gOpt.firstInstance = _wtoi(take().c_str());
    else if (a == L"--bind") gOpt.bind = Narrow(take());
    else if (a == L"--computer") gOpt.computer = take();
    else if (a == L"--descr") gOpt.descr = take();
    else if (a == L"--exe") gOpt.exe = take();
    else if (a == L"--no-icon") gOpt.icon = false;
    else if (a == L"--settings") gOpt.settingsFile = take();
    else if (a == L"--get-delay") gOpt.getDelay = _wtoi(take().c_str());
    else if (a == L"--get-mode") gOpt.getMode = Narrow(take());
    else if (a == L"--set-mode") gOpt.setMode = Narrow(take());
    else if (a == L"--cmd-mode") gOpt.cmdMode = Narrow(take());
    else if (a == L"--graphstate") gOpt.graphState = Narrow(take());
    else if (a == L"--log") gOpt.log = take();
    else if (a == L"--lifetime") gOpt.lifetime = _wtoi(take().c_str());
    else if (a == L"--start-on") gOpt.startOn = take();
    else if (a == L"--storage") {
      std::wstring s = take();
      size_t eq = s.find(L'=');
      if (eq != std::wstring::npos) gOpt.storageFiles[Narrow(s.substr(0, eq))] = s.substr(eq + 1);
    }
  }
  LocalFree(argv);
  if (!gOpt.startOn.empty()) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, gOpt.startOn.c_str());
    Log("waiting");
    WaitForSingleObject(go, 120000);
    CloseHandle(go);
  }

  if (gOpt.settingsFile.empty() || !ReadFileBytes(gOpt.settingsFile, gSettings)) {
    gSettings = {'z', 'c', 'f', 'g', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'f', 'a', 'k', 'e'};
  }
  Bytes iconBuf;
  if (gOpt.icon) {
    BYTE* buf = nullptr;
    DWORD len = 0;
    if (AutoNetHost_IconToBuf(LoadIconW(nullptr, MAKEINTRESOURCEW(32512)), &buf, &len)) {
      iconBuf.assign(buf, buf + len);
      LocalFree(buf);
    }
  }

  std::vector<void*> hosts;
  for (int k = 0; k < gOpt.instances; ++k) {
    const uint64_t instance = gOpt.firstInstance + uint64_t(k);
    void* h = AutoNetHost_Create(gOpt.component.c_str(), instance, 0x400000, GetCurrentProcessId(),
                                 gOpt.bind.empty() ? nullptr : gOpt.bind.c_str());
    AddTextField(h, L"computerName", gOpt.computer);
    AddTextField(h, L"exeDescr", gOpt.descr);
    AddTextField(h, L"exeFile", gOpt.exe);
    if (!iconBuf.empty()) AutoNetHost_SetHelloField(h, L"exeIcon", iconBuf.data(), DWORD(iconBuf.size()));
    if (!gOpt.graphState.empty())
      AutoNetHost_SetStorage(h, "GraphState", reinterpret_cast<const BYTE*>(gOpt.graphState.data()),
                             DWORD(gOpt.graphState.size()));
    for (const auto& [name, file] : gOpt.storageFiles) {
      Bytes data;
      if (ReadFileBytes(file, data)) AutoNetHost_SetStorage(h, name.c_str(), data.data(), DWORD(data.size()));
    }
    AutoNetHost_SetHandler(h, OnCommand, reinterpret_cast<void*>(uintptr_t(instance)));
    AutoNetHost_Start(h);
    hosts.push_back(h);
  }
  // Report each instance once the controller has taken it in (and again after a reconnect).
  std::vector<bool> was(hosts.size(), false);
  const DWORD start = GetTickCount();
  while (gOpt.lifetime == INFINITE || GetTickCount() - start < gOpt.lifetime) {
    for (size_t k = 0; k < hosts.size(); ++k) {
      bool now = AutoNetHost_IsConnected(hosts[k]) != 0;
      if (now && !was[k]) Log("connected " + std::to_string(gOpt.firstInstance + k));
      was[k] = now;
    }
    Sleep(20);
  }
  for (void* h : hosts) AutoNetHost_Destroy(h);
  return 0;
}
