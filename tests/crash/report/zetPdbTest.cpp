// PDB files beside a module, read through the dbghelp.dll of the program's folder. The program
// runs from a folder of its own with the fixture DLL, its PDB and dbghelp.dll.
#include <windows.h>
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "flStall.h"
#include "testSupport.h"
#include "zetMapFile.h"
#include "zetStrings.h"

namespace {

using testsupport::ExeDir;
using testsupport::MakeTempDir;

std::string ReadBytes(const std::wstring& path) {
  std::string out;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
  }
  return out;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The fixture loaded from the program's folder; its exported functions return their own line.
struct TFixture {
  HMODULE dll = LoadLibraryW((ExeDir() + L"pdbFixture.dll").c_str());
  using TLineFn = int (*)();
  TLineFn Fn(const char* name) const { return reinterpret_cast<TLineFn>(reinterpret_cast<void*>(GetProcAddress(dll, name))); }
  TLineFn Hidden() const {
    auto get = reinterpret_cast<TLineFn (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "PdbHiddenFunction")));
    return get ? get() : nullptr;
  }
  // Start of the first section: the PDB's addresses of an unloaded module are relative to it.
  uintptr_t CodeStart() const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(dll);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(dll) + dos->e_lfanew);
    return IMAGE_FIRST_SECTION(nt)->VirtualAddress;
  }
};

struct TExpected {
  const char* function;  // exported; nullptr: the static one
  const char* name;
  const char* unit;
};

const TExpected kFunctions[] = {
    {"PdbLeaf", "PdbLeaf", "pdbFixture.c"},
    {"PdbMiddle", "PdbMiddle", "pdbFixture.c"},
    {"PdbOuter", "PdbOuter", "pdbFixture.c"},
    {nullptr, "PdbHidden", "pdbFixture.c"},
    {"PdbOtherFile", "PdbOtherFile", "pdbFixtureMore.c"},
};

bool HelperBesideProgram() { return Exists(ExeDir() + L"dbghelp.dll"); }

