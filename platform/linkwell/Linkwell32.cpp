// Linkwell32.dll over TCP. A controller (the tray program) listens; every renderer instance
// keeps one connection to it and introduces itself with a hello frame. Commands and storage
// reads travel as numbered requests that the instance answers on the same connection.
//
// Frames: u32 length of what follows, u8 kind, payload. Integers are little-endian, texts and
// blobs carry a u32 byte length first.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "linkwell.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The controller answers a hello with a welcome once its connection callbacks have run: from
// then on the instance is in the controller's list, and only then does the host count as
// connected (a program told "connected" earlier could find the controller not knowing it yet).
constexpr BYTE kHello = 1, kRequest = 2, kReply = 3, kWelcome = 4;
constexpr BYTE kCommand = 0, kStorage = 1;
constexpr DWORD kMaxFrame = 64u << 20;  // a peer never makes us hold more than this
constexpr DWORD kStorageTimeoutMs = 1000;

// Runs f on a thread of its own; false when the system gives no thread (a 32-bit process whose
// address space has no room left for another stack, a thread quota): std::thread then throws,
// and no exception may leave this DLL's entry points.
template <class F>
bool StartDetached(F&& f) {
  // The thread is detached and nobody joins it, so f must own what it uses; the callers here
  // capture by value or capture nothing.
  try {
    std::thread(std::forward<F>(f)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void EnsureWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

// Tried in order: the environment variable, the registry value, the built-in default. A value
// outside 1 to 65535 counts as absent, so "70000" in the environment falls through to the
// registry. The port is looked up again for every connect or bind attempt, so a changed registry
// value is picked up by the next one.
unsigned short LinkwellPort() {
  wchar_t buf[16];
  DWORD n = GetEnvironmentVariableW(L"LINKWELL_PORT", buf, 16);
  // When the buffer is too small the call returns the size it needs, which is at least 16 here, so
  // n < 16 means that the whole text was read.
  if (n > 0 && n < 16) {
    unsigned long v = wcstoul(buf, nullptr, 10);
    if (v > 0 && v < 65536) return static_cast<unsigned short>(v);
  }
  DWORD v = 0, size = sizeof(v);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Linkwell", L"Port", RRF_RT_REG_DWORD, nullptr,
                   &v, &size) == ERROR_SUCCESS &&
      v > 0 && v < 65536)
    return static_cast<unsigned short>(v);
  return kLinkwellDefaultPort;
}

// Without LAN access the controller accepts only connections from this PC.
bool LanAccessEnabled() {
  DWORD v = 0, size = sizeof(v);
  return RegGetValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Theatrix", L"EnableLanAccess",
                      RRF_RT_REG_DWORD, nullptr, &v, &size) == ERROR_SUCCESS &&
         v == 1;
}

// ConnectToController parses this with inet_pton, which takes dotted IPv4 text and no host names.
std::string ServerAddress() {
  char buf[64];
  DWORD n = GetEnvironmentVariableA("LINKWELL_SERVER", buf, sizeof(buf));
  return (n > 0 && n < sizeof(buf)) ? std::string(buf, n) : std::string("127.0.0.1");
}

// ---- framing -------------------------------------------------------------------------

void PutU32(Bytes& b, DWORD v) {
  // Lowest byte first, whatever the machine's own order: 0x100 becomes 00 01 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}
void PutU64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(BYTE(v >> (8 * i)));
}
void PutBlob(Bytes& b, const void* p, size_t n) {
  PutU32(b, DWORD(n));
  const BYTE* s = static_cast<const BYTE*>(p);
  b.insert(b.end(), s, s + n);
}

