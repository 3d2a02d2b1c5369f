#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "flBase.h"
#include "flReportFile.h"
#include "testSupport.h"
#include "zetStrings.h"

using namespace testsupport;

namespace {

// A report as the engine writes it: aligned header lines, then sections after empty lines.
std::wstring Report(const std::wstring& crc, const std::wstring& version = L"1.2.3.4",
                    const std::wstring& execTime = L"2026-12-01 10:00", const std::wstring& cls = L"EAccessViolation",
                    const std::wstring& filler = L"") {
  return L"date/time          : 2026-12-14, 18:40:00\r\n"
         L"computer name      : HTPC\r\n"
         L"executable         : Theatrix.exe\r\n"
         L"exec. date/time    : " + execTime + L"\r\n"
         L"version            : " + version + L"\r\n"
         L"current module     : Theatrix.exe\r\n"
         L"module date/time   : 2026-12-01 10:00\r\n"
         L"exception class    : " + cls + L"\r\n"
         L"exception message  : Access violation at address 0041A2B3. Read of address 00000000.\r\n"
         L"callstack crc      : " + crc + L"\r\n"
         L"\r\nmain thread ($1a4):\r\n0041a2b3 +013 Theatrix.exe trayMenu 120 +3 BuildTrayMenu\r\n" + filler;
}

const std::wstring kCrcA = L"$11111111, $22222222, $33333333";
const std::wstring kCrcB = L"$11111111, $22222222, $44444444";  // same crash stack, other threads
const std::wstring kCrcC = L"$11111111, $55555555, $33333333";  // same address, other stack

std::string ReadAll(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s(GetFileSize(f, nullptr), '\0');
  DWORD n = 0;
  ReadFile(f, s.data(), DWORD(s.size()), &n, nullptr);
  CloseHandle(f);
  return s;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

class ReportFile : public testing::Test {
 protected:
  void SetUp() override {
    settings_ = ModuleSettingsOf(nullptr);
    ASSERT_TRUE(settings_);
    dir_ = MakeTempDir(L"reportfile");
    path_ = dir_ + L"reports.txt";
    settings_->SetBugReportFile(path_);
    settings_->SetAppendBugReports(true);
    settings_->SetBugReportFileSize(0);
    settings_->SetNoDupExcepts(true);
    settings_->SetDupExceptDef(ddCrashStackIdentical);
    settings_->SetNoDupFreezes(true);
    settings_->SetDupFreezeDef(ddAllStacksIdentical);
  }
  void TearDown() override { settings_->Reload(); }
  bool Save(const std::wstring& report) { return SaveBugReportFile(L"", report, nullptr, ZetPtr<IFLSettings>(settings_.get()), true); }
  // Saves one crash a number of times on each of a number of threads at once; how many saves
  // answered true on each thread.
  std::vector<int> SaveOnThreads(int threads, int times, const std::wstring& crc) {
    std::vector<int> saved(threads);
    std::vector<std::thread> savers;
    for (int t = 0; t < threads; ++t)
      savers.emplace_back([&, t] {
        for (int i = 0; i < times; ++i) saved[t] += Save(Report(crc));
      });
    for (auto& s : savers) s.join();
    return saved;
  }

  ZetPtr<IFLModuleSettings> settings_;
  std::wstring dir_, path_;
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

// Blocks of this size and more are refused while a test sets it: the memory pressure of a
// crash, where a copy of a large file's old content no longer fits.
std::atomic<size_t> gRefuseFrom{SIZE_MAX};

}  // namespace

void* operator new(size_t n) {
  if (n >= gRefuseFrom) throw std::bad_alloc();
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

// Without the memory for the old content (its reading, or the merge of a duplicate), the report
// is still saved: appended as it came, behind the old content, which stays as it was.
TEST_F(ReportFile, WithoutMemoryForTheOldContentTheReportIsAppended) {
  const std::wstring filler(30000, L'x');
  const struct {
    const char* what;
    std::vector<std::wstring> old;  // 30 KB each
    uint32_t limit;
  } kCases[] = {
      // 60 KB to read for the cut: more than may be had.
      {"reading the file to cut it",
       {Report(kCrcC, L"1", L"t", L"E", filler), Report(kCrcC, L"2", L"t", L"E", filler)},
       20000},
      // 30 KB read, but the duplicate takes twice that as text.
      {"merging a duplicate", {Report(kCrcA, L"1.2.3.4", L"2026-12-01 10:00", L"EAccessViolation", filler)}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(path_.c_str());
    settings_->SetBugReportFileSize(c.limit);
    for (const std::wstring& r : c.old) ASSERT_TRUE(Save(r));
    const std::string before = ReadAll(path_);
    const std::wstring report = Report(kCrcB);  // the crash stack of kCrcA again
    bool saved = false;
    gRefuseFrom = 40000;
    EXPECT_NO_THROW(saved = Save(report));
    gRefuseFrom = SIZE_MAX;
    EXPECT_TRUE(saved);
    const std::string after = ReadAll(path_), fresh = Utf16ToUtf8(report) + "\r\n\r\n";
    ASSERT_EQ(before.size() + fresh.size(), after.size());
    EXPECT_TRUE(after.compare(0, before.size(), before) == 0) << "the old content stays as it was";
    EXPECT_EQ(fresh, after.substr(before.size())) << "appended as it came, with no count";
  }
}

TEST(ReportText, HeaderFieldsAndSections) {
  const std::wstring r = Report(kCrcA);
  struct {
    const wchar_t* name;
    const wchar_t* value;
  } fields[] = {
      {L"executable", L"Theatrix.exe"},
      {L"callstack crc", L"$11111111, $22222222, $33333333"},
      {L"exception message", L"Access violation at address 0041A2B3. Read of address 00000000."},
      {L"date/time", L""},  // the first line has no line break before it
      {L"no such field", L""},
      {L"exec", L"Theatrix.exe"},  // first match wins, and a name matches as a prefix
  };
  for (const auto& f : fields) EXPECT_EQ(f.value, ReportHeaderField(r, f.name)) << f.name;
  EXPECT_EQ(L"\r\n0041a2b3 +013 Theatrix.exe trayMenu 120 +3 BuildTrayMenu\r\n", ReportSection(r, L"main thread ($1a4)"));
  EXPECT_EQ(L"", ReportSection(r, L"other thread"));
  EXPECT_TRUE(HeaderFieldEquals(r, Report(kCrcB), L"executable"));
  EXPECT_FALSE(HeaderFieldEquals(r, Report(kCrcB), L"callstack crc"));
  EXPECT_TRUE(HeaderFieldEquals(r, Report(kCrcB), L"absent"));

  std::wstring amended = r;
  InsertHeaderField(amended, L"count", L"callstack crc", L"2");
  EXPECT_NE(std::wstring::npos, amended.find(L"callstack crc      : " + kCrcA + L"\r\ncount              : 2\r\n"));
  std::wstring unchanged = r;
  InsertHeaderField(unchanged, L"count", L"no such line", L"2");
  EXPECT_EQ(r, unchanged);
}

TEST(ReportText, EnsureFolderExistsMakesEveryMissingLevel) {
  const std::wstring dir = MakeTempDir(L"folders");
  EXPECT_TRUE(EnsureFolderExists(dir + L"a\\b\\c\\report.txt"));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"a\\b\\c").c_str()));
  EXPECT_TRUE(EnsureFolderExists(dir + L"report.txt"));
  EXPECT_FALSE(EnsureFolderExists(L"report.txt"));
}

TEST_F(ReportFile, EmptyReportWritesNothing) {
  EXPECT_FALSE(Save(L""));
  EXPECT_EQ("<missing>", ReadAll(path_));
}

TEST_F(ReportFile, ReportsAreAppendedInUtf8WithEmptyLineAfterEach) {
  ASSERT_TRUE(Save(Report(kCrcA, L"1.0", L"x", L"EÄrger")));
  ASSERT_TRUE(Save(Report(kCrcC)));
  const std::string file = ReadAll(path_);
  EXPECT_EQ(0u, file.find("date/time"));
  EXPECT_NE(std::string::npos, file.find("E\xC3\x84rger"));
  EXPECT_EQ(2, Occurrences(file, "date/time          : 2026"));
  EXPECT_EQ("\r\n\r\n", file.substr(file.size() - 4));
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcA, L"1.0", L"x", L"EÄrger")) + "\r\n\r\n" + Utf16ToUtf8(Report(kCrcC)) + "\r\n\r\n",
            file);
}

