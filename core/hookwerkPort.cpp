#include "hookwerkPort.h"

#include <aclapi.h>
#include <winternl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "zetRemote.h"
#include "zetStrings.h"

// ---- the system's connection ports ----

namespace {

constexpr TMaskedText kCreatePort{"NtCreatePort"};
constexpr TMaskedText kReceive{"NtReplyWaitReceivePort"};
constexpr TMaskedText kReceiveEx{"NtReplyWaitReceivePortEx"};
constexpr TMaskedText kAccept{"NtAcceptConnectPort"};
constexpr TMaskedText kComplete{"NtCompleteConnectPort"};
constexpr TMaskedText kConnect{"NtConnectPort"};

struct TClientPortView {  // the sender's own view description
  ULONG length;
  HANDLE section;
  ULONG sectionOffset;
  SIZE_T viewSize;
  PVOID viewBase;
  PVOID viewRemoteBase;
};

struct TPortApis {
  NTSTATUS(NTAPI* create)(PHANDLE, POBJECT_ATTRIBUTES, ULONG, ULONG, ULONG) = nullptr;
  NTSTATUS(NTAPI* receive)(HANDLE, PVOID*, TPortMessage*, TPortMessage*) = nullptr;
  NTSTATUS(NTAPI* receiveEx)(HANDLE, PVOID*, TPortMessage*, TPortMessage*, PLARGE_INTEGER) = nullptr;
  NTSTATUS(NTAPI* accept)(PHANDLE, PVOID, TPortMessage*, BOOLEAN, PVOID, PVOID) = nullptr;
  NTSTATUS(NTAPI* complete)(HANDLE) = nullptr;
  NTSTATUS(NTAPI* connect)(PHANDLE, PUNICODE_STRING, PSECURITY_QUALITY_OF_SERVICE, TClientPortView*, PVOID, PULONG,
                           PVOID, PULONG) = nullptr;
};

// Finds the native routines once per process.
const TPortApis& ResolvePortApis() {
  static const TPortApis apis = [] {
    TPortApis a;
    a.create = reinterpret_cast<decltype(a.create)>(ResolveNtProc(UnmaskText(kCreatePort.View())));
    a.receive = reinterpret_cast<decltype(a.receive)>(ResolveNtProc(UnmaskText(kReceive.View())));
    a.receiveEx = reinterpret_cast<decltype(a.receiveEx)>(ResolveNtProc(UnmaskText(kReceiveEx.View())));
    a.accept = reinterpret_cast<decltype(a.accept)>(ResolveNtProc(UnmaskText(kAccept.View())));
    a.complete = reinterpret_cast<decltype(a.complete)>(ResolveNtProc(UnmaskText(kComplete.View())));
    a.connect = reinterpret_cast<decltype(a.connect)>(ResolveNtProc(UnmaskText(kConnect.View())));
    return a;
  }();
  return apis;
}

// A counted name over a wide text that outlives it.
UNICODE_STRING CountedName(const std::wstring& name) {
  UNICODE_STRING u;
  u.Length = USHORT(name.size() * sizeof(wchar_t));
  u.MaximumLength = USHORT(u.Length + sizeof(wchar_t));
  u.Buffer = const_cast<PWSTR>(name.c_str());
  return u;
}

class TNativePorts final : public IPortLayer {
 public:
  const char* Kind() const override { return "native"; }

  TPortStatus CreatePort(HANDLE& port, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor,
                         ULONG maxConnectInfo, ULONG maxMessage) override {
    port = nullptr;
    const TPortApis& api = ResolvePortApis();
    if (!api.create || name.size() > 0x7FF0) return kPortNotImplemented;
    UNICODE_STRING counted = CountedName(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, 0, nullptr, descriptor);
    return api.create(&port, &attributes, maxConnectInfo, maxMessage, 0);
  }

  bool CanTimeOut() const override { return ResolvePortApis().receiveEx != nullptr; }

  TPortStatus Receive(HANDLE port, TPortMessage* message, ULONG, int timeoutMs) override {
    const TPortApis& api = ResolvePortApis();
    PVOID context = nullptr;
    if (timeoutMs >= 0 && api.receiveEx) {
      LARGE_INTEGER timeout;
      timeout.QuadPart = -int64_t(timeoutMs) * 10000;
      return api.receiveEx(port, &context, nullptr, message, &timeout);
    }
    if (!api.receive) return kPortNotImplemented;
    return api.receive(port, &context, nullptr, message);
  }

