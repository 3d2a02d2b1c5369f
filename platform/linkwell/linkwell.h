// Linkwell32.dll: finds renderer and Patternix instances and carries commands to them.
// Every buffer the library returns is freed by the caller with LocalFree.
#pragma once
#include <windows.h>
#include <cstdint>

#ifdef LINKWELL_BUILD
#define LINKWELL_API
#else
#define LINKWELL_API __declspec(dllimport)
#endif

extern "C" {

typedef void(__stdcall* TAutoNetConnectionCallback)(void* context, DWORD connection, const char* ip,
                                                    DWORD processId, uint64_t module,
                                                    const char* component, uint64_t instance,
                                                    BOOL connected);

LINKWELL_API void __stdcall AutoNet_AddConnectionCallback(TAutoNetConnectionCallback callback,
                                                                   void* context, const char* component);
LINKWELL_API void __stdcall AutoNet_Listen();
LINKWELL_API void __stdcall AutoNet_Announce();
LINKWELL_API BOOL __stdcall AutoNet_GetHello(DWORD connection, const char* component,
                                                      const uint64_t* zero, BYTE** buffer, DWORD* length,
                                                      DWORD* processId);
LINKWELL_API BOOL __stdcall AutoNet_DecodeHello(const BYTE* hello, DWORD helloLength,
                                                         const wchar_t* field, BYTE** buffer,
                                                         DWORD* length);
LINKWELL_API HICON __stdcall AutoNet_BufToIcon(const BYTE* buffer, DWORD length);
LINKWELL_API BOOL __stdcall AutoNet_Send(DWORD connection, const char* component,
                                                  uint64_t instance, const char* command,
                                                  const BYTE* data, DWORD dataLength, BYTE** reply,
                                                  DWORD* replyLength, DWORD timeoutMs);
LINKWELL_API BOOL __stdcall AutoNet_GetStorage(DWORD connection, const char* name,
                                                        BYTE** buffer, DWORD* length);

// The instance side, used by programs that act as a renderer instance. A host connects to
// the listening controller (and again whenever that one restarts) and answers its commands.
// The handler returns nonzero to answer (with an optional LocalAlloc'ed reply) and 0 to
// leave the command unanswered.
typedef BOOL(__stdcall* TAutoNetCommandHandler)(void* context, const char* command, const BYTE* data,
                                                DWORD dataLength, BYTE** reply, DWORD* replyLength);

LINKWELL_API void* __stdcall AutoNetHost_Create(const char* component, uint64_t instance,
                                                         uint64_t module, DWORD processId,
                                                         const char* bindIp);
LINKWELL_API BOOL __stdcall AutoNetHost_SetHelloField(void* host, const wchar_t* field,
                                                               const BYTE* data, DWORD length);
LINKWELL_API BOOL __stdcall AutoNetHost_SetStorage(void* host, const char* name,
                                                            const BYTE* data, DWORD length);
LINKWELL_API void __stdcall AutoNetHost_SetHandler(void* host, TAutoNetCommandHandler handler,
                                                            void* context);
LINKWELL_API BOOL __stdcall AutoNetHost_Start(void* host);
// True once the controller has taken the host in (its connection callbacks have run), until the
// connection ends.
LINKWELL_API BOOL __stdcall AutoNetHost_IsConnected(void* host);
LINKWELL_API void __stdcall AutoNetHost_Destroy(void* host);
LINKWELL_API BOOL __stdcall AutoNetHost_IconToBuf(HICON icon, BYTE** buffer, DWORD* length);
}

// Where the controller listens: environment variable LINKWELL_PORT, else the DWORD "Port"
// under HKEY_CURRENT_USER\Software\pelmor\Linkwell, else this default. Hosts connect to the
// address in LINKWELL_SERVER (default 127.0.0.1).
constexpr unsigned short kLinkwellDefaultPort = 38510;
