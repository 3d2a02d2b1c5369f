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

// An empty result covers a missing file, an empty one, one above the limit and a short read alike,
// so callers can only test for empty. Writers are not in the share mode, so opening fails while
// another handle has write access.
std::string ReadWholeFile(const std::wstring& path, size_t limit) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= limit) {
    out.resize(size_t(size.QuadPart));
    DWORD read = 0;
    // A partial read is thrown away, so a parser never sees a truncated file. The limit the
    // callers pass, 256 MB, keeps the cast to DWORD lossless.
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

// Sources are tried from the closest to the module outwards: the map in its resources, then TD32
// data with old formats refused, then files beside it, and TD32 data with old formats accepted as
// the last resort. With onlyAcceptZetFile set, both TD32 passes are skipped and only the resource
// and the .zet file count.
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
      // Two leading code sections are treated as one range. With sections at 0x1000 and 0x5000,
      // the second 0x200 long, codeTop becomes base + 0x5200 and tdsCodeDelta_ 0x4000, which is
      // later handed to ParseTdsData.
      if (count > 1 && (sec[1].Characteristics & IMAGE_SCN_CNT_CODE)) {
        codeTop = base + sec[1].VirtualAddress + sec[1].Misc.VirtualSize;
        tdsCodeDelta_ = sec[1].VirtualAddress - sec[0].VirtualAddress;
      }
    } else {
      codeBase = base + nt->OptionalHeader.BaseOfCode;
      codeTop = codeBase + nt->OptionalHeader.SizeOfCode;
    }
    // This start holds only when no section is flagged as data; otherwise the first such section
    // replaces it.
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

// The data of the first debug directory entry of a PE file, read through its last section
// when that section holds the directory; "-" when the file is no PE image, empty when it is
// one without such data.
std::string TdsOfImageFile(HANDLE f) {
  // The section table must end within these 4096 bytes, or the checks below return empty.
  const std::string head = ReadFileRange(f, 0, 4096);  // the headers
  if (head.size() < sizeof(IMAGE_DOS_HEADER) || head.compare(0, 2, "MZ") != 0) return "-";
  IMAGE_DOS_HEADER dos;
  memcpy(&dos, head.data(), sizeof dos);
  // e_lfanew is signed. Going through uint32_t turns -1 into 0xFFFFFFFF, which the next check
  // rejects as beyond the header bytes.
  const size_t ntAt = size_t(uint32_t(dos.e_lfanew));
  if (ntAt > head.size() || head.size() - ntAt < sizeof(IMAGE_FILE_HEADER) + 4) return {};
  IMAGE_FILE_HEADER fh;
  memcpy(&fh, head.data() + ntAt + 4, sizeof fh);
  const size_t optAt = ntAt + 4 + sizeof fh;
  const size_t secAt = optAt + fh.SizeOfOptionalHeader;
  // Dividing the remaining bytes by the header size tests that the whole table fits. It also
  // guarantees at least one section header after optAt, so the two-byte read of magic stays in
  // bounds even when the optional header size is 0.
  if (!fh.NumberOfSections || secAt > head.size() ||
      (head.size() - secAt) / sizeof(IMAGE_SECTION_HEADER) < fh.NumberOfSections)
    return {};
  uint16_t magic = 0;
  memcpy(&magic, head.data() + optAt, 2);
  // The directory array starts at a different offset in 32-bit and 64-bit headers, so the magic in
  // the file decides, not the bitness of this build.
  const size_t dirAt = optAt +
                       (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                                               : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) +
                       IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(IMAGE_DATA_DIRECTORY);
  // An optional header may be cut short; a debug slot reaching past its stated size would really
  // be section table bytes.
  if (dirAt + sizeof(IMAGE_DATA_DIRECTORY) > secAt) return {};
  IMAGE_DATA_DIRECTORY dir;
  memcpy(&dir, head.data() + dirAt, sizeof dir);
  IMAGE_SECTION_HEADER last;
  memcpy(&last, head.data() + secAt + (fh.NumberOfSections - 1) * sizeof last, sizeof last);
  // The lower bound is tested first because the subtraction is unsigned and would wrap. With the
  // section at 0x9000, its raw data at 0x7000 and the directory at 0x9040, the entry is read from
  // file offset 0x7040.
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

// File times count 100 ns ticks, and 864000000000 of them make a day. A file that cannot be
// queried gives 0 and so ranks as older than any real one.
uint64_t WholeDays(const std::wstring& file) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime) / 864000000000ull;
}

}  // namespace