// Runs in both folders: beside dbghelp the PDB gives every name, unit and line of the loaded
// fixture; without it (the copy in a folder of its own, below) there is no PDB step at all.
TEST(ZetPdb, LoadedModuleGetsNamesUnitsAndLinesOnlyWithDbgHelpBesideTheProgram) {
  TFixture fx;
  ASSERT_NE(fx.dll, nullptr);
  ASSERT_TRUE(Exists(ExeDir() + L"pdbFixture.pdb"));
  for (const TExpected& e : kFunctions) {
    SCOPED_TRACE(e.name);
    const TFixture::TLineFn fn = e.function ? fx.Fn(e.function) : fx.Hidden();
    ASSERT_NE(fn, nullptr);
    const int line = fn();
    ASSERT_GT(line, 0);
    std::wstring module, unit, name;
    int32_t foundLine = -1;
    const void* start = nullptr;
    // An address inside the function, past its first byte.
    const void* inside = reinterpret_cast<const char*>(fn) + 2;
    const bool found = LookupAddressInfo(inside, module, unit, foundLine, start, name);
    if (!HelperBesideProgram()) {
      EXPECT_FALSE(found) << "no dbghelp beside the program, yet " << Utf16ToUtf8(name);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(Utf16ToUtf8(name), e.name);
    EXPECT_EQ(Utf16ToUtf8(unit), e.unit);
    EXPECT_EQ(foundLine, line);
    EXPECT_EQ(start, reinterpret_cast<const void*>(fn));
    EXPECT_TRUE(SameNoCaseW(module, ExeDir() + L"pdbFixture.dll")) << Utf16ToUtf8(module);
    EXPECT_EQ(Utf16ToUtf8(ProcNameOfAddress(reinterpret_cast<const void*>(fn))), std::string(e.unit) + "." + e.name);
    EXPECT_EQ(ProcNameOfAddress(inside), L"");
  }
  if (HelperBesideProgram()) {
    TModuleMapFile map(fx.dll, ExeDir() + L"pdbFixture.dll", true, false);
    ASSERT_TRUE(map.IsValid());
    EXPECT_EQ(map.FindPublic(true, "pdbFixtureMore", "pdbotherfile", false),
              reinterpret_cast<uintptr_t>(fx.Fn("PdbOtherFile")))
        << "unit without extension, name without case";
    // The last unit reaches the end of the code: an address there still names its file.
    EXPECT_EQ(map.FindSegment(true, map.TopOfCode() - 1).Unit_, "pdbFixtureMore.c");
  }
}

TEST(ZetPdb, WithoutDbgHelpBesideTheProgramThereIsNoPdbStep) {
  ASSERT_TRUE(HelperBesideProgram()) << "the build copies dbghelp.dll beside this program";
  const std::wstring bare = MakeTempDir(L"bare");
  for (const wchar_t* f : {L"pdbFixture.dll", L"pdbFixture.pdb"})
    ASSERT_TRUE(CopyFileW((ExeDir() + f).c_str(), (bare + f).c_str(), FALSE));
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(CopyFileW(self, (bare + L"zetPdbTest.exe").c_str(), FALSE));
  ASSERT_FALSE(Exists(bare + L"dbghelp.dll"));
  const std::wstring out = bare + L"run.xml";
  const auto child = testsupport::RunChild(
      bare + L"zetPdbTest.exe",
      L"--gtest_filter=ZetPdb.LoadedModuleGetsNamesUnitsAndLinesOnlyWithDbgHelpBesideTheProgram --gtest_output=xml:" + out,
      60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.timedOut);
  EXPECT_EQ(child.exitCode, 0u) << ReadBytes(out);
  EXPECT_NE(ReadBytes(out).find("tests=\"1\" failures=\"0\""), std::string::npos) << ReadBytes(out);
}

// Read from disk, the module not loaded: addresses relative to the start of its code.
TEST(ZetPdb, ModuleFileThatIsNotLoadedGivesCodeRelativeAddresses) {
  TFixture fx;
  ASSERT_NE(fx.dll, nullptr);
  TModuleMapFile map(nullptr, ExeDir() + L"pdbFixture.dll", true, false);
  ASSERT_TRUE(map.IsValid());
  for (const char* f : {"PdbLeaf", "PdbOuter", "PdbOtherFile"}) {
    const uintptr_t rel = reinterpret_cast<uintptr_t>(fx.Fn(f)) - reinterpret_cast<uintptr_t>(fx.dll) - fx.CodeStart();
    const TMfPublic p = map.FindPublic(rel + 1);
    EXPECT_TRUE(p.IsValid) << f;
    EXPECT_EQ(p.Name, f);
    EXPECT_EQ(p.Address, rel) << f;
    EXPECT_EQ(map.FindLine(rel + 1), fx.Fn(f)()) << f;
  }
}

// Broken PDB files give no information and no fault; a text map beside one still counts.
// Run in a process of its own by the test after it: dbghelp may fault on such a file, and the
// reader then leaves dbghelp alone for the rest of the process.
TEST(ZetPdbHostile, DISABLED_TruncatedOrGarbledPdbGivesNothingAndTheNextSourceIsTried) {
  const std::string pdb = ReadBytes(ExeDir() + L"pdbFixture.pdb");
  ASSERT_GT(pdb.size(), 8192u);
  std::string flipped = pdb;
  for (size_t i = 32; i < flipped.size(); i += 97) flipped[i] = char(flipped[i] ^ 0x5A);
  std::string noise(pdb.size(), '\0');
  uint32_t seed = 12345;
  for (char& c : noise) c = char((seed = seed * 1103515245 + 12345) >> 16);
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"header only", pdb.substr(0, 64)},
      {"first page", pdb.substr(0, 4096)},
      {"half", pdb.substr(0, pdb.size() / 2)},
      {"all but the last page", pdb.substr(0, pdb.size() - 4096)},
      {"bits flipped", flipped},
      {"noise", noise},
  };
  // A folder per case: dbghelp may keep a PDB it has read open.
  std::wstring dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    dir = MakeTempDir(Utf8ToUtf16(c.what));
    ASSERT_TRUE(CopyFileW((ExeDir() + L"pdbFixture.dll").c_str(), (dir + L"pdbFixture.dll").c_str(), FALSE));
    WriteBytes(dir + L"pdbFixture.pdb", c.bytes);
    TModuleMapFile map(nullptr, dir + L"pdbFixture.dll", true, false);
    EXPECT_FALSE(map.IsValid());
    EXPECT_EQ(map.PublicCount(), 0u);
    EXPECT_EQ(map.LineCount(), 0u);
  }
  // With a text map beside the broken PDB, the map is read.
  WriteBytes(dir + L"pdbFixture.map",
             " Start         Length     Name                   Class\r\n"
             " 0001:00001000 00000100H .text                   CODE\r\n");
  TModuleMapFile map(nullptr, dir + L"pdbFixture.dll", true, false);
  EXPECT_TRUE(map.IsValid());
  EXPECT_EQ(map.PublicCount(), 0u);
}