// Reads fields off the front of a received payload, in the order in which the Put functions wrote
// them. It keeps only a reference, so the buffer must outlive it and must not be refilled
// meanwhile. A false return means the payload is too short; a failed Blob or Text may already have
// consumed its length, so the callers then give up on the whole payload.
class Reader {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}
  bool U8(BYTE& v) {
    if (pos_ + 1 > b_.size()) return false;
    v = b_[pos_++];
    return true;
  }
  bool U32(DWORD& v) {
    if (pos_ + 4 > b_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= DWORD(b_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t& v) {
    if (pos_ + 8 > b_.size()) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(b_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool Blob(Bytes& v) {
    DWORD n;
    // pos_ never exceeds the size, so the subtraction cannot wrap, whereas pos_ + n could in a
    // 32-bit process when the peer sends a huge n.
    if (!U32(n) || n > b_.size() - pos_) return false;
    v.assign(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return true;
  }
  bool Text(std::string& v) {
    Bytes t;
    if (!Blob(t)) return false;
    v.assign(t.begin(), t.end());
    return true;
  }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
};

bool SendAll(SOCKET s, const BYTE* p, size_t n) {
  while (n > 0) {
    // send takes an int and may accept fewer bytes than offered, so the data goes out in pieces of
    // at most 1 MB until nothing is left.
    int sent = send(s, reinterpret_cast<const char*>(p), int(std::min<size_t>(n, 1 << 20)), 0);
    if (sent <= 0) return false;
    p += sent;
    n -= size_t(sent);
  }
  return true;
}

bool RecvAll(SOCKET s, BYTE* p, size_t n) {
  while (n > 0) {
    int got = recv(s, reinterpret_cast<char*>(p), int(std::min<size_t>(n, 1 << 20)), 0);
    // Zero means the peer closed the connection in an orderly way; in the middle of a frame that
    // is as final as an error.
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

// Builds length, kind and payload in one buffer and sends it under the connection's write lock, so
// frames from several threads cannot mix on the wire. The length counts the kind byte too: a
// welcome without payload is 01 00 00 00 04.
bool WriteFrame(SOCKET s, std::mutex& lock, BYTE kind, const Bytes& payload) {
  Bytes f;
  f.reserve(payload.size() + 5);
  PutU32(f, DWORD(payload.size() + 1));
  f.push_back(kind);
  f.insert(f.end(), payload.begin(), payload.end());
  std::lock_guard<std::mutex> g(lock);
  return SendAll(s, f.data(), f.size());
}

bool ReadFrame(SOCKET s, BYTE& kind, Bytes& payload) {
  BYTE head[5];
  if (!RecvAll(s, head, 5)) return false;
  DWORD len = DWORD(head[0]) | DWORD(head[1]) << 8 | DWORD(head[2]) << 16 | DWORD(head[3]) << 24;
  // Checked before the buffer grows, so a bad length cannot trigger a huge allocation. Length 0 is
  // invalid because the kind byte is always counted; without this check len - 1 would wrap.
  if (len < 1 || len > kMaxFrame) return false;
  kind = head[4];
  payload.resize(len - 1);
  return payload.empty() || RecvAll(s, payload.data(), payload.size());
}

// Buffers handed out through the exported functions are LocalAlloc memory that passes to the
// caller. An empty value still gets one byte, so that a null pointer can only mean that the
// allocation failed.
BYTE* LocalCopy(const Bytes& b) {
  BYTE* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, b.empty() ? 1 : b.size()));
  if (p && !b.empty()) memcpy(p, b.data(), b.size());
  return p;
}

// ---- controller ----------------------------------------------------------------------

struct Pending {
  // done separates an answer from a time-out or a lost connection; ok is the instance's own
  // verdict. Both, and data, are accessed under the connection's pendingLock.
  bool done = false;
  bool ok = false;
  Bytes data;
};

// Controller side of one instance. It is shared because a Request can still hold it after
// ServeConnection has taken it out of the table. The identity fields and hello are filled before
// it enters the table and do not change afterwards, so they are read without a lock.
struct Connection {
  DWORD id = 0;
  SOCKET sock = INVALID_SOCKET;
  std::string ip, component;
  uint64_t instance = 0, module = 0;
  DWORD processId = 0;
  Bytes hello;
  std::mutex writeLock;
  std::mutex pendingLock;
  std::condition_variable pendingCv;
  std::map<DWORD, std::shared_ptr<Pending>> pending;
  // Guarded by pendingLock like the map: a request either sees it set before registering or is
  // woken when it gets set.
  bool closed = false;
};

struct CallbackEntry {
  TAutoNetConnectionCallback callback;
  void* context;
  std::string component;
};

std::mutex gLock;  // guards the tables below; never held while calling out
std::vector<CallbackEntry> gCallbacks;
std::map<DWORD, std::shared_ptr<Connection>> gConnections;
DWORD gNextConnection = 0x100;
std::atomic<DWORD> gNextSeq{1};
std::atomic<bool> gListening{false};

std::shared_ptr<Connection> FindConnection(DWORD id) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = gConnections.find(id);
  return it == gConnections.end() ? nullptr : it->second;
}

// Works on a copy of the list, so callbacks run without gLock and may call the exported functions
// that take it. The component must match exactly, including case; an entry registered with an
// empty component hears only of instances whose component is empty too.
void NotifyConnection(const Connection& c, bool connected) {
  std::vector<CallbackEntry> callbacks;
  {
    std::lock_guard<std::mutex> g(gLock);
    callbacks = gCallbacks;
  }
  for (const auto& cb : callbacks)
    if (cb.component == c.component)
      cb.callback(cb.context, c.id, c.ip.c_str(), c.processId, c.module, c.component.c_str(),
                  c.instance, connected);
}

// Runs on a thread of its own for the whole life of one connection: reads the hello, publishes the
// connection, runs the callbacks, sends the welcome and then hands replies to the waiting requests
// until reading fails.
void ServeConnection(SOCKET s, std::string ip) {
  auto c = std::make_shared<Connection>();
  c->sock = s;
  c->ip = std::move(ip);
  BYTE kind;
  Bytes payload;
  bool introduced = false;
  if (ReadFrame(s, kind, payload) && kind == kHello) {
    Reader r(payload);
    introduced = r.U64(c->instance) && r.U64(c->module) && r.U32(c->processId) &&
                 r.Text(c->component) && r.Blob(c->hello);
  }
  if (!introduced) {
    // The connection was never in the table and no callback heard of it, so there is nothing else
    // to undo.
    closesocket(s);
    return;
  }
  {
    std::lock_guard<std::mutex> g(gLock);
    c->id = gNextConnection++;
    gConnections[c->id] = c;
  }
  // Callbacks run on this thread after the connection is in the table, so they can already fetch
  // its hello. Replies are read only once they have returned: a callback that itself waits for a
  // reply on this connection would wait out its time-out.
  NotifyConnection(*c, true);
  WriteFrame(s, c->writeLock, kWelcome, Bytes());
  while (ReadFrame(s, kind, payload)) {
    if (kind != kReply) continue;
    Reader r(payload);
    DWORD seq;
    BYTE ok;
    Bytes data;
    // A malformed reply means the stream can no longer be relied on, so the connection ends
    // instead of skipping the frame.
    if (!r.U32(seq) || !r.U8(ok) || !r.Blob(data)) break;
    std::lock_guard<std::mutex> g(c->pendingLock);
    auto it = c->pending.find(seq);
    if (it == c->pending.end()) continue;  // answered after its time-out
    it->second->done = true;
    it->second->ok = ok != 0;
    it->second->data = std::move(data);
    // All requests of a connection share one condition variable, so all are woken and each checks
    // its own entry.
    c->pendingCv.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(gLock);
    // Removed first, so no new request finds the connection while it is taken down; then the
    // waiting ones are released, and the callbacks hear of the loss last. By then AutoNet_GetHello
    // fails for this id.
    gConnections.erase(c->id);
  }
  {
    std::lock_guard<std::mutex> g(c->pendingLock);
    c->closed = true;
    c->pendingCv.notify_all();
  }
  closesocket(s);
  NotifyConnection(*c, false);
}

// Sends one numbered request and blocks until ServeConnection, on its own thread, has stored the
// reply, the connection closes or the time runs out. False covers all failures: unknown
// connection, failed send, time-out, loss, or a reply marked as not ok. Several threads may have
// requests open on one connection, since each waits for its own number.
bool Request(DWORD connection, BYTE what, const std::string& name, const BYTE* data, DWORD length,
             DWORD timeoutMs, Bytes& reply) {
  auto c = FindConnection(connection);
  if (!c) return false;
  const DWORD seq = gNextSeq++;
  auto p = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> g(c->pendingLock);
    if (c->closed) return false;
    // Registered before sending, because the reply can arrive before this thread gets to wait.
    c->pending[seq] = p;
  }
  Bytes payload;
  PutU32(payload, seq);
  payload.push_back(what);
  PutBlob(payload, name.data(), name.size());
  PutBlob(payload, data, data ? length : 0);
  bool ok = WriteFrame(c->sock, c->writeLock, kRequest, payload);
  std::unique_lock<std::mutex> g(c->pendingLock);
  if (ok)
    c->pendingCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return p->done || c->closed; });
  // Removed on every outcome; a reply that comes later finds no entry and is dropped by
  // ServeConnection.
  c->pending.erase(seq);
  if (!ok || !p->done || !p->ok) return false;
  reply = std::move(p->data);
  return true;
}

