// The Windows side of the debug information: a loaded module's packed map, the ".zet" file beside
// it, the process-wide cache and the lookups that the report and the disassembler use.
#include <windows.h>

#include <mutex>

#include "flBase.h"
#include "zetDisAsm.h"
#include "zetMapFile.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

std::string ReadWholeFile(const std::wstring& path, size_t limit) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= limit) {
    out.resize(size_t(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(f, out.data(), DWORD(out.size()), &read, nullptr) || read != out.size()) out.clear();
  }
  CloseHandle(f);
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
  const IMAGE_NT_HEADERS* nt = module ? PeNtHeaders(module) : nullptr;
  if (nt) {
    const auto base = reinterpret_cast<uintptr_t>(module);
    const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
    const unsigned count = nt->FileHeader.NumberOfSections;
    TMfAddr codeBase = 0, codeTop = 0, dataBase = 0, dataTop = 0;
    if (count > 0 && (sec[0].Characteristics & IMAGE_SCN_CNT_CODE)) {
      codeBase = base + sec[0].VirtualAddress;
      codeTop = codeBase + sec[0].Misc.VirtualSize;
      if (count > 1 && (sec[1].Characteristics & IMAGE_SCN_CNT_CODE))
        codeTop = base + sec[1].VirtualAddress + sec[1].Misc.VirtualSize;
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
    if (PackedMapFromResource()) {
      valid_ = true;
      return;
    }
  }
  valid_ = LoadDebugInfoFile(onlyAcceptZetFile);
}

bool TModuleMapFile::PackedMapFromResource() {
  if (!module_) return false;
  std::string data = LoadResourceBytes(module_, L"ZET", L"EXCEPT");
  return !data.empty() && ImportPackedMap(data);
}

bool TModuleMapFile::LoadDebugInfoFile(bool onlyZet) {
  // The PDB reader is not part of this build.
  const std::wstring base = StripFileExt(mapFileName_);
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
};

std::mutex gCacheLock;
std::vector<TCacheEntry> gCache;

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
    std::lock_guard<std::mutex> lock(gCacheLock);
    for (size_t i = 0; i < gCache.size(); ++i) {
      if (_wcsicmp(gCache[i].fileName.c_str(), file.c_str()) != 0) continue;
      if (gCache[i].fileTime == time && gCache[i].module == module) return gCache[i].map;
      gCache[i] = std::move(gCache.back());
      gCache.pop_back();
      break;
    }
    auto map = std::make_shared<TModuleMapFile>(module, file, true, false);
    if (map->IsValid()) gCache.push_back({time, module, file, map});
    return map;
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
  TMfPublic p = map->FindPublic(a);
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
  SetProcNameHook(&ProcNameHook);
  SetLineNumberHook(&LineNumberHook);
}

void MapFileFinalization() {
  SetProcNameHook(nullptr);
  SetLineNumberHook(nullptr);
  std::lock_guard<std::mutex> lock(gCacheLock);
  gCache.clear();
}
