#include <winsock2.h>

#include <cstdio>
#include <random>

#include "theatrixFixture.h"

namespace thxtest {

namespace {

// The first port of the range the system hands out for port 0 and for outgoing connections.
unsigned LowestSystemPort() {
  unsigned low = 32768, high = 0;
  if (FILE* f = _wfopen(L"Z:\\proc\\sys\\net\\ipv4\\ip_local_port_range", L"r")) {
    if (fscanf(f, "%u %u", &low, &high) != 2 || low < 12000 || low > 65535) low = 32768;
    fclose(f);
  }
  return low;
}

bool Bindable(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool free = s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  if (s != INVALID_SOCKET) closesocket(s);
  return free;
}

}  // namespace

// A port of the system's own range (bound to port 0, then closed) can be handed to any socket
// of the machine before the listener binds it, and the listener then waits for it while this
// test's instances meet another program. Below that range the system hands nothing out: a port
// drawn at random there and found free can only meet another test's draw of the same port.
unsigned short FreePort() {
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  const unsigned high = LowestSystemPort() - 1, low = 10000;
  std::random_device seed;
  std::mt19937 draw(seed() ^ GetTickCount() ^ GetCurrentProcessId());
  std::uniform_int_distribution<unsigned> pick(low, high);
  for (int i = 0; i < 200; ++i) {
    const auto port = static_cast<unsigned short>(pick(draw));
    if (Bindable(port)) return port;
  }
  return 0;
}

}  // namespace thxtest
