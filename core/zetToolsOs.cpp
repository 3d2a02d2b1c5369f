// Windows version, paths, file versions and memory tests.
#include <atomic>
#include <mutex>
#include <vector>

#include "zetNotedLock.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetToolsIntern.h"

namespace {

// Taken inside the crash handler's guarded steps too: a fault there gives it back.
TNotedLock<std::mutex> g_osLock;
// Filled on first use and shared by all callers under g_osLock; an empty description marks it as
// not yet filled.
TOS g_os;

// Indexed directly by the TOsEnum value, so the order here has to follow the enum; the assertion
// below catches a missing entry but not two that are swapped.
constexpr const wchar_t* kOsTexts[] = {
    L"None", L"Windows 95", L"Windows 95 OSR-2", L"Windows 98", L"Windows 98 SE", L"Windows ME",
    L"Windows 9x New", L"Windows NT 3", L"Windows NT 4", L"Windows 2000", L"Windows XP",
    L"Windows 2003", L"Windows Vista", L"Windows 2008", L"Windows 7", L"Windows 2008 R2",
    L"Windows 8", L"Windows 2012", L"Windows 8.1", L"Windows 2012 R2", L"Windows 10",
    L"Windows 2016", L"Windows NT New"};
static_assert(sizeof(kOsTexts) / sizeof(kOsTexts[0]) == osWinNtNew + 1);

TOsEnum NtVersion(uint32_t major, uint32_t minor, bool workstation) {
  switch (major) {
    case 0: case 1: case 2: case 3: return osWinNtOld;
    case 4: return osWinNt4;
    case 5:
      if (minor == 0) return osWin2k;
      // Version 5.2 belongs to both Windows 2003 and the x64 edition of XP, so only the
      // workstation flag separates them.
      if (minor == 1 || workstation) return osWinXP;
      return osWin2003;
    case 6:
      switch (minor) {
        case 0: return workstation ? osWinVista : osWin2008;
        case 1: return workstation ? osWin7 : osWin2008r2;
        case 2: return workstation ? osWin8 : osWin2012;
        case 3: return workstation ? osWin81 : osWin2012r2;
        default: return osWinNtNew;
      }
    case 10: return workstation ? osWin10 : osWin2016;
    default: return osWinNtNew;
  }
}

// Tries three sources in turn, from the most to the least informative, then derives the names and
// the description from whichever answered. If all fail, os stays as it was passed in.
void FillOsVersion(TOS& os) {
  OSVERSIONINFOEXW ex{};
  bool extended = false;
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // GetVersionEx may report an older version to a program whose manifest doesn't declare support
  // for the running one; RtlGetVersion isn't subject to that, so it goes first.
  auto rtlGetVersion = ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(
                                   GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
  ex.dwOSVersionInfoSize = sizeof(ex);
  if (rtlGetVersion && rtlGetVersion(&ex) == 0) {
    extended = true;
  } else {
    ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex))) {
      extended = true;
    } else {
      // The short structure ends before the product type and the service pack numbers. Since
      // extended stays false, neither is read below, and the service pack number is parsed from
      // the text instead.
      ex = {};
      ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
      if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex))) return;
    }
  }
  os.major = ex.dwMajorVersion;
  os.minor = ex.dwMinorVersion;
  os.build = ex.dwBuildNumber;
  os.spStr = ex.szCSDVersion;
  os.win9x = ex.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  os.winNt = ex.dwPlatformId == VER_PLATFORM_WIN32_NT;
  os.Enum = NtVersion(os.major, os.minor, extended && ex.wProductType == VER_NT_WORKSTATION);
  os.winNtEnum = os.Enum;
  os.win9xEnum = osNone;
  if (extended)
    os.spNo = ex.wServicePackMajor;
  else if (os.spStr.size() > 13)  // "Service Pack 3"
    os.spNo = static_cast<uint32_t>(
        ParseIntW(false, os.spStr.c_str() + 13, static_cast<int>(os.spStr.size() - 13)));

  using TGetNativeSystemInfo = void(WINAPI*)(SYSTEM_INFO*);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // Unlike GetSystemInfo, this call tells a 32-bit process under WOW64 the real processor
  // architecture. It is looked up at run time, and x64 keeps its former value where it doesn't
  // exist.
  if (auto native = kernel32 ? reinterpret_cast<TGetNativeSystemInfo>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel32, "GetNativeSystemInfo")))
                             : nullptr) {
    SYSTEM_INFO si{};
    native(&si);
    os.x64 = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
  }

  // OsEnumText never yields an empty text, so from here on the record counts as filled for
  // QueryOsVersion.
  os.description = OsEnumText(os.Enum);
  if (GetSystemMetrics(SM_SERVERR2)) os.description += L" R2";
  if (GetSystemMetrics(SM_TABLETPC)) os.description += L" Tablet PC";
  if (GetSystemMetrics(SM_STARTER)) os.description += L" Starter";
  if (os.Enum < osWinVista && GetSystemMetrics(SM_MEDIACENTER)) os.description += L" Media Center";
  if (os.x64) os.description += L" x64";
  if (!os.spStr.empty()) os.description += L" " + os.spStr;
}

