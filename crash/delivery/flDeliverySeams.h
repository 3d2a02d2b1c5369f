// Test-only replacements for what delivery tests cannot have under Wine: the machine's resolver
// configuration, the DNS roots and port 53, the direct mail port 25, name resolution, the proxy
// search, the browser and the long fixed waits. No setting reaches them; the defaults are the
// program's own values.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

struct TFLDeliverySeams {
  bool dnsServersSet = false;
  std::vector<std::string> dnsServers;  // used instead of the system's when dnsServersSet
  std::vector<std::string> rootServers;  // empty: the two root name servers
  unsigned short dnsPort = 53;
  unsigned short directSmtpPort = 25;
  // Host name to dotted IPv4 address; empty answer: not found. Unset: the system resolver.
  std::function<std::string(const std::string& host)> resolve;
  // Runs instead of the proxy search; answers the proxy ("host:port") or empty.
  std::function<std::wstring(const std::wstring& url)> proxySearch;
  DWORD smtpWaitMs = 7000;      // per connection attempt and per read
  DWORD smtpSessionMs = 180000;  // a whole SMTP session
  DWORD dnsWaitMs = 5000;       // per expected DNS reply
  // The HTTP client's limits: a server that takes the upload and never answers ends the send,
  // which then failed (the report stays where it is) instead of holding it for good.
  DWORD httpResolveMs = 15000;  // the server's name looked up
  DWORD httpConnectMs = 30000;  // the connection made
  DWORD httpSendMs = 60000;     // each piece of the request handed to the network
  DWORD httpReceiveMs = 120000; // the server's answer, after the last byte of the upload
};

TFLDeliverySeams& DeliverySeams();

// Dotted IPv4 address of a host: a dotted text as it is, else the resolver's first address.
bool ResolveHostAddress(const std::string& host, in_addr& address);

// Winsock for the length of one lookup or session.
class TWinsockUse {
 public:
  TWinsockUse();
  ~TWinsockUse();
  TWinsockUse(const TWinsockUse&) = delete;
  TWinsockUse& operator=(const TWinsockUse&) = delete;

 private:
  bool started_;
};
