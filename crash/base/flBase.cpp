#include "flBase.h"
#include "flLoaderList.h"

#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "flRestart.h"
#include "flStall.h"
#include "flSettings.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetDisAsm.h"


namespace {

HMODULE gLibraryModule = nullptr;
std::atomic<TUtcClock> gUtcClock{nullptr};
std::atomic<TRuntimeRoutine> gRuntimeRoutine{nullptr};

std::wstring ProgramFolder() { return PathPartW(GetModulePathName(nullptr)); }

// "<temp>\<program>.Faultline\", without making anything; empty without a temporary folder.
std::wstring ReportTempRoot(bool create) {
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  std::wstring base = (n > 0 && n <= MAX_PATH) ? std::wstring(buf, n) : std::wstring();
  if (base.empty()) base = GetShellFolder(CSIDL_APPDATA, false);
  if (base.empty()) return {};
  if (create) CreateDirectoryW(base.c_str(), nullptr);
  if (base.back() != L'\\') base += L'\\';
  return base + StripFileExt(NamePartW(GetModulePathName(nullptr))) + L".Faultline\\";
}

void DeleteFolderFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"*.*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + fd.cFileName).c_str());
  } while (FindNextFileW(find, &fd));
  FindClose(find);
}

// A process that can still be opened and has not ended counts as running; one that cannot be
// opened for lack of rights exists as well.
bool ProcessRunning(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

// Folder name "$1a2c" of a process folder -> id.
bool ParseProcessFolder(const wchar_t* name, DWORD& pid) {
  if (name[0] != L'$' || !name[1] || wcslen(name) > 9) return false;
  uint32_t v = 0;
  for (const wchar_t* p = name + 1; *p; ++p) {
    const wchar_t c = *p;
    uint32_t d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else return false;
    v = v * 16 + d;
  }
  pid = v;
  return true;
}

}  // namespace

// ---- this copy of the library ----

void CodeBaseMarker() { asm volatile(""); }

void InitLibraryModule() {
  HMODULE module = nullptr;
  std::wstring name;
  if (ModuleOfAddress(reinterpret_cast<const void*>(&InitLibraryModule), module, name)) gLibraryModule = module;
  else gLibraryModule = GetModuleHandleW(nullptr);
}

HMODULE LibraryModule() {
  if (!gLibraryModule) InitLibraryModule();
  return gLibraryModule;
}

TLibraryFlsSlot::~TLibraryFlsSlot() {
  if (LibraryModule() == GetModuleHandleW(nullptr)) return;
  const DWORD slot = slot_.exchange(FLS_OUT_OF_INDEXES);
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
}

void* TLibraryFlsSlot::Value() const {
  const DWORD slot = slot_.load();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  const DWORD error = GetLastError();
  void* value = FlsGetValue(slot);
  SetLastError(error);
  return value;
}

bool TLibraryFlsSlot::SetValue(void* value) const {
  const DWORD slot = slot_.load();
  return slot != FLS_OUT_OF_INDEXES && FlsSetValue(slot, value);
}

void* TLibraryFlsSlot::MakeHeapValue(size_t size) const {
  if (!Usable()) return nullptr;
  const DWORD error = GetLastError();
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (block && !SetValue(block)) {
    HeapFree(GetProcessHeap(), 0, block);
    block = nullptr;
  }
  SetLastError(error);
  return block;
}

void WINAPI TLibraryFlsSlot::FreeHeapValue(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

// ---- modules, files and folders ----

namespace {

// The loader's own list of modules, as the process environment block holds it. Its fields are
// laid out by pointer size: three list links, the base, the entry point, the image's size, then
// the full name.
struct TLoaderListHead {
  ULONG length;
  BOOLEAN initialized;
  void* ssHandle;
  LIST_ENTRY inLoadOrder;
};
struct TLoaderName {
  USHORT length;
  USHORT maximumLength;
  wchar_t* buffer;
};
struct TLoaderEntry {
  LIST_ENTRY inLoadOrder;
  LIST_ENTRY inMemoryOrder;
  LIST_ENTRY inInitializationOrder;
  void* base;
  void* entryPoint;
  ULONG imageSize;
  TLoaderName fullName;
};

constexpr int kMaxLoaderEntries = 4096;

template <class T>
bool CopyOf(const void* at, T& out) {
  return at && GuardedCopyPtr(at, &out, sizeof out) == sizeof out;
}

}  // namespace

DWORD ModuleNameFromLoaderList(HMODULE module, wchar_t* buf, DWORD size) {
  if (!buf || size < 2) return 0;
#if defined(__x86_64__)
  uintptr_t peb;
  asm volatile("movq %%gs:0x60, %0" : "=r"(peb));
  const size_t ldrOffset = 0x18, imageOffset = 0x10;
#else
  uintptr_t peb;
  asm volatile("movl %%fs:0x30, %0" : "=r"(peb));
  const size_t ldrOffset = 0x0C, imageOffset = 0x08;
#endif
  if (!peb) return 0;
  if (!module && !CopyOf(reinterpret_cast<const void*>(peb + imageOffset), module)) return 0;
  const TLoaderListHead* ldr = nullptr;
  if (!module || !CopyOf(reinterpret_cast<const void*>(peb + ldrOffset), ldr) || !ldr) return 0;
  // The list may change while another thread keeps the loader lock: every link is read through
  // a guarded copy, and the walk ends at its head, after a bounded count, or at a broken link.
  const LIST_ENTRY* head = &ldr->inLoadOrder;
  LIST_ENTRY link{};
  if (!CopyOf(head, link)) return 0;
  const LIST_ENTRY* at = link.Flink;
  for (int i = 0; at && at != head && i < kMaxLoaderEntries; ++i) {
    TLoaderEntry e{};
    if (!CopyOf(at, e)) return 0;
    if (e.base == module) {
      const DWORD chars = e.fullName.length / sizeof(wchar_t);
      if (!chars || !e.fullName.buffer || chars >= size) return 0;
      const uint32_t bytes = chars * sizeof(wchar_t);
      if (GuardedCopyPtr(e.fullName.buffer, buf, bytes) != bytes) return 0;
      buf[chars] = 0;
      return static_cast<DWORD>(wcsnlen(buf, chars)) == chars ? chars : 0;
    }
    at = e.inLoadOrder.Flink;
  }
  return 0;
}

namespace {
// The module's file name into buf; its length, 0 when unknown. While another thread keeps the
// loader lock the loader's list is read as it lies in memory, which needs no lock.
DWORD ReadModuleName(HMODULE module, wchar_t* buf, DWORD size) {
  const TBoundedLoaderLock loader;
  DWORD n = 0;
  if (loader.Held()) {
    n = GetModuleFileNameW(module, buf, size);
  } else {
    n = ModuleNameFromLoaderList(module, buf, size);
    if (!n) n = K32GetModuleFileNameExW(GetCurrentProcess(), module, buf, size);
  }
  return n < size ? n : 0;
}
}  // namespace

std::wstring GetModulePathName(HMODULE module) {
  wchar_t buf[MAX_PATH + 1] = {};
  return std::wstring(buf, ReadModuleName(module, buf, MAX_PATH + 1));
}

std::wstring ModuleNameWithoutLongWait(HMODULE module) {
  std::vector<wchar_t> buffer(32768);
  return std::wstring(buffer.data(), ReadModuleName(module, buffer.data(), static_cast<DWORD>(buffer.size())));
}

FARPROC SystemRoutine(const wchar_t* library, const char* name, bool load) {
  FARPROC routine = nullptr;
  CallWithLoaderLock(
      [&] {
        HMODULE module = GetModuleHandleW(library);
        if (!module && load && !TakingOver()) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module) routine = GetProcAddress(module, name);
      },
      L"system routines (the loader lock stayed held)");
  return routine;
}