void AcceptLoop(SOCKET listener) {
  for (;;) {
    sockaddr_in from{};
    int fromLen = sizeof(from);
    SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (s == INVALID_SOCKET) {
      // The pause keeps a persistently failing accept from spinning at full load.
      Sleep(50);
      continue;
    }
    const BYTE* a = reinterpret_cast<const BYTE*>(&from.sin_addr);
    std::string ip = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                     "." + std::to_string(a[3]);
    // Without a thread the connection is refused; the instance connects again.
    if (!StartDetached([s, ip = std::move(ip)]() mutable { ServeConnection(s, std::move(ip)); })) closesocket(s);
  }
}

// ---- hello data: u32 name characters, UTF-16 name, u32 value bytes, value -------------

bool FindHelloField(const BYTE* hello, DWORD length, const wchar_t* field, Bytes& value) {
  // Lengths count UTF-16 units without a terminator. A field "Name" with a 3-byte value takes 4 +
  // 8 + 4 + 3 = 19 bytes, so the next field may start at an odd offset; this is why numbers and
  // names are handled with memcpy and memcmp. The first field of a given name wins.
  const size_t want = wcslen(field);
  size_t pos = 0;
  auto u32 = [&](DWORD& v) {
    if (length - pos < 4) return false;
    memcpy(&v, hello + pos, 4);
    pos += 4;
    return true;
  };
  while (pos < length) {
    DWORD chars, bytes;
    // Halving what is left instead of doubling chars avoids overflow: 0x80000000 characters times
    // 2 would be 0 in 32 bits and pass the check.
    if (!u32(chars) || chars > (length - pos) / 2) return false;
    const BYTE* name = hello + pos;
    pos += size_t(chars) * 2;
    if (!u32(bytes) || bytes > length - pos) return false;
    if (chars == want && memcmp(name, field, want * 2) == 0) {
      value.assign(hello + pos, hello + pos + bytes);
      return true;
    }
    pos += bytes;
  }
  return false;
}

