// The Windows side of the debug information: a loaded module's packed map, the ".zet" file beside
// it, the process-wide cache and the lookups that the report and the disassembler use.
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <type_traits>

#include "flBase.h"
#include "flStall.h"
#include "zetDisAsm.h"
#include "zetMapFile.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// The file is held without write sharing while it is read: its handle goes with its scope.
std::string ReadWholeFile(const std::wstring& path, size_t limit) {
  const TNotedHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.Valid()) return {};
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.Get(), &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= limit) {
    out.resize(size_t(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(f.Get(), out.data(), DWORD(out.size()), &read, nullptr) || read != out.size()) out.clear();
  }
  return out;
}

// Debug information files are read whole; anything beyond this is not one of ours.
constexpr size_t kMaxDebugFile = 256u << 20;

std::wstring FileNameOnly(const std::wstring& path) {
  size_t p = path.find_last_of(L"\\/");
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

}  // namespace

TModuleMapFile::TModuleMapFile(HMODULE module, const std::wstring& moduleFileName, bool codeOnly,
                               bool onlyAcceptZetFile)
    : module_(module) {
  codeOnly_ = codeOnly;
  mapFileName_ = moduleFileName;
  if (void (*seam)() = FaultSeams().debugInfoRead) seam();
  const IMAGE_NT_HEADERS* nt = module ? PeNtHeaders(module) : nullptr;
  if (nt) {
    const auto base = reinterpret_cast<uintptr_t>(module);
    const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
    const unsigned count = nt->FileHeader.NumberOfSections;
    TMfAddr codeBase = 0, codeTop = 0, dataBase = 0, dataTop = 0;
    if (count > 0 && (sec[0].Characteristics & IMAGE_SCN_CNT_CODE)) {
      codeBase = base + sec[0].VirtualAddress;
      codeTop = codeBase + sec[0].Misc.VirtualSize;
      if (count > 1 && (sec[1].Characteristics & IMAGE_SCN_CNT_CODE)) {
        codeTop = base + sec[1].VirtualAddress + sec[1].Misc.VirtualSize;
        tdsCodeDelta_ = sec[1].VirtualAddress - sec[0].VirtualAddress;
      }
    } else {
      codeBase = base + nt->OptionalHeader.BaseOfCode;
      codeTop = codeBase + nt->OptionalHeader.SizeOfCode;
    }
    dataBase = codeTop;
    for (unsigned i = 0; i < count; ++i)
      if (sec[i].Characteristics & (IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_CNT_UNINITIALIZED_DATA)) {
        dataBase = base + sec[i].VirtualAddress;
        break;
      }
    dataTop = dataBase + nt->OptionalHeader.SizeOfInitializedData + nt->OptionalHeader.SizeOfUninitializedData;
    SetRanges(codeBase, codeTop, dataBase, dataTop);
    moduleFileName_ = moduleFileName;
    if (PackedMapFromResource() || (!onlyAcceptZetFile && ReadTdsInfo(false))) {
      valid_ = true;
      return;
    }
  }
  valid_ = LoadDebugInfoFile(onlyAcceptZetFile) || (!onlyAcceptZetFile && ReadTdsInfo(true));
}

