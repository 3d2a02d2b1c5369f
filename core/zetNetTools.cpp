/*
 * Lists the machine's Ethernet and Wi-Fi adapters with their IPv4 settings, starts Winsock once
 * per process and reads DWORDs from the registry. The adapter list comes from two IP Helper
 * queries, each first copied into plain records so that the merge step works without system
 * structures. The first query decides which adapters count and gives their DNS servers; the second
 * adds masks, gateways and WINS servers, matched by address text. Winsock's state is one
 * process-wide flag, set under a lock and read without it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "zetNetTools.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> gWinsockStarted{false};
std::mutex gStartLock;

// Dotted text to a 32-bit value; anything that is not four numbers 0..255 counts as 0.
DWORD DottedToValue(const std::string& text) {
  DWORD value = 0;
  int parts = 0, digits = 0, cur = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + (c - '0');
      // Checked at each digit, so cur never passes 999 and cannot overflow.
      if (++digits > 3 || cur > 255) return 0;
    } else if (c == '.' && digits > 0 && parts < 3) {
      value = (value << 8) | DWORD(cur);
      ++parts;
      cur = digits = 0;
    } else {
      return 0;
    }
  }
  // Three dots must have been seen and a digit must follow the last one: "1.2.3" and "1.2.3." both
  // give 0.
  if (parts != 3 || digits == 0) return 0;
  return (value << 8) | DWORD(cur);
}

// The address is stored in network byte order, so its bytes are read in the order they are
// written. Anything but IPv4 gives an empty string, which DottedToValue counts as 0.
std::string SockaddrToDotted(const SOCKADDR* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

bool WantedType(DWORD type) { return type == IF_TYPE_ETHERNET_CSMACD || type == IF_TYPE_IEEE80211; }

void AppendNonZero(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& s : from)
    if (DottedToValue(s) != 0) to.push_back(s);
}

std::vector<TRawAdapterAddresses> QueryAdapterAddresses() {
  std::vector<TRawAdapterAddresses> out;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = 16384;
  std::vector<unsigned char> buf(size);
  ULONG rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    // The failed call has put the needed size in size; doubling it leaves room for adapters that
    // appear before the second call. If that fails too, the result is empty.
    size *= 2;
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    TRawAdapterAddresses r;
    r.ifType = a->IfType;
    r.operStatus = a->OperStatus;
    r.description = a->Description ? a->Description : L"";
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
      r.unicast.push_back(SockaddrToDotted(u->Address.lpSockaddr));
    for (auto* d = a->FirstDnsServerAddress; d; d = d->Next)
      r.dns.push_back(SockaddrToDotted(d->Address.lpSockaddr));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> IpList(const IP_ADDR_STRING* s) {
  std::vector<std::string> out;
  for (; s; s = s->Next) out.emplace_back(s->IpAddress.String);
  return out;
}

std::vector<TRawAdapterInfo> QueryAdapterInfo() {
  std::vector<TRawAdapterInfo> out;
  ULONG size = 640;
  std::vector<unsigned char> buf(size);
  DWORD rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    size *= 2;
    buf.assign(size, 0);
    rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); a; a = a->Next) {
    TRawAdapterInfo r;
    r.type = a->Type;
    // The first entry is embedded in the adapter record, and only the further ones are linked
    // through Next.
    for (auto* s = &a->IpAddressList; s; s = s->Next)
      r.addresses.emplace_back(s->IpAddress.String, s->IpMask.String);
    r.gateways = IpList(&a->GatewayList);
    r.primaryWins = IpList(&a->PrimaryWinsServer);
    r.secondaryWins = IpList(&a->SecondaryWinsServer);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

bool StartWinsock() {
  std::lock_guard<std::mutex> lock(gStartLock);
  if (!gWinsockStarted) {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 2), &data);  // version word 0201 hex
    // Set after WSAStartup has returned, so a reader without the lock never sees true while the
    // call is still running.
    gWinsockStarted = true;
  }
  return true;
}

bool WinsockStarted() { return gWinsockStarted; }

// Joins the two queries by address. Each address starts with the mask "-", which means that the
// second query has not confirmed it yet.
TNetworkConnectInfo MergeAdapterQueries(const std::vector<TRawAdapterAddresses>& byAddresses,
                                        const std::vector<TRawAdapterInfo>& byInfo) {
  TNetworkConnectInfo list;
  for (const auto& a : byAddresses) {
    // Status 1 is IfOperStatusUp: adapters that are not up are left out.
    if (!WantedType(a.ifType) || a.operStatus != 1) continue;
    TNetworkAdapter rec;
    rec.description = a.description;
    for (const auto& u : a.unicast)
      if (DottedToValue(u) != 0) rec.ipAddresses.push_back({u, "-"});
    if (rec.ipAddresses.empty()) continue;
    rec.dnsServers = a.dns;
    list.push_back(std::move(rec));
  }
  if (!list.empty()) {
    for (const auto& info : byInfo) {
      if (!WantedType(info.type)) continue;
      // Points into list, which must not grow or shrink during this loop.
      TNetworkAdapter* found = nullptr;
      for (const auto& [addr, mask] : info.addresses) {
        if (DottedToValue(addr) == 0) continue;
        for (auto& rec : list) {
          auto it = std::find_if(rec.ipAddresses.begin(), rec.ipAddresses.end(),
                                 [&](const TNetworkAddress& x) { return x.addr == addr; });
          if (it != rec.ipAddresses.end()) {
            it->mask = mask;
            found = &rec;
            // Leaves only the search through the records; the adapter's remaining addresses still
            // get their masks.
            break;
          }
        }
      }
      if (found) {
        AppendNonZero(found->gateways, info.gateways);
        AppendNonZero(found->wins, info.primaryWins);
        AppendNonZero(found->wins, info.secondaryWins);
      }
    }
  }
  // Only addresses that both queries agree on stay; an adapter left without one goes.
  for (auto& rec : list)
    std::erase_if(rec.ipAddresses, [](const TNetworkAddress& x) { return x.mask == "-"; });
  // Must follow the removal above, which is what can empty a record.
  std::erase_if(list, [](const TNetworkAdapter& r) { return r.ipAddresses.empty(); });
  return list;
}

void ListNetworkAdapters(TNetworkConnectInfo& list) {
  list.clear();
  auto byAddresses = QueryAdapterAddresses();
  // With nothing from the first query the merge would be empty anyway, so the second is not made.
  list = MergeAdapterQueries(byAddresses, byAddresses.empty() ? std::vector<TRawAdapterInfo>{}
                                                              : QueryAdapterInfo());
}

std::string FirstLocalIpAddress() {
  TNetworkConnectInfo list;
  ListNetworkAdapters(list);
  for (const auto& rec : list)
    if (!rec.ipAddresses.empty()) return rec.ipAddresses.front().addr;
  return {};
}

// On failure value is 0 and the result false. Data longer than four bytes counts as a failure,
// because it does not fit the buffer.
bool ReadRegDword(HKEY root, const std::string& path, const std::string& name, DWORD& value) {
  value = 0;
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD data = 0, size = sizeof(data);
  const bool ok = RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (ok) value = data;
  return ok;
}

// Winsock starts here only if the setting is exactly 1; a missing value leaves it alone.
void ZetNetToolsStart() {
  DWORD lan = 0;
  if (ReadRegDword(HKEY_CURRENT_USER, "Software\\pelmor\\Theatrix", "EnableLanAccess", lan) && lan == 1)
    StartWinsock();
}
