// Loads the 32-bit test images at the addresses they were linked for.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testSupport.h"
#include "zetDisAsm.h"

// Places 32-bit code at fixed addresses below 4 GB, so that a TAddr32 can be used directly as a
// pointer in the test process. FixtureImage lays a DLL out from its own headers instead of asking
// the Windows loader; it applies no relocations, so the code is right only at its linked base.
// Tests share one image through Fixture(), and a failed load shows up as address 0 from its
// lookup. PutCode serves hand-written instructions from a separate scratch block.
inline std::vector<uint8_t> ReadFixtureFile(const wchar_t* name, const wchar_t* folder = L"disasm") {
  std::vector<uint8_t> data;
  FILE* f = _wfopen((testsupport::ExeDir() + folder + L"\\" + name).c_str(), L"rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

// Reserves and commits [base, base + size) read-write-execute and copies bytes to its start.
inline bool MapAt(TAddr32 base, size_t size, const std::vector<uint8_t>& bytes) {
  void* p = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(base)), size, MEM_RESERVE | MEM_COMMIT,
                         PAGE_EXECUTE_READWRITE);
  // A reservation rounds its address down to a 64 KB boundary, so this rejects an unaligned base
  // as well as an occupied range.
  if (p != reinterpret_cast<void*>(uintptr_t(base))) return false;
  memcpy(p, bytes.data(), std::min(size, bytes.size()));
  return true;
}

// The fixture DLL mapped section by section at its image base, with its exports by name.
struct FixtureImage {
  TAddr32 base = 0;
  std::map<std::string, TAddr32> exports;

  bool Load(const wchar_t* name = L"disasmFixture.dll", const wchar_t* folder = L"disasm") {
    const std::vector<uint8_t> file = ReadFixtureFile(name, folder);
    // A file that could not be opened arrives here empty and fails before any header is read.
    if (file.size() < 0x400) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
    base = nt->OptionalHeader.ImageBase;
    const uint32_t size = nt->OptionalHeader.SizeOfImage;
    void* p = VirtualAlloc(reinterpret_cast<void*>(uintptr_t(base)), size, MEM_RESERVE | MEM_COMMIT,
                           PAGE_EXECUTE_READWRITE);
    if (p != reinterpret_cast<void*>(uintptr_t(base))) return false;
    auto* mem = static_cast<uint8_t*>(p);
    memcpy(mem, file.data(), nt->OptionalHeader.SizeOfHeaders);
    const auto* sec = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const uint8_t*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    // Raw data is padded to the file alignment, so the smaller size counts: raw 0x200 with virtual
    // 0x4B copies 0x4B bytes. A larger virtual size leaves zeroed memory behind the data.
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i)
      memcpy(mem + sec[i].VirtualAddress, file.data() + sec[i].PointerToRawData,
             std::min(sec[i].SizeOfRawData, sec[i].Misc.VirtualSize));
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* ed = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(mem + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const uint32_t*>(mem + ed->AddressOfNames);
    const auto* ords = reinterpret_cast<const uint16_t*>(mem + ed->AddressOfNameOrdinals);
    const auto* funcs = reinterpret_cast<const uint32_t*>(mem + ed->AddressOfFunctions);
    // Names pair with ordinals, and the ordinal is the index into the function table; names[i]
    // need not belong to funcs[i].
    for (uint32_t i = 0; i < ed->NumberOfNames; ++i)
      exports[reinterpret_cast<const char*>(mem + names[i])] = base + funcs[ords[i]];
    return true;
  }
  TAddr32 operator[](const std::string& name) const {
    auto it = exports.find(name);
    return it == exports.end() ? 0 : it->second;
  }
};

// One process-wide copy: the image sits at a fixed address.
inline const FixtureImage& Fixture() {
  static FixtureImage image;
  // Load must run once only: a second run would find the base already reserved and fail.
  static const bool loaded = image.Load();
  (void)loaded;
  return image;
}

// Writes bytes to scratch memory below 4 GB and answers their address.
inline TAddr32 PutCode(std::initializer_list<uint8_t> bytes) {
  static uint8_t* scratch = [] {
    return static_cast<uint8_t*>(VirtualAlloc(reinterpret_cast<void*>(uintptr_t(0x30000000)), 0x10000,
                                              MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  }();
  static size_t used = 0;
  // Starts over when the block is full, overwriting older code, so an address from an early call
  // does not stay good forever.
  if (used + bytes.size() + 16 > 0x10000) used = 0;
  uint8_t* p = scratch + used;
  std::copy(bytes.begin(), bytes.end(), p);
  used += (bytes.size() + 15) & ~size_t(15);
  return TAddr32(reinterpret_cast<uintptr_t>(p));
}
