// The connected renderer and Patternix instances, filled by Linkwell32's connection
// callbacks on its threads. Readers copy what they need under the lock.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

struct TRendererInstance {
  DWORD connection = 0;
  std::string ip;
  std::string component;
  DWORD processId = 0;
  uint64_t module = 0;
  uint64_t instance = 0;
  std::string hello;  // opaque bytes, empty when they could not be read (or not yet)
  uint64_t serial = 0;  // tells equal entries apart while a hello is being read
};

struct TSettingsTarget {
  DWORD connection = 0;
  uint64_t instance = 0;
  std::string component;
};

void CreateInstanceListLock();
void ReleaseInstanceList();

void __stdcall OnInstanceConnection(void* context, DWORD connection, const char* ip, DWORD processId,
                                    uint64_t module, const char* component, uint64_t instance,
                                    BOOL connected);
void __stdcall OnTpgConnection(void* context, DWORD connection, const char* ip, DWORD processId,
                               uint64_t module, const char* component, uint64_t instance, BOOL connected);

// Runs after every change of the list, on the thread that changed it. The program points it
// at a hand-over to its main thread.
using TInstanceListChanged = void (*)();
void SetInstanceListChangedHook(TInstanceListChanged hook);

bool HasLocalInstance();
struct TInstancePresence {
  bool local = false;
  bool any = false;
};
TInstancePresence GetInstancePresence();
std::vector<TRendererInstance> SnapshotInstances();
std::vector<TSettingsTarget> TargetsWithIp(const std::string& ip);

// Reads the hello data of a connection (Linkwell32 by default; tests slow it down).
using TReadHello = std::string (*)(DWORD connection, DWORD processId);
void SetReadHello(TReadHello read);

std::wstring GetHelloField(const std::string& hello, const std::wstring& fieldName);
