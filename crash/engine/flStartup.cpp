/*
 * Writes the code and data figures of a module's resource into its in-memory PE header, binds an
 * optional leak-checking DLL and forwards calls to it, and passes access violations to the
 * system's ReportFault. The leak functions share one table of entry points, filled at most once by
 * the first call that needs the library; until then, or when binding fails, they return false or
 * do nothing. The fault part keeps a single atomic routine pointer, so FindReportFault or
 * SetReportFault has to run before ReportFaultFirst can hand anything over.
 */
#include "flStartup.h"

#include <float.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "flBase.h"
#include "flSettings.h"
#include "flValidate.h"
#include "uiPrompts.h"
#include "zetDisAsm.h"
#include "zetTools.h"

// CalibrateModule uses its address, not its value, to work out where the data begins.
const volatile uint32_t DataBaseMarker = 0x4D415244;

namespace {

// Copied byte for byte from the resource, so the order and width of the fields are the resource's
// format.
struct TCalibration {
  uint32_t codeOffset, dataOffset, codeSize, initDataSize, uninitDataSize;
};
static_assert(sizeof(TCalibration) == 20, "calibration resource");

// Marks a resource whose offsets are already bases: a codeOffset of 0x80001000 gives BaseOfCode
// 0x1000.
constexpr uint32_t kOtherModule = 0x80000000u;

// The entry points of the leak-checking library.
using TGetApiVersion = int(WINAPI*)();
using TStartLeakChecking = BOOL(WINAPI*)(HMODULE, int, void*, int, void*);
using TCalibrateLeakChecking = BOOL(WINAPI*)(HMODULE, int*, int*, void*, void*, const char*, const wchar_t*);
using TUnloadLeakModule = void(WINAPI*)(HMODULE);
using THideLeakPtr = BOOL(WINAPI*)(const void*);
using TStartDebugMm = BOOL(WINAPI*)(HMODULE, void*, void*, BOOL, int, int, int);

// Any entry may be null even when bound is true, because a missing export does not stop the
// binding; test each one before calling it.
struct TLeakLibrary {
  HMODULE module = nullptr;
  TStartLeakChecking startLeakChecking = nullptr;
  TCalibrateLeakChecking calibrateLeakChecking = nullptr;
  TUnloadLeakModule unloadLeakModule = nullptr;
  THideLeakPtr hideLeakPtr = nullptr;
  TStartDebugMm startDebugMm = nullptr;
  // Looked up and kept for the library's own users.
  FARPROC stopLeakChecking = nullptr, reportLeaksNow = nullptr, getLeakReport = nullptr, getLeakCallstack = nullptr,
          clearLeaks = nullptr, showLeakReport = nullptr, hideLeakObj = nullptr, hideLeakCallstack = nullptr,
          hideInitializationLeaks = nullptr, setLeakOption = nullptr, setDebugMmAlignment = nullptr;
  // Set last, once every entry has been looked up; stays false after any early return of
  // BindLeakLibrary.
  bool bound = false;
} gLeak;
std::once_flag gLeakOnce;

constexpr int kLeakCheckingSize = 220;
// 8 in a 32-bit build, 16 in a 64-bit one.
constexpr int kDebugMmAlignment = static_cast<int>(2 * sizeof(void*));

void BindLeakLibrary() {
  // The program's folder only: a library of that name from the current folder, the path or a
  // registry entry would be code of anyone who can write there.
  const std::wstring folder = GetModulePathName(LibraryModule());
  // The slash is kept: C:\App\prog.exe gives C:\App\Faultline32.dll.
  const size_t slash = folder.find_last_of(L"\\/");
  const std::wstring path = (slash == std::wstring::npos ? L"" : folder.substr(0, slash + 1)) + L"Faultline32.dll";
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // A mask of 0 only reads the floating-point control word. Loading runs the DLL's start-up code,
  // which may change it, so it is put back afterwards.
  const unsigned int fpu = _control87(0, 0);
  // With this flag and a full path, the DLL's own dependencies are looked for in its folder first.
  HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  _control87(fpu, 0xFFFFFFFFu);
  // When this code itself runs from Faultline32.dll, the load returns its own module, and binding
  // would make it its own client.
  if (!m || m == LibraryModule()) return;
  const auto version = reinterpret_cast<TGetApiVersion>(reinterpret_cast<void*>(GetProcAddress(m, "GetApiVersion")));
  if (!version) return;
  if (version() != 2) {
    Prompts().Message(nullptr, L"Faultline32.dll has the wrong version.", L"Error...", MB_ICONERROR);
    return;
  }
  auto get = [m](const char* name) { return GetProcAddress(m, name); };
  gLeak.module = m;
  gLeak.startLeakChecking = reinterpret_cast<TStartLeakChecking>(reinterpret_cast<void*>(get("StartLeakChecking")));
  gLeak.calibrateLeakChecking =
      reinterpret_cast<TCalibrateLeakChecking>(reinterpret_cast<void*>(get("CalibrateLeakChecking")));
  gLeak.unloadLeakModule = reinterpret_cast<TUnloadLeakModule>(reinterpret_cast<void*>(get("UnloadLeakModule")));
  // Either export name will do; both are called with the same signature.
  FARPROC hide = get("HideLeakPtr");
  if (!hide) hide = get("ThisIsNoLeak");
  gLeak.hideLeakPtr = reinterpret_cast<THideLeakPtr>(reinterpret_cast<void*>(hide));
  gLeak.startDebugMm = reinterpret_cast<TStartDebugMm>(reinterpret_cast<void*>(get("StartDebugMm")));
  gLeak.stopLeakChecking = get("StopLeakChecking");
  gLeak.reportLeaksNow = get("ReportLeaksNow");
  gLeak.getLeakReport = get("GetLeakReport");
  gLeak.getLeakCallstack = get("GetLeakCallstack");
  gLeak.clearLeaks = get("ClearLeaks");
  gLeak.showLeakReport = get("ShowLeakReport");
  gLeak.hideLeakObj = get("HideLeakObj");
  gLeak.hideLeakCallstack = get("HideLeakCallstack");
  gLeak.hideInitializationLeaks = get("HideInitializationLeaks");
  gLeak.setLeakOption = get("SetLeakOption");
  gLeak.setDebugMmAlignment = get("SetDebugMmAlignment");
  gLeak.bound = true;
}

}  // namespace