// The A and W forms of the path walk share one body.
template <class C>
struct FindApi;
template <>
struct FindApi<char> {
  using Data = WIN32_FIND_DATAA;
  static HANDLE First(const std::string& p, Data* d) { return FindFirstFileA(p.c_str(), d); }
  static std::string Root(const std::string& p) { return PathRootA(p); }
};
template <>
struct FindApi<wchar_t> {
  using Data = WIN32_FIND_DATAW;
  static HANDLE First(const std::wstring& p, Data* d) { return FindFirstFileW(p.c_str(), d); }
  static std::wstring Root(const std::wstring& p) { return PathRootW(p); }
};

// Converts from the last component back to the root, building result from the right. For the long
// form of C:\Progra~1\App, App has no tilde and is kept, Progra~1 is looked up and may become
// Program Files, and then the remaining C: is put in front. A trailing backslash is dropped.
template <class C>
std::basic_string<C> ConvertPath(std::basic_string<C> path, bool toShort) {
  using S = std::basic_string<C>;
  const C bs = C('\\');
  if (!path.empty() && path.back() == bs) path.pop_back();
  // Measured once, before the loop shortens path. A path without a root has length 0 and leaves
  // the loop at once with its components unconverted.
  const size_t rootLength = FindApi<C>::Root(path).size();
  S result;
  for (;;) {
    const size_t last = path.rfind(bs);
    // Also the zero-based index of the component's first character. In C:\App it is 3, equal to
    // the root length, so App is still converted; the C: left afterwards gives 0 and ends the
    // walk.
    const size_t p = last == S::npos ? 0 : last + 1;  // 1-based, 0 = none
    if (rootLength == 0 || p < rootLength) {
      result = path + bs + result;
      break;
    }
    S component = path.substr(p);
    // A search with a wildcard would return the first matching file and put its name in place of
    // the pattern.
    const bool wild = component.find_first_of(S{C('*'), C('?')}) != S::npos;
    // For the long form only components with a tilde can be short names, so the others cost no
    // disk access and keep their spelling.
    const bool lookUp = !wild && (toShort || component.find(C('~')) != S::npos);
    if (lookUp) {
      typename FindApi<C>::Data data{};
      HANDLE h = FindApi<C>::First(path, &data);
      if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        // The alternate name is empty when the file has no separate short name; the regular name
        // serves then. If the search failed, the component stays as given.
        component = toShort && data.cAlternateFileName[0] ? data.cAlternateFileName : data.cFileName;
      }
    }
    result = component + bs + result;
    // Cuts the component together with its backslash, so the next search asks for the parent
    // folder, still in its original spelling.
    path.resize(p - 1);
    if (path.empty()) break;
  }
  if (!result.empty() && result.back() == bs) result.pop_back();
  return result;
}