// A loaded module with a debug directory inside its image settles the answer here, failure
// included. Only without such a directory does the search go on to the .tds file or the module
// file on disk.
bool TModuleMapFile::ReadTdsInfo(bool acceptOld) {
  if (module_) {
    if (const IMAGE_NT_HEADERS* nt = PeNtHeaders(module_)) {
      const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
      const uint32_t imageSize = nt->OptionalHeader.SizeOfImage;
      // Subtracting from imageSize after the less-than test avoids the overflow that adding offset
      // and size could cause.
      if (nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_DEBUG && dir.VirtualAddress && dir.Size &&
          dir.VirtualAddress < imageSize && imageSize - dir.VirtualAddress >= sizeof(IMAGE_DEBUG_DIRECTORY)) {
        const auto* base = reinterpret_cast<const uint8_t*>(module_);
        IMAGE_DEBUG_DIRECTORY entry{};
        if (GuardedCopyPtr(base + dir.VirtualAddress, &entry, sizeof entry) != sizeof entry) return false;
        // In memory the data is found through AddressOfRawData, relative to the module base;
        // TdsOfImageFile uses PointerToRawData because it works on the file layout.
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
  // A text map from a later day wins over the TD32 data; returning false lets LoadDebugInfoFile
  // pick it up. Whole days are compared, so a map written some hours later on the same day does
  // not count as newer.
  if (GetFileAttributesW(map.c_str()) != INVALID_FILE_ATTRIBUTES && WholeDays(map) > WholeDays(file)) return false;
  // Module files without TD32 data are remembered (by name and write time): lookups in
  // modules without debug information come here again and again.
  static std::mutex lock;
  static std::vector<std::pair<std::wstring, uint64_t>> without;
  WIN32_FILE_ATTRIBUTE_DATA attr{};
  const uint64_t stamp = GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attr)
                             ? uint64_t(attr.ftLastWriteTime.dwHighDateTime) << 32 | attr.ftLastWriteTime.dwLowDateTime
                             : 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Name and stamp must both match, so a rewritten file is read again.
    for (const auto& w : without)
      if (w.second == stamp && _wcsicmp(w.first.c_str(), file.c_str()) == 0) return false;
  }
  HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::string data = TdsOfImageFile(f);
  CloseHandle(f);
  // Only the empty result is remembered, not "-", which still leads to a full read. A stamp of 0
  // means the time is unknown and could not reveal a later change. The cap below bounds the list's
  // growth.
  if (data.empty() && stamp) {
    std::lock_guard<std::mutex> guard(lock);
    if (without.size() < 4096) without.emplace_back(file, stamp);
  }
  if (data == "-") data = ReadWholeFile(file, kMaxDebugFile);  // no image: the file is the data
  return !data.empty() && ParseTdsData(data, acceptOld, tdsCodeDelta_);
}

bool TModuleMapFile::PackedMapFromResource() {
  if (!module_) return false;
  std::string data = LoadResourceBytes(module_, L"ZET", L"EXCEPT");
  return !data.empty() && ImportPackedMap(data);
}

// The order is .map, .zet, .jdbg. A .zet file that fails to import falls through to .jdbg, while a
// non-empty .map ends the search. With onlyZet just the .zet file is tried.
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

// Searches the resource for a fixed marker and takes the 31 bytes behind it as the key. On false
// the key may still have been set, since the .zet file is loaded afterwards.
bool TModuleMapFile::LoadMinimalNames(std::string& key) {
  static const char kPattern[] = "\x0cMinDebugInfo\x0c\x1f\0\0\0";
  // The length drops only the implicit terminator. It has to be passed explicitly, because the
  // pattern ends in zero bytes at which a plain C string conversion would stop.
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

// The file name, compared without case, is the key; file time and module handle tell whether the
// entry still fits. There is at most one entry per name.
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

// Failures yield an empty TMapFile instead of a null pointer, so callers test IsValid(). A null
// address stands for the library's own module.
TMapFilePtr MapFileOfAddress(const void* address) {
  try {
    MEMORY_BASIC_INFORMATION mbi{};
    HMODULE module = nullptr;
    if (!address) {
      module = LibraryModule();
    } else {
      if (!VirtualQuery(address, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT) return std::make_shared<TMapFile>();
      // For an address inside a loaded image, the allocation base is the module handle.
      module = static_cast<HMODULE>(mbi.AllocationBase);
    }
    std::wstring file = GetModulePathName(module);
    if (!module || file.empty()) return std::make_shared<TMapFile>();
    const uint32_t time = DosFileTime(file);
    // Held while the map is built too, so two threads do not parse the same module twice. The
    // mutex is not recursive: nothing the TModuleMapFile constructor calls may come back here.
    std::lock_guard<std::mutex> lock(gCacheLock);
    for (size_t i = 0; i < gCache.size(); ++i) {
      if (_wcsicmp(gCache[i].fileName.c_str(), file.c_str()) != 0) continue;
      if (gCache[i].fileTime == time && gCache[i].module == module) return gCache[i].map;
      // The stale entry is overwritten by the last one, which is cheap as order does not matter.
      // The loop can stop because names are unique.
      gCache[i] = std::move(gCache.back());
      gCache.pop_back();
      break;
    }
    auto map = std::make_shared<TModuleMapFile>(module, file, true, false);
    // Invalid maps are not cached, so each lookup in such a module builds a new one; the list of
    // files without TD32 data in ReadTdsInfo shortens that repeated work.
    if (map->IsValid()) gCache.push_back({time, module, file, map});
    return map;
  } catch (...) {
    return std::make_shared<TMapFile>();
  }
}

bool LookupAddressInfo(const void* address, std::wstring& moduleName, std::wstring& unitName, int32_t& line,
                       const void*& publicAddr, std::wstring& publicName) {
  // A null address means the caller. A return address points behind the call and may already
  // belong to the next line, so one byte is taken off to land inside the call instruction.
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

// Names only the exact start of a procedure: if a public begins at 0x401000, then 0x401004 gives
// an empty string.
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

// The caller keeps line and range between calls as a one-entry cache. After a lookup at 0x401010
// that ends at 0x401018, a query for 0x401014 returns at once, while 0x401008 is looked up again
// because the range starts at the queried address. A line of 0 disables the shortcut.
void LineNumberOfAddress(const void* address, int32_t& line, uintptr_t& minAddr, uintptr_t& maxAddr) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  if (!a || (line != 0 && minAddr <= a && a < maxAddr)) return;
  TMapFilePtr map = MapFileOfAddress(address);
  // Preset so that the range covers at least the queried byte if FindLine leaves it alone.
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
  // LineNumberOfAddress takes references to uintptr_t, so the 32-bit range goes through wider
  // locals and is copied back, which keeps the disassembler's cached range working.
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

// The hooks are removed before the cache is emptied, so the disassembler does not refill it
// through them. Maps still held by callers survive, as the cache only drops its own shared
// reference.
void MapFileFinalization() {
  SetProcNameHook(nullptr);
  SetLineNumberHook(nullptr);
  std::lock_guard<std::mutex> lock(gCacheLock);
  gCache.clear();
}
