// The connection-port layer under Hookwerk's message queues. A queue is a named connection port:
// each message is one connection request whose connection information carries it. Where the
// system's own ports are missing (the probe finds them not implemented), an emulation over named
// pipes keeps the same contract: the same port message layout, the client's process id as the
// system reports it, the connection information written back to the client on accept, and the
// client's view of longer data.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

using TPortStatus = LONG;
inline constexpr TPortStatus kPortSuccess = 0;
inline constexpr TPortStatus kPortTimeout = 0x102;
inline constexpr TPortStatus kPortNotImplemented = LONG(0xC0000002);
inline constexpr TPortStatus kPortRefused = LONG(0xC0000041);
inline constexpr TPortStatus kPortNameNotFound = LONG(0xC0000034);
inline constexpr TPortStatus kPortNameCollision = LONG(0xC0000035);
inline constexpr TPortStatus kPortInvalid = LONG(0xC000000D);

// The port message header of this build (its pointer-sized fields make it 24 bytes on IA-32
// and 40 on x64); the message body follows it.
struct TPortMessage {
  uint16_t actualMessageLength;
  uint16_t totalMessageLength;
  uint16_t messageType;
  uint16_t dataInfoOffset;
  uintptr_t clientProcessId;
  uintptr_t clientThreadId;
  uint32_t messageId;
  uintptr_t sharedSectionSize;
};
static_assert(sizeof(TPortMessage) == (sizeof(void*) == 8 ? 40 : 24));
inline constexpr uint16_t kPortConnectionRequest = 10;
// The header as the system writes it may be the other bitness's (a 32-bit program on 64-bit
// Windows receives the 64-bit one): only the fields up to clientProcessId's low 32 bits sit at
// the same places in both, and the smaller header is 24 bytes.
inline constexpr size_t kSmallestPortMessageHeader = 24;

class IPortLayer {
 public:
  virtual ~IPortLayer() = default;
  virtual const char* Kind() const = 0;

  // ---- receiving side ----
  virtual TPortStatus CreatePort(HANDLE& port, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor,
                                 ULONG maxConnectInfo, ULONG maxMessage) = 0;
  virtual bool CanTimeOut() const = 0;
  // Waits for the next port message; room is the byte size of `message`. timeoutMs < 0 waits
  // without end.
  virtual TPortStatus Receive(HANDLE port, TPortMessage* message, ULONG room, int timeoutMs) = 0;
  // Accepts or refuses a received connection request; the request's body (its connection
  // information, possibly changed) goes back to the client. clientView is the system's remote
  // view description, 12 or 24 bytes with its length in the first 32 bits.
  virtual TPortStatus Accept(HANDLE& communicationPort, HANDLE port, TPortMessage* request, bool accept,
                             void* clientView) = 0;
  virtual TPortStatus Complete(HANDLE communicationPort) = 0;
  virtual void ClosePort(HANDLE communicationPort) = 0;
  virtual void CloseServerPort(HANDLE port) = 0;

  // ---- sending side ----
  // Connects with connection information (changed by the receiver on return) and, when
  // viewSize is not 0, a view holding viewData. Success means accepted.
  virtual TPortStatus Connect(const std::wstring& name, void* connectInfo, ULONG& connectInfoLength,
                              const void* viewData, size_t viewSize, DWORD timeoutMs) = 0;
};

// The layer this process uses: the system's ports when they work, else the emulation. Probed once.
IPortLayer& PortLayer();
// Makes queues opened from now on use this layer instead (tests play the system with it);
// nullptr goes back to the probed one.
void SetPortLayer(IPortLayer* layer);
IPortLayer& NativePortLayer();
IPortLayer& EmulatedPortLayer();
// True when creating a port answers anything but "not implemented".
bool NativePortsWork();

// Emulated views are capped: messages in this system are small.
inline constexpr size_t kEmulatedViewLimit = 64 * 1024;
