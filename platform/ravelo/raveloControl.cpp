/*
 * Keeps a process-wide table of named numbers that scripts the renderer's answers, and serves
 * requests over a named pipe. The table is filled from the environment on first access and then
 * changed by the setters or by "set" requests, with one mutex guarding it. Other requests go to
 * the single registered target, which has a mutex of its own and is held by reference while it
 * works. The pipe thread serves one client at a time and answers a request with one message.
 */
#include "raveloControl.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<std::string, long> g_values;
bool g_loaded = false;
IRaveloControlTarget* g_target = nullptr;
std::mutex g_targetLock;

std::string Env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Base 0 accepts decimal, octal and 0x hex, and trailing text is refused. The cast to the 32-bit
// long lets an HRESULT be written in hex: "0x80004005" parses as 2147500037 and is stored as
// -2147467259.
bool ParseLong(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 0);
  if (*end != 0) return false;
  out = long(v);
  return true;
}

// Needs g_lock held. "a=1;;b=x;c=0x10" stores a=1 and c=16, skips the empty entry and returns
// false because of b.
bool ApplyLocked(const std::string& script) {
  bool ok = true;
  size_t pos = 0;
  while (pos <= script.size()) {
    size_t end = script.find(';', pos);
    if (end == std::string::npos) end = script.size();
    std::string item = script.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    long v = 0;
    if (eq == std::string::npos || eq == 0 || !ParseLong(item.substr(eq + 1), v)) {
      ok = false;
      continue;
    }
    g_values[item.substr(0, eq)] = v;
  }
  return ok;
}

void LoadOnce() {
  if (g_loaded) return;
  g_loaded = true;
  ApplyLocked(Env("RAVELO_SCRIPT"));
}

}  // namespace

void RvLog(const std::string& line) {
  static std::mutex logLock;
  std::string path = Env("RAVELO_LOG");
  if (path.empty()) return;
  std::lock_guard<std::mutex> l(logLock);
  if (FILE* f = fopen(path.c_str(), "ab")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

long RvValue(const std::string& key, long fallback) {
  std::lock_guard<std::mutex> l(g_lock);
  LoadOnce();
  auto it = g_values.find(key);
  return it == g_values.end() ? fallback : it->second;
}

bool RvHas(const std::string& key) {
  std::lock_guard<std::mutex> l(g_lock);
  LoadOnce();
  return g_values.count(key) != 0;
}

void RvSet(const std::string& key, long value) {
  std::lock_guard<std::mutex> l(g_lock);
  LoadOnce();
  g_values[key] = value;
}

bool RvApplyScript(const std::string& script) {
  std::lock_guard<std::mutex> l(g_lock);
  LoadOnce();
  return ApplyLocked(script);
}

void RvSetTarget(IRaveloControlTarget* target) {
  std::lock_guard<std::mutex> l(g_targetLock);
  g_target = target;
}

void RvClearTarget(IRaveloControlTarget* target) {
  std::lock_guard<std::mutex> l(g_targetLock);
  if (g_target == target) g_target = nullptr;
}

static std::string Dispatch(const std::string& request) {
  if (request.rfind("set ", 0) == 0) return RvApplyScript(request.substr(4)) ? "ok" : "bad";
  IRaveloControlTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> l(g_targetLock);
    target = g_target;
    // Taken under the lock: a destructor must first get through RvClearTarget, so the object still
    // exists here.
    if (target && !target->HoldTarget()) target = nullptr;
  }
  if (!target) return "none";
  std::string answer;
  try {
    answer = target->HandleControl(request);
  } catch (...) {
    answer = "error";
  }
  // Done outside g_targetLock, because a last release runs the destructor, which takes that same
  // non-recursive mutex in RvClearTarget.
  target->UnholdTarget();
  return answer;
}

static DWORD WINAPI PipeThread(void*) {
  std::string name = "\\\\.\\pipe\\ravelo-" + std::to_string(GetCurrentProcessId());
  for (;;) {
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                       PIPE_REJECT_REMOTE_CLIENTS,
                                   1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    // A client may connect between the two calls; ERROR_PIPE_CONNECTED reports that and counts as
    // success.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      for (;;) {
        char buf[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr)) break;
        std::string answer;
        try {
          answer = Dispatch(std::string(buf, got));
        } catch (...) {
          answer = "error";
        }
        DWORD put = 0;
        if (!WriteFile(pipe, answer.data(), DWORD(answer.size()), &put, nullptr)) break;
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

void RvStartControl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (Env("RAVELO_CONTROL").empty()) return;
    if (HANDLE t = CreateThread(nullptr, 0, PipeThread, nullptr, 0, nullptr)) CloseHandle(t);
  });
}