// Runs the one disabled test of <suite> in a process of its own (dbghelp is then fresh, and what
// the test leaves in it goes with the process): it must pass there.
void PassesInAProcessOfItsOwn(const wchar_t* suite, const wchar_t* folder) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring out = MakeTempDir(folder) + L"run.xml";
  const auto child = testsupport::RunChild(
      self, std::wstring(L"--gtest_also_run_disabled_tests --gtest_filter=") + suite + L".* --gtest_output=xml:" + out,
      60000);
  ASSERT_TRUE(child.started);
  EXPECT_FALSE(child.timedOut);
  EXPECT_EQ(child.exitCode, 0u) << ReadBytes(out);
  EXPECT_NE(ReadBytes(out).find("tests=\"1\" failures=\"0\""), std::string::npos) << ReadBytes(out);
}

TEST(ZetPdb, TruncatedOrGarbledPdbGivesNothingAndTheNextSourceIsTried) {
  PassesInAProcessOfItsOwn(L"ZetPdbHostile", L"hostile");
}

// The named mutex of dbghelp's users, held by another thread as another process's reading
// would hold it, until Release.
class THeldDbgHelp {
 public:
  THeldDbgHelp() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] {
      HANDLE m = CreateMutexW(nullptr, FALSE, L"FaultlineDbgHelp");
      const DWORD w = m ? WaitForSingleObject(m, 60000) : WAIT_FAILED;
      held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
      SetEvent(ready_);
      WaitForSingleObject(release_, 120000);
      if (held_) ReleaseMutex(m);
      if (m) CloseHandle(m);
    });
    WaitForSingleObject(ready_, 70000);
  }
  ~THeldDbgHelp() {
    Release();
    CloseHandle(ready_);
    CloseHandle(release_);
  }
  bool Held() const { return held_; }
  void Release() {
    SetEvent(release_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  HANDLE ready_, release_;
  std::atomic<bool> held_{false};
  std::thread thread_;
};

// Run in a process of its own by the test after it: the module's map must not be in the cache
// yet. While another user holds dbghelp past the wait, the module has no names; once it lets
// go, the next lookup reads the PDB instead of keeping "no debug information".
TEST(ZetPdbBusy, DISABLED_ABusyDbgHelpGivesNoNamesForNowAndNamesOnceItIsFree) {
  SetDbgHelpWait(300);
  TFixture fx;
  ASSERT_NE(fx.dll, nullptr);
  const TFixture::TLineFn fn = fx.Fn("PdbLeaf");
  ASSERT_NE(fn, nullptr);
  const void* inside = reinterpret_cast<const char*>(fn) + 2;
  std::wstring module, unit, name;
  int32_t line = -1;
  const void* start = nullptr;
  THeldDbgHelp held;
  ASSERT_TRUE(held.Held());
  EXPECT_FALSE(LookupAddressInfo(inside, module, unit, line, start, name)) << Utf16ToUtf8(name);
  EXPECT_FALSE(LookupAddressInfo(inside, module, unit, line, start, name)) << "still busy: " << Utf16ToUtf8(name);
  held.Release();
  ASSERT_TRUE(LookupAddressInfo(inside, module, unit, line, start, name));
  EXPECT_EQ(Utf16ToUtf8(name), "PdbLeaf");
  EXPECT_EQ(Utf16ToUtf8(unit), "pdbFixture.c");
  EXPECT_EQ(line, fn());
  SetDbgHelpWait(15000);
}

TEST(ZetPdb, ABusyDbgHelpGivesNoNamesForNowAndNamesOnceItIsFree) {
  ASSERT_TRUE(HelperBesideProgram()) << "the build copies dbghelp.dll beside this program";
  PassesInAProcessOfItsOwn(L"ZetPdbBusy", L"busy");
}

// Run in a process of its own by the test after it. dbghelp's own wait is long here (40 s, as
// the 15 s of the programs stands for "far above a reading"); a thread that took its request over
// waits only the take-over's bound, goes without the PDB's names, and says so.
TEST(ZetPdbTakeOver, DISABLED_AThreadTakingOverWaitsForABusyDbgHelpOnlyTheTakeOversBound) {
  SetDbgHelpWait(40000);
  TFixture fx;
  ASSERT_NE(fx.dll, nullptr);
  const uintptr_t leaf = reinterpret_cast<uintptr_t>(fx.Fn("PdbLeaf"));
  {
    // dbghelp is loaded by a reading outside any take-over, as the engine's start does.
    TModuleMapFile free(fx.dll, ExeDir() + L"pdbFixture.dll", true, false);
    ASSERT_EQ(free.FindPublic(leaf + 1).Name, "PdbLeaf");
  }
  THeldDbgHelp held;
  ASSERT_TRUE(held.Held());
  HANDLE read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::wstring leftOut;
  std::thread taker([&] {
    EnterTakeOver();
    TModuleMapFile map(fx.dll, ExeDir() + L"pdbFixture.dll", true, false);
    leftOut = LeftOutParts();
    LeaveTakeOver();
    SetEvent(read);
  });
  const bool inTime = WaitForSingleObject(read, 20000) == WAIT_OBJECT_0;
  held.Release();
  taker.join();
  CloseHandle(read);
  SetDbgHelpWait(15000);
  EXPECT_TRUE(inTime) << "the reading waited dbghelp's own bound";
  EXPECT_EQ(leftOut, L"PDB files (dbghelp stayed held)");
}

TEST(ZetPdb, AThreadTakingOverWaitsForABusyDbgHelpOnlyTheTakeOversBound) {
  ASSERT_TRUE(HelperBesideProgram()) << "the build copies dbghelp.dll beside this program";
  PassesInAProcessOfItsOwn(L"ZetPdbTakeOver", L"takeover");
}

std::atomic<int> gInsideDbgHelp{0}, gMostInsideDbgHelp{0};

void CountDbgHelpUsers() {
  const int now = ++gInsideDbgHelp;
  for (int seen = gMostInsideDbgHelp; now > seen && !gMostInsideDbgHelp.compare_exchange_weak(seen, now);) {
  }
  Sleep(20);
  --gInsideDbgHelp;
}

// Another user's or integrity level's object owns the name, so the named mutex cannot be
// opened: the readings of this process still use dbghelp one at a time, and each gets its names.
TEST(ZetPdb, WithoutTheNamedMutexDbgHelpStillHasOneUserAtATime) {
  ASSERT_TRUE(HelperBesideProgram()) << "the build copies dbghelp.dll beside this program";
  TFixture fx;
  ASSERT_NE(fx.dll, nullptr);
  // An object of another kind takes the name (a reading in another test program may hold the
  // mutex for a moment: then the name is taken once it is free).
  HANDLE squatter = nullptr;
  for (int i = 0; i < 600 && !squatter; ++i)
    if (!(squatter = CreateEventW(nullptr, TRUE, FALSE, L"FaultlineDbgHelp"))) Sleep(50);
  ASSERT_NE(squatter, nullptr);
  ASSERT_EQ(CreateMutexW(nullptr, FALSE, L"FaultlineDbgHelp"), nullptr);
  gMostInsideDbgHelp = 0;
  SetDbgHelpSessionSeam(&CountDbgHelpUsers);
  const uintptr_t leaf = reinterpret_cast<uintptr_t>(fx.Fn("PdbLeaf"));
  std::vector<int> named(3);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      TModuleMapFile map(fx.dll, ExeDir() + L"pdbFixture.dll", true, false);
      named[t] = map.FindPublic(leaf + 1).Name == "PdbLeaf";
    });
  for (auto& r : readers) r.join();
  SetDbgHelpSessionSeam(nullptr);
  CloseHandle(squatter);
  EXPECT_EQ(gMostInsideDbgHelp.load(), 1);
  EXPECT_EQ(named, std::vector<int>(3, 1));
}

