#include "zetRemote.h"

#include <aclapi.h>
#include <winternl.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "zetStrings.h"
#include "zetStringsCore.h"
#include "zetTools.h"

namespace {

// Names that should not stand readable in the binary.
constexpr TMaskedText kKernelBase{"kernelbase.dll"};
constexpr TMaskedText kKernel32{"kernel32.dll"};
constexpr TMaskedText kNtDll{"ntdll.dll"};
constexpr TMaskedText kAdvApi{"advapi32.dll"};
constexpr TMaskedText kNativeSystemInfo{"GetNativeSystemInfo"};
constexpr TMaskedText kSetEntriesInAcl{"SetEntriesInAclW"};
constexpr TMaskedText kGetSecurityInfo{"GetSecurityInfo"};
constexpr TMaskedText kSetSecurityInfo{"SetSecurityInfo"};
constexpr TMaskedText kQueryObject{"NtQueryObject"};
constexpr TMaskedText kQueryToken{"NtQueryInformationToken"};
constexpr TMaskedText kContainerPath{"GetAppContainerNamedObjectPath"};
constexpr TMaskedText kGlobalPrefix{"Global\\"};

// The token information class that gives a token's isolation prefix and its enabled flag.
constexpr int kTokenIsolationClass = 44;

std::atomic<HMODULE> gKernelBase{nullptr};  // 1 = looked up, absent
std::atomic<HMODULE> gKernel32{nullptr};
std::atomic<HMODULE> gNtDll{nullptr};
std::atomic<int> gOsIs64{-1};
std::atomic<int> gWin8{-1};
std::atomic<TWin8Probe> gWin8Probe{nullptr};

const HMODULE kAbsent = reinterpret_cast<HMODULE>(1);

HMODULE ModuleOnce(std::atomic<HMODULE>& slot, std::string_view masked) {
  HMODULE h = slot.load();
  if (!h) {
    h = GetModuleHandleW(WidenName(UnmaskText(masked)).c_str());
    if (!h) h = kAbsent;
    slot.store(h);
  }
  return h == kAbsent ? nullptr : h;
}

void* ExportOf(HMODULE module, std::string_view name, bool allowOutside) {
  if (!module) return nullptr;
  return PeExportByName(module, std::string(name).c_str(), allowOutside);
}

HMODULE LoadSecurityModule() { return LoadLibraryW(WidenName(UnmaskText(kAdvApi.View())).c_str()); }

using TSetEntriesInAcl = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);
using TGetSecurityInfo = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                        PSECURITY_DESCRIPTOR*);
using TSetSecurityInfo = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);

// Owned security identifiers.
struct TSid {
  PSID sid = nullptr;
  TSid() = default;
  TSid(const TSid&) = delete;
  TSid& operator=(const TSid&) = delete;
  ~TSid() {
    if (sid) FreeSid(sid);
  }
};

bool MakeEveryoneSid(TSid& s) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  return AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &s.sid) != FALSE;
}
bool MakeSystemSid(TSid& s) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  return AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &s.sid) != FALSE;
}
bool MakeAppPackagesSid(TSid& s) {
  SID_IDENTIFIER_AUTHORITY app = {{0, 0, 0, 0, 0, 15}};
  return AllocateAndInitializeSid(&app, 2, 2, 1, 0, 0, 0, 0, 0, 0, &s.sid) != FALSE;
}

EXPLICIT_ACCESS_W Entry(PSID sid, DWORD access, ACCESS_MODE mode, TRUSTEE_TYPE type) {
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = access;
  e.grfAccessMode = mode;
  e.grfInheritance = NO_INHERITANCE;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = type;
  e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  return e;
}

bool SetDescriptorDacl(SECURITY_DESCRIPTOR& descriptor, PACL acl) {
  return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
}

// Builds an access list from the entries and puts it into a fresh descriptor.
bool DescriptorFromEntries(SECURITY_DESCRIPTOR& descriptor, std::vector<EXPLICIT_ACCESS_W>& entries) {
  HMODULE security = LoadSecurityModule();
  auto build = reinterpret_cast<TSetEntriesInAcl>(ExportOf(security, UnmaskText(kSetEntriesInAcl.View()), false));
  bool ok = false;
  PACL acl = nullptr;
  if (build && build(ULONG(entries.size()), entries.data(), nullptr, &acl) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR fresh{};
    if (SetDescriptorDacl(fresh, acl)) {
      descriptor = fresh;
      ok = true;
    } else {
      LocalFree(acl);
    }
  }
  if (security) FreeLibrary(security);
  return ok;
}

}  // namespace

