#include "deliveryPeers.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "flDeliverySeams.h"
#include "testSupport.h"
#include "zetStrings.h"

namespace deliverytest {
namespace {

std::string gUnixDir;  // /tmp/thx-delivery-<pid>-<tick>
Record gPorts;
bool gStarted = false, gTried = false;

std::wstring WinPath(const std::string& unixPath) {
  std::wstring w = L"Z:" + Utf8ToUtf16(unixPath);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

std::string ReadWhole(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One flat JSON object of strings: {"key": "value", ...}. A line cut short (an unclosed string,
// no closing brace) is no record.
bool ParseFlat(const std::string& line, Record& rec) {
  size_t p = line.find('{');
  if (p == std::string::npos) return false;
  ++p;
  auto skip = [&] {
    while (p < line.size() && (line[p] == ' ' || line[p] == ',' || line[p] == ':')) ++p;
  };
  auto str = [&](std::string& out) {
    if (p >= line.size() || line[p] != '"') return false;
    ++p;
    std::wstring w;
    while (p < line.size() && line[p] != '"') {
      if (line[p] == '\\' && p + 1 < line.size()) {
        const char e = line[p + 1];
        p += 2;
        switch (e) {
          case 'n': w += L'\n'; break;
          case 'r': w += L'\r'; break;
          case 't': w += L'\t'; break;
          case 'u':
            w += wchar_t(std::stoul(line.substr(p, 4), nullptr, 16));
            p += 4;
            break;
          default: w += wchar_t(e);
        }
      } else {
        // Plain bytes are ASCII: the peers write with ensure_ascii.
        w += wchar_t(static_cast<unsigned char>(line[p]));
        ++p;
      }
    }
    if (p >= line.size()) return false;
    ++p;
    out = Utf16ToUtf8(w);
    return true;
  };
  for (;;) {
    skip();
    if (p >= line.size()) return false;
    if (line[p] == '}') return true;
    std::string k, v;
    if (!str(k)) return false;
    skip();
    if (!str(v)) return false;
    rec[k] = v;
  }
}

}  // namespace

int ToInt(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

bool StartPeers() {
  if (gTried) return gStarted;
  gTried = true;
  gUnixDir = "/tmp/thx-delivery-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  std::wstring cmd = L"Z:\\usr\\bin\\python3 " + Utf8ToUtf16(DELIVERY_PEERS_PY) + L" " + Utf8ToUtf16(gUnixDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\usr\\bin\\python3", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  const std::wstring ports = WinPath(gUnixDir + "/ports.json");
  // The peers make their keys and certificates first: seconds on a quiet machine, far more on a
  // loaded one.
  if (!testsupport::WaitFor([&] { return GetFileAttributesW(ports.c_str()) != INVALID_FILE_ATTRIBUTES; }, 120000))
    return false;
  if (!ParseFlat(ReadWhole(ports), gPorts)) return false;
  const auto r = testsupport::RunChild(L"certInstall.exe", L"\"" + WinPath(gUnixDir + "/ca.der") + L"\"");
  gStarted = r.started && !r.timedOut && r.exitCode == 0;
  return gStarted;
}

void StopPeers() {
  if (!gUnixDir.empty()) WritePeerFile("stop", "");
}

unsigned short PeerPort(const std::string& name) { return static_cast<unsigned short>(ToInt(gPorts[name])); }
std::string PeerValue(const std::string& name) { return gPorts[name]; }
std::wstring PeerFile(const std::string& name) { return WinPath(gUnixDir + "/" + name); }

// A peer appends a record and its line end in one write, which a reader can still see half
// done (the file grows a page at a time): only a line that has its end is a record.
std::vector<Record> ReadLog(const std::string& name) {
  std::vector<Record> out;
  const std::string log = ReadWhole(PeerFile(name + ".log"));
  for (size_t from = 0, end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
    Record r;
    if (ParseFlat(log.substr(from, end - from), r)) out.push_back(r);
  }
  return out;
}

void ClearLog(const std::string& name) { DeleteFileW(PeerFile(name + ".log").c_str()); }

void WritePeerFile(const std::string& name, const std::string& content) {
  const std::wstring tmp = PeerFile(name + ".tmp");
  {
    std::ofstream f(tmp.c_str(), std::ios::binary);
    f << content;
  }
  MoveFileExW(tmp.c_str(), PeerFile(name).c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::vector<Record> WaitLog(const std::string& name, size_t count, unsigned timeoutMs) {
  std::vector<Record> r;
  testsupport::WaitFor([&] { return (r = ReadLog(name)).size() >= count; }, timeoutMs);
  return r;
}

}  // namespace deliverytest

namespace deliverytest {

void UseLoopbackSeams() {
  auto& seams = DeliverySeams();
  seams.resolve = [](const std::string& host) { return host == "localhost" ? std::string("127.0.0.1") : std::string(); };
  // The peers answer in milliseconds, but a loaded machine can keep a Python peer from running
  // for seconds: waits for a peer that answers are far above that. A case that waits out a
  // silent peer on purpose shortens the wait itself.
  seams.smtpWaitMs = kPeerAnswersMs;
  seams.dnsWaitMs = kPeerAnswersMs;
  seams.proxySearch = [](const std::wstring&) { return std::wstring(); };
}

std::wstring WriteTempFile(const std::wstring& name, const std::string& bytes) {
  static const std::wstring dir = testsupport::MakeTempDir(L"delivery");
  const std::wstring path = dir + name;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return path;
}

}  // namespace deliverytest

namespace deliverytest {

std::string ReadFileBytes(const std::wstring& path) { return ReadWhole(path); }

std::string WaitFirstLine(const std::wstring& path) {
  std::string line;
  testsupport::WaitFor([&] {
    std::istringstream in(ReadWhole(path));
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !line.empty();
  });
  return line;
}

}  // namespace deliverytest

namespace deliverytest {

namespace {
std::wstring DllOverridesKey(const std::wstring& exeName) {
  return L"Software\\Wine\\AppDefaults\\" + exeName + L"\\DllOverrides";
}
}  // namespace

bool UseFakeMapi(const std::wstring& exeName, const std::wstring& work) {
  SetEnvironmentVariableW(L"FAKE_MAPI_DIR", work.c_str());
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, DllOverridesKey(exeName).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &h, nullptr) != ERROR_SUCCESS)
    return false;
  const bool set = RegSetValueExW(h, L"mapi32", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), 14) ==
                   ERROR_SUCCESS;
  RegCloseKey(h);
  return set;
}

void StopFakeMapi(const std::wstring& exeName) {
  RegDeleteKeyW(HKEY_CURRENT_USER, DllOverridesKey(exeName).c_str());
}

bool RunWithFakeMapi(const std::wstring& filter, const std::wstring& work) {
  SetEnvironmentVariableW(L"FL_MAPI_CHILD", L"1");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring exeName = std::wstring(self).substr(std::wstring(self).find_last_of(L'\\') + 1);
  bool ran = false;
  if (UseFakeMapi(exeName, work)) {
    const auto r = testsupport::RunChild(self, L"--gtest_filter=" + filter, 60000);
    ran = r.started && !r.timedOut;
  }
  StopFakeMapi(exeName);
  SetEnvironmentVariableW(L"FL_MAPI_CHILD", nullptr);
  return ran;
}

}  // namespace deliverytest