template <class C>
struct VersionApi;
template <>
struct VersionApi<char> {
  static DWORD Size(const std::string& f) { return GetFileVersionInfoSizeA(f.c_str(), nullptr); }
  static BOOL Get(const std::string& f, DWORD n, void* b) {
    return GetFileVersionInfoA(f.c_str(), 0, n, b);
  }
  static BOOL Query(const void* b, const std::string& q, void** v, UINT* n) {
    return VerQueryValueA(b, q.c_str(), v, n);
  }
  static std::string Trim(const std::string& s) { return TrimTextA(s); }
  static std::string Text(uint64_t v) { return VersionToTextA(v); }
};
template <>
struct VersionApi<wchar_t> {
  static DWORD Size(const std::wstring& f) { return GetFileVersionInfoSizeW(f.c_str(), nullptr); }
  static BOOL Get(const std::wstring& f, DWORD n, void* b) {
    return GetFileVersionInfoW(f.c_str(), 0, n, b);
  }
  static BOOL Query(const void* b, const std::wstring& q, void** v, UINT* n) {
    return VerQueryValueW(b, q.c_str(), v, n);
  }
  static std::wstring Trim(const std::wstring& s) { return TrimTextW(s); }
  static std::wstring Text(uint64_t v) { return VersionToTextW(v); }
};

// An empty result stands for both a file without version information and a failed read; callers
// only test for emptiness.
template <class C>
std::vector<char> ReadVersionResource(const std::basic_string<C>& file) {
  const DWORD size = VersionApi<C>::Size(file);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!VersionApi<C>::Get(file, size, data.data())) return {};
  return data;
}

uint64_t FixedVersion(const std::vector<char>& data) {
  if (data.empty()) return 0;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", &value, &length) || !value ||
      length < sizeof(VS_FIXEDFILEINFO))
    return 0;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  return (uint64_t(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
}

// Prefers the binary version and turns to the FileVersion string only when that is missing or
// zero. The string is looked up under the first listed translation.
template <class C>
std::basic_string<C> FileVersionText(const std::basic_string<C>& file) {
  using S = std::basic_string<C>;
  const std::vector<char> data = ReadVersionResource(file);
  if (data.empty()) return {};
  if (uint64_t v = FixedVersion(data)) return VersionApi<C>::Text(v);
  void* value = nullptr;
  UINT length = 0;
  const char* tq = "\\VarFileInfo\\Translation";
  if (!VersionApi<C>::Query(data.data(), S(tq, tq + strlen(tq)), &value, &length) || !value ||
      length < 4)
    return {};
  DWORD translation;
  memcpy(&translation, value, 4);
  char digits[9];
  // The low word, the language, comes first in the block name, then the code page: 0x04B00409
  // gives 040904b0. Eight digits and the terminator fill the buffer exactly.
  wsprintfA(digits, "%04x%04x", LOWORD(translation), HIWORD(translation));
  const std::string query = std::string("\\StringFileInfo\\") + digits + "\\FileVersion";
  if (!VersionApi<C>::Query(data.data(), S(query.begin(), query.end()), &value, &length) || !value)
    return {};
  // The length counts characters, the terminator included.
  const C* text = static_cast<const C*>(value);
  S found(text, length);
  // Cuts at the first terminator. Measuring the copy rather than the resource is bounded even if
  // the resource text has no terminator, because c_str() always supplies one.
  found.resize(std::char_traits<C>::length(found.c_str()));
  return VersionApi<C>::Trim(found);
}

}  // namespace

const wchar_t* OsEnumText(TOsEnum os) {
  return os >= osNone && os <= osWinNtNew ? kOsTexts[os] : kOsTexts[osNone];
}

// The caller gets a copy made under the lock, so a later ForgetOsVersion can't change it. If
// filling fails, the description stays empty and the next call tries again.
void QueryOsVersion(TOS& os) {
  std::lock_guard<TNotedLock<std::mutex>> guard(g_osLock);
  if (g_os.description.empty()) {
    if (void (*seam)() = gCoreFaultSeams.osVersionLocked) seam();
    g_os = TOS{};
    FillOsVersion(g_os);
  }
  os = g_os;
}

void ForgetOsVersion() {
  std::lock_guard<TNotedLock<std::mutex>> guard(g_osLock);
  g_os = TOS{};
}

uint16_t Win9xFreeSystemResources(uint16_t) { return 0; }

std::string PathRootA(const std::string& path) {
  if (path.size() < 2) return {};
  if (path[0] == '\\' && path[1] == '\\') {
    const size_t server = path.find('\\', 2);
    if (server == std::string::npos || server == path.size() - 1) return {};
    const size_t share = path.find('\\', server + 1);
    return share == std::string::npos ? path : path.substr(0, share + 1);
  }
  if (path[1] == ':') return path.substr(0, 3);
  return {};
}