// ---- instance side -------------------------------------------------------------------

struct Host {
  // These fields and hello are read by the worker without the lock, so they must be final before
  // AutoNetHost_Start.
  std::string component, bindIp;
  uint64_t instance = 0, module = 0;
  DWORD processId = 0;
  Bytes hello;
  std::mutex lock;  // guards storage, handler and sock
  std::map<std::string, Bytes> storage;
  TAutoNetCommandHandler handler = nullptr;
  void* handlerContext = nullptr;
  // The worker's current socket, published so that AutoNetHost_Destroy can interrupt a blocking
  // read.
  SOCKET sock = INVALID_SOCKET;
  std::mutex writeLock;
  std::atomic<bool> stop{false};
  std::atomic<bool> connected{false};
  std::thread worker;
};

SOCKET ConnectToController(const Host& h) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  // Binding with port 0 fixes only the local address, and with it the network adapter's address
  // the controller sees; the system picks the port.
  if (!h.bindIp.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, h.bindIp.c_str(), &local.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(LinkwellPort());
  inet_pton(AF_INET, ServerAddress().c_str(), &to.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // Requests and replies are mostly small single frames; without this they could be held back to
  // be merged with later data.
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
  return s;
}

// Runs on the worker thread, so requests are answered one after another and a slow handler delays
// those behind it. A malformed request is dropped without a reply.
void AnswerRequest(Host& h, SOCKET s, const Bytes& payload) {
  Reader r(payload);
  DWORD seq;
  BYTE what;
  std::string name;
  Bytes data;
  if (!r.U32(seq) || !r.U8(what) || !r.Text(name) || !r.Blob(data)) return;
  Bytes reply;
  BOOL answer = FALSE;
  if (what == kStorage) {
    std::lock_guard<std::mutex> g(h.lock);
    auto it = h.storage.find(name);
    answer = TRUE;
    if (it != h.storage.end()) reply = it->second;
    else answer = FALSE;
    Bytes out;
    PutU32(out, seq);
    out.push_back(answer ? 1 : 0);
    PutBlob(out, reply.data(), reply.size());
    WriteFrame(s, h.writeLock, kReply, out);
    return;
  }
  TAutoNetCommandHandler handler;
  void* context;
  {
    // Copied under the lock but called outside it, so a handler may itself call
    // AutoNetHost_SetStorage or AutoNetHost_SetHandler.
    std::lock_guard<std::mutex> g(h.lock);
    handler = h.handler;
    context = h.handlerContext;
  }
  BYTE* buf = nullptr;
  DWORD len = 0;
  // Without a handler the command counts as accepted, with an empty reply. A buffer returned by
  // the handler must come from LocalAlloc: ownership passes here and it is freed below, even when
  // the handler returns FALSE.
  answer = handler ? handler(context, name.c_str(), data.data(), DWORD(data.size()), &buf, &len) : TRUE;
  if (buf) {
    reply.assign(buf, buf + len);
    LocalFree(buf);
  }
  if (!answer) return;
  Bytes out;
  PutU32(out, seq);
  out.push_back(1);
  PutBlob(out, reply.data(), reply.size());
  WriteFrame(s, h.writeLock, kReply, out);
}

// The worker's life: connect, send the hello, serve requests until the connection breaks, then
// start over until told to stop. This is how an instance finds a controller that starts later or
// restarts.
void HostLoop(Host* h) {
  while (!h->stop) {
    SOCKET s = ConnectToController(*h);
    if (s == INVALID_SOCKET) {
      // Waits 5 x 40 = 200 ms between attempts, in short steps so that AutoNetHost_Destroy does
      // not have to sit out the whole pause.
      for (int i = 0; i < 5 && !h->stop; ++i) Sleep(40);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(h->lock);
      // Destroy sets stop before it takes this lock. So either stop is seen here, or the socket is
      // already published when Destroy looks and gets shut down there; otherwise the worker could
      // block in recv and the join would never end.
      if (h->stop) {
        closesocket(s);
        break;
      }
      h->sock = s;
    }
    Bytes hello;
    PutU64(hello, h->instance);
    PutU64(hello, h->module);
    PutU32(hello, h->processId);
    PutBlob(hello, h->component.data(), h->component.size());
    PutBlob(hello, h->hello.data(), h->hello.size());
    if (WriteFrame(s, h->writeLock, kHello, hello)) {
      BYTE kind;
      Bytes payload;
      while (!h->stop && ReadFrame(s, kind, payload)) {
        if (kind == kRequest) AnswerRequest(*h, s, payload);
        else if (kind == kWelcome) h->connected = true;
      }
    }
    h->connected = false;
    {
      std::lock_guard<std::mutex> g(h->lock);
      // Cleared before the socket is closed, so that Destroy cannot shut down a handle value the
      // system has meanwhile given to something else.
      h->sock = INVALID_SOCKET;
    }
    closesocket(s);
  }
}

}  // namespace