bool CallWithLoaderLock(void (*call)(void* arg), void* arg, const wchar_t* part) {
  const TBoundedLoaderLock loader;
  if (!loader.Held()) {
    if (part) NoteLeftOut(part);
    return false;
  }
  call(arg);
  return true;
}

std::wstring FileVersionTextWithin(const std::wstring& file) {
  std::wstring text;
  if (!CallWithLoaderLock([&] { text = ReadFileVersionTextW(file); }, L"file versions (the loader lock stayed held)"))
    return kUnknownValue;
  return text;
}

std::wstring StripFileExt(const std::wstring& text) {
  const size_t k = text.rfind(L'.');
  return k == std::wstring::npos ? text : text.substr(0, k);
}

std::wstring MakeAbsolutePath(const std::wstring& pathIn) {
  std::wstring path = pathIn;
  if (path.size() < 3 || (path[0] != L'\\' && path[1] != L':')) {
    path = ProgramFolder() + path;
  } else if (path[0] == L'\\' && path[1] != L'\\') {
    path = PathRootW(GetModulePathName(nullptr)) + path.substr(1);
  }
  while (ReplaceAllW(path, L"\\.\\", L"\\", false)) {
  }
  // Parent-folder parts: the root (drive, or server and share) is no folder to fold away; a
  // ".." at the very end has no closing backslash and stays, as do parts with nothing left.
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t k = path.find(L'\\', start);
    parts.push_back(path.substr(start, k == std::wstring::npos ? std::wstring::npos : k - start));
    if (k == std::wstring::npos) break;
    start = k + 1;
  }
  const size_t rootParts = (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') ? 4 : 1;
  std::vector<std::wstring> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i] == L".." && !last && out.size() > rootParts && out.back() != L"..") {
      out.pop_back();
      continue;
    }
    out.push_back(parts[i]);
  }
  std::wstring r;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) r += L'\\';
    r += out[i];
  }
  return r;
}