TEST_F(ReportFile, RepeatedCrashReplacesItsEarlierReportAndCounts) {
  ASSERT_TRUE(Save(Report(kCrcA)));  // the very first report of the file
  ASSERT_TRUE(Save(Report(kCrcC)));  // another crash in between
  ASSERT_TRUE(Save(Report(kCrcB)));  // same crash stack: merges with the first
  std::string file = ReadAll(path_);
  EXPECT_EQ(2, Occurrences(file, "date/time          : 2026"));
  EXPECT_EQ(std::string::npos, file.find("$33333333, ")) << "the first report was cut out";
  EXPECT_NE(std::string::npos, file.find("callstack crc      : " + Utf16ToUtf8(kCrcB) + "\r\ncount              : 2\r\n"));
  EXPECT_LT(file.find(Utf16ToUtf8(kCrcC)), file.find(Utf16ToUtf8(kCrcB))) << "the merged report is the newest";
  ASSERT_TRUE(Save(Report(kCrcA)));
  file = ReadAll(path_);
  EXPECT_EQ(2, Occurrences(file, "date/time          : 2026"));
  EXPECT_NE(std::string::npos, file.find("count              : 3\r\n"));
  EXPECT_EQ(1, Occurrences(file, "count "));
}

// A save of one occurrence again (the save button, then the automatic save) replaces its report
// and keeps its count: the count counts crashes. Occurrences differ in time and number.
TEST_F(ReportFile, TheSameOccurrenceSavedAgainKeepsItsCount) {
  auto occurrence = [](const wchar_t* time, const wchar_t* number) {
    std::wstring r = Report(kCrcA);
    r.replace(r.find(L"2026-12-14, 18:40:00"), 20, time);
    r.insert(r.find(L"exception class"), L"exception number   : " + std::wstring(number) + L"\r\n");
    return r;
  };
  const std::wstring first = occurrence(L"2026-12-14, 18:40:00", L"1");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Save(first));
  std::string file = ReadAll(path_);
  EXPECT_EQ(1, Occurrences(file, "date/time          : 2026"));
  EXPECT_EQ(0, Occurrences(file, "count ")) << file;
  ASSERT_TRUE(Save(occurrence(L"2026-12-14, 18:41:30", L"2")));  // the crash again, later
  ASSERT_TRUE(Save(occurrence(L"2026-12-14, 18:41:30", L"2")));  // and that one saved again
  file = ReadAll(path_);
  EXPECT_EQ(1, Occurrences(file, "date/time          : 2026"));
  EXPECT_NE(std::string::npos, file.find("callstack crc      : " + Utf16ToUtf8(kCrcA) + "\r\ncount              : 2\r\n"))
      << file;
  EXPECT_EQ(1, Occurrences(file, "count "));
}

// Two processes whose crashes carry the same time stamp and exception number are two crashes.
TEST_F(ReportFile, OccurrencesOfTwoProcessesCountTwice) {
  auto occurrence = [](const wchar_t* pid) {
    std::wstring r = Report(kCrcA);
    r.insert(r.find(L"exception class"),
             L"exception number   : 1\r\nprocess id         : " + std::wstring(pid) + L"\r\n");
    return r;
  };
  ASSERT_TRUE(Save(occurrence(L"$1a2c")));
  ASSERT_TRUE(Save(occurrence(L"$1a2c")));  // the same occurrence saved again
  ASSERT_TRUE(Save(occurrence(L"$2b3d")));  // another program's crash in the same second
  const std::string file = ReadAll(path_);
  EXPECT_EQ(1, Occurrences(file, "date/time          : 2026"));
  EXPECT_NE(std::string::npos, file.find("count              : 2\r\n")) << file;
  EXPECT_NE(std::string::npos, file.find("process id         : $2b3d")) << file;
}

