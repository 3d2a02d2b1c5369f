// Windows Sockets start-up and the machine's network adapters.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct TNetworkAddress {
  std::string addr;  // dotted IPv4
  std::string mask;  // dotted subnet mask
};

struct TNetworkAdapter {
  std::wstring description;
  std::vector<TNetworkAddress> ipAddresses;
  std::vector<std::string> gateways;
  std::vector<std::string> dnsServers;
  std::vector<std::string> wins;  // primary, then secondary
};
using TNetworkConnectInfo = std::vector<TNetworkAdapter>;

bool StartWinsock();
void ListNetworkAdapters(TNetworkConnectInfo& list);
std::string FirstLocalIpAddress();
bool ReadRegDword(HKEY root, const std::string& path, const std::string& name, DWORD& value);

// Unit start: starts Winsock at once when the user enabled LAN access in the tray program.
void ZetNetToolsStart();
bool WinsockStarted();

// What the two adapter queries report, reduced to the fields the list is built from. The
// list merges both: the address query gives the adapters and their addresses, the
// information query confirms each address with its mask and adds gateways and WINS servers.
struct TRawAdapterAddresses {
  DWORD ifType = 0;
  DWORD operStatus = 0;
  std::wstring description;
  std::vector<std::string> unicast;  // dotted texts; "0.0.0.0" for an unset address
  std::vector<std::string> dns;
};
struct TRawAdapterInfo {
  DWORD type = 0;
  std::vector<std::pair<std::string, std::string>> addresses;  // address text, mask text
  std::vector<std::string> gateways, primaryWins, secondaryWins;
};
TNetworkConnectInfo MergeAdapterQueries(const std::vector<TRawAdapterAddresses>& byAddresses,
                                        const std::vector<TRawAdapterInfo>& byInfo);
