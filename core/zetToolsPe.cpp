// PE image inspection (PE32 and PE32+), exports, resources and symbol demangling.
#include <atomic>
#include <cstring>
#include <vector>

#include "zetStrings.h"
#include "zetTools.h"

namespace {

// When a provider is set, FileEntry asks it for the file view instead of calling
// MapModuleFileView, and leaves the release of that view to it.
std::atomic<TModuleFileViewProvider> g_viewProvider{nullptr};
// While true, MapModuleFileView returns no view, so without a provider an export lookup keeps the
// entry it found in memory.
std::atomic<bool> g_viewsOff{false};

// Limits the walk through forwarder chains; two modules forwarding to each other must not
// recurse for ever.
constexpr int kMaxForwardDepth = 16;

// The NT headers of an image whose bytes from `base` on are readable as `readable` says.
template <class Readable>
const IMAGE_NT_HEADERS* CheckHeaders(const uint8_t* base, Readable readable) {
  // Each range is asked about before it is read, up to the end of the section table, so later code
  // can walk headers and sections without asking again.
  if (!base || !readable(0, sizeof(IMAGE_DOS_HEADER))) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) return nullptr;
  const size_t at = static_cast<size_t>(dos->e_lfanew);
  // Signature and file header have a fixed size and are checked first, because they hold the two
  // counts that give the length of the full check.
  const size_t fixed = offsetof(IMAGE_NT_HEADERS, OptionalHeader);
  if (!readable(at, fixed)) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + at);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const size_t optional = nt->FileHeader.SizeOfOptionalHeader;
  const size_t sections = size_t(nt->FileHeader.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
  // Every reader below needs the magic, SizeOfImage and the directory table.
  if (optional < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) ||
      !readable(at, fixed + optional + sections))
    return nullptr;
  return nt;
}

bool IsPe32Plus(const IMAGE_NT_HEADERS* nt) {
  return nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
}

// The magic has to pick the layout first: the directory table starts at offset 96 of the optional
// header in PE32 and at 112 in PE32+.
IMAGE_DATA_DIRECTORY DataDir(const IMAGE_NT_HEADERS* nt, unsigned index) {
  const auto* opt = reinterpret_cast<const uint8_t*>(&nt->OptionalHeader);
  DWORD count;
  const IMAGE_DATA_DIRECTORY* table;
  size_t tableOffset;
  if (IsPe32Plus(nt)) {
    const auto* h = reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(opt);
    count = h->NumberOfRvaAndSizes;
    table = h->DataDirectory;
    tableOffset = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
  } else {
    const auto* h = reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(opt);
    count = h->NumberOfRvaAndSizes;
    table = h->DataDirectory;
    tableOffset = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  }
  const size_t fits = (nt->FileHeader.SizeOfOptionalHeader - tableOffset) /
                      sizeof(IMAGE_DATA_DIRECTORY);
  // The zeroed entry reads as "no such directory": callers test VirtualAddress for 0, and a Size
  // of 0 contains no rva.
  if (index >= count || index >= fits) return {};
  return table[index];
}

// An image either as loaded (rva = offset) or as its file on disk (rva through the sections).
class PeView {
 public:
  static PeView Loaded(HMODULE module) {
    PeView v;
    v.base_ = reinterpret_cast<const uint8_t*>(module);
    v.nt_ = CheckHeaders(v.base_, [&](size_t off, size_t len) {
      return !IsBadReadRange(v.base_ + off, len);
    });
    if (v.nt_) v.size_ = PeImageSize(v.nt_);
    return v;
  }
  static PeView File(const TModuleFileView& view) {
    PeView v;
    v.base_ = static_cast<const uint8_t*>(view.base);
    // Must be set before CheckHeaders runs, since the lambda measures ranges against it. Loaded
    // has no size until the headers are accepted and asks the memory instead.
    v.size_ = view.size;
    v.file_ = true;
    v.nt_ = CheckHeaders(v.base_, [&](size_t off, size_t len) {
      // Subtracting avoids a sum that could wrap round: with size_ 1000, off 900 and len 200 the
      // test is 200 <= 100 and fails.
      return off <= v.size_ && len <= v.size_ - off;
    });
    return v;
  }

  const IMAGE_NT_HEADERS* Headers() const { return nt_; }