// What users typed for a crash (contact lines, details) is never dropped when the crash comes
// again. A report without words of its own takes over those of the report it replaces; beside
// new words, each earlier user's words stay together with that user's contact lines in a section
// of their own, which later merges carry along.
TEST_F(ReportFile, AMergeKeepsEveryUsersTypedLines) {
  // The report of a crash at that time, with what its user typed.
  auto typed = [](const std::wstring& time, const std::wstring& contact, const std::wstring& details,
                  const std::wstring& reproducible) {
    std::wstring r = Report(kCrcA);
    r.replace(r.find(L"18:40:00"), 8, time);
    r.pop_back(), r.pop_back();  // the last line's break: the engine ends a report without one
    if (!contact.empty()) r.insert(r.find(L"\r\n\r\n"), contact);
    if (!details.empty()) r += L"\r\n\r\nerror details:\r\n" + details;
    if (!reproducible.empty()) r += L"\r\n\r\nreproducible:\r\n" + reproducible;
    return r;
  };
  const std::wstring jurgen = L"\r\ncontact name       : Jurgen Tester\r\ncontact email      : jt@example.org";
  const std::wstring ann = L"\r\ncontact name       : Ann Debug\r\ncontact email      : ann@example.org";
  const std::wstring bo = L"\r\ncontact name       : Bo Lind\r\ncontact email      : bo@example.org";
  auto counted = [](std::wstring r, int count) {
    InsertHeaderField(r, L"count", L"callstack crc", std::to_wstring(count));
    return r;
  };
  const std::wstring jurgenBlock = L"\r\n\r\ntyped at the occurrence of 2026-12-14, 18:40:00:"
                                   L"\r\n  contact name       : Jurgen Tester\r\n  contact email      : jt@example.org"
                                   L"\r\n  error details:\r\n    Opened the schedule p1."
                                   L"\r\n  reproducible:\r\n    Every time.";
  const std::wstring annBlock = L"\r\n\r\ntyped at the occurrence of 2026-12-14, 18:41:00:"
                                L"\r\n  contact name       : Ann Debug\r\n  contact email      : ann@example.org";

  // Jurgen sends with his details; the crash comes again, Ann sends with her contact only.
  ASSERT_TRUE(Save(typed(L"18:40:00", jurgen, L"Opened the schedule p1.", L"Every time.")));
  ASSERT_TRUE(Save(typed(L"18:41:00", ann, L"", L"")));
  std::string file = ReadAll(path_);
  EXPECT_EQ(Utf16ToUtf8(counted(typed(L"18:41:00", ann, L"", L""), 2) + jurgenBlock) + "\r\n\r\n", file);

  // A third time, Bo with his details: both earlier users' words stay, each with its contact.
  ASSERT_TRUE(Save(typed(L"18:42:00", bo, L"At start.", L"")));
  file = ReadAll(path_);
  const std::wstring third = counted(typed(L"18:42:00", bo, L"At start.", L""), 3);
  EXPECT_EQ(Utf16ToUtf8(third + jurgenBlock + annBlock) + "\r\n\r\n", file);
  // The entry reads as one report whose own fields are Bo's.
  const std::wstring entry = Utf8ToUtf16(file);
  EXPECT_EQ(L"Bo Lind", ReportHeaderField(entry, L"contact name"));
  EXPECT_EQ(L"\r\nAt start.", ReportSection(entry, L"error details"));
  EXPECT_EQ(L"", ReportSection(entry, L"reproducible")) << "Jurgen's answer is no field of Bo's";

  // The crash again without words: Bo's words become a block of their own, dated with the
  // occurrence he typed them at, never fields of this later occurrence.
  const std::wstring boBlock = L"\r\n\r\ntyped at the occurrence of 2026-12-14, 18:42:00:"
                               L"\r\n  contact name       : Bo Lind\r\n  contact email      : bo@example.org"
                               L"\r\n  error details:\r\n    At start.";
  ASSERT_TRUE(Save(typed(L"18:43:00", L"", L"", L"")));
  file = ReadAll(path_);
  EXPECT_EQ(Utf16ToUtf8(counted(typed(L"18:43:00", L"", L"", L""), 4) + jurgenBlock + annBlock + boBlock) +
                "\r\n\r\n",
            file);
  EXPECT_EQ(L"", ReportHeaderField(Utf8ToUtf16(file), L"contact name")) << "the fourth user typed no name";

  // The same occurrence saved again, now with nothing typed: it keeps the words of its first save.
  auto numbered = [](std::wstring r) {
    InsertHeaderField(r, L"exception number", L"computer name", L"7");
    return r;
  };
  ASSERT_TRUE(Save(numbered(typed(L"18:44:00", ann, L"", L""))));
  ASSERT_TRUE(Save(numbered(typed(L"18:44:00", L"", L"", L""))));
  EXPECT_EQ(L"Ann Debug", ReportHeaderField(Utf8ToUtf16(ReadAll(path_)), L"contact name"));
}

TEST_F(ReportFile, DuplicateRulesTable) {
  struct {
    const char* what;
    std::wstring first, second;
    TFLDupDef def;
    bool noDup;
    int reportsLeft;
  } cases[] = {
      {"placeholder crc is never merged", Report(L"$00000000"), Report(L"$00000000"), ddCrashStackIdentical, true, 2},
      {"address only", Report(kCrcA), Report(kCrcC), ddExceptAddrIdentical, true, 1},
      {"crash stack differs", Report(kCrcA), Report(kCrcC), ddCrashStackIdentical, true, 2},
      {"all stacks differ", Report(kCrcA), Report(kCrcB), ddAllStacksIdentical, true, 2},
      {"all stacks equal", Report(kCrcA), Report(kCrcA), ddAllStacksIdentical, true, 1},
      {"merging off", Report(kCrcA), Report(kCrcA), ddAllStacksIdentical, false, 2},
      {"same version, other exec time", Report(kCrcA, L"2.0", L"a"), Report(kCrcA, L"2.0", L"b"), ddCrashStackIdentical,
       true, 1},
      {"no version, other exec time", Report(kCrcA, L"", L"a"), Report(kCrcA, L"", L"b"), ddCrashStackIdentical, true, 2},
      {"other exception class", Report(kCrcA), Report(kCrcA, L"1.2.3.4", L"2026-12-01 10:00", L"EZeroDivide"),
       ddCrashStackIdentical, true, 2},
  };
  for (const auto& c : cases) {
    DeleteFileW(path_.c_str());
    settings_->SetDupExceptDef(c.def);
    settings_->SetNoDupExcepts(c.noDup);
    ASSERT_TRUE(Save(c.first));
    ASSERT_TRUE(Save(c.second));
    EXPECT_EQ(c.reportsLeft, Occurrences(ReadAll(path_), "date/time          : 2026")) << c.what;
  }
}