namespace {

// Up to count bytes of a file from offset; shorter at its end, empty when it cannot be read.
std::string ReadFileRange(HANDLE f, uint64_t offset, uint32_t count) {
  std::string out(count, '\0');
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  DWORD read = 0;
  if (!SetFilePointerEx(f, at, nullptr, FILE_BEGIN) || !ReadFile(f, out.data(), count, &read, nullptr)) return {};
  out.resize(read);
  return out;
}

// What the headers of a PE file on disk say, read as one range (the headers fit in it).
struct TImageFileHead {
  uint32_t sizeOfCode = 0, baseOfCode = 0;
  IMAGE_DATA_DIRECTORY debug{};
  std::vector<IMAGE_SECTION_HEADER> sections;  // at least one
};

// 1: a PE image, head filled; 0: a PE image whose headers make no sense; -1: no PE image.
int ReadImageFileHead(HANDLE f, TImageFileHead& out) {
  const std::string head = ReadFileRange(f, 0, 4096);
  if (head.size() < sizeof(IMAGE_DOS_HEADER) || head.compare(0, 2, "MZ") != 0) return -1;
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, head.data(), sizeof dos);
  const size_t ntAt = size_t(uint32_t(dos.e_lfanew));
  if (ntAt > head.size() || head.size() - ntAt < sizeof(IMAGE_FILE_HEADER) + 4) return 0;
  IMAGE_FILE_HEADER fh;
  memcpy(&fh, head.data() + ntAt + 4, sizeof fh);
  const size_t optAt = ntAt + 4 + sizeof fh;
  const size_t secAt = optAt + fh.SizeOfOptionalHeader;
  if (!fh.NumberOfSections || secAt > head.size() ||
      (head.size() - secAt) / sizeof(IMAGE_SECTION_HEADER) < fh.NumberOfSections)
    return 0;
  uint16_t magic = 0;
  memcpy(&magic, head.data() + optAt, 2);
  // Size and start of code lie at the same places in both optional header forms.
  if (fh.SizeOfOptionalHeader >= offsetof(IMAGE_OPTIONAL_HEADER32, BaseOfCode) + 4) {
    memcpy(&out.sizeOfCode, head.data() + optAt + offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfCode), 4);
    memcpy(&out.baseOfCode, head.data() + optAt + offsetof(IMAGE_OPTIONAL_HEADER32, BaseOfCode), 4);
  }
  const size_t dirAt = optAt +
                       (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                                               : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) +
                       IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(IMAGE_DATA_DIRECTORY);
  if (dirAt + sizeof(IMAGE_DATA_DIRECTORY) <= secAt) memcpy(&out.debug, head.data() + dirAt, sizeof out.debug);
  out.sections.resize(fh.NumberOfSections);
  memcpy(out.sections.data(), head.data() + secAt, fh.NumberOfSections * sizeof(IMAGE_SECTION_HEADER));
  return 1;
}

// The data of the first debug directory entry of a PE file, read through its last section
// when that section holds the directory; "-" when the file is no PE image, empty when it is
// one without such data.
std::string TdsOfImageFile(HANDLE f) {
  TImageFileHead head;
  const int kind = ReadImageFileHead(f, head);
  if (kind < 0) return "-";
  if (kind == 0) return {};
  const IMAGE_DATA_DIRECTORY& dir = head.debug;
  const IMAGE_SECTION_HEADER& last = head.sections.back();
  if (!dir.VirtualAddress || dir.VirtualAddress < last.VirtualAddress ||
      dir.VirtualAddress - last.VirtualAddress >= last.SizeOfRawData)
    return {};
  const std::string entryBytes =
      ReadFileRange(f, uint64_t(last.PointerToRawData) + (dir.VirtualAddress - last.VirtualAddress), sizeof(IMAGE_DEBUG_DIRECTORY));
  if (entryBytes.size() != sizeof(IMAGE_DEBUG_DIRECTORY)) return {};
  IMAGE_DEBUG_DIRECTORY entry;
  memcpy(&entry, entryBytes.data(), sizeof entry);
  if (!entry.SizeOfData || entry.SizeOfData > kMaxDebugFile) return {};
  std::string data = ReadFileRange(f, entry.PointerToRawData, entry.SizeOfData);
  return data.size() == entry.SizeOfData ? data : std::string();
}

uint64_t WholeDays(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime) / 864000000000ull;
}

// Module files without TD32 data are remembered (by name and write time): lookups in modules
// without debug information come here again and again. Made with the program, not at a first
// use: a first use inside a report could wait in a heap that a faulting thread holds.
TFLMutex gWithoutTdsLock;
std::vector<std::pair<std::wstring, uint64_t>> gWithoutTds;

}  // namespace

