// System facts, file versions, PE image inspection, symbol demangling and the per-thread
// message-handler windows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

// ---- Windows version ----

enum TOsEnum {
  osNone, osWin95, osWin95osr2, osWin98, osWin98se, osWinME, osWin9xNew, osWinNtOld, osWinNt4,
  osWin2k, osWinXP, osWin2003, osWinVista, osWin2008, osWin7, osWin2008r2, osWin8, osWin2012,
  osWin81, osWin2012r2, osWin10, osWin2016, osWinNtNew
};

// The description text of a version ("Windows 10", "Windows 2012 R2"...).
const wchar_t* OsEnumText(TOsEnum os);

struct TOS {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  std::wstring spStr;
  bool win9x = false;  // this code base runs on NT only; kept for the records' readers
  TOsEnum win9xEnum = osNone;
  bool winNt = false;
  TOsEnum winNtEnum = osNone;
  TOsEnum Enum = osNone;
  bool x64 = false;
  uint32_t spNo = 0;
  std::wstring description;
};

// Filled once per process, then copied.
void QueryOsVersion(TOS& os);
// Free system resources existed on Windows 9x only: always 0 here.
uint16_t Win9xFreeSystemResources(uint16_t kind);

// ---- Paths and file versions ----

// "\\srv\share\" or "C:\" style root; empty for anything else.
std::string PathRootA(const std::string& path);
std::string ShortPathA(const std::string& path);
std::wstring ShortPathW(const std::wstring& path);
std::string LongPathA(const std::string& path);
std::wstring LongPathW(const std::wstring& path);

// The file of a loaded module (nullptr: the program), read without the MAX_PATH limit; empty
// when Windows cannot say. With a reader set, read by it.
std::wstring ModuleFileNameW(HMODULE module);
// The crash library reads module names without waiting for the loader lock for good (a thread
// that faulted may keep what a thread's start or end holds it for).
using TModuleNameReader = std::wstring (*)(HMODULE module);
void SetModuleNameReader(TModuleNameReader reader);
// What core asks of the loader by the way (a module by name, a routine's address, a message
// library loaded and freed) goes through the gate when one is set: the gate runs call(arg) with
// the loader lock taken and returns true, or returns false without running it when that lock
// stays held by another thread past the gate's bound (the caller then goes without; part names
// what it went without). Without a gate the call runs at once.
using TLoaderGate = bool (*)(void (*call)(void* arg), void* arg, const wchar_t* part);
void SetLoaderGate(TLoaderGate gate);
bool ThroughLoaderGate(void (*call)(void* arg), void* arg, const wchar_t* part);
template <class F>
bool ThroughLoaderGate(F& call, const wchar_t* part) {
  return ThroughLoaderGate([](void* f) { (*static_cast<F*>(f))(); }, &call, part);
}
// The program's folder with a trailing backslash; empty when the program file is unknown, so
// that no caller ends up with a path relative to the current folder.
std::wstring ExeFolder();

// Fixed file version: high 32 bits = version MS, low 32 bits = version LS; 0 when none.
uint64_t ReadFileVersionA(const std::string& file);
uint64_t ReadFileVersionW(const std::wstring& file);
std::string VersionToTextA(uint64_t version);
std::wstring VersionToTextW(uint64_t version);
std::string ReadFileVersionTextA(const std::string& file);
std::wstring ReadFileVersionTextW(const std::wstring& file);

// ---- PE images (PE32 and PE32+) ----

// True when the address lies in committed memory of a loaded image.
bool ModuleOfAddress(const void* address, HMODULE& module, std::wstring& fileName);
// The NT headers of an image laid out in memory; nullptr when there are none.
const IMAGE_NT_HEADERS* PeNtHeaders(HMODULE module);
// Address of the target of data directory `index`; nullptr when absent.
void* PeDataDirectory(HMODULE module, unsigned index);
const IMAGE_EXPORT_DIRECTORY* PeExportDirectory(HMODULE module);
// module + rva, or the target of a forwarder when rva points to forwarder text.
void* PeForwardedExport(HMODULE module, uint32_t rva);
uint32_t PeRvaToFileOffset(const IMAGE_NT_HEADERS* headers, uint32_t rva);
uint32_t PeImageSize(const IMAGE_NT_HEADERS* headers);

// A read-only view of a module's file as mapped by MapModuleFileView or the provider hook.
struct TModuleFileView {
  const void* base = nullptr;
  size_t size = 0;
};
// The caller unmaps base with UnmapViewOfFile.
TModuleFileView MapModuleFileView(HMODULE module);
using TModuleFileViewProvider = TModuleFileView (*)(HMODULE module);
// The hooking unit serves views from its cache, and switches own views off where the system
// would see them as suspicious.
void SetModuleFileViewProvider(TModuleFileViewProvider provider);
void SetModuleFileViewsOff(bool off);