TEST_F(ReportFile, SizeLimitDropsTheOldestReports) {
  settings_->SetNoDupExcepts(false);
  const std::wstring filler(11500, L'x');
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Save(Report(kCrcA, std::to_wstring(i), L"t", L"E", filler)));
  const std::string before = ReadAll(path_);
  ASSERT_GT(before.size(), 100000u);
  ASSERT_LT(before.size(), 130000u);
  settings_->SetBugReportFileSize(100000);
  ASSERT_TRUE(Save(Report(kCrcA, L"new", L"t", L"E", filler)));
  const std::string after = ReadAll(path_);
  const std::string fresh = Utf16ToUtf8(Report(kCrcA, L"new", L"t", L"E", filler)) + "\r\n\r\n";
  ASSERT_EQ(fresh, after.substr(after.size() - fresh.size()));
  const size_t old = after.size() - fresh.size();
  EXPECT_LT(old, 75000u);
  EXPECT_GT(old + before.size() / 10 + 2, 75000u) << "no more than needed was dropped";
  EXPECT_EQ(0u, after.find("date/time")) << "the file still starts with a whole report";
  EXPECT_EQ(before.substr(before.size() - old), after.substr(0, old));
}

TEST_F(ReportFile, WithoutAppendingOnlyTheNewestIsKept) {
  ASSERT_TRUE(Save(Report(kCrcA)));
  settings_->SetAppendBugReports(false);
  ASSERT_TRUE(Save(Report(kCrcC, L"9")));
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcC, L"9")) + "\r\n\r\n", ReadAll(path_));
}

TEST_F(ReportFile, ASecondSaverWaitsForTheFirstInsteadOfLosingItsReport) {
  ASSERT_TRUE(Save(Report(kCrcA)));
  HANDLE held = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  // The clock starts before the thread that releases the file: however late that thread runs,
  // its 400 ms lie inside the measured time.
  const DWORD start = GetTickCount();
  std::atomic<bool> releasing{false};
  std::thread release([&] {
    Sleep(400);
    releasing = true;
    CloseHandle(held);
  });
  EXPECT_TRUE(Save(Report(kCrcC)));
  EXPECT_TRUE(releasing) << "the save came through only once the file was released";
  release.join();
  EXPECT_GE(GetTickCount() - start, 400u);
  EXPECT_EQ(2, Occurrences(ReadAll(path_), "date/time          : 2026"));

  // A file that stays locked gives up after the bound.
  SetReportFileOpenWait(300);
  held = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(SaveBugReportFile(path_, Report(kCrcB), nullptr, ZetPtr<IFLSettings>(settings_.get()), true));
  CloseHandle(held);
  SetReportFileOpenWait(5000);
}

// Every save merges into the one report of the crash, so its count tells whether a save was lost
// or overwritten by another.
TEST_F(ReportFile, FourThreadsSavingOneCrashLoseNoSave) {
  EXPECT_EQ(std::vector<int>(4, 150), SaveOnThreads(4, 150, kCrcA));
  const std::string file = ReadAll(path_);
  EXPECT_EQ(1, Occurrences(file, "date/time          : 2026"));
  EXPECT_NE(std::string::npos, file.find("count              : 600\r\n"));
}

// The other program of TwoProgramsSavingSideBySideLoseNoSave: says it is ready, then at once
// saves its share on two threads, reports of another crash.
TEST_F(ReportFile, DISABLED_SavesBesideAnotherProgram) {
  wchar_t path[MAX_PATH] = {}, ready[64] = {};
  if (!GetEnvironmentVariableW(L"THX_REPORTFILE_SIDE", path, MAX_PATH) ||
      !GetEnvironmentVariableW(L"THX_REPORTFILE_READY", ready, 64))
    GTEST_SKIP() << "runs beside TwoProgramsSavingSideBySideLoseNoSave only";
  settings_->SetBugReportFile(path);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
  ASSERT_TRUE(event);
  SetEvent(event);
  CloseHandle(event);
  EXPECT_EQ(std::vector<int>(2, 150), SaveOnThreads(2, 150, kCrcC));
}

// Each program saves on two threads; its saves merge into the one report of its crash, whose
// count tells whether a save was lost or overwritten, by the other program as well.
TEST_F(ReportFile, TwoProgramsSavingSideBySideLoseNoSave) {
  const std::wstring ready = L"thxReportFileReady" + std::to_wstring(GetCurrentProcessId());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  ASSERT_TRUE(event);
  SetEnvironmentVariableW(L"THX_REPORTFILE_SIDE", path_.c_str());
  SetEnvironmentVariableW(L"THX_REPORTFILE_READY", ready.c_str());
  const std::wstring out = dir_ + L"side.xml";
  Child side;
  const bool started = side.Start(GetModulePathName(nullptr), L"--gtest_also_run_disabled_tests "
                                  L"--gtest_filter=ReportFile.DISABLED_SavesBesideAnotherProgram --gtest_output=xml:" + out);
  SetEnvironmentVariableW(L"THX_REPORTFILE_SIDE", nullptr);
  SetEnvironmentVariableW(L"THX_REPORTFILE_READY", nullptr);
  ASSERT_TRUE(started);
  const bool sideReady = WaitForSingleObject(event, 60000) == WAIT_OBJECT_0;
  CloseHandle(event);
  ASSERT_TRUE(sideReady);
  EXPECT_EQ(std::vector<int>(2, 150), SaveOnThreads(2, 150, kCrcA));
  DWORD code = 1;
  ASSERT_TRUE(side.Wait(60000, &code));
  const std::string result = ReadAll(out);
  EXPECT_EQ(0u, code) << result;
  EXPECT_NE(std::string::npos, result.find("tests=\"1\" failures=\"0\"")) << result;
  const std::string file = ReadAll(path_);
  const std::string counted = "\r\ncount              : 300\r\n";
  EXPECT_NE(std::string::npos, file.find(Utf16ToUtf8(kCrcA) + counted));
  EXPECT_NE(std::string::npos, file.find(Utf16ToUtf8(kCrcC) + counted));
  EXPECT_EQ(2, Occurrences(file, "date/time          : 2026"));
}