  TPortStatus Accept(HANDLE& communicationPort, HANDLE, TPortMessage* request, bool accept,
                     void* clientView) override {
    communicationPort = nullptr;
    const TPortApis& api = ResolvePortApis();
    if (!api.accept) return kPortNotImplemented;
    return api.accept(&communicationPort, nullptr, request, accept ? TRUE : FALSE, nullptr, clientView);
  }

  TPortStatus Complete(HANDLE communicationPort) override {
    const TPortApis& api = ResolvePortApis();
    return api.complete ? api.complete(communicationPort) : kPortNotImplemented;
  }

  void ClosePort(HANDLE handle) override {
    if (handle) CloseHandle(handle);
  }

  void CloseServerPort(HANDLE port) override { ClosePort(port); }

  TPortStatus Connect(const std::wstring& name, void* connectInfo, ULONG& connectInfoLength, const void* viewData,
                      size_t viewSize, DWORD) override {
    const TPortApis& api = ResolvePortApis();
    if (!api.connect) return kPortNotImplemented;
    UNICODE_STRING counted = CountedName(name);
    SECURITY_QUALITY_OF_SERVICE qos{};
    qos.Length = sizeof(qos);
    qos.ImpersonationLevel = SecurityIdentification;
    qos.ContextTrackingMode = SECURITY_DYNAMIC_TRACKING;
    qos.EffectiveOnly = TRUE;
    TClientPortView view{};
    HANDLE section = nullptr;
    if (viewSize > 0) {
      section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(viewSize), nullptr);
      if (!section) return kPortInvalid;
      void* base = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, viewSize);
      if (!base) {
        CloseHandle(section);
        return kPortInvalid;
      }
      std::memcpy(base, viewData, viewSize);
      UnmapViewOfFile(base);
      view.length = sizeof(view);
      view.section = section;
      view.viewSize = viewSize;
    }
    HANDLE port = nullptr;
    ULONG maxMessage = 0;
    const TPortStatus status = api.connect(&port, &counted, &qos, viewSize ? &view : nullptr, nullptr, &maxMessage,
                                           connectInfo, &connectInfoLength);
    if (port) CloseHandle(port);
    if (view.viewBase) UnmapViewOfFile(view.viewBase);
    if (section) CloseHandle(section);
    return status;
  }
};

// ---- the emulation over named pipes ----

// Request: magic, connection information length, view size, then both. Reply: magic, accepted
// flag, then the connection information as the receiver left it.
constexpr uint32_t kRequestMagic = 0x4B505748;  // "HWPK"
constexpr uint32_t kReplyMagic = 0x52505748;    // "HWPR"
constexpr DWORD kRequestReadMs = 2000;
constexpr ULONG kMaxConnectInfo = 1024;
constexpr DWORD kInstanceGapMs = 100;

std::wstring PipeName(const std::wstring& portName) {
  std::wstring tail = portName;
  if (!tail.empty() && tail[0] == L'\\') tail.erase(0, 1);
  return L"\\\\.\\pipe\\" + tail;
}

// One accepted or pending connection: its pipe and the sender's view bytes.
struct TPipeConnection {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::vector<uint8_t> view;
  // Closed, not disconnected: a sender that is slow to read its reply still finds it after the
  // receiver has moved on, where disconnecting would throw the unread reply away.
  ~TPipeConnection() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }
};

struct TPipeServer {
  std::wstring pipeName;
  std::vector<uint8_t> descriptor;  // self-relative security descriptor of the pipe
  bool first = true;
  HANDLE listening = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  bool connectPending = false;
  uint32_t nextMessageId = 1;
  std::mutex lock;
  std::map<uint32_t, std::unique_ptr<TPipeConnection>> requests;  // received, not yet accepted
  ~TPipeServer() {
    if (listening != INVALID_HANDLE_VALUE) {
      CancelIo(listening);
      CloseHandle(listening);
    }
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  }
};