void* PeExportByName(HMODULE module, const char* name, bool fromFile);
void* PeExportByOrdinal(HMODULE module, uint32_t ordinal);
// Export name of an address, "#<ordinal>" for unnamed exports, empty when none.
std::string AddrToExportNameA(HMODULE module, const void* address, bool demangle);
std::wstring AddrToExportNameW(HMODULE module, const void* address, bool demangle);

// Raw bytes of a resource; empty when absent.
std::string LoadResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name);
// The same bytes where the loaded image holds them (valid while the module stays loaded).
std::string_view ResourceView(HMODULE module, const wchar_t* type, const wchar_t* name);

// Rewrites a mangled public name ('@Unit@TClass@Method$qqrv' -> 'TClass.Method', unit "Unit").
bool DemangleNameA(std::string& name, std::string& unitName);
bool DemangleNameW(std::wstring& name, std::wstring& unitName);

bool IsBadReadRange(const void* address, size_t size);
uint32_t TicksElapsed(uint32_t startTick);

// ---- Message-handler windows ----
//
// One hidden top-level window per thread; handlers hang on it by message number and run on the
// owning thread. Handlers may register and unregister handlers while they run: a handler added
// during a dispatch runs from the next message on, a removed one is not called again.

using TMsgHandler = void (*)(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                             LRESULT& result);
// A method pointer as {function, context}.
struct TMsgHandlerOO {
  void (*code)(void* object, HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
               LRESULT& result) = nullptr;
  void* object = nullptr;
  bool operator==(const TMsgHandlerOO&) const = default;
};

// Binds a member function: MsgMethod<&TTray::OnCallback>(this).
template <auto Method, class T>
TMsgHandlerOO MsgMethod(T* object) {
  TMsgHandlerOO h;
  h.code = [](void* o, HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
    (static_cast<T*>(o)->*Method)(w, m, wp, lp, r);
  };
  h.object = object;
  return h;
}

// Who may send a registered message. Only messages that other processes must send (the tray
// callback, registered broadcast messages) may be opened, and only when their parameters carry
// no pointer: a lower-integrity process must not be able to feed addresses to a handler.
enum class TMsgSenders { ownProcess, otherProcesses };

HWND GetHandlerWindow(DWORD threadId = 0);
// msg 0 allocates a free number from 1024 on (never open to other processes; numbers below
// WM_USER are never opened either). Returns the number, 0 when refused.
UINT RegisterMsgCallbackEx(TMsgHandler handler, UINT msg, DWORD threadId,
                           TMsgHandlerOO handlerOO, TMsgSenders senders = TMsgSenders::ownProcess);
UINT RegisterMsgCallback(TMsgHandler handler, UINT msg, DWORD threadId,
                         TMsgSenders senders = TMsgSenders::ownProcess);
// msg 0 removes the handler for every message of that thread's window.
void UnregisterMsgCallbackEx(TMsgHandler handler, UINT msg, DWORD threadId,
                             TMsgHandlerOO handlerOO);
void UnregisterMsgCallback(TMsgHandler handler, UINT msg, DWORD threadId);
// Lets processes of lower integrity send msg to the window.
void AllowMessageThroughFilter(HWND window, UINT msg);
LRESULT CALLBACK HandlerWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
void CloseHandlerMutex();

// An object's method as a plain callback address (the crash dialogs' window procedures): a
// call of the stub with (a, b, ...) becomes a call of methodCode(object, a, b, ...), where
// methodCode is a plain function whose first parameter is the object (WINAPI: stdcall on
// i686). The i686 stub takes any number of arguments (paramCount does not change it); the
// x86_64 stub passes the four register arguments. The stub is execute-read memory of its own;
// the caller releases it with VirtualFree(stub, 0, MEM_RELEASE) once the window or callback is
// gone. nullptr when no memory is left.
void* MakeMethodStub(void* object, const void* methodCode, int paramCount);
// The 17 bytes of an i686 stub placed at stubAddress: pop eax; push object; push eax;
// jmp [stubAddress + 13]; then the method's address.
void MethodStubCode32(uint32_t stubAddress, uint32_t object, uint32_t methodCode, uint8_t (&code)[17]);

// Called with the handler list's lock right after it is made (the crash engine's hook).
using TLockCreationHook = void (*)(HANDLE lock);
void SetHandlerLockCreationHook(TLockCreationHook hook);

// The system's message filter call (ChangeWindowMessageFilterEx). Wine has no integrity
// levels, so tests put a recorder here; nullptr restores the system's.
using TMessageFilterProc = BOOL(WINAPI*)(HWND window, UINT msg, DWORD action,
                                         PCHANGEFILTERSTRUCT info);
void SetMessageFilterProc(TMessageFilterProc proc);

// Unit end: closes the handler lock, forgets the cached TOS and the handler-window list.
void ZetToolsFinalize();