// ---- calibration ----

bool CalibrateModule(HMODULE module) {
  HRSRC res = FindResourceW(module, L"CALIBRATE", L"ZET");
  if (!res || SizeofResource(module, res) != sizeof(TCalibration)) return false;
  HGLOBAL data = LoadResource(module, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return false;
  TCalibration c;
  memcpy(&c, bytes, sizeof c);
  const bool own = module == LibraryModule();
  // The high bit must be clear for the own module and set for any other. Only codeOffset is
  // tested; the bit in dataOffset is merely masked off below.
  if (own != !(c.codeOffset & kOtherModule)) return false;
  auto* nt = const_cast<IMAGE_NT_HEADERS*>(PeNtHeaders(module));
  if (!nt) return false;
  const auto base = reinterpret_cast<uintptr_t>(module);
  const bool wide = nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  void* header = &nt->OptionalHeader;
  // The standard sizes of the PE32+ and PE32 optional headers with their 16 data directories.
  const SIZE_T headerSize = wide ? 240 : 224;
  DWORD old;
  // The loader maps the headers read-only, so writing the fields without this would fault.
  if (!VirtualProtect(header, headerSize, PAGE_READWRITE, &old)) return false;
  // For the own module the marker's address leads back to the base: marker 0x401500, offset 0x500
  // and module base 0x400000 give 0x1000, relative to the module.
  const uint32_t baseOfCode =
      own ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&CodeBaseMarker) - c.codeOffset - base)
          : c.codeOffset & ~kOtherModule;
  if (wide) {
    auto* h = static_cast<IMAGE_OPTIONAL_HEADER64*>(header);
    h->BaseOfCode = baseOfCode;
    h->SizeOfCode = c.codeSize;
    h->SizeOfInitializedData = c.initDataSize;
    h->SizeOfUninitializedData = c.uninitDataSize;
  } else {
    auto* h = static_cast<IMAGE_OPTIONAL_HEADER32*>(header);
    h->BaseOfCode = baseOfCode;
    // Only the 32-bit header has BaseOfData, so dataOffset goes unused in the 64-bit branch.
    h->BaseOfData = own ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&DataBaseMarker) - base - c.dataOffset)
                        : c.dataOffset & ~kOtherModule;
    h->SizeOfCode = c.codeSize;
    h->SizeOfInitializedData = c.initDataSize;
    h->SizeOfUninitializedData = c.uninitDataSize;
  }
  // VirtualProtect fails without a place for the previous protection, even when nobody wants it.
  DWORD dummy;
  VirtualProtect(header, headerSize, old, &dummy);
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
  return true;
}

// Results are ignored: a module without a fitting resource keeps its header as it is.
void CalibrateModules() {
  HMODULE program = GetModuleHandleW(nullptr);
  CalibrateModule(program);
  if (LibraryModule() && LibraryModule() != program) CalibrateModule(LibraryModule());
  TDAModule modules;
  ListLoadedModules(modules);
  for (const TModule& m : modules) {
    const std::wstring& name = m.fileName;
    // The length test keeps the pointer to the last four characters inside the string; the
    // comparison ignores case.
    if (m.handle != program && m.handle != LibraryModule() && name.size() > 4 &&
        _wcsicmp(name.c_str() + name.size() - 4, L".bpl") == 0)
      CalibrateModule(m.handle);
  }
}

// ---- the leak-checking library ----

bool LoadLeakLibrary() {
  // Concurrent first callers wait here until the binding is done. A failed binding is not tried
  // again.
  std::call_once(gLeakOnce, &BindLeakLibrary);
  return gLeak.bound;
}

bool LeakLibraryBound() { return gLeak.bound; }