// Writes half of what it is given, then fails, as a full disk does.
bool WriteHalfThenFail(HANDLE file, const char* data, size_t size) {
  DWORD written = 0;
  WriteFile(file, data, DWORD(size / 2), &written, nullptr);
  return false;
}

TEST_F(ReportFile, AFailedWriteLeavesTheFileAsItWas) {
  struct {
    const char* what;
    bool append;
    std::wstring newReport;
  } cases[] = {
      {"appended", true, Report(kCrcC, L"9")},
      {"merged with its duplicate", true, Report(kCrcB)},
      {"alone, without appending", false, Report(kCrcC, L"9")},
  };
  for (const auto& c : cases) {
    DeleteFileW(path_.c_str());
    settings_->SetAppendBugReports(true);
    ASSERT_TRUE(Save(Report(kCrcA)));
    ASSERT_TRUE(Save(Report(kCrcC)));
    const std::string before = ReadAll(path_);
    settings_->SetAppendBugReports(c.append);
    SetReportFileWriter(&WriteHalfThenFail);
    EXPECT_FALSE(Save(c.newReport)) << c.what;
    SetReportFileWriter(nullptr);
    EXPECT_EQ(before, ReadAll(path_)) << c.what;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + L"*").c_str(), &found);
    int files = 0;
    if (search != INVALID_HANDLE_VALUE) {
      do files += !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      while (FindNextFileW(search, &found));
      FindClose(search);
    }
    EXPECT_EQ(files, 1) << c.what << ": nothing left beside the file";
  }
  // The merge goes through once the disk has room again.
  settings_->SetAppendBugReports(true);
  ASSERT_TRUE(Save(Report(kCrcB)));
  const std::string file = ReadAll(path_);
  EXPECT_EQ(2, Occurrences(file, "date/time          : 2026"));
  EXPECT_NE(std::string::npos, file.find("count              : 2\r\n"));
}

// A folder whose access list forbids new files. Wine turns such a list into the folder's Unix mode,
// which binds no test run as root, so the opener refuses what the folder would.
HANDLE OpenButMakeNoNewFile(const std::wstring& path, DWORD access, DWORD disposition) {
  if (disposition != OPEN_EXISTING && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(ReportFile, MergesAndTrimsInAFolderWhereNoNewFileCanBeMade) {
  ASSERT_TRUE(Save(Report(kCrcA)));
  ASSERT_TRUE(Save(Report(kCrcC)));
  SetReportFileOpener(&OpenButMakeNoNewFile);
  const bool merged = Save(Report(kCrcB));
  std::wstring counted = Report(kCrcB);
  InsertHeaderField(counted, L"count", L"callstack crc", L"2");
  const std::string kept = Utf16ToUtf8(counted) + "\r\n\r\n";
  const std::string mergedFile = ReadAll(path_);
  // Just under the file's size: the report of the other crash, the oldest, makes room.
  settings_->SetBugReportFileSize(uint32_t(mergedFile.size() - 1));
  const bool trimmed = Save(Report(kCrcC, L"9"));
  SetReportFileOpener(nullptr);
  EXPECT_TRUE(merged);
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcC)) + "\r\n\r\n" + kept, mergedFile);
  EXPECT_TRUE(trimmed);
  EXPECT_EQ(kept + Utf16ToUtf8(Report(kCrcC, L"9")) + "\r\n\r\n", ReadAll(path_));
}

TEST_F(ReportFile, ABareNameThatCannotBeWrittenGoesToApplicationData) {
  // A folder of the report's name beside the program: the file cannot be opened there.
  const std::wstring name = L"blocked-report.txt";
  const std::wstring beside = MakeAbsolutePath(name);
  CreateDirectoryW(beside.c_str(), nullptr);
  settings_->SetBugReportFile(name);
  ASSERT_TRUE(Save(Report(kCrcA)));
  std::wstring program = GetModulePathName(nullptr);
  program = StripFileExt(program.substr(program.rfind(L'\\') + 1));
  const std::wstring landed = GetShellFolder(CSIDL_APPDATA, true) + program + L"\\" + name;
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcA)) + "\r\n\r\n", ReadAll(landed));
  DeleteFileW(landed.c_str());
  RemoveDirectoryW(beside.c_str());
}

// This program's folder in a folder the system names, as the shell's folder ids give it (and not
// through the code under test).
std::wstring ProgramFolderIn(int csidl) {
  wchar_t base[MAX_PATH] = {};
  if (csidl < 0) GetTempPathW(MAX_PATH, base);
  else SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, base);
  std::wstring folder = base;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  std::wstring program = GetModulePathName(nullptr);
  return folder + StripFileExt(program.substr(program.rfind(L'\\') + 1)) + L"\\";
}
constexpr int kTempFolder = -1;

// A report that cannot be written where the setting points is written to the next place that
// takes it: the program's folder in the user's application data folder, else in the temporary
// folder. The save names the file it wrote, and the send takes that one.
TEST_F(ReportFile, AFileThatCannotBeWrittenWhereItBelongsGoesToTheNextPlace) {
  const std::wstring appData = ProgramFolderIn(CSIDL_APPDATA), temp = ProgramFolderIn(kTempFolder);
  SetReportFileOpenWait(300);
  struct {
    const char* what;
    std::function<void()> block, unblock;
    std::wstring landing;
  } cases[] = {
      {"another program holds the file without sharing",
       [&] {
         ASSERT_TRUE(Save(Report(kCrcC)));
         held_ = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(INVALID_HANDLE_VALUE, held_);
       },
       [&] { CloseHandle(held_); },
       appData},
      {"a folder of the file's name stands there", [&] {
         DeleteFileW(path_.c_str());
         ASSERT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
       },
       [&] { RemoveDirectoryW(path_.c_str()); }, appData},
      // The file's own folder cannot be made (a file of its name), nor the program's folder in
      // application data (a file of its name as well).
      {"neither its folder nor the application data folder can be made",
       [&] {
         path_ = dir_ + L"notAFolder\\reports.txt";
         settings_->SetBugReportFile(path_);
         WriteFileBytes(dir_ + L"notAFolder", "a file");
         RemoveDirectoryW(appData.c_str());
         WriteFileBytes(appData.substr(0, appData.size() - 1), "a file");
       },
       [&] { DeleteFileW(appData.substr(0, appData.size() - 1).c_str()); }, temp},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring landed = c.landing + L"reports.txt";
    DeleteFileW(landed.c_str());
    c.block();
    const std::string before = ReadAll(path_);
    std::wstring savedTo;
    const bool saved = SaveBugReportFile(L"", Report(kCrcA), nullptr, ZetPtr<IFLSettings>(settings_.get()), true,
                                         &savedTo);
    const std::string after = ReadAll(path_);
    const std::wstring inUse = BugReportFileInUse(settings_->GetBugReportFile());
    c.unblock();
    const std::string there = ReadAll(landed);
    DeleteFileW(landed.c_str());
    EXPECT_TRUE(saved);
    EXPECT_EQ(landed, savedTo) << "the save names the file it wrote";
    EXPECT_EQ(Utf16ToUtf8(Report(kCrcA)) + "\r\n\r\n", there);
    EXPECT_EQ(before, after) << "the file at the set place is as it was";
    EXPECT_EQ(landed, inUse) << "the send takes the file the save wrote";
  }
  SetReportFileOpenWait(5000);
}