extern "C" {

void __stdcall AutoNet_AddConnectionCallback(TAutoNetConnectionCallback callback, void* context,
                                             const char* component) {
  if (!callback) return;
  std::lock_guard<std::mutex> g(gLock);
  gCallbacks.push_back({callback, context, component ? component : ""});
}

void __stdcall AutoNet_Listen() {
  // Only the first caller starts the listener; later calls return at once. Returning does not mean
  // that the port is bound yet, as that happens on the background thread.
  if (gListening.exchange(true)) return;
  EnsureWinsock();
  // The port can still be held for a moment by a controller that just ended (a restart):
  // keep trying in the background instead of giving up.
  const bool started = StartDetached([] {
    for (;;) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      if (s != INVALID_SOCKET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(LinkwellPort());
        // Read at each bind attempt. Once listening succeeds AcceptLoop never returns, so a later
        // change of the setting has no effect on this process.
        a.sin_addr.s_addr = htonl(LanAccessEnabled() ? INADDR_ANY : INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(s, SOMAXCONN) == 0) {
          AcceptLoop(s);
          return;
        }
        closesocket(s);
      }
      Sleep(250);
    }
  });
  // No listener without its thread: the next call tries again.
  if (!started) gListening = false;
}

// Instances keep trying to reach the listening port, so a listener is found without a
// broadcast of its own.
void __stdcall AutoNet_Announce() {}