// Peers of the port may connect to the pipe and talk over it; only our own user may create
// further instances of it (the right to do so is FILE_CREATE_PIPE_INSTANCE, which a copy of the
// port's generic rights would hand out).
std::vector<uint8_t> PipeDescriptor(PSECURITY_DESCRIPTOR portDescriptor) {
  constexpr DWORD kClientRights = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;
  std::vector<EXPLICIT_ACCESS_W> entries;
  std::vector<std::vector<uint8_t>> sids;
  auto add = [&](PSID sid, DWORD rights) {
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = rights;
    e.grfAccessMode = SET_ACCESS;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    sids.emplace_back(static_cast<uint8_t*>(sid), static_cast<uint8_t*>(sid) + GetLengthSid(sid));
    entries.push_back(e);
  };
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  const bool hasDacl = portDescriptor && GetSecurityDescriptorDacl(portDescriptor, &present, &dacl, &defaulted) &&
                       present && dacl;
  TOKEN_USER* user = nullptr;
  GetProcessTokenUser(GetCurrentProcess(), user);
  if (hasDacl) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = &allowed->SidStart;
      if (allowed->Mask == 0 || (user && EqualSid(sid, user->User.Sid))) continue;
      add(sid, kClientRights);
    }
  } else {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
      add(everyone, kClientRights);
      FreeSid(everyone);
    }
  }
  if (user) add(user->User.Sid, FILE_ALL_ACCESS);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
  std::vector<uint8_t> result;
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR absolute;
  if (SetEntriesInAclW(ULONG(entries.size()), entries.data(), nullptr, &acl) == ERROR_SUCCESS &&
      InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE)) {
    DWORD size = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    result.resize(size);
    if (!size || !MakeSelfRelativeSD(&absolute, result.data(), &size)) result.clear();
  }
  if (acl) LocalFree(acl);
  if (user) LocalFree(user);
  return result;
}

// Overlapped read or write with a time-out; false on failure or time-out (the I/O is cancelled).
bool PipeIo(HANDLE pipe, bool write, void* data, DWORD size, DWORD& done, DWORD timeoutMs) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return false;
  done = 0;
  BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  bool result = false;
  if (ok || GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      GetOverlappedResult(pipe, &ov, &done, TRUE);
    } else {
      result = GetOverlappedResult(pipe, &ov, &done, FALSE) != FALSE;
    }
  }
  CloseHandle(ov.hEvent);
  return result;
}

class TEmulatedPorts final : public IPortLayer {
 public:
  const char* Kind() const override { return "pipes"; }

  TPortStatus CreatePort(HANDLE& port, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor, ULONG,
                         ULONG) override {
    port = nullptr;
    auto server = std::make_unique<TPipeServer>();
    server->pipeName = PipeName(name);
    server->descriptor = PipeDescriptor(descriptor);
    server->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (server->descriptor.empty() || !server->overlapped.hEvent) return kPortInvalid;
    // The first instance proves the name is ours: nobody else may already serve it.
    const TPortStatus status = StartInstance(*server);
    if (status != kPortSuccess) return status;
    port = reinterpret_cast<HANDLE>(server.release());
    return kPortSuccess;
  }

  bool CanTimeOut() const override { return true; }

