/*
 * Reads and sets power state and lens memory of JVC and Sony projectors over TCP, and finds a
 * projector by probing the local subnet. JVC commands run inside a handshaken session that is
 * retried as a whole, while each Sony request opens its own connection and is sent once. Both rest
 * on ConnectTcp and ReceiveText. The ports, time scale and address sources come from the
 * process-wide ProjectorNetwork(), which the probe threads read too, so it should be set up before
 * a test or search starts. TestProjector and SearchProjector run the probes in threads, collect
 * their exit codes and keep the progress window responsive meanwhile.
 */
#include "ipControl.h"

#include <ws2tcpip.h>

#include <cstring>

#include "zetNVPrgrAlert.h"
#include "zetNetTools.h"
#include "zetStrings.h"

namespace {

// 255 addresses times two probes, at 64 KB each, reserve about 32 MB; with the usual 1 MB stacks
// it would be 510 MB.
constexpr DWORD kProbeStackSize = 64 * 1024;  // 510 probes must fit a 32-bit address space
constexpr size_t kReceiveSize = 1024;
constexpr int kPasses = 5;

// Scales each wait by timeScale, so 2 s at a scale of 0.01 becomes 20 ms. The result is at least 1
// ms, even for zero or negative input.
DWORD ScaledMs(double seconds) {
  const double ms = seconds * 1000 * ProjectorNetwork().timeScale;
  return ms < 1 ? 1 : static_cast<DWORD>(ms);
}

// A JVC message is a type byte, the bytes 89 01, a two-letter command, then any data and a closing
// 0A. The four prefixes differ only in the type byte.
const std::string kJvcPrefixQuery("\x3F\x89\x01", 3);
const std::string kJvcPrefixOperation("\x21\x89\x01", 3);
const std::string kJvcPrefixAck("\x06\x89\x01", 3);
const std::string kJvcPrefixResponse("\x40\x89\x01", 3);
const std::string kSonyHeader("\x02\x0A" "SONY", 6);

// A string shorter than the prefix compares unequal, so short replies need no length check first.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// One JVC session: connect, greeting, request and acknowledgement, then the command itself.
// Three attempts, one second apart.
template <class F>
bool JvcExchange(const std::string& ip, F command) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(ScaledMs(1));
    const SOCKET s = ConnectTcp(ip, ProjectorNetwork().jvcPort);
    // ConnectTcp reports failure as 0, not as INVALID_SOCKET.
    if (!s) continue;
    bool ok = false;
    std::string greeting, ack;
    ReceiveText(s, 5, greeting);
    if (greeting == "PJ_OK" && SendAndReceive(s, "PJREQ", ack, nullptr, 5) && ack == "PJACK") {
      Sleep(ScaledMs(0.1));
      // A failed command repeats the whole session, so command can run up to three times and has
      // to tolerate being sent again.
      ok = command(s);
    }
    closesocket(s);
    if (ok) return true;
  }
  return false;
}

int WaitSeconds(int seconds) { return seconds < 0 ? 0 : seconds; }

// Waits for readability; false on time-out or error.
bool WaitReadable(SOCKET s, DWORD ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Splits the milliseconds for select: 1500 becomes 1 s and 500000 µs.
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  // A connection closed by the peer counts as readable too; recv then returns 0.
  return select(0, &set, nullptr, nullptr, &tv) == 1;
}

// Set is 00, item, length 2 and a two-byte value; get is 01, item, length 0. Lens memory 3 gives
// the header, then 00 00 66 02 00 03. The braced lists append the zero bytes that a C string would
// end at.
std::string SonyRequest(bool set, uint8_t hi, uint8_t lo, uint8_t value) {
  std::string r = kSonyHeader;
  if (set) {
    r += {'\x00', static_cast<char>(hi), static_cast<char>(lo), '\x02', '\x00', static_cast<char>(value)};
  } else {
    r += {'\x01', static_cast<char>(hi), static_cast<char>(lo), '\x00'};
  }
  return r;
}

std::string SonyReplyPrefix(uint8_t hi, uint8_t lo) {
  return kSonyHeader + std::string{'\x01', static_cast<char>(hi), static_cast<char>(lo)};
}