std::wstring WidenName(std::string_view name) { return zetstr::Widen<wchar_t>(name); }

std::string NamespacePrefix() { return UnmaskText(kGlobalPrefix.View()); }

void* ResolveKernelProc(std::string_view name, bool allowOutside) {
  void* p = ExportOf(ModuleOnce(gKernelBase, kKernelBase.View()), name, allowOutside);
  if (!p) p = ExportOf(ModuleOnce(gKernel32, kKernel32.View()), name, allowOutside);
  return p;
}

void* ResolveNtProc(std::string_view name, bool allowOutside) {
  return ExportOf(ModuleOnce(gNtDll, kNtDll.View()), name, allowOutside);
}

BOOL OsIs64Bit() {
  int known = gOsIs64.load();
  if (known < 0) {
    using TNativeInfo = void(WINAPI*)(SYSTEM_INFO*);
    auto query = reinterpret_cast<TNativeInfo>(ResolveKernelProc(UnmaskText(kNativeSystemInfo.View())));
    if (!query) return FALSE;  // not cached: without the routine the answer is "not 64-bit"
    SYSTEM_INFO info{};
    query(&info);
    known = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? 1 : 0;
    gOsIs64.store(known);
  }
  return known ? -1 : 0;
}

void SetWin8Probe(TWin8Probe probe) { gWin8Probe.store(probe); }

bool IsWin8OrLater() {
  if (TWin8Probe probe = gWin8Probe.load()) return probe();
  int known = gWin8.load();
  if (known < 0) {
    TOS os;
    QueryOsVersion(os);
    known = (os.major > 6 || (os.major == 6 && os.minor > 1)) ? 1 : 0;
    gWin8.store(known);
  }
  return known != 0;
}

namespace {
std::once_flag gIdXorOnce;
uint32_t gIdXor = 0;
bool gIdXorIs95 = false;

// Reads 4 bytes of this process without faulting.
bool ReadOwn32(uintptr_t address, uint32_t& value) {
  SIZE_T done = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), &value, 4, &done) &&
         done == 4;
}

// Reading the thread block trips GCC's bounds check on the segment read; the read is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void ComputeIdXor() {
  const uint32_t tid = GetCurrentThreadId(), pid = GetCurrentProcessId();
  const auto* teb = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
  uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(teb->Self) - 16) ^ tid;
  uint32_t read = 0;
  if (ReadOwn32(uintptr_t((tid ^ value) + 8u), read) && read == (pid ^ value)) {
    gIdXor = value;
    gIdXorIs95 = true;
    return;
  }
  // The environment block pointer sits at 30 hex of a 32-bit thread block (60 hex in 64-bit).
  const auto* peb = reinterpret_cast<const void* const*>(reinterpret_cast<const uint8_t*>(teb) +
                                                          (sizeof(void*) == 4 ? 0x30 : 0x60));
  value = uint32_t(reinterpret_cast<uintptr_t>(*peb)) ^ pid;
  if (ReadOwn32(uintptr_t((tid ^ value) + 56u), read) && read == (pid ^ value)) gIdXor = value;
}
#pragma GCC diagnostic pop
}  // namespace

uint32_t IdXorMask() {
  std::call_once(gIdXorOnce, ComputeIdXor);
  return gIdXor;
}

bool IdXorMaskIs95() {
  IdXorMask();
  return gIdXorIs95;
}

bool GetProcessTokenUser(HANDLE process, TOKEN_USER*& buffer) {
  buffer = nullptr;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  bool ok = false;
  if (size > 0 && size < 0x10000) {
    buffer = static_cast<TOKEN_USER*>(LocalAlloc(LPTR, size * 2));
    ok = buffer && GetTokenInformation(token, TokenUser, buffer, size * 2, &size);
    if (!ok && buffer) {
      LocalFree(buffer);
      buffer = nullptr;
    }
  }
  CloseHandle(token);
  return ok;
}