bool TModuleMapFile::ReadTdsInfo(bool acceptOld) {
  if (module_) {
    if (const IMAGE_NT_HEADERS* nt = PeNtHeaders(module_)) {
      const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
      const uint32_t imageSize = nt->OptionalHeader.SizeOfImage;
      if (nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_DEBUG && dir.VirtualAddress && dir.Size &&
          dir.VirtualAddress < imageSize && imageSize - dir.VirtualAddress >= sizeof(IMAGE_DEBUG_DIRECTORY)) {
        const auto* base = reinterpret_cast<const uint8_t*>(module_);
        IMAGE_DEBUG_DIRECTORY entry{};
        if (GuardedCopyPtr(base + dir.VirtualAddress, &entry, sizeof entry) != sizeof entry) return false;
        if (!entry.AddressOfRawData || entry.AddressOfRawData >= imageSize ||
            imageSize - entry.AddressOfRawData < entry.SizeOfData)
          return false;
        std::string data(entry.SizeOfData, '\0');
        if (GuardedCopyPtr(base + entry.AddressOfRawData, data.data(), entry.SizeOfData) != entry.SizeOfData) return false;
        return ParseTdsData(data, acceptOld, tdsCodeDelta_);
      }
    }
  }
  std::wstring file = StripFileExt(mapFileName_) + L".tds";
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) file = mapFileName_;
  const std::wstring map = StripFileExt(mapFileName_) + L".map";
  if (GetFileAttributesW(map.c_str()) != INVALID_FILE_ATTRIBUTES && WholeDays(map) > WholeDays(file)) return false;
  WIN32_FILE_ATTRIBUTE_DATA attr{};
  const uint64_t stamp = GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attr)
                             ? uint64_t(attr.ftLastWriteTime.dwHighDateTime) << 32 | attr.ftLastWriteTime.dwLowDateTime
                             : 0;
  {
    const TTakeOverLock<TFLMutex> guard(gWithoutTdsLock);
    if (guard.Held())
      for (const auto& w : gWithoutTds)
        if (w.second == stamp && _wcsicmp(w.first.c_str(), file.c_str()) == 0) return false;
  }
  std::string data;
  {
    const TNotedHandle f(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.Valid()) return false;
    data = TdsOfImageFile(f.Get());
  }
  if (data.empty() && stamp) {
    const TTakeOverLock<TFLMutex> guard(gWithoutTdsLock);
    if (guard.Held() && gWithoutTds.size() < 4096) gWithoutTds.emplace_back(file, stamp);
  }
  if (data == "-") data = ReadWholeFile(file, kMaxDebugFile);  // no image: the file is the data
  return !data.empty() && ParseTdsData(data, acceptOld, tdsCodeDelta_);
}

bool TModuleMapFile::PackedMapFromResource() {
  if (!module_) return false;
  // Read where the image holds it: a large map is not copied first.
  const std::string_view data = ResourceView(module_, L"ZET", L"EXCEPT");
  return !data.empty() && ImportPackedMap(data);
}

bool TModuleMapFile::LoadDebugInfoFile(bool onlyZet) {
  const std::wstring base = StripFileExt(mapFileName_);
  if (!onlyZet && GetFileAttributesW((base + L".pdb").c_str()) != INVALID_FILE_ATTRIBUTES) {
    FindPdbCorrectBase();
    if (ReadPdbFile(base + L".pdb")) return true;
  }
  if (!onlyZet) {
    const std::string map = ReadWholeFile(base + L".map", kMaxDebugFile);
    if (!map.empty()) {
      ParseTextMap(map);
      return true;  // a text map counts as found, whatever it held
    }
  }
  std::string zet = ReadWholeFile(base + L".zet", kMaxDebugFile);
  if (!zet.empty() && ImportPackedMap(zet)) return true;
  if (onlyZet) return false;
  const std::string jdbg = ReadWholeFile(base + L".jdbg", kMaxDebugFile);
  return !jdbg.empty() && ReadJdbg(jdbg);
}

