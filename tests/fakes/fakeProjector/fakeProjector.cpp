// A fake JVC or Sony projector for the projector control tests. It listens on a loopback address,
// answers as its script says, and logs every chunk of bytes it receives.
//
//   fakeProjector --kind jvc|sony --bind 127.0.0.1 --port 0 --ready <file> --log <file>
//                 [--greet PJ_OK,PJ_NG,-] [--split] [--silent] [--delay-ms N] [--power C]
//                 [--lens N] [--noack] [--query-delay-ms N]
//
// --ready receives the port listened on once the projector accepts connections. --greet gives
// the JVC greeting per connection ("-": none), the last one repeating. --split sends a JVC
// query's acknowledgement and response as two packets. --silent accepts but never answers a
// command; --delay-ms waits before answering operations and sets (a lens that moves slowly);
// --query-delay-ms waits before answering a Sony query (one projector answering later than another).
// --short cuts replies before their data byte. Log lines: the connection number alone when it
// is accepted, then the number and the bytes received in hexadecimal.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Script {
  std::string kind = "jvc", bind = "127.0.0.1";
  int port = 0;
  std::wstring ready, log;
  std::vector<std::string> greetings{"PJ_OK"};
  bool split = false, silent = false, noAck = false, shortReply = false;
  int delayMs = 0, queryDelayMs = 0;
  char power = '1';
  int lens = 0;
} gScript;

std::mutex gLogLock;
int gConnections = 0;

void Log(int connection, const char* data, int n) {
  std::lock_guard<std::mutex> lock(gLogLock);
  FILE* f = _wfopen(gScript.log.c_str(), L"ab");
  if (!f) return;
  fprintf(f, "%d", connection);
  for (int i = 0; i < n; ++i) fprintf(f, " %02X", static_cast<unsigned char>(data[i]));
  fprintf(f, "\n");
  fclose(f);
}

void Send(SOCKET s, const std::string& data) { send(s, data.data(), static_cast<int>(data.size()), 0); }

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    items.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

void ServeJvc(SOCKET s, int connection) {
  const std::string& greet = gScript.greetings[std::min<size_t>(connection - 1, gScript.greetings.size() - 1)];
  if (greet != "-") Send(s, greet);
  char buf[1024];
  for (;;) {
    const int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) return;
    Log(connection, buf, n);
    const std::string in(buf, n);
    if (gScript.silent) continue;
    if (in == "PJREQ") {
      if (!gScript.noAck) Send(s, "PJACK");
    } else if (in.size() >= 6 && in[1] == '\x89' && in[2] == '\x01' && in.back() == '\x0A') {
      const std::string cmd = in.substr(3, 2);
      const std::string ack = std::string("\x06\x89\x01", 3) + cmd + "\x0A";
      if (in[0] == '\x3F') {
        std::string response = std::string("\x40\x89\x01", 3) + cmd;
        if (!gScript.shortReply) response += std::string(1, gScript.power) + "\x0A";
        if (gScript.split) {
          Send(s, ack);
          Sleep(100);
          Send(s, response);
        } else {
          Send(s, ack + response);
        }
      } else if (in[0] == '\x21') {
        Sleep(gScript.delayMs);
        Send(s, ack);
      }
    }
  }
}

void ServeSony(SOCKET s, int connection) {
  char buf[1024];
  for (;;) {
    const int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) return;
    Log(connection, buf, n);
    const std::string in(buf, n);
    if (gScript.silent || in.size() < 10 || in.compare(0, 6, std::string("\x02\x0A" "SONY", 6)) != 0) continue;
    const char hi = in[7], lo = in[8];
    std::string reply = std::string("\x02\x0A" "SONY\x01", 7) + hi + lo;
    if (in[6] == '\x01') {
      Sleep(gScript.queryDelayMs);
      const int value = (hi == 0x01 && lo == 0x02) ? 3 : (hi == 0x00 && lo == 0x66) ? gScript.lens : 0;
      reply += std::string("\x02\x00", 2) + static_cast<char>(value);
    } else if (in[6] == '\x00' && in.size() >= 12) {
      Sleep(gScript.delayMs);
      if (hi == 0x00 && lo == 0x66) gScript.lens = static_cast<unsigned char>(in[11]);
      reply += std::string("\x00\x00", 2);
    }
    if (gScript.shortReply) reply.resize(9);
    Send(s, reply);
  }
}

std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::wstring(argv[++i]) : std::wstring(); };
    if (a == L"--kind") gScript.kind = Narrow(next().c_str());
    else if (a == L"--bind") gScript.bind = Narrow(next().c_str());
    else if (a == L"--port") gScript.port = _wtoi(next().c_str());
    else if (a == L"--ready") gScript.ready = next();
    else if (a == L"--log") gScript.log = next();
    else if (a == L"--greet") gScript.greetings = Split(Narrow(next().c_str()));
    else if (a == L"--split") gScript.split = true;
    else if (a == L"--silent") gScript.silent = true;
    else if (a == L"--noack") gScript.noAck = true;
    else if (a == L"--short") gScript.shortReply = true;
    else if (a == L"--delay-ms") gScript.delayMs = _wtoi(next().c_str());
    else if (a == L"--query-delay-ms") gScript.queryDelayMs = _wtoi(next().c_str());
    else if (a == L"--power") gScript.power = static_cast<char>(next()[0]);
    else if (a == L"--lens") gScript.lens = _wtoi(next().c_str());
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(gScript.port));
  inet_pton(AF_INET, gScript.bind.c_str(), &addr.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 64) != 0) return 2;
  int len = sizeof(addr);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  if (FILE* f = _wfopen(gScript.ready.c_str(), L"wb")) {
    fprintf(f, "%d\n", ntohs(addr.sin_port));
    fclose(f);
  }
  for (;;) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return 3;
    const int connection = ++gConnections;
    Log(connection, nullptr, 0);
    std::thread([s, connection] {
      if (gScript.kind == "sony")
        ServeSony(s, connection);
      else
        ServeJvc(s, connection);
      closesocket(s);
    }).detach();
  }
}