void BuildSecurityAttributes(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor, bool buildDacl,
                             bool includeEveryone) {
  attributes = SECURITY_ATTRIBUTES{};
  descriptor = SECURITY_DESCRIPTOR{};
  if (buildDacl) {
    TSid everyone, system, packages;
    TOKEN_USER* user = nullptr;
    bool haveAll = MakeEveryoneSid(everyone) && MakeSystemSid(system) &&
                   GetProcessTokenUser(GetCurrentProcess(), user);
    if (haveAll && IsWin8OrLater()) haveAll = MakeAppPackagesSid(packages);
    bool built = false;
    if (haveAll) {
      std::vector<EXPLICIT_ACCESS_W> entries;
      if (includeEveryone) entries.push_back(Entry(everyone.sid, FILE_MAP_READ, GRANT_ACCESS, TRUSTEE_IS_USER));
      entries.push_back(Entry(system.sid, 0x1FFFFF, GRANT_ACCESS, TRUSTEE_IS_USER));
      entries.push_back(Entry(user->User.Sid, 0x1FFFFF, GRANT_ACCESS, TRUSTEE_IS_USER));
      if (packages.sid) entries.push_back(Entry(packages.sid, FILE_MAP_READ, GRANT_ACCESS, TRUSTEE_IS_GROUP));
      built = DescriptorFromEntries(descriptor, entries);
    }
    if (!built) SetDescriptorDacl(descriptor, nullptr);
    if (user) LocalFree(user);
  } else if (!BuildOpenDacl(descriptor)) {
    SetDescriptorDacl(descriptor, nullptr);
  }
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = &descriptor;
  attributes.bInheritHandle = FALSE;
}

bool BuildOpenDacl(SECURITY_DESCRIPTOR& descriptor) {
  // A peer opens our objects to use them, never to change who may use them: no WRITE_DAC,
  // WRITE_OWNER or DELETE for anyone but the creator.
  TSid everyone, packages;
  if (!MakeEveryoneSid(everyone)) return false;
  std::vector<EXPLICIT_ACCESS_W> entries{Entry(everyone.sid, kPeerObjectAccess, SET_ACCESS, TRUSTEE_IS_USER)};
  if (IsWin8OrLater()) {
    if (!MakeAppPackagesSid(packages)) return false;
    entries.push_back(Entry(packages.sid, kPeerObjectAccess, SET_ACCESS, TRUSTEE_IS_GROUP));
  }
  return DescriptorFromEntries(descriptor, entries);
}

bool BuildUserOnlySecurityAttributes(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor) {
  attributes = SECURITY_ATTRIBUTES{};
  TOKEN_USER* user = nullptr;
  if (!GetProcessTokenUser(GetCurrentProcess(), user)) return false;
  std::vector<EXPLICIT_ACCESS_W> entries{Entry(user->User.Sid, 0x1FFFFF, SET_ACCESS, TRUSTEE_IS_USER)};
  const bool ok = DescriptorFromEntries(descriptor, entries);
  LocalFree(user);
  if (!ok) return false;
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = &descriptor;
  return true;
}

void FreeSecurityDescriptorDacl(SECURITY_DESCRIPTOR& descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (GetSecurityDescriptorDacl(&descriptor, &present, &acl, &defaulted) && present && acl) {
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    LocalFree(acl);
  }
}

BOOL GrantEveryoneAccess(HANDLE object, DWORD access) {
  HMODULE security = LoadSecurityModule();
  auto getInfo = reinterpret_cast<TGetSecurityInfo>(ExportOf(security, UnmaskText(kGetSecurityInfo.View()), false));
  auto setInfo = reinterpret_cast<TSetSecurityInfo>(ExportOf(security, UnmaskText(kSetSecurityInfo.View()), false));
  auto build = reinterpret_cast<TSetEntriesInAcl>(ExportOf(security, UnmaskText(kSetEntriesInAcl.View()), false));
  BOOL ok = FALSE;
  PACL oldAcl = nullptr;
  PSECURITY_DESCRIPTOR oldDescriptor = nullptr;
  if (getInfo && setInfo && build &&
      getInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl, nullptr,
              &oldDescriptor) == ERROR_SUCCESS) {
    TSid everyone, packages;
    std::vector<EXPLICIT_ACCESS_W> entries;
    if (MakeEveryoneSid(everyone)) entries.push_back(Entry(everyone.sid, access, SET_ACCESS, TRUSTEE_IS_USER));
    if (IsWin8OrLater() && MakeAppPackagesSid(packages))
      entries.push_back(Entry(packages.sid, access, SET_ACCESS, TRUSTEE_IS_GROUP));
    PACL newAcl = nullptr;
    if (!entries.empty() && build(ULONG(entries.size()), entries.data(), oldAcl, &newAcl) == ERROR_SUCCESS) {
      ok = setInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl, nullptr) ==
                   ERROR_SUCCESS
               ? TRUE
               : FALSE;
      LocalFree(newAcl);
    }
    if (oldDescriptor) LocalFree(oldDescriptor);
  }
  if (security) FreeLibrary(security);
  return ok;
}