// Reports that went to the fallback file while another program held the set file join the set
// file at the first save that writes it again, merged with their own crashes there (counts
// added up), so that the send of the set file takes them; the fallback file goes.
TEST_F(ReportFile, AFallbacksReportsJoinTheSetFileOnceItTakesSavesAgain) {
  const std::wstring fallback = ProgramFolderIn(CSIDL_APPDATA) + L"reports.txt";
  DeleteFileW(fallback.c_str());
  const std::wstring other = L"$66666666, $77777777, $88888888";
  SetReportFileOpenWait(300);
  ASSERT_TRUE(Save(Report(kCrcC)));
  ASSERT_TRUE(Save(Report(kCrcA)));
  held_ = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held_);
  for (const std::wstring& crc : {kCrcA, other, kCrcA}) EXPECT_TRUE(Save(Report(crc)));
  CloseHandle(held_);
  std::wstring twice = Report(kCrcA);
  InsertHeaderField(twice, L"count", L"callstack crc", L"2");
  EXPECT_EQ(Utf16ToUtf8(Report(other)) + "\r\n\r\n" + Utf16ToUtf8(twice) + "\r\n\r\n", ReadAll(fallback))
      << "two crashes of one kind and another wait in the fallback file";

  const std::wstring later = Report(kCrcA, L"1.2.3.4", L"2026-12-01 10:00", L"EAccessViolation", L"\r\nlater\r\n");
  std::wstring counted = later;
  InsertHeaderField(counted, L"count", L"callstack crc", L"4");
  EXPECT_TRUE(Save(later));
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcC)) + "\r\n\r\n" + Utf16ToUtf8(Report(other)) + "\r\n\r\n" +
                Utf16ToUtf8(counted) + "\r\n\r\n",
            ReadAll(path_))
      << "every report in the set file, the later crash counting the three before it";
  EXPECT_EQ("<missing>", ReadAll(fallback)) << "the fallback file goes once its reports are in the set file";
  EXPECT_EQ(path_, BugReportFileInUse(path_)) << "the send takes the set file";
  SetReportFileOpenWait(5000);
}

// One occurrence of the crash kCrcA as the engine reports it (no line break at its end): its
// time, exception number and process, and the contact name its user typed, if any.
std::wstring OccurrenceReport(const std::wstring& time, const std::wstring& number, const std::wstring& process,
                              const std::wstring& contact = L"") {
  std::wstring r = Report(kCrcA);
  r.replace(r.find(L"18:40:00"), 8, time);
  r.insert(r.find(L"exception class"),
           L"exception number   : " + number + L"\r\nprocess id         : " + process + L"\r\n");
  r.resize(r.size() - 2);
  if (!contact.empty()) r.insert(r.find(L"\r\n\r\n"), L"\r\ncontact name       : " + contact);
  return r;
}

// A send took the file; meanwhile other programs' crashes of the same kind were saved, and the
// first of them took the sent report in (its count, the occurrences it had taken in, its user's
// words). Once the send is delivered (the sender's own report taken out as it saved it, then the
// whole copy), the file holds what those later saves alone would have made: nothing that went
// out stays, and nothing saved meanwhile goes.
TEST_F(ReportFile, ADeliveredReportLeavesTheReportThatTookItInMeanwhile) {
  const std::wstring a = OccurrenceReport(L"18:40:00", L"1", L"$0a0a");
  const std::wstring aTyped = OccurrenceReport(L"18:40:00", L"1", L"$0a0a", L"Jurgen Tester");
  const std::wstring earlier = OccurrenceReport(L"18:30:00", L"1", L"$0909");
  const std::wstring b = OccurrenceReport(L"18:41:00", L"1", L"$0b0b");
  const std::wstring bTyped = OccurrenceReport(L"18:41:00", L"1", L"$0b0b", L"Ann Debug");
  const std::wstring c = OccurrenceReport(L"18:42:00", L"3", L"$0c0c");
  const std::wstring other = Report(kCrcC);
  const struct {
    const char* what;
    std::vector<std::wstring> sent, meanwhile, left;
  } kCases[] = {
      {"another program's crash took the sent one in", {a}, {b}, {b}},
      {"two crashes since, the later taking in the earlier", {a}, {c, b}, {c, b}},
      {"the sent report had taken in an earlier one", {earlier, a}, {b}, {b}},
      {"its user's words went with it", {aTyped}, {b}, {b}},
      {"beside the later user's own words", {aTyped}, {bTyped}, {bTyped}},
      {"another crash saved in between", {a}, {other, b}, {other, b}},
      {"the sent occurrence saved again", {a}, {a}, {}},
      {"saved again with words typed since", {a}, {aTyped}, {aTyped}},
  };
  const std::wstring fresh = dir_ + L"fresh.txt";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(path_.c_str());
    DeleteFileW(fresh.c_str());
    std::string own;
    for (const std::wstring& r : c.sent)
      ASSERT_TRUE(SaveBugReportFile(L"", r, nullptr, ZetPtr<IFLSettings>(settings_.get()), true, nullptr, &own));
    const std::string copy = ReadAll(path_);
    for (const std::wstring& r : c.meanwhile) ASSERT_TRUE(Save(r));
    const std::string merged = ReadAll(path_);
    EXPECT_TRUE(RemoveSentReports(path_, own));
    EXPECT_TRUE(RemoveSentReports(path_, copy));
    for (const std::wstring& r : c.left)
      ASSERT_TRUE(SaveBugReportFile(fresh, r, nullptr, ZetPtr<IFLSettings>(settings_.get()), true));
    EXPECT_EQ(ReadAll(fresh), ReadAll(path_)) << "held before the delivery:\n" << merged;
  }
}