std::atomic<int> gSymbolsSeen{0};

// The first symbol that dbghelp hands over faults, with dbghelp's frames below.
void FaultInsideDbgHelp() {
  if (gSymbolsSeen++ == 0) *static_cast<volatile int*>(nullptr) = 1;
}

BOOL CALLBACK CountModule(PCWSTR, DWORD64, PVOID count) {
  ++*static_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK FindLeaf(PSYMBOL_INFOW info, ULONG, PVOID found) {
  if (std::wstring(info->Name, wcsnlen(info->Name, info->NameLen)) == L"PdbLeaf") *static_cast<bool*>(found) = true;
  return TRUE;
}

// Run in a process of its own by the test after it: after the fault the reader leaves dbghelp
// alone for the rest of the process. A fault inside dbghelp lands the PDB session; the landing
// still ends dbghelp's session, so the PDB is not held and dbghelp starts anew for its next user,
// with nothing of the landed session left in it.
TEST(ZetPdbLanding, DISABLED_AFaultInsideDbgHelpStillEndsItsSession) {
  const std::wstring dir = MakeTempDir(L"landed");
  for (const wchar_t* f : {L"pdbFixture.dll", L"pdbFixture.pdb"})
    ASSERT_TRUE(CopyFileW((ExeDir() + f).c_str(), (dir + f).c_str(), FALSE));
  SetDbgHelpSymbolSeam(&FaultInsideDbgHelp);
  {
    TModuleMapFile map(nullptr, dir + L"pdbFixture.dll", true, false);
    SetDbgHelpSymbolSeam(nullptr);
    ASSERT_EQ(gSymbolsSeen.load(), 1) << "the session went on after the fault";
    EXPECT_FALSE(map.IsValid());
  }

  // Nothing holds the PDB: it can be opened for writing without sharing, and deleted.
  const std::wstring pdb = dir + L"pdbFixture.pdb";
  const HANDLE alone = CreateFileW(pdb.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "the PDB is still held, error " << GetLastError();
  if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
  EXPECT_TRUE(DeleteFileW(pdb.c_str())) << "error " << GetLastError();

  // dbghelp as the reader loaded it, from the program's folder.
  const HMODULE dll = GetModuleHandleW((ExeDir() + L"dbghelp.dll").c_str());
  ASSERT_NE(dll, nullptr);
  auto get = [dll](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    ASSERT_NE(fn, nullptr) << name;
  };
  decltype(&SymInitializeW) initialize;
  decltype(&SymEnumerateModulesW64) modules;
  decltype(&SymLoadModuleExW) load;
  decltype(&SymEnumSymbolsW) symbols;
  decltype(&SymCleanup) cleanup;
  get(initialize, "SymInitializeW");
  get(modules, "SymEnumerateModulesW64");
  get(load, "SymLoadModuleExW");
  get(symbols, "SymEnumSymbolsW");
  get(cleanup, "SymCleanup");
  const HANDLE process = GetCurrentProcess();
  std::wstring folder = ExeDir();
  folder.pop_back();
  ASSERT_TRUE(initialize(process, folder.c_str(), FALSE));
  int left = 0;
  modules(process, &CountModule, &left);
  EXPECT_EQ(left, 0) << "modules of the landed session are still loaded";
  const DWORD64 base =
      load(process, nullptr, (ExeDir() + L"pdbFixture.dll").c_str(), nullptr, 0x70000000, 0, nullptr, 0);
  ASSERT_NE(base, 0u) << "error " << GetLastError();
  bool leaf = false;
  symbols(process, base, L"*", &FindLeaf, &leaf);
  EXPECT_TRUE(leaf) << "dbghelp's new session reads the names";
  EXPECT_TRUE(cleanup(process));
}

TEST(ZetPdb, AFaultInsideDbgHelpStillEndsItsSession) {
  ASSERT_TRUE(HelperBesideProgram()) << "the build copies dbghelp.dll beside this program";
  PassesInAProcessOfItsOwn(L"ZetPdbLanding", L"landing");
}

// A sound PDB wins over a text map beside it.
TEST(ZetPdb, PdbComesBeforeTheTextMap) {
  const std::wstring dir = MakeTempDir(L"both");
  for (const wchar_t* f : {L"pdbFixture.dll", L"pdbFixture.pdb"})
    ASSERT_TRUE(CopyFileW((ExeDir() + f).c_str(), (dir + f).c_str(), FALSE));
  WriteBytes(dir + L"pdbFixture.map",
             " Start         Length     Name                   Class\r\n"
             " 0001:00001000 00000100H .text                   CODE\r\n");
  TModuleMapFile map(nullptr, dir + L"pdbFixture.dll", true, false);
  ASSERT_TRUE(map.IsValid());
  EXPECT_NE(map.FindPublic(true, "pdbFixture.c", "PdbOuter", true), 0u);
}

}  // namespace