void RaiseTokenPrivileges(std::initializer_list<const wchar_t*> names) {
  static std::mutex lock;
  static std::set<std::wstring> asked;
  std::vector<LUID> ids;
  {
    std::lock_guard<std::mutex> g(lock);
    for (const wchar_t* name : names) {
      if (!name || !asked.insert(LowerTextW(name)).second) continue;
      LUID id{};
      if (LookupPrivilegeValueW(nullptr, name, &id)) ids.push_back(id);
    }
  }
  if (ids.empty()) return;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  // One call per privilege: a privilege the token does not hold must not keep the others off.
  for (const LUID& id : ids) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid = id;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

// ---- named objects ----

namespace {

struct TSecuritySets {
  SECURITY_ATTRIBUTES open{}, restricted{};
  SECURITY_DESCRIPTOR openDescriptor{}, restrictedDescriptor{};
};

TSecuritySets& SecuritySets() {
  static TSecuritySets sets = [] {
    TSecuritySets s;
    BuildSecurityAttributes(s.restricted, s.restrictedDescriptor, true, true);
    BuildSecurityAttributes(s.open, s.openDescriptor, false, false);
    return s;
  }();
  return sets;
}

// Access for an opened mapping: read and write its data, or read only.
DWORD MappingAccess(bool fullAccess) { return fullAccess ? (FILE_MAP_READ | FILE_MAP_WRITE) : FILE_MAP_READ; }

}  // namespace

HANDLE OpenNamedMappingObj(const std::string& name, bool fullAccess) {
  const DWORD access = MappingAccess(fullAccess);
  HANDLE h = OpenFileMappingW(access, FALSE, WidenName(NamespacePrefix() + name).c_str());
  if (h) return h;
  h = OpenFileMappingW(access, FALSE, WidenName(name).c_str());
  if (h) return h;
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE) {
    h = FindSectionHandle(name);
    if (h) error = 0;
  }
  SetLastError(error);
  return h;
}

HANDLE CreateNamedMappingObj(const std::string& name, DWORD size, bool prefixFirst, bool restricted) {
  TSecuritySets& sets = SecuritySets();
  SECURITY_ATTRIBUTES* attributes = restricted ? &sets.restricted : &sets.open;
  HANDLE h = nullptr;
  if (prefixFirst)
    h = CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, size,
                           WidenName(NamespacePrefix() + name).c_str());
  if (!h) h = CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, size, WidenName(name).c_str());
  return h;
}

HANDLE OpenNamedEventObj(const std::string& name) {
  // Enough to signal the event and wait on it; a peer's event grants no more.
  const DWORD access = EVENT_MODIFY_STATE | SYNCHRONIZE;
  HANDLE h = OpenEventW(access, FALSE, WidenName(NamespacePrefix() + name).c_str());
  if (!h) h = OpenEventW(access, FALSE, WidenName(name).c_str());
  return h;
}

HANDLE CreateNamedEventObj(const std::string& name, bool manualReset, bool initialState) {
  SECURITY_ATTRIBUTES* attributes = &SecuritySets().open;
  HANDLE h = CreateEventW(attributes, manualReset, initialState, WidenName(NamespacePrefix() + name).c_str());
  if (!h) h = CreateEventW(attributes, manualReset, initialState, WidenName(name).c_str());
  return h;
}

HANDLE FindSectionHandle(const std::string& name) {
  using TQueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static auto query = reinterpret_cast<TQueryObject>(ResolveNtProc(UnmaskText(kQueryObject.View())));
  if (!query || name.empty()) return nullptr;
  // The namespace prefix only picks the directory; the object's own name is what must match.
  std::string wanted = name;
  if (StartsWithNoCaseA(NamespacePrefix(), wanted)) wanted.erase(0, NamespacePrefix().size());
  const std::wstring tail = WidenName(wanted);
  std::vector<uint8_t> buffer(2048);
  auto* text = reinterpret_cast<UNICODE_STRING*>(buffer.data());
  const auto readText = [&]() -> std::wstring {
    const size_t max = buffer.size() - sizeof(UNICODE_STRING);
    if (!text->Buffer || text->Length > max) return {};
    return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
  };
  for (uintptr_t value = 4; value <= 16384; value += 4) {
    HANDLE h = reinterpret_cast<HANDLE>(value);
    std::fill(buffer.begin(), buffer.end(), 0);
    // Class 2 is the object's type information, whose first field is the type name.
    if (query(h, OBJECT_INFORMATION_CLASS(2), buffer.data(), ULONG(buffer.size() - 2), nullptr) < 0) continue;
    if (!SameNoCaseW(readText(), L"Section")) continue;
    std::fill(buffer.begin(), buffer.end(), 0);
    if (query(h, OBJECT_INFORMATION_CLASS(1), buffer.data(), ULONG(buffer.size() - 2), nullptr) < 0) continue;
    const std::wstring objectName = readText();
    // Exactly the name: the whole object name, or its last path part.
    const bool match = SameNoCaseW(objectName, tail) ||
                       (objectName.size() > tail.size() && objectName[objectName.size() - tail.size() - 1] == L'\\' &&
                        SameNoCaseW(std::wstring_view(objectName).substr(objectName.size() - tail.size()), tail));
    if (!match) continue;
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return copy;
  }
  return nullptr;
}