// What the user reads in a merged report: the count, and when the crash came before, in a section
// after everything else. A report that another program saved and sent takes in the sent one; the
// sent one delivered first, then that report as it was sent: neither stays. The other way round
// too.
TEST_F(ReportFile, TwoSendsOfReportsOneTookInLeaveNeither) {
  const std::wstring a = OccurrenceReport(L"18:40:00", L"1", L"$0a0a");
  const std::wstring b = OccurrenceReport(L"18:41:00", L"2", L"$0b0b");
  for (const bool takenInFirst : {true, false}) {
    SCOPED_TRACE(takenInFirst ? "the taken-in report delivered first" : "the later report delivered first");
    DeleteFileW(path_.c_str());
    ASSERT_TRUE(Save(a));
    const std::string copy = ReadAll(path_);
    std::string sentByB;
    ASSERT_TRUE(SaveBugReportFile(L"", b, nullptr, ZetPtr<IFLSettings>(settings_.get()), true, nullptr, &sentByB));
    std::wstring counted = b;
    InsertHeaderField(counted, L"count", L"callstack crc", L"2");
    EXPECT_EQ(Utf16ToUtf8(counted) +
                  "\r\n\r\nearlier occurrences:\r\n  2026-12-14, 18:40:00, exception number 1, process id $0a0a\r\n\r\n",
              ReadAll(path_));
    if (takenInFirst) {
      EXPECT_TRUE(RemoveSentReports(path_, copy));
      EXPECT_EQ(Utf16ToUtf8(b) + "\r\n\r\n", ReadAll(path_)) << "the later report alone";
      EXPECT_TRUE(RemoveSentReports(path_, sentByB));
    } else {
      EXPECT_TRUE(RemoveSentReports(path_, sentByB));
      EXPECT_TRUE(RemoveSentReports(path_, copy));
    }
    EXPECT_EQ("<missing>", ReadAll(path_));
  }
}

// The opens of one file that found it held by another program, counted by a test's opener.
std::wstring gCountedPath;
std::atomic<int> gHeldOpens{0};
HANDLE CountingOpener(const std::wstring& path, DWORD access, DWORD disposition) {
  const DWORD share = access & (GENERIC_WRITE | DELETE) ? 0 : FILE_SHARE_READ;
  HANDLE f = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (f == INVALID_HANDLE_VALUE && error == ERROR_SHARING_VIOLATION && SameNoCaseW(path, gCountedPath)) ++gHeldOpens;
  SetLastError(error);
  return f;
}

// Many threads fault at once while another program holds the bug report file: the first save
// waits for the file, the others look once and go straight to the fallback file, and no report is
// lost. A save that finds the file free again ends that: the next time it is held, a save waits.
TEST_F(ReportFile, ABurstOfReportsWaitsForAHeldFileOnce) {
  const std::wstring fallback = ProgramFolderIn(CSIDL_APPDATA) + L"reports.txt";
  DeleteFileW(fallback.c_str());
  SetReportFileOpenWait(1000);
  gCountedPath = path_;
  SetReportFileOpener(CountingOpener);
  held_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held_);
  int waits = 0;
  std::string all;
  for (unsigned i = 0; i < 12; ++i) {
    wchar_t crc[40];
    swprintf(crc, 40, L"$%08x, $%08x, $%08x", 0x10000 + i, 0x20000 + i, 0x30000 + i);
    const std::wstring report = Report(crc);
    gHeldOpens = 0;
    std::wstring savedTo;
    EXPECT_TRUE(SaveBugReportFile(L"", report, nullptr, ZetPtr<IFLSettings>(settings_.get()), true, &savedTo)) << i;
    EXPECT_EQ(fallback, savedTo) << i;
    EXPECT_GE(gHeldOpens.load(), 1) << i;
    if (gHeldOpens > 1) ++waits;
    all += Utf16ToUtf8(report) + "\r\n\r\n";
  }
  CloseHandle(held_);
  EXPECT_EQ(1, waits) << "the saves of the burst waited for the held file";
  EXPECT_EQ(all, ReadAll(fallback)) << "every report of the burst in the fallback file";

  gHeldOpens = 0;
  EXPECT_TRUE(Save(Report(kCrcA)));
  EXPECT_EQ(0, gHeldOpens.load());
  EXPECT_EQ(all + Utf16ToUtf8(Report(kCrcA)) + "\r\n\r\n", ReadAll(path_)) << "the burst joined the set file";
  EXPECT_EQ("<missing>", ReadAll(fallback));

  held_ = CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  gHeldOpens = 0;
  EXPECT_TRUE(Save(Report(kCrcC)));
  CloseHandle(held_);
  EXPECT_GT(gHeldOpens.load(), 1) << "held again after it was found free: the save waited for it";
  SetReportFileOpener(nullptr);
  SetReportFileOpenWait(5000);
  DeleteFileW(fallback.c_str());
}