std::wstring GetReportTempFolder() {
  const std::wstring root = ReportTempRoot(true);
  if (root.empty()) return {};
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring folder = root + HexId(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void ClearReportTempFolder() {
  const std::wstring root = ReportTempRoot(false);
  if (root.empty() || GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const DWORD self = GetCurrentProcessId();
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((root + L"*.*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> gone;
  do {
    DWORD pid = 0;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ParseProcessFolder(fd.cFileName, pid)) continue;
    if (pid == self || !ProcessRunning(pid)) gone.push_back(root + fd.cFileName + L"\\");
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  for (const std::wstring& folder : gone) {
    DeleteFolderFiles(folder);
    RemoveDirectoryW(folder.c_str());
  }
  RemoveDirectoryW(root.c_str());  // only when no other process has a folder there
}

void ListLoadedModules(TDAModule& modules) {
  modules.clear();
  modules.reserve(16);
  uintptr_t addr = 0;
  void* previousBase = nullptr;
  MEMORY_BASIC_INFORMATION mbi;
  while (VirtualQuery(reinterpret_cast<void*>(addr), &mbi, sizeof mbi)) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_IMAGE && mbi.Protect != PAGE_NOACCESS &&
        mbi.AllocationBase == mbi.BaseAddress && mbi.AllocationBase != previousBase) {
      const std::wstring name = GetModulePathName(static_cast<HMODULE>(mbi.AllocationBase));
      if (!name.empty()) modules.push_back({static_cast<HMODULE>(mbi.AllocationBase), NamePartW(name)});
    }
    if (mbi.State == MEM_COMMIT) previousBase = mbi.AllocationBase;
    const uintptr_t next = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= addr) break;
    addr = next;
  }
  modules.shrink_to_fit();
}

namespace {

// The folder the shell names for csidl when it exists; empty when the shell knows none (a
// profile without one) or names one that is not there (a redirected folder that is offline). The
// path is asked for by its folder id, not through the shell's namespace: without a desktop folder
// the namespace knows no other folder either.
std::wstring ExistingShellFolder(int csidl) {
  wchar_t buf[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return {};
  const std::wstring path = buf;
  const DWORD attr = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) ? path : std::wstring();
}

std::wstring WithBackslash(std::wstring path, bool wantBackslash) {
  const bool has = !path.empty() && path.back() == L'\\';
  if (wantBackslash && !has) path += L'\\';
  if (!wantBackslash && has) path.pop_back();
  return path;
}

bool MakeFolder(const std::wstring& folder) {
  const std::wstring path = WithBackslash(folder, false);
  if (path.empty()) return false;
  CreateDirectoryW(path.c_str(), nullptr);
  const DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::vector<std::wstring> UserFallbackFolders() {
  std::vector<std::wstring> bases;
  if (std::wstring appData = ExistingShellFolder(CSIDL_APPDATA); !appData.empty()) bases.push_back(appData);
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  if (n > 0 && n <= MAX_PATH) bases.emplace_back(buf, n);
  const std::wstring program = StripFileExt(NamePartW(GetModulePathName(nullptr)));
  std::vector<std::wstring> folders;
  for (const std::wstring& base : bases) folders.push_back(WithBackslash(base, true) + program + L"\\");
  return folders;
}

std::wstring UserFallbackFolder(bool wantBackslash) {
  // A place that cannot be made (a file of that name, a folder without rights) is passed over.
  for (const std::wstring& folder : UserFallbackFolders())
    if (MakeFolder(folder)) return WithBackslash(folder, wantBackslash);
  return WithBackslash(ProgramFolder(), wantBackslash);
}

std::wstring GetShellFolder(int csidl, bool wantBackslash) {
  const std::wstring path = ExistingShellFolder(csidl);
  // A report's folder that cannot be had must not turn "%desktop%\report.txt" into the root of
  // a drive, where a user may not write and would not look.
  return path.empty() ? UserFallbackFolder(wantBackslash) : WithBackslash(path, wantBackslash);
}

std::wstring GetComputerNameStr() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 2] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(buf, &n) ? std::wstring(buf, n) : std::wstring();
}

// ---- registry ----

std::wstring QueryRegText(HKEY root, const std::wstring& key, const std::wstring& value) {
  HKEY k;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  std::wstring r;
  DWORD size = 0;
  if (RegQueryValueExW(k, value.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size &&
      size < 0x1000000) {
    // Twice the size, zero-filled: the text ends at a NUL whatever the value's type.
    std::vector<wchar_t> buf(size + 1, 0);
    DWORD got = size;
    if (RegQueryValueExW(k, value.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &got) ==
        ERROR_SUCCESS)
      r = buf.data();
  }
  RegCloseKey(k);
  return r;
}

bool StoreRegText(HKEY root, const std::wstring& key, const std::wstring& value, const std::wstring& text) {
  HKEY k;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExW(k, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * 2)) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

bool RemoveRegValue(HKEY root, const std::wstring& key, const std::wstring& value) {
  HKEY k;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
  const bool ok = RegDeleteValueW(k, value.c_str()) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

// ---- time ----

uint64_t UtcSeconds() {
  if (TUtcClock clock = gUtcClock.load()) return clock();
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000000ull;
}

void SetUtcClock(TUtcClock clock) { gUtcClock = clock; }

bool AutoButtonDue(uint32_t n) {
  if (n == 0) return false;
  if (n == 1) return true;
  const uint64_t now = UtcSeconds();
  for (int64_t entry : ExceptionTimeRing) {
    if (entry == 0) return false;
    if (now - uint64_t(entry) > n) return false;
  }
  return true;
}

// ---- security of named objects ----

bool GetProcessUserSid(HANDLE process, PTOKEN_USER& block) {
  block = nullptr;
  HANDLE token;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size) {
    block = static_cast<PTOKEN_USER>(LocalAlloc(LPTR, size * 2));
    if (block && !GetTokenInformation(token, TokenUser, block, size * 2, &size)) {
      LocalFree(block);
      block = nullptr;
    }
  }
  CloseHandle(token);
  return block != nullptr;
}

namespace {

// The owner-only access list, built once: the process's user and LocalSystem, full access.
PACL OwnerOnlyAcl() {
  static PACL acl = [] () -> PACL {
    PTOKEN_USER user = nullptr;
    if (!GetProcessUserSid(GetCurrentProcess(), user)) return nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    PACL result = nullptr;
    if (AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
      const DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                         GetLengthSid(user->User.Sid) + GetLengthSid(system);
      result = static_cast<PACL>(LocalAlloc(LPTR, size));
      if (result && !(InitializeAcl(result, size, ACL_REVISION) &&
                      AddAccessAllowedAce(result, ACL_REVISION, 0x1FFFFF, user->User.Sid) &&
                      AddAccessAllowedAce(result, ACL_REVISION, 0x1FFFFF, system))) {
        LocalFree(result);
        result = nullptr;
      }
      FreeSid(system);
    }
    LocalFree(user);
    return result;
  }();
  return acl;
}

}  // namespace

void InitOwnerSecurityAttributes(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor) {
  attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.bInheritHandle = FALSE;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  if (PACL acl = OwnerOnlyAcl(); acl && SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
    attributes.lpSecurityDescriptor = &descriptor;
}

bool IsOwnPrivateMemory(const void* address, size_t size) {
  if (!address || size == 0) return false;
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(address, &mbi, sizeof mbi)) return false;
  if (mbi.State != MEM_COMMIT || mbi.Type != MEM_PRIVATE || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
      !(mbi.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)))
    return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  return start + size >= start && start + size <= end;
}

// ---- imports ----

namespace {

void ReportInvalidImportTable(HMODULE module) {
  if (module != LibraryModule() || !IsDebuggerPresent()) return;
  MessageBoxW(nullptr, L"The import table is invalid.\r\n\r\nThis way Faultline can't install the thread hooks.",
              NamePartW(GetModulePathName(module)).c_str(), MB_OK);
}

}  // namespace

void PatchModuleImports(HMODULE module, void* oldTarget, void* newTarget, std::vector<void**>* written) {
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(module);
  if (!nt) return;
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const IMAGE_DATA_DIRECTORY* dirs;
  uint32_t dirCount;
  if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    const auto* oh = reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(&nt->OptionalHeader);
    dirs = oh->DataDirectory;
    dirCount = oh->NumberOfRvaAndSizes;
  } else {
    const auto* oh = reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(&nt->OptionalHeader);
    dirs = oh->DataDirectory;
    dirCount = oh->NumberOfRvaAndSizes;
  }
  if (dirCount <= IMAGE_DIRECTORY_ENTRY_IMPORT) return;
  const IMAGE_DATA_DIRECTORY dir = dirs[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress || !dir.Size) return;
  const uint32_t imageSize = PeImageSize(nt);
  // Import slots are pointer-wide: 4 bytes in a PE32 image, 8 in a PE32+ one.
  for (uint32_t off = dir.VirtualAddress; off + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= imageSize;
       off += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + off);
    if (IsBadReadRange(d, sizeof *d) || d->Name == 0) break;
    if (d->FirstThunk > dir.VirtualAddress + dir.Size) {
      // A table beyond the directory is foreign work; leave the module alone.
      ReportInvalidImportTable(module);
      return;
    }
    if (d->FirstThunk == 0) continue;
    for (auto* slot = reinterpret_cast<void**>(const_cast<uint8_t*>(base) + d->FirstThunk);
         !IsBadReadRange(slot, sizeof *slot) && *slot; ++slot) {
      if (*slot != oldTarget) continue;
      DWORD old;
      if (!VirtualProtect(slot, sizeof *slot, PAGE_EXECUTE_READWRITE, &old)) continue;
      // One pointer-wide store: other threads see the old or the new target, never a mix.
      __atomic_store_n(slot, newTarget, __ATOMIC_SEQ_CST);
      if (written) written->push_back(slot);
      DWORD dummy;
      VirtualProtect(slot, sizeof *slot, old, &dummy);
    }
  }
}