void TModuleMapFile::FindPdbCorrectBase() {
  correctBase_ = baseOfCode_ - reinterpret_cast<uintptr_t>(module_);
  if (baseOfCode_ != reinterpret_cast<uintptr_t>(module_)) return;
  // No code range known (the module is not loaded): the module file's headers give it, and
  // the addresses become relative to the start of code.
  correctBase_ = 4096;
  const TNotedHandle f(CreateFileW(mapFileName_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.Valid()) return;
  TImageFileHead head;
  if (ReadImageFileHead(f.Get(), head) > 0) {
    const IMAGE_SECTION_HEADER* sec = head.sections.data();
    if (sec[0].Characteristics & IMAGE_SCN_CNT_CODE) {
      correctBase_ = sec[0].VirtualAddress;
      topOfCode_ = sec[0].Misc.VirtualSize;
      if (head.sections.size() > 1 && (sec[1].Characteristics & IMAGE_SCN_CNT_CODE) &&
          sec[1].VirtualAddress >= sec[0].VirtualAddress)
        topOfCode_ = TMfAddr(sec[1].VirtualAddress - sec[0].VirtualAddress) + sec[1].Misc.VirtualSize;
    } else {
      correctBase_ = head.baseOfCode;
      topOfCode_ = head.sizeOfCode;
    }
  }
}

// ---- PDB files through dbghelp ----

namespace {

// dbghelp.dll from the program's own folder, never from the system's search order: a copy
// planted anywhere else must not run in our process. Loaded once; null when there is none or
// it lacks one of the calls.
struct TDbgHelp {
  decltype(&SymSetOptions) setOptions;
  decltype(&SymInitializeW) initialize;
  decltype(&SymCleanup) cleanup;
  decltype(&SymLoadModuleExW) loadModule;
  decltype(&SymUnloadModule64) unloadModule;
  decltype(&SymGetModuleInfoW64) moduleInfo;
  decltype(&SymEnumSymbolsW) enumSymbols;
  // The ANSI line enumeration: not every dbghelp implements the wide one.
  decltype(&SymEnumLines) enumLines;
};

TDbgHelp gDbgHelpApi;
TFLMutex gDbgHelpLoadLock;
// 0: not looked for yet, 1: loaded, 2: there is none.
std::atomic<int> gDbgHelpState{0};

// Loaded at the engine's start (MapFileInitialization): loaded during a report, the library would
// be loaded with the loader's lock and a heap's taken, and a faulting thread that holds that heap
// and takes its request over would wait for the loader's lock for good. Without the engine
// (a tool reading debug information) it is loaded at its first use; never by a thread that took
// its request over.
const TDbgHelp* DbgHelp() {
  if (gDbgHelpState.load() == 0) {
    if (TakingOver()) {
      NoteLeftOut(L"PDB files (dbghelp not loaded yet)");
      return nullptr;
    }
    const std::lock_guard<TFLMutex> once(gDbgHelpLoadLock);
    if (gDbgHelpState.load() == 0) {
      int state = 2;
      const std::wstring folder = ExeFolder();
      const std::wstring file = folder + L"dbghelp.dll";
      HMODULE dll = nullptr;
      if (!folder.empty() && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
        dll = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (dll) {
        TDbgHelp& api = gDbgHelpApi;
        auto get = [dll](auto& fn, const char* name) {
          fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
          return fn != nullptr;
        };
        if (get(api.setOptions, "SymSetOptions") && get(api.initialize, "SymInitializeW") &&
            get(api.cleanup, "SymCleanup") && get(api.loadModule, "SymLoadModuleExW") &&
            get(api.unloadModule, "SymUnloadModule64") && get(api.moduleInfo, "SymGetModuleInfoW64") &&
            get(api.enumSymbols, "SymEnumSymbolsW") && get(api.enumLines, "SymEnumLines"))
          state = 1;
        else
          FreeLibrary(dll);
      }
      gDbgHelpState = state;
    }
  }
  return gDbgHelpState.load() == 1 ? &gDbgHelpApi : nullptr;
}

// The PDB's addresses come at this base.
constexpr DWORD64 kPdbBase = 0x80000000;
// The part of the module info record that every dbghelp version fills.
constexpr DWORD kPdbModuleInfoSize = 3248;

constexpr ULONG kSymTagFunction = 5, kSymTagPublicSymbol = 10;

struct TPdbLine {
  std::string file;  // UTF-8, with its folder
  int32_t line;
  DWORD64 address;
};

struct TPdbSymbol {
  std::string name;  // UTF-8
  DWORD64 address;
  bool function;
};

struct TPdbItems {
  std::vector<TPdbLine> lines;
  std::vector<TPdbSymbol> symbols;
  bool failed = false;
};

// A seam for the tests: called from dbghelp's enumeration of a PDB's symbols, with dbghelp's
// frames below it.
void (*gDbgHelpSymbolSeam)() = nullptr;

// The callbacks run inside dbghelp: nothing may leave them by an exception.
BOOL CALLBACK CollectPdbLine(PSRCCODEINFO info, PVOID context) {
  auto* items = static_cast<TPdbItems*>(context);
  try {
    const size_t len = strnlen(info->FileName, sizeof info->FileName);
    items->lines.push_back({Utf16ToUtf8(AnsiToWide(std::string_view(info->FileName, len))), int32_t(info->LineNumber),
                            info->Address});
    return TRUE;
  } catch (...) {
    items->failed = true;
    return FALSE;
  }
}

BOOL CALLBACK CollectPdbSymbol(PSYMBOL_INFOW info, ULONG, PVOID context) {
  auto* items = static_cast<TPdbItems*>(context);
  if (info->Tag != kSymTagFunction && info->Tag != kSymTagPublicSymbol) return TRUE;
  if (void (*seam)() = gDbgHelpSymbolSeam) seam();
  try {
    const size_t len = std::min<size_t>(info->NameLen, info->MaxNameLen ? info->MaxNameLen : info->NameLen);
    items->symbols.push_back({Utf16ToUtf8(std::wstring_view(info->Name, wcsnlen(info->Name, len))), info->Address,
                              info->Tag == kSymTagFunction});
    return TRUE;
  } catch (...) {
    items->failed = true;
    return FALSE;
  }
}

// One dbghelp session over a PDB: what it finds goes to items. It runs under the fault guard, as
// dbghelp reads whatever the file holds.
struct TPdbSession {
  const TDbgHelp* api;
  std::wstring folder, pdbFileName, moduleFileName;
  TPdbItems* items;
  bool viaModule = false;
};

void RunPdbSession(void* context) {
  auto& s = *static_cast<TPdbSession*>(context);
  const TDbgHelp* api = s.api;
  const HANDLE process = GetCurrentProcess();
  api->setOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  const BOOL initialized = api->initialize(process, s.folder.empty() ? nullptr : s.folder.c_str(), FALSE);
  SetErrorMode(oldMode);
  if (!initialized) return;
  // A fault inside dbghelp lands past the end of the session: its cleanup still frees what the
  // session loaded, as a landing gives back the library's other resources.
  NoteHeld(const_cast<TDbgHelp*>(api), [](void* a) { static_cast<TDbgHelp*>(a)->cleanup(GetCurrentProcess()); });
  DWORD64 base = api->loadModule(process, nullptr, s.pdbFileName.c_str(), nullptr, kPdbBase, 0, nullptr, 0);
  if (base != kPdbBase) {
    // Some dbghelp versions load a PDB only through its module: the module file at the same
    // base, its PDB looked up beside it.
    if (base) api->unloadModule(process, base);
    base = api->loadModule(process, nullptr, s.moduleFileName.c_str(), nullptr, kPdbBase, 0, nullptr, 0);
    s.viaModule = true;
  }
  if (base == kPdbBase) {
    IMAGEHLP_MODULEW64 info{};
    info.SizeOfStruct = kPdbModuleInfoSize;
    if (api->moduleInfo(process, base, &info)) {
      api->enumLines(process, base, nullptr, nullptr, &CollectPdbLine, s.items);
      api->enumSymbols(process, base, L"*", &CollectPdbSymbol, s.items);
    }
    api->unloadModule(process, base);
  } else if (base) {
    api->unloadModule(process, base);
  }
  NoteReleased(api);
  api->cleanup(process);
}

// Set once dbghelp faulted in this process: its state is unknown from then on, so it is not
// called again.
std::atomic<bool> gDbgHelpFaulted{false};

// Far above what reading one PDB takes.
std::atomic<DWORD> gDbgHelpWait{15000};
// Set when a wait for dbghelp ran out: until a user gets it again, the next ones only look
// whether it is free, so that a trace over many modules does not wait once per module.
std::atomic<bool> gDbgHelpStuck{false};

// The process's own lock of dbghelp, made at the engine's start or at a first use outside a
// report; a second one made beside it is closed again.
std::atomic<HANDLE> gDbgHelpLocal{nullptr};
HANDLE LocalDbgHelpMutex() {
  HANDLE local = gDbgHelpLocal.load();
  if (local) return local;
  HANDLE made = CreateMutexW(nullptr, FALSE, nullptr);
  if (!made) return nullptr;
  if (gDbgHelpLocal.compare_exchange_strong(local, made)) return made;
  CloseHandle(made);
  return local;
}

// dbghelp is single-threaded: one user at a time in this process (a lock of its own, which holds
// when the named mutex cannot be opened: another user's or integrity level's object of that
// name) and in every process that carries the library (the named mutex). Both are waited for
// within one bound; a user that never ends its reading is not waited for without end. Held for
// the scope, and given back by a landing past it.
class TDbgHelpLock {
 public:
  explicit TDbgHelpLock(DWORD wait) {
    const HANDLE local = LocalDbgHelpMutex();
    const DWORD start = GetTickCount();
    if (!local || !Taken(local, wait)) return;
    local_ = local;
    named_ = CreateMutexW(nullptr, FALSE, L"FaultlineDbgHelp");
    if (!named_) named_ = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"FaultlineDbgHelp");
    const DWORD spent = GetTickCount() - start;
    if (named_ && !Taken(named_, spent < wait ? wait - spent : 0)) {
      CloseHandle(named_);
      named_ = nullptr;
      ReleaseMutex(local_);
      local_ = nullptr;
      return;
    }
    NoteScope(this);
  }
  ~TDbgHelpLock() {
    if (!local_) return;
    NoteReleased(this);
    if (named_) {
      ReleaseMutex(named_);
      CloseHandle(named_);
    }
    ReleaseMutex(local_);
  }
  TDbgHelpLock(const TDbgHelpLock&) = delete;
  TDbgHelpLock& operator=(const TDbgHelpLock&) = delete;
  bool Held() const { return local_ != nullptr; }

 private:
  static bool Taken(HANDLE h, DWORD wait) {
    const DWORD w = WaitForSingleObject(h, wait);
    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
  }
  HANDLE local_ = nullptr, named_ = nullptr;
};

// Whether dbghelp can be had right now; it is then given back at once.
bool DbgHelpFree() { return TDbgHelpLock(0).Held(); }

// A session seam for the tests: called inside the locks, around dbghelp's calls.
void (*gDbgHelpSessionSeam)() = nullptr;

}  // namespace

void SetDbgHelpWait(DWORD ms) { gDbgHelpWait = ms; }
void SetDbgHelpSessionSeam(void (*seam)()) { gDbgHelpSessionSeam = seam; }
void SetDbgHelpSymbolSeam(void (*seam)()) { gDbgHelpSymbolSeam = seam; }

bool TModuleMapFile::ReadPdbFile(const std::wstring& pdbFileName) {
  const TDbgHelp* api = DbgHelp();
  if (!api || gDbgHelpFaulted) return false;
  TPdbItems items;
  // dbghelp looks for the PDB in the module's folder only, not in the current folder nor where
  // the linker wrote it.
  TPdbSession session{api, mapFileName_.substr(0, mapFileName_.find_last_of(L"\\/") + 1), pdbFileName, mapFileName_,
                      &items};
  if (session.folder.size() > 3 && session.folder.back() == L'\\') session.folder.pop_back();
  {
    // A thread that took its request over waits no longer than for any lock of the report: the
    // handling side may be the user that keeps dbghelp, waiting for the heap this thread holds.
    const bool takingOver = TakingOver();
    const DWORD wait = gDbgHelpStuck ? 0 : takingOver ? std::min(kTakeOverLockMs, gDbgHelpWait.load()) : gDbgHelpWait.load();
    const TDbgHelpLock lock(wait);
    if (!lock.Held()) {
      // Not "no debug information": the map is read again once dbghelp is free.
      gDbgHelpStuck = true;
      pdbSkipped_ = true;
      NoteLeftOut(L"PDB files (dbghelp stayed held)");
      return false;
    }
    gDbgHelpStuck = false;
    if (gDbgHelpFaulted) return false;
    if (void (*seam)() = gDbgHelpSessionSeam) seam();
    if (!RunFaultGuarded(&RunPdbSession, &session)) {
      gDbgHelpFaulted = true;
      items.failed = true;
    }
  }
  const bool viaModule = session.viaModule;
  if (items.failed) return false;
  // Through the module, dbghelp falls back on its exports when the PDB cannot be read: only
  // lines and functions prove that the PDB was.
  const bool fromPdb = !items.lines.empty() ||
                       std::any_of(items.symbols.begin(), items.symbols.end(),
                                   [viaModule](const TPdbSymbol& s) { return s.function || !viaModule; });
  if (!fromPdb) return false;

  const TMfAddr codeStart = kPdbBase + correctBase_;
  const TPdbLine* last = nullptr;
  for (const TPdbLine& l : items.lines) {
    if (l.address < codeStart) continue;
    const TMfAddr rel = l.address - codeStart;
    AddLine(l.line, rel + baseOfCode_, false);
    if (!last || l.address < last->address || l.line < last->line || !SameNoCaseA(l.file, last->file))
      AddSegment(true, true, false, false, WithoutFolder(l.file), 1, rel);
    last = &l;
  }
  if (SegmentCount()) {
    SortItems();
    CloseCodeSegmentGaps();
  }
  std::set<std::pair<TMfAddr, std::string_view>> seen;
  for (const TPdbSymbol& s : items.symbols) {
    if (s.address < codeStart || s.name.empty()) continue;
    const TMfAddr rel = s.address - codeStart;
    // Functions come once as procedures and once as publics.
    if (seen.emplace(rel, s.name).second) AddReaderPublic(true, s.name, false, rel);
  }
  SortItems();
  return true;
}

bool TModuleMapFile::DemangleName(std::string& name, std::string& unit) const {
  return DemangleNameA(name, unit);
}

bool TModuleMapFile::LoadMinimalNames(std::string& key) {
  static const char kPattern[] = "\x0cMinDebugInfo\x0c\x1f\0\0\0";
  const size_t patternLen = sizeof kPattern - 1;
  std::string res = LoadResourceBytes(module_, MAKEINTRESOURCEW(10), L"TFAULTLINE");
  size_t at = res.find(std::string(kPattern, patternLen));
  if (at == std::string::npos || res.size() - at - patternLen < 31) return false;
  key = res.substr(at + patternLen, 31);
  minDebugInfo_ = key;
  return LoadDebugInfoFile(true);
}

// ---- cache ----

namespace {

struct TCacheEntry {
  uint32_t fileTime;
  HMODULE module;
  std::wstring fileName;
  TMapFilePtr map;
  bool pdbSkipped;  // read again once dbghelp is free
};

TFLMutex gCacheLock;
std::vector<TCacheEntry> gCache;
// The cache of the threads that took their requests over while the handling thread held
// gCacheLock (inside an allocation of a heap that such a thread holds, for good): their reports
// read each module once too. Taken by those threads only.
TFLMutex gTakeOverCacheLock;
std::vector<TCacheEntry> gTakeOverCache;

// Runs use(cache) under its lock: the cache, or on a thread that took its request over and could
// not have that within its bound, the take-over's own. False when neither could be had (the map
// is then read without a cache).
template <class F>
bool WithCache(F use) {
  {
    const TTakeOverLock<TFLMutex> lock(gCacheLock);
    if (lock.Held()) {
      if (void (*seam)() = FaultSeams().mapCacheLocked) seam();
      use(gCache);
      return true;
    }
  }
  const TTakeOverLock<TFLMutex> lock(gTakeOverCacheLock);
  if (!lock.Held()) return false;
  use(gTakeOverCache);
  return true;
}

// The cache entry of a module file, when it is still the one loaded; a stale entry leaves the
// cache. Under the cache's lock.
TCacheEntry* CachedEntry(std::vector<TCacheEntry>& cache, HMODULE module, const std::wstring& file, uint32_t time) {
  for (size_t i = 0; i < cache.size(); ++i) {
    if (_wcsicmp(cache[i].fileName.c_str(), file.c_str()) != 0) continue;
    if (cache[i].fileTime == time && cache[i].module == module) return &cache[i];
    cache[i] = std::move(cache.back());
    cache.pop_back();
    break;
  }
  return nullptr;
}

// How much a map knows: valid beats not valid, and a whole reading beats one whose PDB step was
// skipped.
int MapRank(const TMapFile& map, bool pdbSkipped) { return (map.IsValid() ? 2 : 0) + (pdbSkipped ? 0 : 1); }

uint32_t DosFileTime(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a)) return 0;
  WORD d = 0, t = 0;
  FileTimeToDosDateTime(&a.ftLastWriteTime, &d, &t);
  return uint32_t(d) << 16 | t;
}

}  // namespace