// The connection number alone selects the instance; the unnamed parameters are ignored. The
// outputs are cleared first, so after an unknown connection the caller finds null and 0.
BOOL __stdcall AutoNet_GetHello(DWORD connection, const char*, const uint64_t*, BYTE** buffer,
                                DWORD* length, DWORD* processId) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  auto c = FindConnection(connection);
  if (!c || !buffer || !length) return FALSE;
  *buffer = LocalCopy(c->hello);
  *length = DWORD(c->hello.size());
  if (processId) *processId = c->processId;
  return *buffer != nullptr;
}

// Works on the raw bytes that AutoNet_GetHello returned and needs no connection. A field with an
// empty value succeeds with length 0, unlike a missing one.
BOOL __stdcall AutoNet_DecodeHello(const BYTE* hello, DWORD helloLength, const wchar_t* field,
                                   BYTE** buffer, DWORD* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  Bytes value;
  if (!hello || !field || !buffer || !length || !FindHelloField(hello, helloLength, field, value))
    return FALSE;
  *buffer = LocalCopy(value);
  *length = DWORD(value.size());
  return *buffer != nullptr;
}

// Icon buffers: u32 width, u32 height, then width x height 32-bit BGRA pixels, rows top-down.
HICON __stdcall AutoNet_BufToIcon(const BYTE* buffer, DWORD length) {
  if (!buffer || length < 8) return nullptr;
  DWORD w, h;
  memcpy(&w, buffer, 4);
  memcpy(&h, buffer + 4, 4);
  // The limit of 256 is tested before the product, which therefore cannot overflow: at most 256 x
  // 256 x 4 = 262144. The length must match exactly; a 16 x 16 icon takes 8 + 1024 = 1032 bytes.
  if (w == 0 || h == 0 || w > 256 || h > 256 || length != 8 + w * h * 4) return nullptr;
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof(bi);
  bi.bV5Width = LONG(w);
  // A negative height makes the bitmap top-down, the row order of the buffer, so the pixels can be
  // copied in one go.
  bi.bV5Height = -LONG(h);
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color) return nullptr;
  memcpy(bits, buffer + 8, size_t(w) * h * 4);
  HBITMAP mask = CreateBitmap(int(w), int(h), 1, 1, nullptr);
  ICONINFO ii{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect makes its own copies of both bitmaps, so they are deleted whether or not it
  // succeeded.
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

BOOL __stdcall AutoNet_Send(DWORD connection, const char*, uint64_t, const char* command,
                            const BYTE* data, DWORD dataLength, BYTE** reply, DWORD* replyLength,
                            DWORD timeoutMs) {
  if (reply) *reply = nullptr;
  if (replyLength) *replyLength = 0;
  if (!command) return FALSE;
  Bytes answer;
  if (!Request(connection, kCommand, command, data, dataLength, timeoutMs, answer)) return FALSE;
  // An empty answer leaves reply null and the length 0 while the call still returns TRUE, so
  // callers must not take a null reply for a failure.
  if (reply && replyLength && !answer.empty()) {
    *reply = LocalCopy(answer);
    *replyLength = *reply ? DWORD(answer.size()) : 0;
  }
  return TRUE;
}

// Blocks for at most about a second waiting for the answer. A stored but empty value gives TRUE
// with a non-null buffer and length 0; a name the instance does not hold gives FALSE.
BOOL __stdcall AutoNet_GetStorage(DWORD connection, const char* name, BYTE** buffer, DWORD* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (!name || !buffer || !length) return FALSE;
  Bytes data;
  if (!Request(connection, kStorage, name, nullptr, 0, kStorageTimeoutMs, data)) return FALSE;
  *buffer = LocalCopy(data);
  *length = DWORD(data.size());
  return *buffer != nullptr;
}

void* __stdcall AutoNetHost_Create(const char* component, uint64_t instance, uint64_t module,
                                   DWORD processId, const char* bindIp) {
  EnsureWinsock();
  // Nothing is connected yet: hello fields are set next, then AutoNetHost_Start runs the worker.
  // The handle belongs to the caller until AutoNetHost_Destroy.
  auto* h = new Host;
  h->component = component ? component : "";
  h->instance = instance;
  h->module = module;
  h->processId = processId;
  h->bindIp = bindIp ? bindIp : "";
  return h;
}

BOOL __stdcall AutoNetHost_SetHelloField(void* host, const wchar_t* field, const BYTE* data, DWORD length) {
  auto* h = static_cast<Host*>(host);
  // Refused once the worker has been started, because HostLoop reads hello without a lock. Fields
  // are appended, so setting a name twice leaves the first value the one that FindHelloField
  // returns.
  if (!h || !field || h->worker.joinable()) return FALSE;
  const size_t chars = wcslen(field);
  PutU32(h->hello, DWORD(chars));
  const BYTE* f = reinterpret_cast<const BYTE*>(field);
  h->hello.insert(h->hello.end(), f, f + chars * 2);
  PutBlob(h->hello, data, data ? length : 0);
  return TRUE;
}

BOOL __stdcall AutoNetHost_SetStorage(void* host, const char* name, const BYTE* data, DWORD length) {
  auto* h = static_cast<Host*>(host);
  if (!h || !name) return FALSE;
  // Unlike hello fields, storage may change while the worker runs. Null data stores an empty
  // value, which is still found, unlike a name that was never set.
  std::lock_guard<std::mutex> g(h->lock);
  h->storage[name] = data ? Bytes(data, data + length) : Bytes();
  return TRUE;
}

void __stdcall AutoNetHost_SetHandler(void* host, TAutoNetCommandHandler handler, void* context) {
  auto* h = static_cast<Host*>(host);
  if (!h) return;
  // The worker may have copied the old pair just before, so the previous handler can still be
  // running after this returns; its context must stay valid until then.
  std::lock_guard<std::mutex> g(h->lock);
  h->handler = handler;
  h->handlerContext = context;
}

BOOL __stdcall AutoNetHost_Start(void* host) {
  auto* h = static_cast<Host*>(host);
  if (!h || h->worker.joinable()) return FALSE;
  try {
    h->worker = std::thread(HostLoop, h);
  } catch (const std::system_error&) {
    return FALSE;  // no thread to reach the controller with; the caller may try again
  }
  return TRUE;
}

BOOL __stdcall AutoNetHost_IsConnected(void* host) {
  auto* h = static_cast<Host*>(host);
  // True only between the controller's welcome and the end of that connection, not as soon as TCP
  // connects.
  return h && h->connected;
}

// Stops the worker, waits for it and frees the host. The wait includes a handler call in progress.
// It must not be called from the handler, which runs on the very thread being joined.
void __stdcall AutoNetHost_Destroy(void* host) {
  auto* h = static_cast<Host*>(host);
  if (!h) return;
  h->stop = true;
  {
    std::lock_guard<std::mutex> g(h->lock);
    // Only shut down, which makes the worker's blocking recv return; the worker closes the socket
    // itself.
    if (h->sock != INVALID_SOCKET) shutdown(h->sock, SD_BOTH);
  }
  if (h->worker.joinable()) h->worker.join();
  delete h;
}

BOOL __stdcall AutoNetHost_IconToBuf(HICON icon, BYTE** buffer, DWORD* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  ICONINFO ii{};
  if (!icon || !buffer || !length || !GetIconInfo(icon, &ii)) return FALSE;
  BITMAP bm{};
  GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof(bm), &bm);
  // An icon without a colour bitmap keeps its two masks stacked in one bitmap of double height, so
  // a 32 x 64 mask belongs to a 32 x 32 icon.
  const int w = bm.bmWidth, h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  BOOL ok = FALSE;
  if (w > 0 && h > 0 && w <= 256 && h <= 256) {
    Bytes out(8 + size_t(w) * h * 4);
    DWORD dw = DWORD(w), dh = DWORD(h);
    memcpy(out.data(), &dw, 4);
    memcpy(out.data() + 4, &dh, 4);
    // Drawing the icon onto transparent black keeps its alpha where the icon has one.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (dib) {
      HGDIOBJ old = SelectObject(dc, dib);
      memset(bits, 0, size_t(w) * h * 4);
      DrawIconEx(dc, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
      // GDI may still hold the drawing in its batch; it must be carried out before the pixels are
      // read directly.
      GdiFlush();
      memcpy(out.data() + 8, bits, size_t(w) * h * 4);
      // Icons without an alpha channel come out with alpha 0 everywhere: make them opaque.
      bool anyAlpha = false;
      // Alpha is the fourth byte of each pixel, and the first pixel starts after the 8-byte
      // header, hence 8 + 3 = 11.
      for (size_t i = 11; i < out.size(); i += 4) anyAlpha |= out[i] != 0;
      if (!anyAlpha)
        for (size_t i = 11; i < out.size(); i += 4) out[i] = 0xFF;
      // Drawing leaves the colours multiplied by alpha; the buffer keeps them straight, as
      // icons do.
      for (size_t i = 8; i + 3 < out.size(); i += 4) {
        // Divides the alpha back out with rounding: a stored 64 at alpha 128 gives (64 x 255 + 64)
        // / 128 = 128. Alpha 0 has nothing to divide by and 255 changes nothing, so both are
        // skipped.
        const unsigned a = out[i + 3];
        if (a != 0 && a != 255)
          for (size_t k = 0; k < 3; ++k) out[i + k] = BYTE(std::min(255u, (out[i + k] * 255u + a / 2) / a));
      }
      // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
      // back first.
      SelectObject(dc, old);
      DeleteObject(dib);
      *buffer = LocalCopy(out);
      *length = DWORD(out.size());
      ok = *buffer != nullptr;
    }
    DeleteDC(dc);
  }
  // GetIconInfo creates both bitmaps for the caller, so they are released on every path after it
  // succeeded, including icons whose size is refused.
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  return ok;
}

}  // extern "C"