std::string ProcessNamedObjectPath(DWORD processId) {
  std::string path;
  using TContainerPath = BOOL(WINAPI*)(HANDLE, PSID, ULONG, LPWSTR, PULONG);
  auto containerPath = reinterpret_cast<TContainerPath>(ResolveKernelProc(UnmaskText(kContainerPath.View())));
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return path;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    wchar_t wide[261] = {};
    ULONG length = 0;
    char narrow[261] = {};
    if (containerPath && containerPath(token, nullptr, 260, wide, &length)) {
      wide[260] = 0;
      WideToAnsiGuarded(wide, narrow, sizeof(narrow));
      path = narrow;
    } else {
      using TQueryToken = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
      static auto query = reinterpret_cast<TQueryToken>(ResolveNtProc(UnmaskText(kQueryToken.View())));
      alignas(8) uint8_t info[280] = {};
      ULONG got = 0;
      // The record is a counted prefix text followed by its enabled flag.
      if (query && query(token, kTokenIsolationClass, info, sizeof(info), &got) >= 0) {
        const auto* prefix = reinterpret_cast<const UNICODE_STRING*>(info);
        const bool enabled = info[sizeof(UNICODE_STRING)] != 0;
        if (enabled && prefix->Buffer && prefix->Length / 2 <= 260) {
          std::wstring copy(prefix->Buffer, prefix->Length / 2);
          WideToAnsiGuarded(copy.c_str(), narrow, sizeof(narrow));
          path = narrow;
        }
      }
    }
    CloseHandle(token);
  }
  CloseHandle(process);
  return path;
}

// ---- recursion guard ----

namespace {
struct TGuardDepth {
  const void* routine;
  int depth;
};
// A fixed room and nothing with a destructor: the run time gives a thread's thread-local blocks
// back at its end before it runs their destructors, so a destructor would read freed memory, and
// a fault there leaves the run time's lock of its thread keys taken for the program's exit to
// wait on. A routine that finds the room full is not entered, as one that is too deep.
constexpr int kGuardRoutines = 16;
thread_local TGuardDepth tGuardDepths[kGuardRoutines];
thread_local int tGuardCount = 0;
constexpr int kMaxGuardDepth = 7;
}  // namespace

bool RecursionGuardEnter(const void* routine, TRecursionMarker& marker) {
  marker = TRecursionMarker{};
  for (int i = 0; i < tGuardCount; ++i) {
    TGuardDepth& d = tGuardDepths[i];
    if (d.routine == routine) {
      if (d.depth >= kMaxGuardDepth) return false;
      ++d.depth;
      marker = {routine, true};
      return true;
    }
  }
  if (tGuardCount == kGuardRoutines) return false;
  tGuardDepths[tGuardCount++] = {routine, 1};
  marker = {routine, true};
  return true;
}

void RecursionGuardLeave(TRecursionMarker& marker) {
  if (!marker.active) return;
  marker.active = false;
  for (int i = 0; i < tGuardCount; ++i)
    if (tGuardDepths[i].routine == marker.routine) {
      if (--tGuardDepths[i].depth <= 0) tGuardDepths[i] = tGuardDepths[--tGuardCount];
      return;
    }
}

void WideToAnsiGuarded(const wchar_t* text, char* destination, size_t destinationSize) {
  const DWORD lastError = GetLastError();
  TRecursionMarker marker;
  if (destination && destinationSize > 0 && RecursionGuardEnter(reinterpret_cast<const void*>(&WideToAnsiGuarded), marker)) {
    size_t i = 0;
    if (text)
      for (; text[i] && i + 1 < destinationSize; ++i) destination[i] = char(text[i] & 0xFF);
    destination[i] = 0;
    RecursionGuardLeave(marker);
  }
  SetLastError(lastError);
}
