/*
 * Keeps the list of connected instances behind one lock: Linkwell32's callbacks add and remove
 * entries, and the queries hand out copies. A connect stores its entry, runs the change hook, then
 * fetches the hello and attaches it to that entry by serial; a disconnect removes one matching
 * entry and runs the hook. CreateInstanceListLock has to come before the callbacks and queries,
 * since they enter the lock without checking that it exists.
 */
#include "instanceList.h"

#include <algorithm>
#include <atomic>

#include "linkwell.h"
#include "zetTypes.h"

namespace {

CRITICAL_SECTION gLock;
std::atomic<bool> gLockMade{false};
std::vector<TRendererInstance> gInstances;
std::atomic<TInstanceListChanged> gChanged{nullptr};
// Starts at 1, so that 0 marks an entry without a number, such as the one a disconnect builds for
// comparing.
std::atomic<uint64_t> gNextSerial{1};

// Copies the library's buffer into a string and frees it even when the call fails but leaves a
// buffer. An empty result means that no hello was read.
std::string ReadHelloFromLinkwell(DWORD connection, DWORD processId) {
  const uint64_t zero = 0;
  BYTE* buf = nullptr;
  DWORD len = 0;
  std::string hello;
  if (AutoNet_GetHello(connection, "", &zero, &buf, &len, &processId) && buf)
    hello.assign(reinterpret_cast<const char*>(buf), len);
  if (buf) LocalFree(buf);
  return hello;
}

std::atomic<TReadHello> gReadHello{ReadHelloFromLinkwell};

class Locked {
 public:
  Locked() { EnterCriticalSection(&gLock); }
  ~Locked() { LeaveCriticalSection(&gLock); }
};

}  // namespace

void CreateInstanceListLock() {
  if (!gLockMade.exchange(true)) InitializeCriticalSection(&gLock);
}

// Empties the list but keeps the lock, so a late callback can still enter it.
void ReleaseInstanceList() {
  if (!gLockMade) return;
  Locked g;
  gInstances.clear();
}

void SetInstanceListChangedHook(TInstanceListChanged hook) { gChanged = hook; }

// Null puts the Linkwell32 reader back.
void SetReadHello(TReadHello read) { gReadHello = read ? read : ReadHelloFromLinkwell; }

namespace {

void InstanceConnection(DWORD connection, const char* ip, DWORD processId, uint64_t module, const char* component,
                        uint64_t instance, BOOL connected) {
  TRendererInstance e;
  e.connection = connection;
  e.ip = ip ? ip : "";
  e.component = component ? component : "";
  e.processId = processId;
  e.module = module;
  e.instance = instance;
  if (connected) {
    // The entry goes in first, so that a disconnect arriving while the hello is read finds
    // it. The hello itself is read outside the lock (a network call under it would stall
    // every reader, and the library calls us under locks of its own) and kept only when
    // the entry is still there.
    const uint64_t serial = gNextSerial++;
    e.serial = serial;
    {
      Locked g;
      gInstances.push_back(e);
    }
    // The hello changes nothing that the hook looks at (whether instances exist).
    if (auto hook = gChanged.load()) hook();
    std::string hello = gReadHello.load()(connection, processId);
    if (hello.empty()) return;
    Locked g;
    // Looked up by serial, not by index: a disconnect may have moved entries during the read.
    auto it = std::find_if(gInstances.begin(), gInstances.end(),
                           [serial](const TRendererInstance& x) { return x.serial == serial; });
    if (it != gInstances.end()) it->hello = std::move(hello);
    return;
  }
  {
    Locked g;
    // Only the first match goes, so two equal connects need two disconnects. The last entry fills
    // the gap, so order is not kept: removing A from A, B, C leaves C, B.
    for (size_t i = 0; i < gInstances.size(); ++i) {
      const auto& x = gInstances[i];
      if (x.connection == e.connection && x.ip == e.ip && x.component == e.component &&
          x.processId == e.processId && x.module == e.module && x.instance == e.instance) {
        gInstances[i] = std::move(gInstances.back());
        gInstances.pop_back();
        break;
      }
    }
  }
  // Runs with the lock released, and also when no entry matched.
  if (auto hook = gChanged.load()) hook();
}

}  // namespace

// Linkwell32 calls these on its own threads: no exception may leave them.
void __stdcall OnInstanceConnection(void*, DWORD connection, const char* ip, DWORD processId, uint64_t module,
                                    const char* component, uint64_t instance, BOOL connected) {
  GuardCallback([&] { InstanceConnection(connection, ip, processId, module, component, instance, connected); });
}

void __stdcall OnTpgConnection(void* context, DWORD connection, const char* ip, DWORD processId,
                               uint64_t module, const char* component, uint64_t instance, BOOL connected) {
  OnInstanceConnection(context, connection, ip, processId, module, component, instance, connected);
}

bool HasLocalInstance() { return GetInstancePresence().local; }

// Both flags come from one pass under the lock, so they describe the same moment; local implies
// any.
TInstancePresence GetInstancePresence() {
  Locked g;
  TInstancePresence p;
  p.any = !gInstances.empty();
  for (const auto& x : gInstances)
    if (x.ip == "127.0.0.1") p.local = true;
  return p;
}

std::vector<TRendererInstance> SnapshotInstances() {
  Locked g;
  return gInstances;
}

std::vector<TSettingsTarget> TargetsWithIp(const std::string& ip) {
  Locked g;
  std::vector<TSettingsTarget> out;
  for (const auto& x : gInstances)
    if (x.ip == ip) out.push_back({x.connection, x.instance, x.component});
  return out;
}

// The decoded length is in bytes and the text is UTF-16, so 10 bytes give 5 characters. A failed
// decode gives an empty string.
std::wstring GetHelloField(const std::string& hello, const std::wstring& fieldName) {
  BYTE* buf = nullptr;
  DWORD len = 0;
  std::wstring out;
  if (AutoNet_DecodeHello(reinterpret_cast<const BYTE*>(hello.data()), DWORD(hello.size()), fieldName.c_str(),
                          &buf, &len) &&
      buf)
    out.assign(reinterpret_cast<const wchar_t*>(buf), len / 2);
  if (buf) LocalFree(buf);
  return out;
}