TMapFilePtr MapFileOfAddress(const void* address) {
  try {
    MEMORY_BASIC_INFORMATION mbi{};
    HMODULE module = nullptr;
    if (!address) {
      module = LibraryModule();
    } else {
      if (!VirtualQuery(address, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return std::make_shared<TMapFile>();
      module = static_cast<HMODULE>(mbi.AllocationBase);
    }
    std::wstring file = GetModulePathName(module);
    if (!module || file.empty()) return std::make_shared<TMapFile>();
    const uint32_t time = DosFileTime(file);
    TMapFilePtr cached;
    bool retry = false;
    WithCache([&](std::vector<TCacheEntry>& cache) {
      if (const TCacheEntry* e = CachedEntry(cache, module, file, time)) {
        cached = e->map;
        retry = e->pdbSkipped;
      }
    });
    // A map whose PDB step dbghelp's users kept out is read again, once they let it be had.
    if (cached && !(retry && DbgHelpFree())) return cached;
    // Reading the module's headers, resources and files is what may fault (a module unloaded
    // while it is traced, a damaged file, a broken heap): it runs outside the lock, and only
    // the finished map goes in.
    auto map = std::make_shared<TModuleMapFile>(module, file, true, false);
    const bool skipped = map->PdbSkipped();
    TMapFilePtr result = map;
    WithCache([&](std::vector<TCacheEntry>& cache) {
      if (TCacheEntry* e = CachedEntry(cache, module, file, time)) {
        // Another lookup read the module meanwhile (or read it before): the map that knows more
        // stays, whichever came first.
        if (MapRank(*e->map, e->pdbSkipped) >= MapRank(*map, skipped)) {
          result = e->map;
        } else {
          e->map = map;
          e->pdbSkipped = skipped;
        }
        return;
      }
      // A module without debug information is remembered too: system modules stand on nearly
      // every call stack, and searching their folders again for each line made a report slow.
      cache.push_back({time, module, file, map, skipped});
    });
    return result;
  } catch (...) {
    return std::make_shared<TMapFile>();
  }
}

bool LookupAddressInfo(const void* address, std::wstring& moduleName, std::wstring& unitName, int32_t& line,
                       const void*& publicAddr, std::wstring& publicName) {
  if (!address) address = static_cast<const char*>(__builtin_return_address(0)) - 1;
  TMapFilePtr map = MapFileOfAddress(address);
  if (!map->IsValid()) return false;
  const auto a = reinterpret_cast<uintptr_t>(address);
  moduleName = map->ModuleFileName();
  unitName = Utf8ToUtf16(map->FindSegment(true, a).Unit_);
  // A cold part is its function's, its relative line counted from the function's first.
  TMfPublic p = map->FindFunction(a);
  publicName = Utf8ToUtf16(p.Name);
  publicAddr = reinterpret_cast<const void*>(uintptr_t(p.Address));
  line = std::max<int32_t>(0, map->FindLine(a));
  return true;
}

std::wstring ProcNameOfAddress(const void* address) {
  TMapFilePtr map = MapFileOfAddress(address);
  if (!map->IsValid()) return {};
  const auto a = reinterpret_cast<uintptr_t>(address);
  TMfPublic p = map->FindPublic(a);
  if (!p.IsValid || p.Address != a) return {};
  const std::wstring unit = Utf8ToUtf16(map->FindSegment(true, a).Unit_), proc = Utf8ToUtf16(p.Name);
  std::wstring name = unit.empty() ? proc : unit + L"." + proc;
  if (name.find(L'%') != std::wstring::npos) name += L" (" + FileNameOnly(map->ModuleFileName()) + L")";
  return name;
}

void LineNumberOfAddress(const void* address, int32_t& line, uintptr_t& minAddr, uintptr_t& maxAddr) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  if (!a || (line != 0 && minAddr <= a && a < maxAddr)) return;
  TMapFilePtr map = MapFileOfAddress(address);
  TMfAddr next = a + 1;
  line = std::max<int32_t>(0, map->FindLine(a, next));
  minAddr = a;
  maxAddr = uintptr_t(next);
}

namespace {

// The disassembler works in 32-bit addresses: on x86_64 these serve 32-bit code mapped low.
void ProcNameHook(TAddr32 address, std::wstring& name) {
  name = ProcNameOfAddress(reinterpret_cast<const void*>(uintptr_t(address)));
}

void LineNumberHook(TAddr32 address, int32_t& line, TAddr32& rangeBegin, TAddr32& rangeEnd) {
  uintptr_t lo = rangeBegin, hi = rangeEnd;
  LineNumberOfAddress(reinterpret_cast<const void*>(uintptr_t(address)), line, lo, hi);
  rangeBegin = TAddr32(lo);
  rangeEnd = TAddr32(hi);
}

}  // namespace

void MapFileInitialization() {
  LocalDbgHelpMutex();
  DbgHelp();
  SetProcNameHook(&ProcNameHook);
  SetLineNumberHook(&LineNumberHook);
}

void MapFileFinalization() {
  SetProcNameHook(nullptr);
  SetLineNumberHook(nullptr);
  {
    std::lock_guard<TFLMutex> lock(gCacheLock);
    gCache.clear();
  }
  std::lock_guard<TFLMutex> lock(gTakeOverCacheLock);
  gTakeOverCache.clear();
}
