// Start-up beside the handler: calibration of the modules' headers and the leak-checking library.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "flBase.h"
#include "flStartup.h"
#include "testSupport.h"
#include "zetTools.h"

using namespace testsupport;

namespace {

// The pointer leads into the mapped module itself, so a read through it after calibration shows
// the new values. A caller that needs the old ones has to copy the struct first.
const IMAGE_OPTIONAL_HEADER* Header(HMODULE module) { return &PeNtHeaders(module)->OptionalHeader; }

// The flag is both the result expected from CalibrateModule and the choice of what to check in the
// header afterwards.
struct CalibCase {
  const wchar_t* module;
  bool applied;
};

class FlCalibration : public testing::TestWithParam<CalibCase> {};

TEST_P(FlCalibration, OnlyAWholeResourceOfTheRightKindChangesTheHeader) {
  InitLibraryModule();
  HMODULE m = LoadLibraryW((ExeDir() + GetParam().module).c_str());
  ASSERT_NE(m, nullptr);
  // Copied by value: with a pointer, the comparison further down would hold the changed header
  // against itself and could not fail.
  const IMAGE_OPTIONAL_HEADER before = *Header(m);
  EXPECT_EQ(CalibrateModule(m), GetParam().applied);
  const IMAGE_OPTIONAL_HEADER* after = Header(m);
  if (GetParam().applied) {
    EXPECT_EQ(after->BaseOfCode, 0x1000u);
    EXPECT_EQ(after->SizeOfCode, 0x3000u);
    EXPECT_EQ(after->SizeOfInitializedData, 0x4000u);
    EXPECT_EQ(after->SizeOfUninitializedData, 0x500u);
#ifndef _WIN64
    // Only the 32-bit optional header has this field; the 64-bit structure lacks it, so the line
    // would not compile there.
    EXPECT_EQ(after->BaseOfData, 0x2000u);
#endif
  } else {
    // The whole structure is compared, so a refusal that had already written one field would show
    // as well.
    EXPECT_EQ(memcmp(&before, after, sizeof before), 0) << "nothing changed";
  }
  FreeLibrary(m);
}

INSTANTIATE_TEST_SUITE_P(Modules, FlCalibration,
                         testing::Values(CalibCase{L"calib_other.dll", true},
                                         // 19 bytes: not a calibration resource.
                                         CalibCase{L"calib_short.dll", false},
                                         // offsets of the library's own kind in another module
                                         CalibCase{L"calib_own.dll", false}),
                         [](const testing::TestParamInfo<CalibCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the copy stops at the dot: calib_other.dll becomes
                           // calib_other.
                           std::string name;
                           for (const wchar_t* p = info.param.module; *p && *p != L'.'; ++p)
                             name += static_cast<char>(*p);
                           return name;
                         });

TEST(FlCalibrationOwn, TheLibrarysModuleIsCalibratedFromItsCodeMarker) {
  InitLibraryModule();
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_EQ(LibraryModule(), self);
  ASSERT_TRUE(CalibrateModule(self));
  // A module handle is its load address, so the difference is an offset that holds wherever the
  // program was loaded. A marker at offset 0x1010 would call for a BaseOfCode of 0x1000.
  const auto markerRva = reinterpret_cast<uintptr_t>(&CodeBaseMarker) - reinterpret_cast<uintptr_t>(self);
  EXPECT_EQ(Header(self)->BaseOfCode, markerRva - 0x10);
  EXPECT_EQ(Header(self)->SizeOfCode, 0x3000u);
}

// A file that can't be opened reads as an empty string, so a child that wrote nothing fails the
// caller's text comparison.
std::string ReadFileText(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Copies the child into a folder of its own with the given library as Faultline32.dll (none:
// empty), runs it from workDir and answers what it wrote.
std::string RunLeakChild(const std::wstring& library, const std::wstring& workDir = L"") {
  const std::wstring dir = MakeTempDir(L"leak");
  EXPECT_TRUE(CopyFileW((ExeDir() + L"leakLibChild.exe").c_str(), (dir + L"leakLibChild.exe").c_str(), FALSE));
  if (!library.empty())
    EXPECT_TRUE(CopyFileW((ExeDir() + library).c_str(), (dir + L"Faultline32.dll").c_str(), FALSE));
  const std::wstring result = dir + L"result.txt";
  wchar_t old[MAX_PATH] = {};
  // The current directory belongs to the whole process: it is saved here and put back right after
  // the child has run, before the result is judged.
  GetCurrentDirectoryW(MAX_PATH, old);
  if (!workDir.empty()) SetCurrentDirectoryW(workDir.c_str());
  const ChildResult r = RunChild(dir + L"leakLibChild.exe", L"\"" + result + L"\"", 30000);
  SetCurrentDirectoryW(old);
  // EXPECT rather than ASSERT, which returns without a value and so can't be used in a function
  // that returns a string.
  EXPECT_TRUE(r.started && !r.timedOut && r.exitCode == 0);
  return ReadFileText(result);
}

TEST(FlLeakLibrary, VersionTwoFromTheProgramFolderIsBoundAndCalled) {
  const std::string out = RunLeakChild(L"leakLib2.dll");
  EXPECT_EQ(out,
            "bound=1 hide=1 calls=start 0 220 own=1;calibrate 4 2 leak 4;debugmm 1 8 1 0;hide;unload; prompts=");
}

TEST(FlLeakLibrary, AnotherVersionIsReportedOnceAndNotUsed) {
  const std::string out = RunLeakChild(L"leakLib3.dll");
  // The text is compared whole, so a second prompt after the bar would fail the test.
  EXPECT_EQ(out, "bound=0 hide=0 calls= prompts=Error...: Faultline32.dll has the wrong version. (error)|");
}

TEST(FlLeakLibrary, OnlyTheProgramFolderCounts) {
  // A library of that name in the current folder and on the path is never loaded.
  const std::wstring elsewhere = MakeTempDir(L"leakelse");
  // This is the version that the first test sees bound, so a refusal here comes from the place and
  // not from the version.
  ASSERT_TRUE(CopyFileW((ExeDir() + L"leakLib2.dll").c_str(), (elsewhere + L"Faultline32.dll").c_str(), FALSE));
  wchar_t path[32767] = {};
  GetEnvironmentVariableW(L"PATH", path, 32767);
  const std::wstring oldPath = path;
  // Put in front, the folder would win any search along the path.
  SetEnvironmentVariableW(L"PATH", (elsewhere + L";" + oldPath).c_str());
  const std::string out = RunLeakChild(L"", elsewhere);
  SetEnvironmentVariableW(L"PATH", oldPath.c_str());
  // No prompt either: a missing library passes silently, unlike one of the wrong version.
  EXPECT_EQ(out, "bound=0 hide=0 calls= prompts=");
}

// Start-up installs the engine only with valid settings that are switched on; otherwise the
// program runs as if it carried none (and shutdown leaves the filter it found).
struct StartupCase {
  const wchar_t* program;
  const char* installed;
};

class FlStartupInstalls : public testing::TestWithParam<StartupCase> {};

TEST_P(FlStartupInstalls, FilterHandlerThreadsAndHooksOnlyWhenEnabled) {
  const std::wstring result = MakeTempDir(L"startup") + L"installed.txt";
  const ChildResult r = RunChild(GetParam().program, L"\"" + result + L"\"", 30000);
  // Without a finished child, neither the exit code nor the result file would mean anything.
  ASSERT_TRUE(r.started && !r.timedOut);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(ReadFileText(result), GetParam().installed);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FlStartupInstalls,
    testing::Values(StartupCase{L"startupKidOn.exe", "filter=1 vectored=1 threads=1 imports=1 terminate=1 kept=1"},
                    StartupCase{L"startupKidOff.exe", "filter=0 vectored=0 threads=0 imports=0 terminate=0 kept=1"},
                    StartupCase{L"startupKidNone.exe", "filter=0 vectored=0 threads=0 imports=0 terminate=0 kept=1"}),
    [](const testing::TestParamInfo<StartupCase>& info) {
      std::string name;
      // Skips the ten characters of startupKid, so startupKidOn.exe gives On. Every program listed
      // must start with a prefix of that length.
      for (const wchar_t* p = info.param.program + 10; *p && *p != L'.'; ++p) name += static_cast<char>(*p);
      return name;
    });

}  // namespace