void PatchAllImports(const TDAModule& modules, void* oldTarget, void* newTarget) {
  for (const TModule& m : modules) PatchModuleImports(m.handle, oldTarget, newTarget);
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

// ---- loader lock ----

namespace {

// Newer systems mark a held section by a cleared bit 0 of its lock count; older ones (and
// Wine) count up from -1. Found once by entering a private section.
bool NewerLockCountEncoding() {
  static const bool newer = [] {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    const bool r = cs.LockCount != 0;
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    return r;
  }();
  return newer;
}

bool SectionHeld(const RTL_CRITICAL_SECTION* cs) {
  if (!cs || IsBadReadRange(cs, sizeof *cs)) return false;
  const LONG count = cs->LockCount;
  return NewerLockCountEncoding() ? (count & 1) == 0 : count > -1;
}

// The loader lock or the process-environment-block lock, from the process environment block.
const RTL_CRITICAL_SECTION* PebSection(bool loaderLock) {
#if defined(__x86_64__)
  uintptr_t pebAddress;
  asm volatile("movq %%gs:0x60, %0" : "=r"(pebAddress));
  const size_t offset = loaderLock ? 0x110 : 0x38;
#else
  uintptr_t pebAddress;
  asm volatile("movl %%fs:0x30, %0" : "=r"(pebAddress));
  const size_t offset = loaderLock ? 0xA0 : 0x1C;
#endif
  if (!pebAddress) return nullptr;
  return *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(pebAddress + offset);
}

bool LoaderLockHeldNow() { return SectionHeld(PebSection(true)) || SectionHeld(PebSection(false)); }

// How often the calling thread has entered the loader lock; 0 when another thread or nobody
// holds it. Reads only: it runs inside exception handlers.
LONG LoaderLockEntries() {
  const RTL_CRITICAL_SECTION* cs = PebSection(true);
  if (!cs || IsBadReadRange(cs, sizeof *cs)) return 0;
  if (reinterpret_cast<uintptr_t>(cs->OwningThread) != GetCurrentThreadId()) return 0;
  return cs->RecursionCount > 0 ? cs->RecursionCount : 0;
}

}  // namespace

#ifndef _WIN64
// FlCaptureOwnContext(CONTEXT*), cdecl: the caller's registers at the return address, its stack
// pointer as it is after the return, every other register as it was at the call.
static_assert(offsetof(CONTEXT, SegGs) == 0x8c && offsetof(CONTEXT, Edi) == 0x9c && offsetof(CONTEXT, Eax) == 0xb0 &&
                  offsetof(CONTEXT, Ebp) == 0xb4 && offsetof(CONTEXT, Eip) == 0xb8 && offsetof(CONTEXT, SegCs) == 0xbc &&
                  offsetof(CONTEXT, EFlags) == 0xc0 && offsetof(CONTEXT, Esp) == 0xc4 && offsetof(CONTEXT, SegSs) == 0xc8,
              "the offsets below");
extern "C" __attribute__((naked)) void FlCaptureOwnContext(CONTEXT*) {
  asm("  pushl %eax\n"
      "  movl 8(%esp), %eax\n"            // the context
    "  movl %edx, 0xa8(%eax)\n"
    "  movl $0x10007, (%eax)\n"         // CONTEXT_FULL
    "  movl %gs, %edx\n"
    "  movl %edx, 0x8c(%eax)\n"
    "  movl %fs, %edx\n"
    "  movl %edx, 0x90(%eax)\n"
    "  movl %es, %edx\n"
    "  movl %edx, 0x94(%eax)\n"
    "  movl %ds, %edx\n"
    "  movl %edx, 0x98(%eax)\n"
    "  movl %edi, 0x9c(%eax)\n"
    "  movl %esi, 0xa0(%eax)\n"
    "  movl %ebx, 0xa4(%eax)\n"
    "  movl %ecx, 0xac(%eax)\n"
    "  movl %ebp, 0xb4(%eax)\n"
    "  movl 4(%esp), %edx\n"            // the return address
    "  movl %edx, 0xb8(%eax)\n"
    "  movl %cs, %edx\n"
    "  movl %edx, 0xbc(%eax)\n"
    "  pushfl\n"
    "  popl 0xc0(%eax)\n"
    "  leal 8(%esp), %edx\n"            // the caller's stack pointer after the return
    "  movl %edx, 0xc4(%eax)\n"
    "  movl %ss, %edx\n"
    "  movl %edx, 0xc8(%eax)\n"
    "  popl 0xb0(%eax)\n"
    "  movl 0xa8(%eax), %edx\n"
    "  ret\n");
}
#endif

RTL_CRITICAL_SECTION* LoaderLockSection() {
  const RTL_CRITICAL_SECTION* cs = PebSection(true);
  return cs && !IsBadReadRange(cs, sizeof *cs) ? const_cast<RTL_CRITICAL_SECTION*>(cs) : nullptr;
}

namespace {
// Set once a bounded wait for the loader lock ran out, until the lock is had again.
std::atomic<bool> gLoaderLockStuck{false};
}  // namespace

// Without a thread that could keep the lock for good the wait has no bound, as the loader's own
// has: a thread's start or a large load holds the lock for seconds, and a report made meanwhile
// is to be complete. The wait looks again all along, so that a fault inside a heap during it
// bounds it from then on.
TBoundedLoaderLock::TBoundedLoaderLock() {
  RTL_CRITICAL_SECTION* cs = LoaderLockSection();
  if (!cs) return;
  bool bounded = false;
  DWORD start = 0, bound = 0;
  for (;;) {
    if (TryEnterCriticalSection(cs)) {
      section_ = cs;
      gLoaderLockStuck = false;
      return;
    }
    if (!bounded && LoaderWaitMayDeadlock()) {
      bounded = true;
      start = GetTickCount();
      bound = gLoaderLockStuck.load() ? 0 : kLoaderLockMs;
    }
    if (bounded && GetTickCount() - start >= bound) break;
    Sleep(1);
  }
  gLoaderLockStuck = true;
}

TBoundedLoaderLock::~TBoundedLoaderLock() {
  if (section_) LeaveCriticalSection(section_);
}

bool IsLoaderLocked(int ms) {
  for (;;) {
    const bool held = LoaderLockHeldNow();
    if (!held || ms < 1) return held;
    Sleep(10);
    ms -= 10;
  }
}

void SetRuntimeRoutine(TRuntimeRoutine routine) { gRuntimeRoutine = routine; }

void* ForwardToRuntimeRoutine(void* a, void* b, void* c) {
  if (TRuntimeRoutine r = gRuntimeRoutine.load()) return r(a, b, c);
  return a;
}

// ---- the fault guard ----

namespace {

// What a thread's processor and run time state hold when a place to land begins, and the
// landing puts back: the code after it must find them as they were, whatever the step changed
// before it faulted.
struct TFpuState {
  uint16_t x87Control;
  uint32_t mxcsr;
};

void KeepFpuState(TFpuState& s) {
  asm volatile("fnstcw %0" : "=m"(s.x87Control));
  asm volatile("stmxcsr %0" : "=m"(s.mxcsr));
}

// The x87 stack is emptied and its status cleared, as at any call; a step that faulted with
// values pushed or a trap pending would hand them on to the next step. The direction flag is
// cleared first: the compiler's code counts on it.
__attribute__((always_inline)) inline void RestoreFpuState(const TFpuState& s) {
  asm volatile("cld\n\tfninit\n\tfldcw %0" : : "m"(s.x87Control) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
}

// A place to land in: RunFaultGuarded's or RunThreadFrame's frame.
struct TGuardFrame {
  void* jump[5];
  TGuardFrame* outer;       // the innermost fault guard when this frame began
  TGuardFrame* outerFrame;  // RunThreadFrame: the thread frame when this one began
  uint32_t heldDepth;       // the thread's notes when this frame began
  void* caught;             // the run time's newest caught exception when this frame began
  unsigned uncaught;        // and its count of exceptions in flight
  void* handlerChain;       // the thread's chain of frame-based handlers (32-bit)
  TFpuState fpu;
  LONG loaderEntries;       // the thread's entries of the loader lock
};

// The run time's record of the thread's exceptions: the newest caught one (what
// std::current_exception answers) and the count of those in flight.
struct TCxxEhGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};
extern "C" TCxxEhGlobals* __cxa_get_globals() noexcept;
extern "C" void __cxa_end_catch();

void KeepCxxState(TGuardFrame& frame) {
  const TCxxEhGlobals* g = __cxa_get_globals();
  frame.caught = g->caughtExceptions;
  frame.uncaught = g->uncaughtExceptions;
}

// A landing out of a catch block ends the catches it left, as leaving them would have; the
// thread's later errors must not name a throw that is over.
void RestoreCxxState(const TGuardFrame& frame) {
  TCxxEhGlobals* g = __cxa_get_globals();
  for (int i = 0; i < 256 && g->caughtExceptions && g->caughtExceptions != frame.caught; ++i) __cxa_end_catch();
  g->uncaughtExceptions = frame.uncaught;
}

// The head of the thread's chain of frame-based handlers (32-bit only; 64-bit code finds its
// handlers in tables).
void* HandlerChain() {
#if defined(__i386__)
  void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
#else
  return nullptr;
#endif
}

void SetHandlerChain(void* head) {
#if defined(__i386__)
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
#else
  (void)head;
#endif
}

// What every place to land keeps of the thread when it begins.
void KeepThreadState(TGuardFrame& frame) {
  frame.handlerChain = HandlerChain();
  KeepFpuState(frame.fpu);
  frame.loaderEntries = LoaderLockEntries();
}

struct THeld {
  void* object;
  TLandingUndo undo;
};
constexpr uint32_t kHeldRoom = 64;

// One thread's guards and notes. A plain block of the process heap, made by the thread's first
// guard or note, where no exception is being handled; the exception handlers only read the
// system's slot that points to it, so that a thread that faults while it holds a heap's lock
// never needs that heap to be told it has no guard. A landing needs no heap either.
struct TThreadGuards {
  TGuardFrame* guard;  // the innermost RunFaultGuarded
  uint32_t heldCount;  // may pass the room: notes beyond it are counted, not kept
  bool fromHeap;
  THeld held[kHeldRoom];
};

void WINAPI FreeThreadGuards(void* block) {
  if (block && static_cast<TThreadGuards*>(block)->fromHeap) HeapFree(GetProcessHeap(), 0, block);
}

const TLibraryFlsSlot gGuardsSlot(&FreeThreadGuards);
// Where a thread keeps its guards when the system has no slot or no memory for them.
thread_local TThreadGuards tSpareGuards;

// The calling thread's guards, or nullptr when it never had one. Safe inside exception handlers.
TThreadGuards* GuardsIfAny() {
  if (!gGuardsSlot.Usable()) return &tSpareGuards;
  return static_cast<TThreadGuards*>(gGuardsSlot.Value());
}

// The calling thread's guards, made on first use. Never inside an exception handler.
TThreadGuards& Guards() {
  if (TThreadGuards* g = GuardsIfAny()) return *g;
  if (auto* g = static_cast<TThreadGuards*>(gGuardsSlot.MakeHeapValue(sizeof(TThreadGuards)))) {
    g->fromHeap = true;
    return *g;
  }
  const DWORD error = GetLastError();
  gGuardsSlot.SetValue(&tSpareGuards);
  SetLastError(error);
  return tSpareGuards;
}

// The thread's innermost RunThreadFrame, in a slot of the system's thread-local storage: the run
// time's thread-local variables of a thread that its start routine runs (a std::thread) are made
// anew once that routine begins, inside the frame, so the frame would not find itself there.
const DWORD gFrameSlot = TlsAlloc();

TGuardFrame* CurrentThreadFrame() {
  if (gFrameSlot == TLS_OUT_OF_INDEXES) return nullptr;
  const DWORD error = GetLastError();
  auto* frame = static_cast<TGuardFrame*>(TlsGetValue(gFrameSlot));
  SetLastError(error);
  return frame;
}

void SetThreadFrame(TGuardFrame* frame) {
  if (gFrameSlot != TLS_OUT_OF_INDEXES) TlsSetValue(gFrameSlot, frame);
}

// A note released out of order below a guard's depth: its place stays, so that the guard's own
// notes keep theirs above the depth.
void Released(void*) {}

// Where the innermost guard's or thread frame's notes begin.
uint32_t InnermostDepth(const TThreadGuards& g) {
  uint32_t depth = 0;
  if (g.guard) depth = g.guard->heldDepth;
  const TGuardFrame* frame = CurrentThreadFrame();
  if (frame && frame->heldDepth > depth) depth = frame->heldDepth;
  return depth;
}

// Drops the released places at the top once no guard's notes stand above them.
void DropReleasedTop(TThreadGuards& g) {
  const uint32_t depth = InnermostDepth(g);
  while (g.heldCount > depth && g.heldCount <= kHeldRoom && g.held[g.heldCount - 1].undo == &Released) --g.heldCount;
}

// Newest first; each note leaves the list before its undo runs, so an undo that faults in turn
// lands again, and one that throws is passed over: the rest are still undone.
void UndoHeldAbove(TThreadGuards& g, uint32_t depth) {
  while (g.heldCount > depth) {
    try {
      while (g.heldCount > depth) {
        const uint32_t i = --g.heldCount;
        if (i < kHeldRoom) g.held[i].undo(g.held[i].object);
      }
    } catch (...) {
    }
  }
}

// Whether a landing in the frame would leave the loader lock taken: the thread entered it after
// the frame began, and nothing that the jump leaves can give it back. Such a fault goes on to
// the unhandled-exception filter, which reports it and closes the program.
bool LoaderLockTakenSince(const TGuardFrame& frame) { return LoaderLockEntries() > frame.loaderEntries; }

// Both landings run as if called at the faulting instruction, below its frame: the frames
// that the jump leaves are still intact while their notes are undone. The handlers that those
// frames registered, and the system's own that dispatch the exception, go with them.
[[noreturn]] __attribute__((noinline)) void GuardLanding() {
  TThreadGuards& g = *GuardsIfAny();
  TGuardFrame* frame = g.guard;
  RestoreFpuState(frame->fpu);
  UndoHeldAbove(g, frame->heldDepth);
  RestoreCxxState(*frame);
  SetHandlerChain(frame->handlerChain);
  __builtin_longjmp(frame->jump, 1);
}

// The fault guards inside the frame are left first: they hold no longer.
[[noreturn]] __attribute__((noinline)) void ThreadFrameLanding() {
  TGuardFrame* frame = CurrentThreadFrame();
  RestoreFpuState(frame->fpu);
  if (TThreadGuards* g = GuardsIfAny()) {
    g->guard = frame->outer;
    UndoHeldAbove(*g, frame->heldDepth);
  }
  RestoreCxxState(*frame);
  SetHandlerChain(frame->handlerChain);
  __builtin_longjmp(frame->jump, 1);
}

// The context resumes in landing as if the faulting instruction had called it: below the
// faulting frame, the stack aligned for a call, the direction flag clear.
void RedirectTo(CONTEXT& c, void (*landing)()) {
  c.EFlags &= ~DWORD(0x400);
#if defined(__x86_64__)
  c.Rsp = (c.Rsp & ~uintptr_t(15)) - 8;
  c.Rip = reinterpret_cast<uintptr_t>(landing);
#else
  c.Esp = (c.Esp & ~uintptr_t(15)) - 4;
  c.Eip = reinterpret_cast<uintptr_t>(landing);
#endif
}

// A guard page that a step touched (another thread's stack, a region its owner watches) lost its
// guard with the exception: it is put back, so that the step's read fails and nothing else
// changes.
void RestoreGuardPage(const EXCEPTION_RECORD& rec) {
  if (rec.NumberParameters < 2) return;
  void* address = reinterpret_cast<void*>(rec.ExceptionInformation[1]);
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(address, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT || (mbi.Protect & PAGE_GUARD)) return;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(si.dwPageSize - 1));
  DWORD old;
  VirtualProtect(page, si.dwPageSize, mbi.Protect | PAGE_GUARD, &old);
}

LONG CALLBACK FaultGuardHandler(PEXCEPTION_POINTERS ep) {
  const TThreadGuards* g = GuardsIfAny();
  if (!g || !g->guard) return EXCEPTION_CONTINUE_SEARCH;
  switch (ep->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      break;
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
  if (LoaderLockTakenSince(*g->guard)) return EXCEPTION_CONTINUE_SEARCH;
  if (ep->ExceptionRecord->ExceptionCode == EXCEPTION_GUARD_PAGE) RestoreGuardPage(*ep->ExceptionRecord);
  RedirectTo(*ep->ContextRecord, &GuardLanding);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunFaultGuarded(void (*body)(void* context), void* context) {
  // Last in the chain: the guarded reads inside a body answer their own faults first.
  static const PVOID handler = AddVectoredExceptionHandler(0, FaultGuardHandler);
  (void)handler;
  TThreadGuards& g = Guards();
  TGuardFrame frame;
  frame.outer = g.guard;
  frame.outerFrame = nullptr;
  frame.heldDepth = g.heldCount;
  KeepCxxState(frame);
  KeepThreadState(frame);
  if (__builtin_setjmp(frame.jump)) {
    g.guard = frame.outer;
    DropReleasedTop(g);
    return false;
  }
  g.guard = &frame;
  bool ok = true;
  try {
    body(context);
  } catch (...) {
    ok = false;
  }
  // The unwinding ran every destructor that was due: what is still noted was taken without a
  // scope (a raw Lock, BeginUpdate) and is undone here. Scope objects note themselves only
  // once they are fully built, so no note names an object that the unwinding took away.
  if (!ok) UndoHeldAbove(g, frame.heldDepth);
  g.guard = frame.outer;
  DropReleasedTop(g);
  return ok;
}

bool RunThreadFrame(void (*body)(void* context), void* context) {
  TThreadGuards& g = Guards();
  TGuardFrame frame;
  frame.outerFrame = CurrentThreadFrame();
  frame.outer = g.guard;
  frame.heldDepth = g.heldCount;
  // The outermost frame of a thread leaves the run time's thread-local state alone (see above).
  if (frame.outerFrame) {
    KeepCxxState(frame);
  } else {
    frame.caught = nullptr;
    frame.uncaught = 0;
  }
  KeepThreadState(frame);
  if (__builtin_setjmp(frame.jump)) {
    SetThreadFrame(frame.outerFrame);
    DropReleasedTop(g);
    return false;
  }
  SetThreadFrame(&frame);
  body(context);
  SetThreadFrame(frame.outerFrame);
  DropReleasedTop(g);
  return true;
}

bool InThreadFrame() { return CurrentThreadFrame() != nullptr; }

bool CanLandInThreadFrame() {
  const TGuardFrame* frame = CurrentThreadFrame();
  return frame && !LoaderLockTakenSince(*frame);
}

bool LandInThreadFrame() {
  if (!CanLandInThreadFrame()) return false;
  ThreadFrameLanding();
}

bool LandInFaultGuard() {
  TThreadGuards* g = GuardsIfAny();
  if (!g || !g->guard) return false;
  // A thread frame that began inside the guard is nearer to the fault: the filter lands there.
  const TGuardFrame* frame = CurrentThreadFrame();
  if (frame && frame->outer == g->guard) return false;
  if (LoaderLockTakenSince(*g->guard)) return false;
  GuardLanding();
}

void NoteHeld(void* object, TLandingUndo undo) {
  TThreadGuards& g = Guards();
  if (g.heldCount < kHeldRoom) g.held[g.heldCount] = {object, undo};
  ++g.heldCount;
}

void NoteReleased(const void* object) {
  TThreadGuards* guards = GuardsIfAny();
  if (!guards) return;
  TThreadGuards& g = *guards;
  const uint32_t depth = InnermostDepth(g);
  const uint32_t stored = std::min(g.heldCount, kHeldRoom);
  for (uint32_t i = stored; i-- > 0;) {
    if (g.held[i].object != object || g.held[i].undo == &Released) continue;
    // Past the room the notes above this one are only counted: its place stays, emptied.
    if (i < depth || g.heldCount > kHeldRoom) {
      g.held[i] = {nullptr, &Released};
      return;
    }
    for (uint32_t j = i + 1; j < g.heldCount; ++j) g.held[j - 1] = g.held[j];
    --g.heldCount;
    DropReleasedTop(g);
    return;
  }
  // Not stored: one of the notes beyond the room.
  if (g.heldCount > kHeldRoom) {
    --g.heldCount;
    DropReleasedTop(g);
  }
}

namespace {
// Core's locks are noted as the library's are.
const TLockNotes kLockNotes{&NoteHeld, &NoteReleased};
[[maybe_unused]] const bool gLockNotesSet = (gLockNotes.store(&kLockNotes, std::memory_order_release), true);
}  // namespace

TFLFaultSeams& FaultSeams() {
  static TFLFaultSeams seams;
  return seams;
}

// ---- texts ----

bool NeedsUnicode(const std::wstring& text) {
  for (wchar_t c : text)
    if (c >= 0x100) return true;
  const std::wstring z = text.c_str();  // as a NUL-terminated text
  return AnsiToWide(WideToAnsi(z)) != z;
}

void* MakeSharedTextW(const std::wstring& text) {
  if (text.empty()) return nullptr;
  const std::string ansi = WideToAnsi(text);
  const bool wide = NeedsUnicode(text);
  const size_t size = ansi.size() + 1 + (wide ? (text.size() + 1) * 2 : 0);
  auto* block = static_cast<char*>(LocalAlloc(LPTR, size));
  if (!block) return nullptr;
  memcpy(block, ansi.data(), ansi.size());
  if (wide) memcpy(block + ansi.size() + 1, text.data(), text.size() * 2);
  return block;
}

void* MakeSharedTextA(const std::string& text) {
  if (text.empty()) return nullptr;
  auto* block = static_cast<char*>(LocalAlloc(LPTR, text.size() + 1));
  if (block) memcpy(block, text.data(), text.size());
  return block;
}

std::wstring ReadSharedText(const void* block) {
  if (!block) return {};
  const size_t size = LocalSize(const_cast<HLOCAL>(block));
  const auto* p = static_cast<const char*>(block);
  if (size == 0 || p[0] == 0) return {};
  // Every read stays inside the block: a foreign block may lack its NULs.
  const size_t ansiLen = strnlen(p, size);
  if (ansiLen * 3 < size && ansiLen + 1 < size) {
    const size_t maxUnits = (size - ansiLen - 1) / 2;
    std::wstring w(maxUnits, L'\0');
    memcpy(w.data(), p + ansiLen + 1, maxUnits * 2);
    w.resize(wcsnlen(w.c_str(), maxUnits));
    return w;
  }
  return AnsiToWide(std::string_view(p, ansiLen));
}

void FreeSharedText(void* block) {
  if (block) LocalFree(block);
}

namespace {

std::wstring Two(int v) { return IntToTextW(v, 2, L'0'); }

std::wstring VersionOf(HMODULE module) {
  std::wstring v = ModuleVersionVarText(module);
  if (v.empty()) v = FileVersionTextWithin(GetModulePathName(module));
  return v.empty() ? L"?" : v;
}

}  // namespace

void ExpandReportVariables(HMODULE module, std::wstring& text, const std::wstring& exceptionClass,
                           const std::wstring& exceptionMessage, const std::wstring& bugReport,
                           const std::wstring& errorDetails, bool keepExceptionVars) {
  if (text.find(L'%') == std::wstring::npos) return;
  enum Var { appname, modname, appversion, modversion, exceptClass, exceptMsg, bugRep, lf, datetime, date, time,
             computerName, os, errDetails, desktop, userappdata, commonappdata, localappdata };
  // Longer names first where one is the start of another ("%datetime%" before "%date%").
  static constexpr struct {
    const wchar_t* name;
    Var var;
  } kVars[] = {{L"%appname%", appname},         {L"%modname%", modname},
               {L"%appversion%", appversion},   {L"%modversion%", modversion},
               {L"%exceptClass%", exceptClass}, {L"%exceptMsg%", exceptMsg},
               {L"%bugReport%", bugRep},        {L"%LF%", lf},
               {L"%datetime%", datetime},       {L"%date%", date},
               {L"%time%", time},               {L"%computerName%", computerName},
               {L"%os%", os},                   {L"%errorDetails%", errDetails},
               {L"%desktop%", desktop},         {L"%userappdata%", userappdata},
               {L"%commonappdata%", commonappdata}, {L"%localappdata%", localappdata}};
  SYSTEMTIME st{};
  bool haveTime = false;
  auto dateText = [&] {
    if (!haveTime) GetLocalTime(&st), haveTime = true;
    return IntToTextW(st.wYear, 4, L'0') + L"-" + Two(st.wMonth) + L"-" + Two(st.wDay);
  };
  auto timeText = [&] {
    if (!haveTime) GetLocalTime(&st), haveTime = true;
    return Two(st.wHour) + L":" + Two(st.wMinute) + L":" + Two(st.wSecond) + L", " + IntToTextW(st.wMilliseconds) +
           L"ms";
  };
  auto value = [&](Var v) -> std::wstring {
    switch (v) {
      case appname: return NamePartW(GetModulePathName(nullptr));
      case modname: return NamePartW(GetModulePathName(module));
      case appversion: return VersionOf(GetModuleHandleW(nullptr));
      case modversion: return VersionOf(module);
      case exceptClass: return exceptionClass;
      case exceptMsg: return exceptionMessage.empty() ? L"Unknown" : exceptionMessage;
      case bugRep: return bugReport;
      case lf: return L"\r\n";
      case datetime: return dateText() + L", " + timeText();
      case date: return dateText();
      case time: return timeText();
      case computerName: return GetComputerNameStr();
      case os: {
        TOS tos;
        QueryOsVersion(tos);
        return tos.description;
      }
      case errDetails: return errorDetails;
      case desktop: return GetShellFolder(CSIDL_DESKTOPDIRECTORY, false);
      case userappdata: return GetShellFolder(CSIDL_APPDATA, false);
      case commonappdata: return GetShellFolder(CSIDL_COMMON_APPDATA, false);
      case localappdata: return GetShellFolder(CSIDL_LOCAL_APPDATA, false);
    }
    return {};
  };
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == L'%') {
      bool matched = false;
      for (const auto& v : kVars) {
        const size_t n = wcslen(v.name);
        if (text.size() - i < n || !SameNoCaseW(std::wstring_view(text).substr(i, n), v.name)) continue;
        const bool exceptionVar =
            v.var == exceptClass || v.var == exceptMsg || v.var == bugRep || v.var == errDetails;
        out += (keepExceptionVars && exceptionVar) ? text.substr(i, n) : value(v.var);
        i += n;
        matched = true;
        break;
      }
      if (matched) continue;
    }
    out += text[i++];
  }
  text = std::move(out);
}

namespace {
// Another program may have the clipboard open for a moment (a clipboard tool, a remote desktop
// that mirrors it, a program reading it): the copy waits for it, in short steps and bounded.
bool OpenClipboardAwaiting() {
  const DWORD start = GetTickCount();
  while (!OpenClipboard(nullptr)) {
    if (GetTickCount() - start >= 2000) return false;
    Sleep(10);
  }
  return true;
}
}  // namespace

void CopyTextToClipboard(const std::wstring& text) {
  if (!OpenClipboardAwaiting()) return;
  EmptyClipboard();
  CloseClipboard();
  if (!OpenClipboardAwaiting()) return;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes)) {
    if (void* p = GlobalLock(mem)) {
      memcpy(p, text.c_str(), bytes);
      GlobalUnlock(mem);
      if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

std::wstring HexId(uint32_t value) { return IntToHexTextW(value); }
