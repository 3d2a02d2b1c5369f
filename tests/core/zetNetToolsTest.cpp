/*
 * Checks how two adapter queries are merged into one list, then runs the real queries and a
 * registry read on the machine. Eth builds a record of the first query, which brings description,
 * state, type and DNS servers; Info builds one of the second, which brings masks, gateways and
 * WINS servers. MergeAdapterQueries joins them by address text, so an address has to appear in
 * both to survive.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include "zetNetTools.h"

namespace {

TRawAdapterAddresses Eth(std::wstring descr, std::vector<std::string> addrs, DWORD status = 1,
                         DWORD type = 6) {
  TRawAdapterAddresses a;
  a.ifType = type;
  a.operStatus = status;
  a.description = std::move(descr);
  a.unicast = std::move(addrs);
  a.dns = {"192.168.1.1"};
  return a;
}

TRawAdapterInfo Info(std::vector<std::pair<std::string, std::string>> addrs, DWORD type = 6) {
  TRawAdapterInfo i;
  i.type = type;
  i.addresses = std::move(addrs);
  i.gateways = {"0.0.0.0", "192.168.1.1"};
  i.primaryWins = {"192.168.1.5"};
  i.secondaryWins = {"0.0.0.0"};
  return i;
}

}  // namespace

TEST(NetTools, OnlyUpEthernetAndWirelessAdaptersWithConfirmedAddressesAreListed) {
  // The addresses of "down" and "tunnel" are known to the second query as well, so only their
  // state 2 and type 131 can keep them out. "unconfirmed" is up and of the right type but has no
  // partner there.
  std::vector<TRawAdapterAddresses> byAddr = {
      Eth(L"down", {"10.0.0.2"}, 2),
      Eth(L"loopback", {"127.0.0.1"}, 1, 24),
      Eth(L"tunnel", {"10.0.0.3"}, 1, 131),
      Eth(L"no address yet", {"0.0.0.0"}),
      Eth(L"wifi", {"10.1.0.7"}, 1, 71),
      Eth(L"two addresses", {"192.168.1.20", "192.168.2.20"}),
      Eth(L"unconfirmed", {"172.16.0.9"}),
  };
  std::vector<TRawAdapterInfo> byInfo = {
      Info({{"10.0.0.2", "255.0.0.0"}, {"10.0.0.3", "255.0.0.0"}}),
      Info({{"10.1.0.7", "255.255.0.0"}}, 71),
      Info({{"192.168.1.20", "255.255.255.0"}, {"192.168.2.20", "255.255.254.0"}}),
  };
  TNetworkConnectInfo list = MergeAdapterQueries(byAddr, byInfo);
  // Stops the test here on a wrong count, because the lines below index the list.
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(L"wifi", list[0].description);
  EXPECT_EQ("255.255.0.0", list[0].ipAddresses.at(0).mask);

  const TNetworkAdapter& two = list[1];
  EXPECT_EQ(L"two addresses", two.description);
  ASSERT_EQ(2u, two.ipAddresses.size());
  EXPECT_EQ("192.168.1.20", two.ipAddresses[0].addr);
  EXPECT_EQ("255.255.255.0", two.ipAddresses[0].mask);
  EXPECT_EQ("192.168.2.20", two.ipAddresses[1].addr);
  EXPECT_EQ("255.255.254.0", two.ipAddresses[1].mask);
  EXPECT_EQ(std::vector<std::string>{"192.168.1.1"}, two.gateways);
  EXPECT_EQ(std::vector<std::string>{"192.168.1.5"}, two.wins);
  EXPECT_EQ(std::vector<std::string>{"192.168.1.1"}, two.dnsServers);
}

TEST(NetTools, AnAddressTheInformationQueryDoesNotKnowIsRemoved) {
  auto list = MergeAdapterQueries({Eth(L"a", {"10.0.0.1", "10.0.0.2"})},
                                  {Info({{"10.0.0.2", "255.0.0.0"}})});
  ASSERT_EQ(1u, list.size());
  ASSERT_EQ(1u, list[0].ipAddresses.size());
  EXPECT_EQ("10.0.0.2", list[0].ipAddresses[0].addr);
  // An adapter whose last address is removed leaves the list too.
  EXPECT_TRUE(MergeAdapterQueries({Eth(L"a", {"10.0.0.1"})}, {}).empty());
}

TEST(NetTools, RealQueriesAndRegistryRead) {
  EXPECT_TRUE(StartWinsock());
  EXPECT_TRUE(WinsockStarted());
  TNetworkConnectInfo list;
  // A stale entry without addresses: if the call appended instead of replacing, the check for
  // empty address lists would fail.
  list.push_back({});
  ListNetworkAdapters(list);
  for (const auto& a : list) {
    EXPECT_FALSE(a.ipAddresses.empty());
    for (const auto& ip : a.ipAddresses) EXPECT_NE("-", ip.mask);
  }
  const std::string first = FirstLocalIpAddress();
  // The result depends on the machine, so both outcomes are covered: no adapters and an empty
  // text, or the first address of the first adapter.
  if (list.empty()) EXPECT_TRUE(first.empty());
  else EXPECT_EQ(list[0].ipAddresses[0].addr, first);

  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\zetNetToolsTest", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  DWORD v = 77;
  RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  RegCloseKey(key);
  // Preset to a value that differs from both 77 and 0, so each call must really write it.
  DWORD got = 5;
  EXPECT_TRUE(ReadRegDword(HKEY_CURRENT_USER, "Software\\zetNetToolsTest", "n", got));
  EXPECT_EQ(77u, got);
  got = 5;
  EXPECT_FALSE(ReadRegDword(HKEY_CURRENT_USER, "Software\\zetNetToolsTest", "missing", got));
  // A failed read sets the target to 0 rather than leaving the 5.
  EXPECT_EQ(0u, got);
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\zetNetToolsTest");
}