std::string ShortPathA(const std::string& path) { return ConvertPath(path, true); }
std::wstring ShortPathW(const std::wstring& path) { return ConvertPath(path, true); }
std::string LongPathA(const std::string& path) { return ConvertPath(path, false); }
std::wstring LongPathW(const std::wstring& path) { return ConvertPath(path, false); }

namespace {
std::atomic<TModuleNameReader> gModuleNameReader{nullptr};
}  // namespace

void SetModuleNameReader(TModuleNameReader reader) { gModuleNameReader = reader; }

namespace {
std::atomic<TLoaderGate> gLoaderGate{nullptr};
}  // namespace

void SetLoaderGate(TLoaderGate gate) { gLoaderGate = gate; }

// With a gate installed, the gate receives the call and its result is passed on; otherwise the
// call runs directly, part is ignored and the result is true.
bool ThroughLoaderGate(void (*call)(void* arg), void* arg, const wchar_t* part) {
  if (TLoaderGate gate = gLoaderGate.load()) return gate(call, arg, part);
  call(arg);
  return true;
}

std::wstring ModuleFileNameW(HMODULE module) {
  if (TModuleNameReader reader = gModuleNameReader.load()) return reader(module);
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  // On truncation the system returns the full buffer size, so a cut-off name is reported as empty
  // rather than handed out.
  if (n == 0 || n >= buffer.size()) return {};
  return std::wstring(buffer.data(), n);
}

// The result keeps its closing separator, so a file name can be appended directly. It is empty
// when the module name couldn't be read.
std::wstring ExeFolder() {
  const std::wstring path = ModuleFileNameW(nullptr);
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

uint64_t ReadFileVersionA(const std::string& file) { return FixedVersion(ReadVersionResource(file)); }
uint64_t ReadFileVersionW(const std::wstring& file) {
  return FixedVersion(ReadVersionResource(file));
}

std::string VersionToTextA(uint64_t v) {
  return std::to_string((v >> 48) & 0xffff) + "." + std::to_string((v >> 32) & 0xffff) + "." +
         std::to_string((v >> 16) & 0xffff) + "." + std::to_string(v & 0xffff);
}

std::wstring VersionToTextW(uint64_t v) {
  const std::string a = VersionToTextA(v);
  return std::wstring(a.begin(), a.end());
}

std::string ReadFileVersionTextA(const std::string& file) { return FileVersionText(file); }
std::wstring ReadFileVersionTextW(const std::wstring& file) { return FileVersionText(file); }

// For a mapped image the allocation base is the module handle. On failure module is null and
// fileName empty, since the handle is stored only after a name was obtained.
bool ModuleOfAddress(const void* address, HMODULE& module, std::wstring& fileName) {
  module = nullptr;
  fileName.clear();
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(address, &mbi, sizeof(mbi)) || mbi.State != MEM_COMMIT ||
      !mbi.AllocationBase || mbi.Type != MEM_IMAGE)
    return false;
  fileName = ModuleFileNameW(static_cast<HMODULE>(mbi.AllocationBase));
  if (fileName.empty()) return false;
  module = static_cast<HMODULE>(mbi.AllocationBase);
  return true;
}

bool IsBadReadRange(const void* address, size_t size) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(address, &mbi, sizeof(mbi))) return true;
  // Touching a guard page raises an exception and removes the guard, so such pages count as bad
  // even when their protection allows reading.
  if (mbi.State != MEM_COMMIT || !(mbi.Protect & 0x6E) || (mbi.Protect & PAGE_GUARD)) return true;
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t end = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  // Compares with the room left instead of adding size to start, which could overflow. With 0x100
  // bytes left, a size of 0x100 passes and 0x101 doesn't. Only one region is examined, so a range
  // running into the next one counts as bad.
  return size > end - start;
}

// From a start of 0xFFFFFF00 to a current tick of 0x100 this gives 0x200, or 512 ms. Spans longer
// than one full wrap can't be told apart from shorter ones.
uint32_t TicksElapsed(uint32_t startTick) {
  // Unsigned arithmetic also spans the wrap after 49.7 days.
  return GetTickCount() - startTick;
}