bool EnableLeakChecking(HMODULE module, int flag) {
  if (!LoadLeakLibrary() || !gLeak.startLeakChecking) return false;
  if (!gLeak.startLeakChecking(module, flag, nullptr, kLeakCheckingSize, nullptr)) return false;
  // The library is given sample arguments of known content: stack arrays, heap blocks allocated
  // after checking began, and literals. The heap blocks are freed as soon as the call returns, and
  // its result does not affect ours.
  if (gLeak.calibrateLeakChecking) {
    int four[4] = {1, 2, 3, 4};
    int two[2] = {four[0], four[1]};
    auto* wideBlock = new wchar_t[2]{L'w', 0};
    auto* ansiBlock = new char[2]{'a', 0};
    gLeak.calibrateLeakChecking(module, four, two, wideBlock, ansiBlock, "leak", L"leak");
    delete[] wideBlock;
    delete[] ansiBlock;
  }
  return true;
}

bool EnableDebugMemoryManager(HMODULE module, bool overrunOnly) {
  if (!LoadLeakLibrary() || !gLeak.startDebugMm) return false;
  return gLeak.startDebugMm(module, nullptr, nullptr, overrunOnly, 8, kDebugMmAlignment, 0) != FALSE;
}

// Tests bound instead of calling LoadLeakLibrary, so releasing a module never loads the DLL.
void ReleaseLeakModule(HMODULE module) {
  if (gLeak.bound && gLeak.unloadLeakModule) gLeak.unloadLeakModule(module);
}

bool ExcludeFromLeakReport(const void* block) {
  return gLeak.bound && gLeak.hideLeakPtr && gLeak.hideLeakPtr(block);
}

void StartLeakSupport() {
  ZetPtr<IFLModuleSettings> settings = ModuleSettingsOf(LibraryModule());
  if (!settings) return;
  // CrashOnUnderrun counts only while CrashOnBuffer is on; its negation becomes overrunOnly.
  if (settings->GetPropBool("CrashOnBuffer"))
    EnableDebugMemoryManager(LibraryModule(), !settings->GetPropBool("CrashOnUnderrun"));
  if (settings->GetPropBool("ReportLeaks")) EnableLeakChecking(LibraryModule(), 0);
}

// ---- the system's fault reporting ----

namespace {
// Null means that no fault is handed to the system.
std::atomic<TReportFault> gReportFault{nullptr};

// The exception record of an access violation object: an external exception whose record says
// so, or an object of a class named EAccessViolation that carries a record.
bool AccessViolationRecord(const void* object, EXCEPTION_RECORD& record) {
  std::string name;
  ptrdiff_t offset = 0;
  if (!ValidateObject(object, name, "EExternal", &offset)) return false;
  const auto* external = reinterpret_cast<const EExternal*>(static_cast<const char*>(object) + offset);
  const EXCEPTION_RECORD* at = nullptr;
  // The pointer and then the record are read through guarded copies, and a short read of either
  // rejects the object.
  if (GuardedCopyPtr(&external->ExceptionRecord, &at, sizeof at) != sizeof at || !at) return false;
  if (GuardedCopyPtr(at, &record, sizeof record) != sizeof record) return false;
  return record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || IsObjectOfClass(object, "EAccessViolation");
}
}  // namespace

void FindReportFault() {
  // A routine already set, by a test or an earlier call, is kept. The low byte of GetVersion is
  // the major version.
  if (gReportFault.load() || (GetVersion() & 0xFF) < 6) return;
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // On a buffer too small the call returns the size it needs, which is why a length of MAX_PATH or
  // more counts as failure.
  if (length == 0 || length >= MAX_PATH) return;
  // Never freed, since the routine pointer stays in use.
  HMODULE faultRep = LoadLibraryW((std::wstring(system, length) + L"\\FaultRep.dll").c_str());
  if (faultRep)
    gReportFault = reinterpret_cast<TReportFault>(reinterpret_cast<void*>(GetProcAddress(faultRep, "ReportFault")));
}

void SetReportFault(TReportFault routine) { gReportFault = routine; }

TReportFault ReportFaultRoutine() { return gReportFault.load(); }

bool ReportFaultFirst(const void* object, uintptr_t address, const CONTEXT* context) {
  // Read once, so that the pointer tested is the one called even if SetReportFault runs in
  // between.
  const TReportFault report = gReportFault.load();
  EXCEPTION_RECORD record{};
  if (!object || !report || !AccessViolationRecord(object, record)) return false;
  ZetPtr<IFLModuleSettings> settings = SettingsOfAddress(reinterpret_cast<const void*>(address));
  if (!settings || !settings->GetWindowsLogo()) return false;
  // EXCEPTION_POINTERS takes a writable context, so the routine gets a copy and the caller's stays
  // unchanged; without a context it gets null.
  CONTEXT copy{};
  if (context) copy = *context;
  EXCEPTION_POINTERS pointers{&record, context ? &copy : nullptr};
  report(&pointers, 0);
  return true;
}
