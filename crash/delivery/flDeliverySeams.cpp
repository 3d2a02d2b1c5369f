/*
 * Keeps one process-wide set of delivery settings and turns a host into an IPv4 address: dotted
 * text directly, else through the resolve replacement when set, else through getaddrinfo, which
 * needs a started Winsock such as a live TWinsockUse.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "flDeliverySeams.h"

TFLDeliverySeams& DeliverySeams() {
  static TFLDeliverySeams seams;
  return seams;
}

bool ResolveHostAddress(const std::string& host, in_addr& address) {
  if (host.empty() || host.size() > 255) return false;
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  auto& seams = DeliverySeams();
  if (seams.resolve) {
    const std::string dotted = seams.resolve(host);
    return !dotted.empty() && inet_pton(AF_INET, dotted.c_str(), &address) == 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

TWinsockUse::TWinsockUse() {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// WSACleanup may only balance a successful WSAStartup, so a failed start is not undone.
TWinsockUse::~TWinsockUse() {
  if (started_) WSACleanup();
}