  TPortStatus Receive(HANDLE port, TPortMessage* message, ULONG room, int timeoutMs) override {
    auto* server = reinterpret_cast<TPipeServer*>(port);
    if (!server || room < sizeof(TPortMessage)) return kPortInvalid;
    if (server->listening == INVALID_HANDLE_VALUE) {
      const TPortStatus status = StartInstance(*server);
      if (status != kPortSuccess) {
        Sleep(timeoutMs >= 0 ? DWORD(timeoutMs) : 10);
        return status;
      }
    }
    if (server->connectPending) {
      const DWORD wait = WaitForSingleObject(server->overlapped.hEvent, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
      if (wait == WAIT_TIMEOUT) return kPortTimeout;
      DWORD ignored = 0;
      server->connectPending = false;
      if (!GetOverlappedResult(server->listening, &server->overlapped, &ignored, FALSE)) {
        DropInstance(*server);
        return kPortInvalid;
      }
    }
    // A client is connected: the instance becomes its connection, and a new one listens at once
    // so that the next sender finds the port open.
    auto connection = std::make_unique<TPipeConnection>();
    connection->pipe = server->listening;
    server->listening = INVALID_HANDLE_VALUE;
    StartInstance(*server);
    return ReadRequest(*server, std::move(connection), message, room);
  }

  TPortStatus Accept(HANDLE& communicationPort, HANDLE port, TPortMessage* request, bool accept,
                     void* clientView) override {
    communicationPort = nullptr;
    auto* server = reinterpret_cast<TPipeServer*>(port);
    if (!server || !request) return kPortInvalid;
    std::unique_ptr<TPipeConnection> connection;
    {
      std::lock_guard<std::mutex> g(server->lock);
      auto it = server->requests.find(request->messageId);
      if (it == server->requests.end()) return kPortInvalid;
      connection = std::move(it->second);
      server->requests.erase(it);
    }
    const uint8_t* body = reinterpret_cast<const uint8_t*>(request) + sizeof(TPortMessage);
    const ULONG infoLength = request->actualMessageLength;
    std::vector<uint8_t> reply(8 + infoLength);
    const uint32_t head[2] = {kReplyMagic, accept ? 1u : 0u};
    std::memcpy(reply.data(), head, 8);
    std::memcpy(reply.data() + 8, body, infoLength);
    DWORD done = 0;
    if (!PipeIo(connection->pipe, true, reply.data(), DWORD(reply.size()), done, kRequestReadMs) ||
        done != reply.size())
      return kPortRefused;
    if (!accept) return kPortSuccess;
    if (clientView) {
      // The description is length, then size and base: 32-bit values in the 12-byte form,
      // 64-bit ones behind 4 bytes of padding in the 24-byte form.
      auto* bytes = static_cast<uint8_t*>(clientView);
      uint32_t length = 0;
      std::memcpy(&length, bytes, 4);
      const uint64_t size = connection->view.size();
      const uint64_t base = connection->view.empty() ? 0 : uint64_t(uintptr_t(connection->view.data()));
      if (length == 24) {
        std::memcpy(bytes + 8, &size, 8);
        std::memcpy(bytes + 16, &base, 8);
      } else if (length == 12) {
        const uint32_t size32 = uint32_t(size), base32 = uint32_t(base);
        std::memcpy(bytes + 4, &size32, 4);
        std::memcpy(bytes + 8, &base32, 4);
      }
    }
    communicationPort = reinterpret_cast<HANDLE>(connection.release());
    return kPortSuccess;
  }

  TPortStatus Complete(HANDLE communicationPort) override {
    return communicationPort ? kPortSuccess : kPortInvalid;
  }

  void ClosePort(HANDLE handle) override { delete reinterpret_cast<TPipeConnection*>(handle); }

  void CloseServerPort(HANDLE port) override { delete reinterpret_cast<TPipeServer*>(port); }

  TPortStatus Connect(const std::wstring& name, void* connectInfo, ULONG& connectInfoLength, const void* viewData,
                      size_t viewSize, DWORD timeoutMs) override {
    if (connectInfoLength > kMaxConnectInfo || viewSize > kEmulatedViewLimit) return kPortInvalid;
    const std::wstring pipeName = PipeName(name);
    const DWORD start = GetTickCount();
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
      pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      const DWORD spent = GetTickCount() - start;
      // Between two senders the receiver may need a moment to open the next instance.
      if (error == ERROR_FILE_NOT_FOUND && spent < kInstanceGapMs) {
        Sleep(5);
        continue;
      }
      if (error != ERROR_PIPE_BUSY) return kPortNameNotFound;
      if (spent > timeoutMs) return kPortTimeout;
      WaitNamedPipeW(pipeName.c_str(), 100);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    std::vector<uint8_t> request(12 + connectInfoLength + viewSize);
    const uint32_t head[3] = {kRequestMagic, connectInfoLength, uint32_t(viewSize)};
    std::memcpy(request.data(), head, 12);
    std::memcpy(request.data() + 12, connectInfo, connectInfoLength);
    if (viewSize) std::memcpy(request.data() + 12 + connectInfoLength, viewData, viewSize);
    DWORD done = 0;
    TPortStatus status = kPortRefused;
    std::vector<uint8_t> reply(8 + connectInfoLength);
    if (PipeIo(pipe, true, request.data(), DWORD(request.size()), done, timeoutMs) && done == request.size() &&
        PipeIo(pipe, false, reply.data(), DWORD(reply.size()), done, timeoutMs) && done == reply.size()) {
      uint32_t replyHead[2];
      std::memcpy(replyHead, reply.data(), 8);
      if (replyHead[0] == kReplyMagic) {
        std::memcpy(connectInfo, reply.data() + 8, connectInfoLength);
        status = replyHead[1] ? kPortSuccess : kPortRefused;
      }
    }
    CloseHandle(pipe);
    return status;
  }

 private:
  static TPortStatus StartInstance(TPipeServer& server) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), server.descriptor.data(), FALSE};
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (server.first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe = CreateNamedPipeW(server.pipeName.c_str(), openMode,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
    if (pipe == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_PIPE_BUSY ? kPortNameCollision
                                                                                         : kPortInvalid;
    server.first = false;
    server.listening = pipe;
    ResetEvent(server.overlapped.hEvent);
    if (ConnectNamedPipe(pipe, &server.overlapped)) {
      server.connectPending = false;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      server.connectPending = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
      server.connectPending = false;
    } else {
      DropInstance(server);
      return kPortInvalid;
    }
    return kPortSuccess;
  }

  static void DropInstance(TPipeServer& server) {
    if (server.listening != INVALID_HANDLE_VALUE) {
      DisconnectNamedPipe(server.listening);
      CloseHandle(server.listening);
    }
    server.listening = INVALID_HANDLE_VALUE;
    server.connectPending = false;
  }

  // Reads one request and turns it into a connection-request port message. Anything malformed
  // or too large is dropped with its connection.
  static TPortStatus ReadRequest(TPipeServer& server, std::unique_ptr<TPipeConnection> connection,
                                 TPortMessage* message, ULONG room) {
    std::vector<uint8_t> request(12 + kMaxConnectInfo + kEmulatedViewLimit + 1);
    DWORD done = 0;
    if (!PipeIo(connection->pipe, false, request.data(), DWORD(request.size()), done, kRequestReadMs) || done < 12)
      return kPortInvalid;
    uint32_t head[3];
    std::memcpy(head, request.data(), 12);
    const uint32_t infoLength = head[1], viewSize = head[2];
    if (head[0] != kRequestMagic || infoLength > kMaxConnectInfo || viewSize > kEmulatedViewLimit ||
        done != 12 + uint64_t(infoLength) + viewSize || sizeof(TPortMessage) + infoLength > room)
      return kPortInvalid;
    // The sender is who the system says it is, whatever its message claims.
    ULONG clientPid = 0;
    if (!GetNamedPipeClientProcessId(connection->pipe, &clientPid) || clientPid == 0) return kPortInvalid;
    connection->view.assign(request.begin() + 12 + infoLength, request.begin() + 12 + infoLength + viewSize);
    std::memset(message, 0, sizeof(TPortMessage));
    message->actualMessageLength = uint16_t(infoLength);
    message->totalMessageLength = uint16_t(sizeof(TPortMessage) + infoLength);
    message->messageType = kPortConnectionRequest;
    message->clientProcessId = clientPid;
    message->sharedSectionSize = viewSize;
    std::memcpy(reinterpret_cast<uint8_t*>(message) + sizeof(TPortMessage), request.data() + 12, infoLength);
    std::lock_guard<std::mutex> g(server.lock);
    message->messageId = server.nextMessageId++;
    server.requests[message->messageId] = std::move(connection);
    return kPortSuccess;
  }
};

}  // namespace

IPortLayer& NativePortLayer() {
  static TNativePorts layer;
  return layer;
}

IPortLayer& EmulatedPortLayer() {
  static TEmulatedPorts layer;
  return layer;
}

bool NativePortsWork() {
  static const bool works = [] {
    const TPortApis& api = ResolvePortApis();
    if (!api.create || !api.receive || !api.accept || !api.complete || !api.connect) return false;
    const std::wstring probe = L"\\RPC Control\\HookwerkProbe" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                               std::to_wstring(GetTickCount());
    HANDLE port = nullptr;
    const TPortStatus status = NativePortLayer().CreatePort(port, probe, nullptr, 260, 300);
    if (port) CloseHandle(port);
    return status != kPortNotImplemented;
  }();
  return works;
}

namespace {
std::atomic<IPortLayer*> gPortLayerOverride{nullptr};
}  // namespace

void SetPortLayer(IPortLayer* layer) { gPortLayerOverride = layer; }

IPortLayer& PortLayer() {
  if (IPortLayer* layer = gPortLayerOverride.load()) return *layer;
  return NativePortsWork() ? NativePortLayer() : EmulatedPortLayer();
}
