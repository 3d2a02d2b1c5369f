/*
 * Checks helpers for PE images, resources, file versions, paths, demangled names, memory ranges,
 * ticks and the OS version. Many expected values come from a second source, such as
 * GetProcAddress, the raw bytes of the file or the system's own path functions; the others are
 * known contents of the fixture DLLs. FixtureDll lets the system load the 64-bit DLL for each
 * test, while Pe32Image lays out the 32-bit one by hand, since a 64-bit process cannot load it as
 * code. Tests that change an export table or a global setting put it back before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "testSupport.h"
#include "zetTools.h"

using namespace testsupport;

namespace {

// Adds no separator, so it relies on ExeDir ending in one.
std::wstring BinFile(const wchar_t* name) { return ExeDir() + name; }

// Cuts each wide character down to one char without a code page, so it suits ASCII text only.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class FixtureDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryW(BinFile(L"zetToolsFixture.dll").c_str());
    ASSERT_TRUE(module);
  }
  void TearDown() override { FreeLibrary(module); }

  // The system's own answer, used as the yardstick. An ordinal can be passed in place of a name
  // when wrapped in MAKEINTRESOURCEA.
  void* Proc(const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
  HMODULE module = nullptr;
};

TEST_F(FixtureDll, HeadersAndDirectories) {
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(module);
  ASSERT_TRUE(nt);
  EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR64_MAGIC, nt->OptionalHeader.Magic);
  EXPECT_EQ(nt->OptionalHeader.SizeOfImage, PeImageSize(nt));
  const IMAGE_EXPORT_DIRECTORY* exports = PeExportDirectory(module);
  ASSERT_TRUE(exports);
  EXPECT_EQ(1u, exports->Base);
  // Counts the slots of the address table, gaps included: with base 1 they stand for ordinals 1 to
  // 7.
  EXPECT_EQ(7u, exports->NumberOfFunctions);
  EXPECT_TRUE(PeDataDirectory(module, IMAGE_DIRECTORY_ENTRY_RESOURCE));
  // A PE header has 16 directory entries, so index 99 must be refused rather than read past the
  // table.
  EXPECT_FALSE(PeDataDirectory(module, 99));

  // The file's bytes at the translated offset are the loaded export directory.
  TModuleFileView view = MapModuleFileView(module);
  ASSERT_TRUE(view.base);
  const uint32_t rva = nt->OptionalHeader.DataDirectory[0].VirtualAddress;
  const uint32_t offset = PeRvaToFileOffset(nt, rva);
  // Keeps the comparison below inside the mapped file.
  ASSERT_LT(offset + sizeof(IMAGE_EXPORT_DIRECTORY), view.size);
  // The section lies at different places in the file and in memory, so equal values would mean
  // that nothing was translated.
  EXPECT_NE(rva, offset);
  // The bytes can match because the directory holds relative addresses, which the loader does not
  // adjust.
  EXPECT_EQ(0, std::memcmp(static_cast<const char*>(view.base) + offset, exports,
                           sizeof(IMAGE_EXPORT_DIRECTORY)));
  UnmapViewOfFile(view.base);
}

TEST_F(FixtureDll, ExportsByNameOrdinalAndForwarder) {
  EXPECT_EQ(Proc("FixtureAdd"), PeExportByName(module, "FixtureAdd", false));
  EXPECT_EQ(Proc("FixtureAdd"), PeExportByName(module, "FixtureAdd", true));
  EXPECT_EQ(Proc("FixtureMul"), PeExportByOrdinal(module, 2));
  EXPECT_EQ(Proc(MAKEINTRESOURCEA(5)), PeExportByOrdinal(module, 5));
  EXPECT_EQ(nullptr, PeExportByOrdinal(module, 3));  // gap in the ordinals
  EXPECT_EQ(nullptr, PeExportByOrdinal(module, 99));
  EXPECT_EQ(nullptr, PeExportByName(module, "fixtureadd", false));  // names are case-sensitive
  EXPECT_EQ(nullptr, PeExportByName(module, "NoSuchExport", false));

  // A forwarder to a loaded module ends at the target function.
  void* tick = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
  ASSERT_TRUE(tick);
  // A forwarder's table entry points to a text naming the target, not to code, so returning it
  // unresolved would hand out the address of that text.
  EXPECT_EQ(tick, PeExportByName(module, "FixtureForward", false));
  EXPECT_EQ(tick, PeExportByOrdinal(module, 6));
  // One to a module that is not loaded gives the system's answer.
  EXPECT_EQ(Proc("FixtureForwardMissing"), PeExportByName(module, "FixtureForwardMissing", false));
}

TEST_F(FixtureDll, ExportNamesOfAddresses) {
  EXPECT_EQ("FixtureAdd", AddrToExportNameA(module, Proc("FixtureAdd"), true));
  EXPECT_EQ(L"FixtureMul", AddrToExportNameW(module, Proc("FixtureMul"), false));
  // Unnamed, export base 1, index 4.
  EXPECT_EQ("#5", AddrToExportNameA(module, Proc(MAKEINTRESOURCEA(5)), false));
  EXPECT_EQ(L"#4", AddrToExportNameW(module, Proc(MAKEINTRESOURCEA(4)), false));
  // Only the exact start of an export has a name; one byte further gives an empty text.
  EXPECT_EQ("", AddrToExportNameA(module, static_cast<char*>(Proc("FixtureAdd")) + 1, false));
}

TEST_F(FixtureDll, RedirectedEntryIsTakenFromTheFile) {
  const IMAGE_EXPORT_DIRECTORY* exports = PeExportDirectory(module);
  ASSERT_TRUE(exports);
  // The table holds 32-bit addresses relative to the module, and its first slot belongs to
  // FixtureAdd.
  auto* entry = reinterpret_cast<DWORD*>(reinterpret_cast<char*>(module) + exports->AddressOfFunctions);
  // Must be fetched before the entry changes, because GetProcAddress reads the same table.
  void* original = Proc("FixtureAdd");
  DWORD oldProtect;
  // The export table is not writable in a loaded module, so its protection is lifted for the test.
  ASSERT_TRUE(VirtualProtect(entry, sizeof(DWORD), PAGE_READWRITE, &oldProtect));
  const DWORD saved = *entry;
  // Lies 0x1000 bytes past the end of the image, where no export of this module can be, so the
  // entry is recognisable as changed.
  const DWORD beyond = PeImageSize(PeNtHeaders(module)) + 0x1000;
  *entry = beyond;

  EXPECT_EQ(original, PeExportByName(module, "FixtureAdd", false));

  // A view of another file does not match the module: the changed entry stays.
  static TModuleFileView other;
  HANDLE f = CreateFileW(BinFile(L"zetToolsFixture32.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  HANDLE mapping = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  other.base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  other.size = GetFileSize(f, nullptr);
  // The mapped view keeps the file mapping alive, so both handles can be closed at once.
  CloseHandle(mapping);
  CloseHandle(f);
  SetModuleFileViewProvider([](HMODULE) { return other; });
  EXPECT_EQ(reinterpret_cast<char*>(module) + beyond, PeExportByName(module, "FixtureAdd", false));
  // The provider is taken out before the view is unmapped, so that no lookup can read through a
  // dead pointer.
  SetModuleFileViewProvider(nullptr);
  UnmapViewOfFile(other.base);

  // With the views switched off there is no file to ask either.
  SetModuleFileViewsOff(true);
  EXPECT_EQ(reinterpret_cast<char*>(module) + beyond, PeExportByName(module, "FixtureAdd", false));
  // The switch applies to no particular module, so it is put back for the tests that follow.
  SetModuleFileViewsOff(false);

  *entry = saved;
  VirtualProtect(entry, sizeof(DWORD), oldProtect, &oldProtect);
}

TEST_F(FixtureDll, ModuleOfAddressAndResources) {
  HMODULE found = nullptr;
  std::wstring file;
  ASSERT_TRUE(ModuleOfAddress(Proc("FixtureMul"), found, file));
  EXPECT_EQ(module, found);
  // The length is checked separately because _wcsicmp stops at the first null and would miss
  // surplus nulls at the end of the string. Case is ignored, as the system may spell the path
  // differently.
  EXPECT_EQ(BinFile(L"zetToolsFixture.dll").size(), file.size());
  EXPECT_EQ(0, _wcsicmp(file.c_str(), BinFile(L"zetToolsFixture.dll").c_str())) << file;
  std::vector<char> heap(64);
  EXPECT_FALSE(ModuleOfAddress(heap.data(), found, file));
  EXPECT_FALSE(ModuleOfAddress(nullptr, found, file));

  // Type 16 is RT_VERSION, whose data starts with a 16-bit length that covers the whole block.
  const std::string version = LoadResourceBytes(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));
  ASSERT_GT(version.size(), 40u);
  // The length is stored low byte first: bytes 0x10 and 0x03 would mean 16 + 256 * 3 = 784. The
  // casts keep bytes from 0x80 up from counting as negative.
  EXPECT_EQ(version.size(), static_cast<unsigned char>(version[0]) +
                                256u * static_cast<unsigned char>(version[1]));
  const wchar_t* key = L"VS_VERSION_INFO";
  // The key follows three 16-bit words, hence offset 6, and is stored as two-byte characters.
  EXPECT_EQ(0, std::memcmp(version.data() + 6, key, 2 * wcslen(key)));
  EXPECT_EQ("", LoadResourceBytes(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(2)));
  EXPECT_EQ("", LoadResourceBytes(module, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(1)));
}

TEST(PeHeaders, BrokenHeadersAnswerNothing) {
  EXPECT_EQ(nullptr, PeNtHeaders(nullptr));
  // "MZ" whose NT header offset points past the committed page.
  auto* page = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_TRUE(page);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(page);
  dos->e_magic = IMAGE_DOS_SIGNATURE;
  dos->e_lfanew = 0x2000;
  EXPECT_EQ(nullptr, PeNtHeaders(reinterpret_cast<HMODULE>(page)));
  // A valid signature with a section count that runs off the page.
  dos->e_lfanew = 4096 - 64;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(page + dos->e_lfanew);
  nt->Signature = IMAGE_NT_SIGNATURE;
  nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
  EXPECT_EQ(nullptr, PeNtHeaders(reinterpret_cast<HMODULE>(page)));
  EXPECT_EQ(nullptr, PeExportDirectory(reinterpret_cast<HMODULE>(page)));
  EXPECT_EQ("", AddrToExportNameA(reinterpret_cast<HMODULE>(page), page, false));
  VirtualFree(page, 0, MEM_RELEASE);
}

// A PE32 file laid out in memory as the loader would (sections at their relative addresses).
class Pe32Image : public ::testing::Test {
 protected:
  // Copies headers and sections but applies no relocations and resolves no imports, so the image
  // is good for reading tables, not for calling its functions.
  void SetUp() override {
    std::ifstream in(Narrow(BinFile(L"zetToolsFixture32.dll")), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
    // The headers are read straight from the buffer below, so a missing or tiny file has to stop
    // here.
    ASSERT_GT(file.size(), 1024u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
    ASSERT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, nt->OptionalHeader.Magic);
    image = static_cast<char*>(VirtualAlloc(nullptr, nt->OptionalHeader.SizeOfImage,
                                            MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_TRUE(image);
    std::memcpy(image, file.data(), nt->OptionalHeader.SizeOfHeaders);
    const auto* sec = IMAGE_FIRST_SECTION(nt);
    // Raw data is padded to the file alignment, so the smaller size is copied: 0x200 raw bytes
    // with a virtual size of 0x123 give 0x123. Where the virtual size is larger, the rest stays
    // zero, as VirtualAlloc delivers it.
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i)
      std::memcpy(image + sec[i].VirtualAddress, file.data() + sec[i].PointerToRawData,
                  std::min(sec[i].SizeOfRawData, sec[i].Misc.VirtualSize));
  }
  void TearDown() override {
    // SetUp may have stopped before the allocation, and TearDown still runs then.
    if (image) VirtualFree(image, 0, MEM_RELEASE);
  }
  // A module handle is the base address of its image, so the hand-made copy can pass for one.
  HMODULE Module() const { return reinterpret_cast<HMODULE>(image); }
  std::vector<char> file;
  char* image = nullptr;
};

TEST_F(Pe32Image, ExportsAreReadFromA32BitImage) {
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(Module());
  ASSERT_TRUE(nt);
  // Magic has the same offset in both header layouts, so it can be read before the layout is
  // known.
  EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, nt->OptionalHeader.Magic);
  const IMAGE_EXPORT_DIRECTORY* exports = PeExportDirectory(Module());
  ASSERT_TRUE(exports);
  EXPECT_EQ(7u, exports->NumberOfFunctions);
  void* add = PeExportByName(Module(), "FixtureAdd", false);
  ASSERT_TRUE(add);
  EXPECT_EQ(add, PeExportByOrdinal(Module(), 1));
  EXPECT_EQ("FixtureAdd", AddrToExportNameA(Module(), add, false));
  void* five = PeExportByOrdinal(Module(), 5);
  ASSERT_TRUE(five);
  EXPECT_EQ("#5", AddrToExportNameA(Module(), five, false));
  // The directory table of PE32 sits 16 bytes earlier than in PE32+.
  const auto* nt32 = reinterpret_cast<const IMAGE_NT_HEADERS32*>(nt);
  EXPECT_EQ(image + nt32->OptionalHeader.DataDirectory[2].VirtualAddress,
            PeDataDirectory(Module(), IMAGE_DIRECTORY_ENTRY_RESOURCE));
  const uint32_t rva = nt32->OptionalHeader.DataDirectory[0].VirtualAddress;
  EXPECT_EQ(0, std::memcmp(file.data() + PeRvaToFileOffset(nt, rva), exports,
                           sizeof(IMAGE_EXPORT_DIRECTORY)));
}

TEST(FileVersion, FixedVersionOrStringTable) {
  const std::wstring fixed = BinFile(L"zetToolsFixture.dll");
  const std::wstring strings = BinFile(L"zetToolsFixtureNoFixed.dll");
  EXPECT_EQ(0x0001000200030004ull, ReadFileVersionW(fixed));
  EXPECT_EQ(0x0001000200030004ull, ReadFileVersionA(Narrow(fixed)));
  EXPECT_EQ(0x0001000200030004ull, ReadFileVersionW(BinFile(L"zetToolsFixture32.dll")));
  EXPECT_EQ(L"1.2.3.4", ReadFileVersionTextW(fixed));
  EXPECT_EQ("1.2.3.4", ReadFileVersionTextA(Narrow(fixed)));
  // Without the fixed block there is no number, so the answer is 0, while the text still comes
  // from the string table.
  EXPECT_EQ(0u, ReadFileVersionW(strings));
  EXPECT_EQ(L"5.6.7 beta", ReadFileVersionTextW(strings));
  EXPECT_EQ("5.6.7 beta", ReadFileVersionTextA(Narrow(strings)));
  EXPECT_EQ(0u, ReadFileVersionW(BinFile(L"noSuchFile.dll")));
  EXPECT_EQ(L"", ReadFileVersionTextW(BinFile(L"noSuchFile.dll")));
  EXPECT_EQ("1.2.3.4", VersionToTextA(0x0001000200030004ull));
  // The parts are 0xffff, 0, 0x000a and 0; the top one must print as 65535, not as a negative
  // number.
  EXPECT_EQ(L"65535.0.10.0", VersionToTextW(0xffff0000000a0000ull));
}

TEST(Paths, RootsOfPaths) {
  // A server alone is no root, a share is needed. The closing backslash belongs to the root only
  // if the path has it, as with "C:" and "C:\".
  const struct {
    const char* path;
    const char* root;
  } cases[] = {
      {"\\\\srv\\share\\dir\\f", "\\\\srv\\share\\"}, {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv\\", ""}, {"\\\\srv", ""}, {"C:\\x\\y", "C:\\"}, {"C:", "C:"},
      {"rel\\x", ""}, {"x", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.root, PathRootA(c.path)) << c.path;
}

TEST(Paths, TheProgramsFolderEndsInABackslashAndHoldsTheProgram) {
  const std::wstring program = ModuleFileNameW(nullptr);
  const std::wstring folder = ExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(L'\\', folder.back());
  // Searching backwards from position 0 can match only there, so this tests that the program's
  // path begins with the folder.
  EXPECT_EQ(0u, program.rfind(folder, 0));
  // No further backslash may follow, so the folder is the one directly holding the program and not
  // a parent.
  EXPECT_EQ(std::wstring::npos, program.find(L'\\', folder.size()));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(program.c_str()));
  EXPECT_TRUE(ModuleFileNameW(reinterpret_cast<HMODULE>(0x10)).empty());  // no such module
}

TEST(Paths, ShortAndLongForms) {
  const std::wstring dir = MakeTempDir(L"paths") + L"A long folder name";
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  const std::wstring file = dir + L"\\another long file name.text";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);

  wchar_t buf[MAX_PATH];
  ASSERT_TRUE(GetShortPathNameW(file.c_str(), buf, MAX_PATH));
  const std::wstring systemShort = buf;
  // On a volume without short names both forms would be equal and the checks below would prove
  // nothing.
  ASSERT_NE(systemShort, file);
  EXPECT_EQ(systemShort, ShortPathW(file));
  // A closing backslash is dropped from the result.
  EXPECT_EQ(systemShort, ShortPathW(file + L"\\"));
  EXPECT_EQ(Narrow(systemShort), ShortPathA(Narrow(file)));
  EXPECT_EQ(file, LongPathW(systemShort));
  EXPECT_EQ(Narrow(file), LongPathA(Narrow(systemShort)));

  // Relative paths, wildcards and missing files come back as they are.
  EXPECT_EQ(L"rel\\A long folder name", ShortPathW(L"rel\\A long folder name"));
  const std::wstring wild = ShortPathW(dir + L"\\*long*");
  // Only the last 7 characters are compared, so the folder in front may come back in either form.
  EXPECT_EQ(L"\\*long*", wild.substr(wild.size() - 7));
  const std::wstring missing = ShortPathW(dir + L"\\no such file.txt");
  EXPECT_EQ(L"\\no such file.txt", missing.substr(missing.size() - 17));
  // The file goes first, because RemoveDirectoryW works only on an empty folder.
  DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST(DemangleName, PublicNames) {
  // A leading @ marks a mangled name. Its first part is the unit if more parts follow, so
  // "@Unit@Proc$qqrv" gives Proc in Unit, while "@Proc$qqrv" leaves the unit empty. The other
  // names return false, yet "::" still becomes a dot.
  const struct {
    const char* in;
    bool result;
    const char* name;
    const char* unit;
  } cases[] = {
      {"@Unit@TClass@Method$qqrv", true, "TClass.Method", "Unit"},
      {"@Unit@TClass@$bdtr$qqrv", true, "TClass.Destroy", "Unit"},
      {"@Unit@TClass@$bctr$qqrv", true, "TClass.Create", "Unit"},
      {"@Unit@Proc$qqrv", true, "Proc", "Unit"},
      {"@Proc$qqrv", true, "Proc", ""},
      {"@Zet@Sub@TThing@Run$qqrxi", true, "Sub.TThing.Run", "Zet"},
      {"Unit::TClass::Method", false, "Unit.TClass.Method", ""},
      {"PlainName", false, "PlainName", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    // The name is input and output in one. The unit starts with a leftover text to prove that it
    // is cleared when there is none.
    std::string name = c.in, unit = "stale";
    EXPECT_EQ(c.result, DemangleNameA(name, unit)) << c.in;
    EXPECT_EQ(c.name, name) << c.in;
    EXPECT_EQ(c.unit, unit) << c.in;
    const std::string in = c.in;
    std::wstring wname(in.begin(), in.end()), wunit;
    EXPECT_EQ(c.result, DemangleNameW(wname, wunit)) << c.in;
    EXPECT_EQ(std::wstring(name.begin(), name.end()), wname) << c.in;
    EXPECT_EQ(std::wstring(unit.begin(), unit.end()), wunit) << c.in;
  }
}

TEST(Memory, IsBadReadRangeStopsAtTheRegionEnd) {
  auto* mem = static_cast<char*>(VirtualAlloc(nullptr, 3 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_TRUE(mem);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(mem + 4096, 4096, PAGE_NOACCESS, &old));
  // Reading a guard page raises an exception and removes the guard, so a probe by reading would
  // have a side effect.
  ASSERT_TRUE(VirtualProtect(mem + 8192, 4096, PAGE_READONLY | PAGE_GUARD, &old));
  EXPECT_FALSE(IsBadReadRange(mem, 4096));
  // Ends exactly at the page border, 4088 + 8 = 4096, and is still readable; with 16 bytes the
  // range reaches 4104.
  EXPECT_FALSE(IsBadReadRange(mem + 4088, 8));
  EXPECT_TRUE(IsBadReadRange(mem + 4088, 16));  // crosses into the no-access page
  EXPECT_TRUE(IsBadReadRange(mem + 4096, 1));
  EXPECT_TRUE(IsBadReadRange(mem + 8192, 1));  // guard page
  // Start plus this size wraps around to just below the start, so a plain comparison of end
  // addresses would be fooled.
  EXPECT_TRUE(IsBadReadRange(mem, SIZE_MAX));
  EXPECT_TRUE(IsBadReadRange(nullptr, 1));
  VirtualFree(mem, 0, MEM_RELEASE);
  EXPECT_TRUE(IsBadReadRange(mem, 1));  // released
}

TEST(Ticks, ElapsedSinceAStart) {
  // May wrap below zero shortly after a system start: a tick count of 3000 gives 4294965296, and
  // the 32-bit difference is still 5000.
  const uint32_t start = GetTickCount() - 5000;
  const uint32_t elapsed = TicksElapsed(start);
  EXPECT_GE(elapsed, 5000u);
  // Leaves a minute of slack for a slow machine.
  EXPECT_LT(elapsed, 65000u);
}

TEST(OsVersion, DescribesThisWinePrefix) {
  TOS os;
  QueryOsVersion(os);
  // A fresh 64-bit Wine prefix poses as 64-bit Windows 7 with service pack 1.
  EXPECT_EQ(6u, os.major);
  EXPECT_EQ(1u, os.minor);
  EXPECT_EQ(7601u, os.build);
  EXPECT_TRUE(os.winNt);
  EXPECT_FALSE(os.win9x);
  EXPECT_EQ(osWin7, os.Enum);
  // On an NT system the general and the NT value agree, and the 9x value stays osNone.
  EXPECT_EQ(osWin7, os.winNtEnum);
  EXPECT_EQ(osNone, os.win9xEnum);
  EXPECT_TRUE(os.x64);
  EXPECT_EQ(1u, os.spNo);
  EXPECT_EQ(L"Service Pack 1", os.spStr);
  EXPECT_EQ(L"Windows 7 x64 Service Pack 1", os.description);
  // The text depends only on the value passed in, so other systems can be checked here too.
  EXPECT_STREQ(L"Windows 2012 R2", OsEnumText(osWin2012r2));
  TOS again;
  QueryOsVersion(again);
  EXPECT_EQ(os.description, again.description);
  EXPECT_EQ(0, Win9xFreeSystemResources(0));
}

}  // namespace
