// zetRemote: access to Windows internals for the message queues: system routines found at run
// time, the Windows facts they depend on, security descriptors that let peers in other sessions
// and application containers open our named objects, and the named mappings and events.
// Object names are 8-bit texts, widened byte by byte before they reach Windows.
#pragma once
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// ---- system routines and facts ----

// A routine of the kernel modules (kernelbase first, then kernel32); nullptr when absent.
void* ResolveKernelProc(std::string_view name, bool allowOutside = false);
// A routine of the native system module; nullptr when absent.
void* ResolveNtProc(std::string_view name, bool allowOutside = false);
// True when the processor architecture of Windows itself is x64.
BOOL OsIs64Bit();
bool IsWin8OrLater();
// Tests answer the version question themselves to reach both branches; nullptr restores the
// system's answer.
using TWin8Probe = bool (*)();
void SetWin8Probe(TWin8Probe probe);
// The value Windows 9x XORs into thread and process ids; 0 on Windows NT.
uint32_t IdXorMask();
bool IdXorMaskIs95();

// ---- security ----

// What a peer may do with our named objects: query them, read and write their data, wait on
// them. No right to change the access list or the owner.
inline constexpr DWORD kPeerObjectAccess = SYNCHRONIZE | 0x7;

// buildDacl true: the restricted set (Everyone may map for reading when includeEveryone,
// LocalSystem and the process's user all rights, on Windows 8 and later application packages
// map for reading). buildDacl false: the open set, every peer gets kPeerObjectAccess.
// The access list belongs to the caller: FreeSecurityDescriptorDacl releases it.
void BuildSecurityAttributes(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor, bool buildDacl,
                             bool includeEveryone);
// Windows 8 and later form of the open set: Everyone and all application packages.
bool BuildOpenDacl(SECURITY_DESCRIPTOR& descriptor);
// Only the process's own user, with all rights: for queues that no other account may feed.
bool BuildUserOnlySecurityAttributes(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor);
void FreeSecurityDescriptorDacl(SECURITY_DESCRIPTOR& descriptor);
// The token's user record, in a buffer from LocalAlloc that the caller frees.
bool GetProcessTokenUser(HANDLE process, TOKEN_USER*& buffer);
// Adds allow entries for Everyone (and on Windows 8 and later all application packages) with
// `access` to the object's access list.
BOOL GrantEveryoneAccess(HANDLE object, DWORD access);
// Enables the named privileges of the process token, each only on its first request; privileges
// the token does not hold are skipped.
void RaiseTokenPrivileges(std::initializer_list<const wchar_t*> names);

// ---- named objects ----

// First with the global namespace prefix, then plain; then, when both were refused, from the
// process's own handles. fullAccess: read and write the data, else read only.
HANDLE OpenNamedMappingObj(const std::string& name, bool fullAccess);
HANDLE CreateNamedMappingObj(const std::string& name, DWORD size, bool prefixFirst, bool restricted);
// Opened to be signalled and waited on.
HANDLE OpenNamedEventObj(const std::string& name);
HANDLE CreateNamedEventObj(const std::string& name, bool manualReset, bool initialState);
// A duplicate of this process's section handle whose object is called exactly `name` (in any
// namespace directory); 0 when none.
HANDLE FindSectionHandle(const std::string& name);
// The named-object path of a process in an application container or with token isolation;
// empty when it has none.
std::string ProcessNamedObjectPath(DWORD processId);
// The first-choice namespace prefix that the named-object helpers try.
std::string NamespacePrefix();
// An 8-bit name, widened byte by byte.
std::wstring WidenName(std::string_view name);

// ---- recursion guard ----

// Keeps a routine from being entered more than seven times on one thread at once.
struct TRecursionMarker {
  const void* routine = nullptr;
  bool active = false;
};
bool RecursionGuardEnter(const void* routine, TRecursionMarker& marker);
void RecursionGuardLeave(TRecursionMarker& marker);
// Copies text as 8-bit (low byte of each code unit), cut to fit with its terminator; keeps the
// thread's last error.
void WideToAnsiGuarded(const wchar_t* text, char* destination, size_t destinationSize);