// A profile without its desktop folder (a redirected desktop that is offline): the report of
// "%desktop%\..." goes to the user's application data folder, in a folder named after the
// program, never to the root of a drive; the save dialog opens there too. When that folder cannot
// be made either, the report goes to the program's folder in the temporary folder.
TEST_F(ReportFile, WithoutTheDesktopFolderTheReportGoesToApplicationData) {
  wchar_t desktopPath[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktopPath)));
  const std::wstring desktop = desktopPath;
  const std::wstring aside = desktop + L".aside";
  // The prefix's desktop goes back on every way out of the test: at its end, at a failed
  // assertion, at a throw, and at the next run when this one was killed meanwhile.
  struct TPutBack {
    const std::wstring &from, &to;
    void operator()() const {
      if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return;
      RemoveDirectoryW(to.c_str());  // only an empty one that the system made meanwhile
      MoveFileW(from.c_str(), to.c_str());
    }
    ~TPutBack() { (*this)(); }
  } putBack{aside, desktop};
  putBack();
  ASSERT_TRUE(MoveFileW(desktop.c_str(), aside.c_str()));
  const std::wstring name = L"Ravelo - crash report.txt";
  const std::wstring folder = ProgramFolderIn(CSIDL_APPDATA);
  const std::wstring root = MakeAbsolutePath(L"\\" + name);
  DeleteFileW((folder + name).c_str());

  settings_->SetBugReportFile(L"%desktop%\\" + name);
  EXPECT_EQ(folder + name, settings_->GetBugReportFile()) << "the path that the save and the send use";
  ASSERT_TRUE(Save(Report(kCrcA)));
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcA)) + "\r\n\r\n", ReadAll(folder + name));
  EXPECT_EQ("<missing>", ReadAll(root)) << "nothing at the root of the drive";
  DeleteFileW(root.c_str());
  DeleteFileW((folder + name).c_str());

  static std::wstring initial;
  SetSaveFileDialog([](HWND, const std::wstring&, const std::wstring&, const std::wstring& folder, std::wstring&) {
    initial = folder;
    return false;
  });
  SaveBugReportFile(L"", Report(kCrcA), nullptr, ZetPtr<IFLSettings>(settings_.get()), false);
  SetSaveFileDialog(nullptr);
  EXPECT_EQ(folder, initial) << "the save dialog opens in that folder";

  // The program's folder in application data cannot be made: a file of its name stands there.
  const std::wstring blocker = folder.substr(0, folder.size() - 1), temp = ProgramFolderIn(kTempFolder);
  RemoveDirectoryW(blocker.c_str());
  WriteFileBytes(blocker, "a file");
  DeleteFileW((temp + name).c_str());
  settings_->SetBugReportFile(L"%desktop%\\" + name);
  const std::wstring setting = settings_->GetBugReportFile();
  const bool saved = Save(Report(kCrcA));
  DeleteFileW(blocker.c_str());
  EXPECT_EQ(temp + name, setting);
  EXPECT_TRUE(saved);
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcA)) + "\r\n\r\n", ReadAll(temp + name));
  DeleteFileW((temp + name).c_str());
}

TEST_F(ReportFile, InteractiveSaveAsksForTheFile) {
  static std::wstring asked, chosen;
  SetSaveFileDialog([](HWND, const std::wstring& title, const std::wstring& proposed, const std::wstring&,
                       std::wstring& out) {
    asked = title + L"|" + proposed;
    out = chosen;
    return !chosen.empty();
  });
  chosen.clear();
  EXPECT_FALSE(SaveBugReportFile(L"", Report(kCrcA), nullptr, ZetPtr<IFLSettings>(settings_.get()), false));
  EXPECT_EQ(settings_->GetSaveBtnCaption() + L"|reports.txt", asked);
  chosen = dir_ + L"chosen.txt";
  EXPECT_TRUE(SaveBugReportFile(L"", Report(kCrcA), nullptr, ZetPtr<IFLSettings>(settings_.get()), false));
  EXPECT_EQ(Utf16ToUtf8(Report(kCrcA)) + "\r\n\r\n", ReadAll(chosen));
  SetSaveFileDialog(nullptr);
}

// What a save by the settings did is told of its own report only, once: a box of another report
// hears nothing of it. A report that no place took is told again at the end for as long as no
// later save took it.
TEST_F(ReportFile, SaveNoticesBelongToTheirReportsAndAreToldOnce) {
  SetReportFileOpenWait(300);
  std::wstring first = Report(kCrcA), second = Report(kCrcC);
  second.replace(second.find(L"18:40:00"), 8, L"18:41:00");
  const auto of = [](const std::wstring& report) {
    return [occurrence = ReportOccurrence(report)](const std::wstring& o) { return o == occurrence; };
  };
  const auto all = [](const std::wstring&) { return true; };
  TakeSaveNotices(all, true);  // what earlier tests left

  SetReportFileOpener([](const std::wstring&, DWORD, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  });
  const bool lostSaved = Save(first);
  SetReportFileOpener(nullptr);
  EXPECT_FALSE(lostSaved);
  EXPECT_TRUE(TakeSaveNotices(of(second), false).empty()) << "another report's box hears nothing of it";
  std::vector<TSaveNotice> told = TakeSaveNotices(of(first), false);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].lost);
  EXPECT_EQ(told[0].report, first) << "the report itself, to be copied";
  EXPECT_EQ(told[0].name, L"of \"Access violation at address 0041A2B3. Read of address 00000000.\" (2026-12-14, 18:40:00)");
  EXPECT_EQ(told[0].places.rfind(path_ + L"\r\n    ", 0), 0u) << Utf16ToUtf8(told[0].places);
  EXPECT_TRUE(TakeSaveNotices(of(first), false).empty()) << "told once";
  EXPECT_EQ(TakeSaveNotices(all, true).size(), 1u) << "the end carries it again";
  ASSERT_TRUE(Save(first));
  EXPECT_TRUE(TakeSaveNotices(all, true).empty()) << "a later save took it";

  // The set place is a folder: both reports go to the next place, and that is told once.
  path_ = dir_ + L"noticed.txt";
  settings_->SetBugReportFile(path_);
  ASSERT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
  std::wstring savedTo;
  const bool moved = SaveBugReportFile(L"", second, nullptr, ZetPtr<IFLSettings>(settings_.get()), true, &savedTo);
  const bool movedAgain = Save(first);
  RemoveDirectoryW(path_.c_str());
  ASSERT_TRUE(moved && movedAgain);
  told = TakeSaveNotices(of(first), false);
  EXPECT_TRUE(told.empty()) << "the file that took the second report is known already";
  told = TakeSaveNotices(all, true);
  DeleteFileW(savedTo.c_str());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0].lost);
  EXPECT_EQ(told[0].occurrence, ReportOccurrence(second));
  EXPECT_EQ(told[0].setPlace, path_);
  EXPECT_EQ(told[0].savedTo, savedTo);
  EXPECT_FALSE(told[0].reason.empty());
  SetReportFileOpenWait(5000);
}