// Covers the last field from 1 to 255 only, whatever the real subnet mask, and includes the local
// address itself.
std::vector<std::string> SubnetAddresses(const std::string& local) {
  std::vector<std::string> list;
  const std::string net = GetFieldA(local, 1, '.') + "." + GetFieldA(local, 2, '.') + "." + GetFieldA(local, 3, '.') + ".";
  for (int i = 1; i <= 255; ++i) list.push_back(net + Int32ToDecA(i));
  return list;
}

// The thread owns param once it runs and frees it; only when CreateThread fails is it freed here.
// The reservation flag makes the stack size limit the reserved address space rather than the
// initial commit.
HANDLE StartProbe(LPTHREAD_START_ROUTINE proc, const std::string& ip) {
  void* param = CopyToThreadParam(ip);
  if (!param) return nullptr;
  HANDLE h = CreateThread(nullptr, kProbeStackSize, proc, param, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) LocalFree(param);
  return h;
}

// Exit code of a finished thread, or -1 while it runs (or when it never started).
int FinishedCode(HANDLE h) {
  DWORD code = 0;
  if (!h || WaitForSingleObject(h, 0) != WAIT_OBJECT_0 || !GetExitCodeThread(h, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

TProjectorNetwork DefaultProjectorNetwork() {
  TProjectorNetwork n;
  n.localAddress = [] { return FirstLocalIpAddress(); };
  n.searchAddresses = SubnetAddresses;
  return n;
}

TProjectorNetwork& ProjectorNetwork() {
  static TProjectorNetwork network = DefaultProjectorNetwork();
  return network;
}

// Returns a connected blocking socket that the caller closes, or 0. Connecting in non-blocking
// mode lets select limit the wait to 2 s (scaled) instead of the system's much longer time-out.
SOCKET ConnectTcp(const std::string& ip, uint16_t port) {
  StartWinsock();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Accepts dotted IPv4 addresses only; a host name fails here.
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // The result is ignored because a non-blocking connect normally reports WSAEWOULDBLOCK; the
  // select below decides.
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  FD_ZERO(&failed);
  // Winsock reports a refused connection in the exception set, so without it a refusal would use
  // up the whole wait.
  FD_SET(s, &failed);
  const DWORD ms = ScaledMs(2);
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  if (select(0, nullptr, &writable, &failed, &tv) < 1 || !FD_ISSET(s, &writable)) {
    closesocket(s);
    return 0;
  }
  u_long blocking = 0;
  ioctlsocket(s, FIONBIO, &blocking);
  return s;
}

bool SendText(SOCKET s, const std::string& data) {
  return send(s, data.data(), static_cast<int>(data.size()), 0) != SOCKET_ERROR;
}

// Does a single recv of up to 1024 bytes. Time-out, error and a closed connection all leave data
// empty, and TCP may deliver an answer in pieces or two answers joined.
void ReceiveText(SOCKET s, int timeoutSeconds, std::string& data) {
  data.clear();
  if (!WaitReadable(s, ScaledMs(WaitSeconds(timeoutSeconds)))) return;
  char buf[kReceiveSize];
  const int n = recv(s, buf, sizeof(buf), 0);
  if (n > 0) data.assign(buf, static_cast<size_t>(n));
}

bool SendAndReceive(SOCKET s, const std::string& request, std::string& reply, DWORD* elapsedMs, int timeoutSeconds) {
  reply.clear();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!SendText(s, request)) continue;
    const DWORD start = GetTickCount();
    ReceiveText(s, timeoutSeconds, reply);
    // Unsigned subtraction stays right when the tick count wraps.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsedMs) *elapsedMs = elapsed;
    // A silent answer is asked again only when it came quickly (a projector still busy).
    if (!reply.empty() || elapsed > ScaledMs(1.5)) break;
  }
  return !reply.empty();
}

// Returns the single data byte that follows the response prefix. The projector may send the 6-byte
// acknowledgement and the response together or one after the other, and both cases are handled.
bool JvcQuery(const std::string& ip, const std::string& command, char& data) {
  data = 0;
  if (command.size() != 2) return false;
  const std::string ack = kJvcPrefixAck + command + "\x0A";
  const std::string response = kJvcPrefixResponse + command;
  return JvcExchange(ip, [&](SOCKET s) {
    std::string reply;
    if (!SendAndReceive(s, kJvcPrefixQuery + command + "\x0A", reply, nullptr, 5)) return false;
    if (StartsWith(reply, ack + response) && reply.size() > 11) {
      // 6 acknowledgement bytes and 5 prefix bytes come before the data, hence index 11; in a
      // separate response it is index 5.
      data = reply[11];
      return true;
    }
    if (reply == ack) {
      std::string second;
      ReceiveText(s, 5, second);
      if (StartsWith(second, response) && second.size() > 5) {
        data = second[5];
        return true;
      }
    }
    return false;
  });
}

bool JvcOperation(const std::string& ip, const std::string& command, int timeoutSeconds, DWORD& elapsedMs) {
  elapsedMs = 0;
  if (command.size() < 2) return false;
  // The acknowledgement repeats only the first two letters: INML3 is answered with IN.
  const std::string ack = kJvcPrefixAck + command.substr(0, 2) + "\x0A";
  return JvcExchange(ip, [&](SOCKET s) {
    std::string reply;
    return SendAndReceive(s, kJvcPrefixOperation + command + "\x0A", reply, &elapsedMs, timeoutSeconds) && reply == ack;
  });
}

bool JvcGetPower(const std::string& ip, char& state) { return JvcQuery(ip, "PW", state); }

bool JvcSelectLensMemory(const std::string& ip, int number, DWORD& elapsedMs) {
  elapsedMs = 0;
  if (number < 0 || number > 9) return false;
  return JvcOperation(ip, "INML" + std::string(1, static_cast<char>('0' + number)), 30, elapsedMs);
}

bool SonyGetItem(const std::string& ip, uint8_t hi, uint8_t lo, uint8_t& value) {
  value = 0;
  const SOCKET s = ConnectTcp(ip, ProjectorNetwork().sonyPort);
  if (!s) return false;
  std::string reply;
  bool ok = false;
  if (SendText(s, SonyRequest(false, hi, lo, 0))) {
    ReceiveText(s, 5, reply);
    // Bytes 0 to 5 are the header, 6 is 01, 7 and 8 the item, 9 the length 2, 10 and 11 the value.
    // Only the low byte at 11 is returned.
    if (StartsWith(reply, SonyReplyPrefix(hi, lo) + "\x02") && reply.size() > 11) {
      value = static_cast<uint8_t>(reply[11]);
      ok = true;
    }
  }
  closesocket(s);
  return ok;
}

// Without waitReply, true means only that the request was sent, not that the projector accepted
// it.
bool SonySetItem(const std::string& ip, uint8_t hi, uint8_t lo, uint8_t value, bool waitReply, int timeoutSeconds) {
  const SOCKET s = ConnectTcp(ip, ProjectorNetwork().sonyPort);
  if (!s) return false;
  bool ok = SendText(s, SonyRequest(true, hi, lo, value));
  if (ok && waitReply) {
    std::string reply;
    ReceiveText(s, timeoutSeconds, reply);
    ok = StartsWith(reply, SonyReplyPrefix(hi, lo));
  }
  closesocket(s);
  return ok;
}

bool SonyGetPowerStatus(const std::string& ip, uint8_t& status) { return SonyGetItem(ip, 0x01, 0x02, status); }
bool SonyGetLensMemory(const std::string& ip, uint8_t& value) { return SonyGetItem(ip, 0x00, 0x66, value); }
bool SonySetLensMemory(const std::string& ip, uint8_t value) { return SonySetItem(ip, 0x00, 0x66, value, true, 30); }

// Gives each thread its own copy, terminator included, because a probe can outlive the caller's
// string. The thread releases it with LocalFree.
void* CopyToThreadParam(const std::string& ip) {
  void* p = LocalAlloc(LMEM_FIXED, ip.size() + 1);
  if (p) std::memcpy(p, ip.c_str(), ip.size() + 1);
  return p;
}

DWORD WINAPI JvcProbeThread(void* param) {
  const std::string ip(static_cast<const char*>(param));
  LocalFree(param);
  const SOCKET s = ConnectTcp(ip, ProjectorNetwork().jvcPort);
  if (!s) return 0;
  std::string greeting;
  ReceiveText(s, 5, greeting);
  closesocket(s);
  return greeting == "PJ_OK" ? kJvcProjector : kNoProjector;
}

// Waits for no greeting, unlike the JVC probe; a valid answer to the power query identifies the
// projector.
DWORD WINAPI SonyProbeThread(void* param) {
  const std::string ip(static_cast<const char*>(param));
  LocalFree(param);
  uint8_t status = 0;
  return SonyGetPowerStatus(ip, status) ? kSonyProjector : kNoProjector;
}

int TestProjector(const std::string& ip, HWND owner) {
  StartWinsock();
  ZetPtr<IProgressAlert> alert = CreateProgressAlert(L"Testing " + AnsiToWide(ip) + L"...", nullptr, L"FLIPLWAIT");
  alert->AddArea(L"Please wait while Ravelo is testing the projector...", 1000);
  alert->Show(owner, true);
  int result = kNoProjector;
  for (int pass = 1; pass <= kPasses && result == kNoProjector; ++pass) {
    HANDLE jvc = StartProbe(JvcProbeThread, ip), sony = StartProbe(SonyProbeThread, ip);
    for (;;) {
      alert->ProcessMessages();
      const int j = FinishedCode(jvc), s = FinishedCode(sony);
      if (j == kJvcProjector) result = kJvcProjector;
      else if (s == kSonyProjector) result = kSonyProjector;
      // A probe that never started gives -1 for good, so a null handle has to count as finished or
      // the loop would not end.
      if (result != kNoProjector || ((j >= 0 || !jvc) && (s >= 0 || !sony))) break;
      Sleep(10);
    }
    // Closing the handle does not stop the thread; a probe still waiting runs on to its own
    // time-out.
    if (jvc) CloseHandle(jvc);
    if (sony) CloseHandle(sony);
    if (result == kNoProjector) alert->SetPosition(pass * 250);
  }
  alert->Close();
  return result;
}

// ip is output only: the projector's address on success, otherwise the local address, or empty if
// there is none.
int SearchProjector(std::string& ip, HWND owner) {
  StartWinsock();
  TProjectorNetwork& net = ProjectorNetwork();
  ip = net.localAddress ? net.localAddress() : std::string();
  if (ip.empty()) return kNoProjector;
  const std::vector<std::string> addresses = net.searchAddresses ? net.searchAddresses(ip) : SubnetAddresses(ip);
  ZetPtr<IProgressAlert> alert = CreateProgressAlert(L"Searching projector...", nullptr, L"FLIPLWAIT");
  alert->AddArea(L"Please wait while Ravelo is searching for a projector...", 1000);
  alert->Show(owner, true);
  int result = kNoProjector;
  for (int pass = 1; pass <= kPasses && result == kNoProjector; ++pass) {
    // JVC probes for every address first, then Sony probes, walked in that order.
    std::vector<HANDLE> threads;
    // Runs parallel to threads, null handles included, so index i gives the address of probe i.
    // The pointers stay valid because addresses is not changed.
    std::vector<const std::string*> targets;
    for (LPTHREAD_START_ROUTINE proc : {JvcProbeThread, SonyProbeThread})
      for (const std::string& a : addresses) {
        threads.push_back(StartProbe(proc, a));
        targets.push_back(&a);
      }
    for (;;) {
      alert->ProcessMessages();
      bool running = false;
      // Stops at the first hit, so among probes finished by then JVC wins over Sony, and the
      // earlier address over the later.
      for (size_t i = 0; i < threads.size() && result == kNoProjector; ++i) {
        const int code = FinishedCode(threads[i]);
        if (code < 0 && threads[i]) running = true;
        if (code == kJvcProjector || code == kSonyProjector) {
          result = code;
          ip = *targets[i];
        }
      }
      if (result != kNoProjector || !running) break;
      Sleep(10);
    }
    for (HANDLE h : threads)
      if (h) CloseHandle(h);
    if (result == kNoProjector) alert->SetPosition(pass * 250);
  }
  alert->Close();
  return result;
}
