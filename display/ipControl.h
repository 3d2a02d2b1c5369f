// ipControl: JVC and Sony projectors over TCP: power state, lens memories, and finding a
// projector at an address or on the local /24 network. Addresses are dotted IPv4 texts. Every
// call opens its own connection and closes it before returning; failures give false or 0.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Results of TestProjector and SearchProjector.
enum : int { kNoProjector = 0, kJvcProjector = 1, kSonyProjector = 2 };

// Where projectors are looked for. The defaults are the real ones; tests point the ports at their
// fake projectors, give the search a list of loopback addresses and shorten every wait.
struct TProjectorNetwork {
  uint16_t jvcPort = 20554;
  uint16_t sonyPort = 53484;
  // Every time-out and pause is multiplied by this.
  double timeScale = 1.0;
  // The first local IPv4 address; empty when the machine has none.
  std::function<std::string()> localAddress;
  // The addresses a search probes, made from the local address (a.b.c.1 to a.b.c.255).
  std::function<std::vector<std::string>(const std::string& localAddress)> searchAddresses;
};
TProjectorNetwork& ProjectorNetwork();
// The real network: the machine's first address and its /24 neighbours.
TProjectorNetwork DefaultProjectorNetwork();

SOCKET ConnectTcp(const std::string& ip, uint16_t port);  // 0 on failure
bool SendText(SOCKET s, const std::string& data);
void ReceiveText(SOCKET s, int timeoutSeconds, std::string& data);
bool SendAndReceive(SOCKET s, const std::string& request, std::string& reply, DWORD* elapsedMs, int timeoutSeconds);

bool JvcQuery(const std::string& ip, const std::string& command, char& data);
bool JvcOperation(const std::string& ip, const std::string& command, int timeoutSeconds, DWORD& elapsedMs);
bool JvcGetPower(const std::string& ip, char& state);  // '1' = on
bool JvcSelectLensMemory(const std::string& ip, int number, DWORD& elapsedMs);

bool SonyGetItem(const std::string& ip, uint8_t itemHi, uint8_t itemLo, uint8_t& value);
bool SonySetItem(const std::string& ip, uint8_t itemHi, uint8_t itemLo, uint8_t value, bool waitReply,
                 int timeoutSeconds);
bool SonyGetPowerStatus(const std::string& ip, uint8_t& status);  // 3 = on
bool SonyGetLensMemory(const std::string& ip, uint8_t& value);
bool SonySetLensMemory(const std::string& ip, uint8_t value);

// Probes the address behind a progress alert over owner: kNoProjector, kJvcProjector or kSonyProjector.
int TestProjector(const std::string& ip, HWND owner);
// Probes the local /24 network; ip is the projector's address, or the local one when none answered.
int SearchProjector(std::string& ip, HWND owner);

// Thread procedures of the probes; their parameter comes from CopyToThreadParam and is freed by
// the thread. Exit code 1 (JVC greeted) or 2 (Sony answered), else 0.
DWORD WINAPI JvcProbeThread(void* param);
DWORD WINAPI SonyProbeThread(void* param);
void* CopyToThreadParam(const std::string& ip);