  // The bytes of [rva, rva + len), or nullptr when they are outside the image or unreadable.
  const void* At(uint32_t rva, size_t len) const {
    if (!nt_) return nullptr;
    if (file_) {
      // The translation knows nothing of the file's length, so its result is tested against size_
      // before use.
      const size_t off = PeRvaToFileOffset(nt_, rva);
      if (off > size_ || len > size_ - off) return nullptr;
      return base_ + off;
    }
    // Lying inside SizeOfImage is not enough, as pages of a loaded image can be unreadable; hence
    // the second question to the memory.
    if (rva > size_ || len > size_ - rva || IsBadReadRange(base_ + rva, len)) return nullptr;
    return base_ + rva;
  }

  const IMAGE_EXPORT_DIRECTORY* Exports() const {
    if (!nt_) return nullptr;
    const IMAGE_DATA_DIRECTORY d = DataDir(nt_, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (d.VirtualAddress == 0) return nullptr;
    return static_cast<const IMAGE_EXPORT_DIRECTORY*>(
        At(d.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
  }

  template <class T>
  const T* Table(uint32_t rva, size_t count) const {
    // Keeps count * sizeof(T) from overflowing a 32-bit size_t: 2^24 DWORDs are 64 MB. Counts come
    // straight from the image and may be garbage.
    if (count > (size_t(1) << 24)) return nullptr;
    return static_cast<const T*>(At(rva, count * sizeof(T)));
  }

  // The zero-terminated name at rva when it equals `name`.
  bool NameIs(uint32_t rva, const char* name, size_t length) const {
    // The terminator is compared too, so "Foo" does not match an export called "FooBar".
    const char* s = static_cast<const char*>(At(rva, length + 1));
    return s && std::memcmp(s, name, length + 1) == 0;
  }

  // Ends at the terminator, at the first byte that At refuses, or after 4096 characters, so a bad
  // rva gives a short or empty text.
  std::string NameAt(uint32_t rva) const {
    std::string out;
    const char* c = nullptr;
    for (uint32_t i = 0; i < 4096; ++i) {
      // In a loaded image the memory is asked about once a page, not once a character.
      const bool samePage = c && !file_ && ((reinterpret_cast<uintptr_t>(c) + 1) & 0xFFF) != 0 && uint64_t(rva) + i < size_;
      // From an address ending in FFE the next byte is taken directly; from one ending in FFF it
      // opens a new page and At is asked again. In a file each character goes through At, because
      // the next rva may belong to another section.
      c = samePage ? c + 1 : static_cast<const char*>(At(rva + i, 1));
      if (!c || !*c) break;
      out += *c;
    }
    return out;
  }

 private:
  const uint8_t* base_ = nullptr;
  size_t size_ = 0;
  bool file_ = false;
  const IMAGE_NT_HEADERS* nt_ = nullptr;
};

// Declared ahead because ExportByName and ForwardedExport call each other, one round for each link
// of a forwarder chain.
void* ExportByName(HMODULE module, const char* name, bool fromFile, int depth);

// An rva outside the export directory is plain code or data and becomes an address at once,
// whatever the depth. With the directory at 0x5000 and Size 0x200, rva 0x5100 is forwarder text
// and 0x5200 is an ordinary export.
void* ForwardedExport(HMODULE module, uint32_t rva, int depth) {
  const PeView image = PeView::Loaded(module);
  if (!image.Headers()) return nullptr;
  const IMAGE_DATA_DIRECTORY d = DataDir(image.Headers(), IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (rva < d.VirtualAddress || rva - d.VirtualAddress >= d.Size)
    return reinterpret_cast<uint8_t*>(module) + rva;
  if (depth >= kMaxForwardDepth) return nullptr;
  // Forwarder text "module.function" inside the export directory.
  std::string text = image.NameAt(rva);
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return nullptr;
  // Finds modules that are already loaded and loads none. For a null result ExportByName still
  // tries GetProcAddress.
  HMODULE target = GetModuleHandleA(text.substr(0, dot).c_str());
  if (!target || target == module) return nullptr;
  // "NTDLL.RtlAllocateHeap" looks up "RtlAllocateHeap" in NTDLL. The file is not requested for the
  // target, even if the first lookup asked for it.
  return ExportByName(target, text.c_str() + dot + 1, false, depth + 1);
}

// The functions-table entry of `index` from the module's file, when the file is the one that was
// loaded: same export tables, same resources, same image size.
bool FileEntry(HMODULE module, const PeView& loaded, uint32_t index, uint32_t& entry) {
  // Read once, so that a provider changed meanwhile cannot alter who has to release the view at
  // the end.
  TModuleFileViewProvider provider = g_viewProvider.load();
  const TModuleFileView view = provider ? provider(module) : MapModuleFileView(module);
  if (!view.base) return false;
  bool found = false;
  const PeView file = PeView::File(view);
  const IMAGE_EXPORT_DIRECTORY* fileExports = file.Exports();
  const IMAGE_EXPORT_DIRECTORY* memExports = loaded.Exports();
  if (fileExports && memExports && fileExports->AddressOfNames == memExports->AddressOfNames &&
      fileExports->AddressOfFunctions == memExports->AddressOfFunctions &&
      DataDir(file.Headers(), IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress ==
          DataDir(loaded.Headers(), IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress &&
      PeImageSize(file.Headers()) == PeImageSize(loaded.Headers()) &&
      index < fileExports->NumberOfFunctions) {
    // The caller checked index against the table in memory; the condition above repeats that for
    // the file's own count. On failure entry stays untouched.
    if (const DWORD* functions =
            file.Table<DWORD>(fileExports->AddressOfFunctions, fileExports->NumberOfFunctions)) {
      entry = functions[index];
      found = true;
    }
  }
  // Entry is a copied number, so nothing points into the view any more.
  if (!provider) UnmapViewOfFile(view.base);
  return found;
}

// Walks the name table from start to end, maps the hit through the ordinals to a functions entry,
// and lets ForwardedExport turn that into an address.
void* ExportByName(HMODULE module, const char* name, bool fromFile, int depth) {
  if (!module || !name) return nullptr;
  void* result = nullptr;
  const PeView image = PeView::Loaded(module);
  if (const IMAGE_EXPORT_DIRECTORY* exports = image.Exports()) {
    const size_t length = std::strlen(name);
    const DWORD* names = image.Table<DWORD>(exports->AddressOfNames, exports->NumberOfNames);
    const WORD* ordinals = image.Table<WORD>(exports->AddressOfNameOrdinals, exports->NumberOfNames);
    const DWORD* functions =
        image.Table<DWORD>(exports->AddressOfFunctions, exports->NumberOfFunctions);
    if (names && ordinals && functions) {
      for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (!image.NameIs(names[i], name, length)) continue;
        // The ordinals table holds indexes into the functions table, without Base added.
        const WORD index = ordinals[i];
        if (index >= exports->NumberOfFunctions) break;
        uint32_t rva = functions[index];
        // An entry that points beyond the image was changed in memory after loading.
        if (fromFile || rva >= PeImageSize(image.Headers())) {
          uint32_t fileRva;
          // If the file cannot be used, the rva from memory stays in force, even when fromFile was
          // asked for.
          if (FileEntry(module, image, index, fileRva)) rva = fileRva;
        }
        result = ForwardedExport(module, rva, depth);
        break;
      }
    }
  }
  // Reached for an unknown name, unusable tables or a forwarder that could not be followed; the
  // system loader gets the last word.
  if (!result) result = reinterpret_cast<void*>(GetProcAddress(module, name));
  return result;
}

template <class S>
bool Demangle(S& name, S& unit) {
  using C = typename S::value_type;
  // "@System@TObject@Free$qqrv" becomes name "TObject.Free" and unit "System": each '@' after the
  // first turns into a dot, the first of these ends the unit, and '$' cuts off the signature.
  unit.clear();
  // Happens before the test for '@', so a name can come back changed although the result is false.
  for (size_t at = name.find(S{C(':'), C(':')}); at != S::npos; at = name.find(S{C(':'), C(':')}, at))
    name.replace(at, 2, 1, C('.'));
  if (name.empty() || name[0] != C('@')) return false;

  // 1-based positions as in the mangling scheme: name[i - 1] is position i.
  auto at = [&](size_t pos) -> C { return pos >= 1 && pos <= name.size() ? name[pos - 1] : C(0); };
  S suffix;
  // The loop below cuts at the first '$', which may lie inside the %...% part; the text behind the
  // last "%@" is saved here and appended after the cut.
  if (at(2) == C('%')) {
    for (size_t i = name.size() - 1; i >= 3; --i) {
      if (at(i) == C('%') && at(i + 1) == C('@')) {
        suffix = C('.') + name.substr(i + 1);
        break;
      }
    }
  }
  size_t start = 3;
  // Without this skip the '$' at position 3 would end the name as "@_". The walk starts behind the
  // closing "$@" instead.
  if (name.size() > 6 && at(1) == C('@') && at(2) == C('_') && at(3) == C('$')) {
    for (size_t i = 5; i < name.size(); ++i) {
      if (at(i) == C('$') && at(i + 1) == C('@')) {
        start = i + 2;
        break;
      }
    }
  }
  bool destructor = false, cut = false;
  for (size_t i = start; i <= name.size(); ++i) {
    const C c = at(i);
    if (c == C('@')) {
      name[i - 1] = C('.');
      if (unit.empty()) unit = name.substr(1, i - 2);
    } else if (c == C('$')) {
      // Tells "$bdtr" from "$bctr" by its third character. Past the end at() gives 0, so a '$' in
      // last place is harmless.
      destructor = at(i + 2) == C('d');
      name.resize(i - 1);
      name += suffix;
      cut = true;
      break;
    }
  }
  if (!unit.empty()) {
    // The 2 stands for the leading '@' and the dot behind the unit. If nothing would remain, the
    // supposed unit is the class itself: "@Foo@$bctr$qqrv" is "@Foo." here, keeps its text and
    // ends as "Foo.Create" with an empty unit.
    if (unit.size() + 2 < name.size()) {
      name.erase(0, unit.size() + 2);
      cut = false;
    } else {
      unit.clear();
    }
  }
  if (cut && !name.empty() && name[0] == C('@')) name.erase(0, 1);
  // A leading dot comes from a doubled '@': "@System@@LStrClr$qqrpv" leaves ".LStrClr", which is
  // shown as "@LStrClr".
  if (!name.empty() && name[0] == C('%'))
    name.erase(0, 1);
  else if (!name.empty() && name[0] == C('.'))
    name[0] = C('@');
  // Constructors and destructors have no name before their '$', so the text ends in a dot:
  // "TObject." becomes "TObject.Create" or "TObject.Destroy".
  if (!name.empty() && name.back() == C('.')) {
    const char* word = destructor ? "Destroy" : "Create";
    name.append(word, word + std::strlen(word));
  }
  // Must be decided at compile time, since each trim function fits one string type.
  if constexpr (sizeof(C) == 1)
    name = TrimTextA(name);
  else
    name = TrimTextW(name);
  if (!name.empty() && name.back() == C('.')) name += C('?');
  return true;
}

}  // namespace

const IMAGE_NT_HEADERS* PeNtHeaders(HMODULE module) { return PeView::Loaded(module).Headers(); }

// Adds the rva to the module without asking whether the directory itself is readable; the headers
// have been checked, its contents have not.
void* PeDataDirectory(HMODULE module, unsigned index) {
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(module);
  if (!nt) return nullptr;
  const IMAGE_DATA_DIRECTORY d = DataDir(nt, index);
  if (d.VirtualAddress == 0) return nullptr;
  return reinterpret_cast<uint8_t*>(module) + d.VirtualAddress;
}

const IMAGE_EXPORT_DIRECTORY* PeExportDirectory(HMODULE module) {
  return static_cast<const IMAGE_EXPORT_DIRECTORY*>(PeDataDirectory(module, 0));
}

void* PeForwardedExport(HMODULE module, uint32_t rva) { return ForwardedExport(module, rva, 0); }

// Takes the last section that starts at or below rva, relying on ascending order. With
// VirtualAddress 0x1000 and PointerToRawData 0x400, rva 0x1234 gives 0x634. An rva before the
// first section lies in the headers and is returned unchanged.
uint32_t PeRvaToFileOffset(const IMAGE_NT_HEADERS* headers, uint32_t rva) {
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(headers);
  const unsigned count = headers->FileHeader.NumberOfSections;
  for (unsigned i = 0; i < count; ++i) {
    if (sections[i].VirtualAddress > rva) continue;
    if (i + 1 == count || sections[i + 1].VirtualAddress > rva)
      return rva + sections[i].PointerToRawData - sections[i].VirtualAddress;
  }
  return rva;
}

uint32_t PeImageSize(const IMAGE_NT_HEADERS* headers) {
  // SizeOfImage sits at the same offset in PE32 and PE32+.
  return reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(&headers->OptionalHeader)->SizeOfImage;
}

// The caller owns the view and releases it with UnmapViewOfFile.
TModuleFileView MapModuleFileView(HMODULE module) {
  if (g_viewsOff.load()) return {};
  const std::wstring path = ModuleFileNameW(module);
  if (path.empty()) return {};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  TModuleFileView view;
  LARGE_INTEGER size{};
  // An empty file cannot be mapped, and in a 32-bit process the size must fit size_t.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX) {
    if (HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      view.base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      if (view.base) view.size = static_cast<size_t>(size.QuadPart);
      // The mapped view keeps the mapping alive, so both handles can be closed here.
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  return view;
}

void SetModuleFileViewProvider(TModuleFileViewProvider provider) { g_viewProvider = provider; }
void SetModuleFileViewsOff(bool off) { g_viewsOff = off; }

void* PeExportByName(HMODULE module, const char* name, bool fromFile) {
  return ExportByName(module, name, fromFile, 0);
}

void* PeExportByOrdinal(HMODULE module, uint32_t ordinal) {
  void* result = nullptr;
  const PeView image = PeView::Loaded(module);
  if (const IMAGE_EXPORT_DIRECTORY* exports = image.Exports()) {
    // May wrap round, which is why ordinal >= Base is tested before index counts. With Base 10,
    // ordinal 12 gives index 2, and ordinal 5 is refused.
    const uint32_t index = ordinal - exports->Base;
    const DWORD* functions =
        image.Table<DWORD>(exports->AddressOfFunctions, exports->NumberOfFunctions);
    if (ordinal >= exports->Base && index < exports->NumberOfFunctions && functions &&
        functions[index] != 0)
      result = PeForwardedExport(module, functions[index]);
  }
  // MAKEINTRESOURCEA keeps 16 bits, so a larger ordinal would silently ask for a different export.
  if (!result && module && ordinal <= 0xffff)
    result = reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
  return result;
}

// Matches the exact start of an export; an address inside a function gives an empty string.
std::string AddrToExportNameA(HMODULE module, const void* address, bool demangle) {
  const PeView image = PeView::Loaded(module);
  const IMAGE_EXPORT_DIRECTORY* exports = image.Exports();
  if (!exports) return {};
  const DWORD* functions = image.Table<DWORD>(exports->AddressOfFunctions, exports->NumberOfFunctions);
  if (!functions) return {};
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  std::string name;
  for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
    if (functions[i] == 0 || base + functions[i] != address) continue;
    const DWORD* names = image.Table<DWORD>(exports->AddressOfNames, exports->NumberOfNames);
    const WORD* ordinals = image.Table<WORD>(exports->AddressOfNameOrdinals, exports->NumberOfNames);
    if (names && ordinals)
      for (DWORD j = 0; j < exports->NumberOfNames && name.empty(); ++j)
        if (ordinals[j] == i) name = image.NameAt(names[j]);
    // An export without a name is shown by its ordinal: Base 1 and index 4 give "#5". The 64-bit
    // sum cannot wrap.
    if (name.empty()) name = "#" + std::to_string(uint64_t(exports->Base) + i);
    break;
  }
  std::string unit;
  if (demangle && !name.empty() && DemangleNameA(name, unit)) name = unit + "." + name;
  return name;
}

std::wstring AddrToExportNameW(HMODULE module, const void* address, bool demangle) {
  // Export names are 8-bit; each byte widens to its character.
  const std::string a = AddrToExportNameA(module, address, demangle);
  std::wstring w(a.size(), L'\0');
  for (size_t i = 0; i < a.size(); ++i) w[i] = static_cast<unsigned char>(a[i]);
  return w;
}

// Points into the module's own memory without copying, so the view is valid only while the module
// stays loaded.
std::string_view ResourceView(HMODULE module, const wchar_t* type, const wchar_t* name) {
  // FindResourceW takes the name before the type, the reverse of this function's order.
  HRSRC info = FindResourceW(module, name, type);
  if (!info) return {};
  const DWORD size = SizeofResource(module, info);
  HGLOBAL handle = LoadResource(module, info);
  const void* data = handle ? LockResource(handle) : nullptr;
  if (!data || size == 0) return {};
  return std::string_view(static_cast<const char*>(data), size);
}

// The copy outlives the module. A missing resource and an empty one both give an empty string.
std::string LoadResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  return std::string(ResourceView(module, type, name));
}

bool DemangleNameA(std::string& name, std::string& unitName) { return Demangle(name, unitName); }
bool DemangleNameW(std::wstring& name, std::wstring& unitName) { return Demangle(name, unitName); }
