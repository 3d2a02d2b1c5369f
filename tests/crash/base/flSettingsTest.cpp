/*
 * Checks how crash settings get from a module's resource to the caller: the stream is parsed into
 * rows, the rows form one record per module, and settings objects read and write that record. A
 * value is looked up in the module's own record, then in the main module's, then among the
 * defaults. Objects for the same module share the record, so a change made through one is seen
 * through the other until Reload reads the resource again. The fixture therefore reloads around
 * its tests. Other tests parse raw streams, load a second module or start a child process to see
 * what happens at the edges.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flBase.h"
#include "flSettings.h"
#include "flTestSupport.h"
#include "testSupport.h"
#include "uiPrompts.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

HMODULE Exe() { return GetModuleHandleW(nullptr); }

// Resource type 10 is RT_RCDATA; the bytes come back exactly as stored, before any parsing.
std::string ResourceBytes(const wchar_t* name) { return LoadResourceBytes(Exe(), MAKEINTRESOURCEW(10), name); }

// The program's settings are the library module's settings in every test here.
class FlSettings : public testing::Test {
 protected:
  // The record lives as long as the process, so a value set by an earlier test would still be
  // there without the Reload.
  void SetUp() override {
    SetMainModuleSettings(ModuleSettingsOf(nullptr));
    ModuleSettingsOf(nullptr)->Reload();
  }
  // Drops the test's changes first and then the main settings, so that tests outside this fixture
  // start with neither.
  void TearDown() override {
    ModuleSettingsOf(nullptr)->Reload();
    SetMainModuleSettings(nullptr);
  }
};

TEST_F(FlSettings, ProgramResourceAnswersItsValues) {
  // A null module stands for the one the library is linked into, which is this test program, as
  // the check of Module() below shows.
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  ASSERT_TRUE(s->IsValid());
  EXPECT_EQ(Exe(), s->Module());
  EXPECT_TRUE(s->GetEnabled());
  EXPECT_TRUE(s->LinkInSettings());
  EXPECT_EQ(25u, s->GetSmtpPort()) << "the first of the two SmtpPort entries counts";
  EXPECT_EQ(60000u, s->GetFreezeTimeout());
  EXPECT_FALSE(s->GetAutoClipboard());
  EXPECT_FALSE(s->GetPropBool("CrashOnBuffer"));
  EXPECT_FALSE(s->CrashOnOverrun());
  EXPECT_EQ(ssSimpleBox, s->GetFilter1ShowSetting());
  EXPECT_EQ(20, s->GetLimitDisassembly());
  EXPECT_EQ(L"Ravelo bug report", s->GetMailSubject());
  EXPECT_EQ(L"Ravelo", s->GetTitleBar());
  EXPECT_EQ(L"bugreport.mbr", s->GetBugReportSendAs()) << "a default row";
  EXPECT_EQ(ddCrashStackIdentical, s->GetDupExceptDef());
  EXPECT_EQ("reports.example.invalid/reportBug/bugRepMailer.php", s->GetHttpServer());
  EXPECT_EQ(L"tester", s->GetHttpAccount());
  EXPECT_EQ(L"s3cret! w0rd", s->GetHttpPassword()) << "unscrambled in memory";
  EXPECT_EQ(L"crash@example.invalid", s->GetMailAddr());
  EXPECT_TRUE(s->LinkInMapFile());
  // The resource itself holds the password only scrambled.
  const std::string raw = ResourceBytes(L"TFAULTLINE");
  EXPECT_EQ(std::string::npos, raw.find("s3cret"));
  int32_t cap = 0, count = 0;
  // Parsing keeps duplicate names as separate rows, so both SmtpPort entries are counted here,
  // while the lookup above answered with the first.
  TFLProperty* rows = ParseSettingsStream(raw.data(), raw.size(), cap, count);
  int smtp = 0;
  for (int i = 0; i < count; ++i) smtp += strcmp(rows[i].name, "SmtpPort") == 0;
  EXPECT_EQ(2, smtp);
  FreeProps(rows, cap, count);
}

TEST_F(FlSettings, ServerNamesAreAnsiAtTheInterface) {
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  // Settings are held as wide text and converted for the ANSI getter. A Greek capital alpha has no
  // place in a Western code page such as 1252 and becomes "?", while 0xE9 below converts both
  // ways. The expected values hold only under such a code page.
  ASSERT_TRUE(s->SetPropStr("SmtpServer", L"mail.\x0391.example"));
  EXPECT_EQ("mail.?.example", s->GetSmtpServer()) << "the code page's substitute";
  ASSERT_TRUE(s->SetHttpServer("caf\xE9.example/up"));
  EXPECT_EQ(L"caf\xE9.example/up", s->GetPropStr("HttpServer"));
}

TEST(FlProgramSettings, TheProgramsCarryTheirSettings) {
  for (const wchar_t* program : {L"Theatrix.exe", L"Patternix.exe"}) {
    SCOPED_TRACE(program);
    // Mapped as data only: no code of the program runs and its imports are not loaded, yet its
    // resources can be read.
    HMODULE image = LoadLibraryExW((testsupport::ExeDir() + program).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, image);
    // The bytes are copied into a string, so the image can be freed before they are parsed.
    const std::string raw = LoadResourceBytes(image, MAKEINTRESOURCEW(10), L"TFAULTLINE");
    FreeLibrary(image);
    int32_t cap = 0, count = 0;
    TFLProperty* rows = ParseSettingsStream(raw.data(), raw.size(), cap, count);
    ASSERT_GT(count, 30);
    // The lookup gives an index into the rows, which is turned into a pointer to the row here.
    auto row = [&](const char* name) { return &rows[LookupSettingsProperty(count, rows, name)]; };
    EXPECT_EQ(1, row("Enabled")->vBool);
    EXPECT_EQ(0, row("AutoClip")->vBool);
    EXPECT_EQ(25, row("SmtpPort")->vInt);
    EXPECT_EQ(L"SendAssistant|Send Assistant|ContactForm|DetailsForm", ReadSharedText(row("Assistant1")->vStr));
    EXPECT_EQ(L"%desktop%\\Ravelo - crash report.txt", ReadSharedText(row("BugRepFile")->vStr));
    FreeProps(rows, cap, count);
  }
}

TEST_F(FlSettings, TextsExpandExceptFrozenMsgAndPathsKeepExceptionText) {
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  const std::wstring app = NamePartW(GetModulePathName(nullptr));
  ASSERT_TRUE(s->SetTitleBar(L"%APPNAME% crashed"));
  EXPECT_EQ(app + L" crashed", s->GetTitleBar());
  // The frozen message comes back with its variable still in it, unlike the title bar above, which
  // is expanded when read.
  ASSERT_TRUE(s->SetFrozenMsg(L"%appname% froze"));
  EXPECT_EQ(L"%appname% froze", s->GetFrozenMsg());
  ASSERT_TRUE(s->SetBugReportFile(L"C:\\reports\\%appname% %exceptMsg% %exceptClass%.txt"));
  // In a path only the variables known in advance are filled in; those that depend on the
  // exception stay as text, since no exception exists yet.
  EXPECT_EQ(L"C:\\reports\\" + app + L" %exceptMsg% %exceptClass%.txt", s->GetBugReportFile());
  const std::wstring desktop = s->GetPropStr("BugRepFile");
  EXPECT_EQ(std::wstring::npos, desktop.find(L"%appname%"));
}

TEST_F(FlSettings, SettersShareTheRecordAndReloadDropsThem) {
  ZetPtr<IFLModuleSettings> a = ModuleSettingsOf(nullptr);
  ZetPtr<IFLModuleSettings> b = ModuleSettingsOf(nullptr);
  EXPECT_EQ(L"", a->GetPropStr("NoSuchKey"));
  // Setting an unknown name adds a row to the shared record, so the second object finds it at
  // once.
  ASSERT_TRUE(a->SetPropStr("NoSuchKey", L"added"));
  EXPECT_EQ(L"added", b->GetPropStr("NoSuchKey"));
  ASSERT_TRUE(a->SetSmtpPort(2525));
  EXPECT_EQ(2525u, b->GetSmtpPort());
  // A row keeps its type: a setter of another type returns false and leaves the value as it was,
  // here and for the text row MailSubj below.
  EXPECT_FALSE(a->SetPropInt("Enabled", 5)) << "Enabled is a boolean row";
  EXPECT_TRUE(b->GetEnabled());
  EXPECT_FALSE(a->SetPropBool("MailSubj", true));
  EXPECT_EQ(L"Ravelo bug report", b->GetMailSubject());
  // Reload through one object undoes what was set through the other, because both stand on the
  // same record; the added row disappears with it.
  b->Reload();
  EXPECT_EQ(L"", a->GetPropStr("NoSuchKey"));
  EXPECT_EQ(25u, a->GetSmtpPort());
}

TEST_F(FlSettings, AModuleWithoutSettingsAnswersFromTheLibraryModule) {
  // kernel32 carries no settings resource, so its object is not valid. Getters still answer, from
  // the main module's record, but setters return false because there is no record of its own to
  // change.
  ZetPtr<IFLModuleSettings> k = ModuleSettingsOf(GetModuleHandleW(L"kernel32.dll"));
  EXPECT_FALSE(k->IsValid());
  EXPECT_EQ(L"Ravelo", k->GetTitleBar());
  EXPECT_EQ(25u, k->GetSmtpPort());
  EXPECT_FALSE(k->SetAutoSave(false));
  // Without main settings the defaults answer: NoSettings is true there, so no linking.
  SetMainModuleSettings(nullptr);
  EXPECT_FALSE(k->LinkInSettings());
  EXPECT_EQ(0u, k->GetSmtpPort());
  EXPECT_EQ(L"bugreport.mbr", k->GetBugReportFile());
}

TEST_F(FlSettings, AnUnknownValueTypeKeepsTheRowsBeforeIt) {
  // Catches the message box the parser would show, so the test does not stop at it and can check
  // its text.
  ScriptedPrompts prompts;
  const std::string raw = ResourceBytes(L"FLTYPE5");
  ASSERT_FALSE(raw.empty());
  int32_t cap = 0, count = 0;
  // The parser stops at the value type it does not know. The two rows read so far stay usable and
  // must be freed as usual.
  TFLProperty* rows = ParseSettingsStream(raw.data(), raw.size(), cap, count);
  ASSERT_EQ(2, count);
  EXPECT_STREQ("SmtpPort", rows[0].name);
  EXPECT_EQ(25, rows[0].vInt);
  EXPECT_STREQ("MailSubj", rows[1].name);
  EXPECT_EQ(L"before", ReadSharedText(rows[1].vStr));
  FreeProps(rows, cap, count);
  ASSERT_EQ(1u, prompts.Count());
  EXPECT_EQ(L"Internal error: Invalid settings resource ($5).", prompts.Last().text);
  EXPECT_EQ(L"Faultline", prompts.Last().caption);
  EXPECT_EQ(UINT(MB_OK), prompts.Last().flags);
}

int gAccessViolations = 0;
// Vectored handlers run before any __try block gets its turn, so a fault that the parser caught by
// itself would still be counted. The handler only counts and passes the exception on.
LONG CALLBACK CountAccessViolations(PEXCEPTION_POINTERS ep) {
  if (ep->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) ++gAccessViolations;
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(FlSettings, TruncatedStreamsNeverReadPastTheirEnd) {
  ScriptedPrompts prompts;
  const std::string full = ResourceBytes(L"TFAULTLINE");
  int32_t cap = 0, fullCount = 0;
  TFLProperty* rows = ParseSettingsStream(full.data(), full.size(), cap, fullCount);
  // FreeProps gets a copy of the count, so fullCount remains as the upper limit for the loop below
  // whatever the call does to its argument.
  int32_t keep = fullCount;
  FreeProps(rows, cap, keep);
  ASSERT_GT(fullCount, 30);
  // Each prefix sits right before a no-access page: one byte too far faults.
  auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 0x20000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD old;
  // The upper 0x10000 bytes become unreadable. A prefix of 5 bytes starts at offset 0xFFFB and
  // ends at 0xFFFF, so reading a sixth byte touches 0x10000 and faults. The resource must fit into
  // the lower half, or the copy would start before the block.
  ASSERT_TRUE(VirtualProtect(pages + 0x10000, 0x10000, PAGE_NOACCESS, &old));
  PVOID handler = AddVectoredExceptionHandler(1, CountAccessViolations);
  gAccessViolations = 0;
  int previous = 0;
  // Runs from the empty stream up to and including the complete one.
  for (size_t n = 0; n <= full.size(); ++n) {
    char* at = pages + 0x10000 - n;
    memcpy(at, full.data(), n);
    int32_t c = 0, k = 0;
    TFLProperty* r = ParseSettingsStream(at, n, c, k);
    // One more byte may complete a row but must not lose one, so the count never falls from one
    // prefix to the next; a row that is cut off is not counted.
    EXPECT_GE(k, previous) << n;
    EXPECT_LE(k, fullCount) << n;
    previous = k;
    FreeProps(r, c, k);
  }
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ(0, gAccessViolations);
  // A stream that merely ends early is no error to report, unlike an unknown value type.
  EXPECT_EQ(0u, prompts.Count());
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(FlSettings, ListsWriteBackIntoTheirSettings) {
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  ZetPtr<IFLFields> f = s->GetAdditionalFields();
  // Asking again gives the same list object, so changes made through either pointer end up in one
  // list.
  EXPECT_EQ(f.get(), s->GetAdditionalFields().get());
  f->Add(L"a", L"1");
  f->Add(L"b", L"x=y");
  // Each change to the list is written back as name=content pairs joined by "|". Reading splits at
  // the first "=", so "b=x=y" gives the name "b" and the content "x=y".
  EXPECT_EQ(L"a=1|b=x=y", s->GetPropStr("AddFields"));
  ZetPtr<IFLModuleSettings> other = ModuleSettingsOf(nullptr);
  EXPECT_EQ(L"x=y", other->GetAdditionalFields()->GetContent(L"b")) << "content keeps its '='";
  s->GetAdditionalAttachments()->Add(L"C:\\logs\\app.log");
  // The four parts of an attachment are joined by ">": path, name to send, zip name and field. The
  // zip name is empty here, which leaves the two ">" side by side.
  EXPECT_EQ(L"C:\\logs\\app.log>app.log>>app", s->GetPropStr("AddAttachs"));
  ZetPtr<IFLAttachments> copy = s->GetAdditionalAttachments()->Clone();
  copy->Clear();
  EXPECT_EQ(L"C:\\logs\\app.log>app.log>>app", s->GetPropStr("AddAttachs")) << "a clone has no parent";
  std::wstring o, a, z, n;
  ASSERT_TRUE(other->GetAdditionalAttachments()->GetItem(0, o, a, z, n));
  EXPECT_EQ(L"app", n);
  // A list that outlives its settings object writes back no more.
  ZetPtr<IFLFields> orphan;
  {
    ZetPtr<IFLModuleSettings> gone = ModuleSettingsOf(nullptr);
    orphan = gone->GetAdditionalFields();
  }
  // The settings object is gone by now, but the list is kept alive by its own reference; adding to
  // it must neither fail nor reach the shared record.
  orphan->Add(L"late", L"value");
  EXPECT_EQ(std::wstring::npos, s->GetPropStr("AddFields").find(L"late"));
}

TEST_F(FlSettings, PluginList) {
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  EXPECT_TRUE(s->GetPluginEnabled(L"Hardware"));
  // Names are compared whole and without regard to case, so "mod" does not match "modules"
  // although "Hardware" matches "hardware".
  EXPECT_FALSE(s->GetPluginEnabled(L"mod"));
  s->SetPluginEnabled(L"Processes", false);
  EXPECT_EQ(L"modules|hardware", s->GetPropStr("Plugins"));
  // Enabling a plugin that is already listed neither repeats nor moves it.
  s->SetPluginEnabled(L"modules", true);
  EXPECT_EQ(L"modules|hardware", s->GetPropStr("Plugins"));
  s->SetPluginEnabled(L"modules", false);
  s->SetPluginEnabled(L"hardware", false);
  EXPECT_EQ(L"", s->GetPropStr("Plugins"));
  // The first entry of an empty list gets no "|" in front of it.
  s->SetPluginEnabled(L"extra", true);
  EXPECT_EQ(L"extra", s->GetPropStr("Plugins"));
}

TEST_F(FlSettings, AssistantLookup) {
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  EXPECT_EQ(L"SaveAssistant|Save Assistant|ContactForm|DetailsForm", s->GetAssistantDef(L"saveASSISTANT"));
  EXPECT_EQ(L"", s->GetAssistantDef(L"OtherAssistant"));
  EXPECT_EQ(L"", s->GetAssistantDef(L"Send Assistant")) << "only the first field is the name";
  ASSERT_TRUE(s->SetPropStr("Assistant2", L"SaveAssistant|Save|ContactForm|scrshotform|DetailsForm"));
  // The stored row is not changed: the form is left out only when the definition is read, so it is
  // back below as soon as a screenshot depth is set.
  EXPECT_EQ(L"SaveAssistant|Save|ContactForm|DetailsForm", s->GetAssistantDef(L"SaveAssistant"))
      << "no screenshot: the screenshot form goes";
  ASSERT_TRUE(s->SetScreenShotDepth(24));
  EXPECT_EQ(L"SaveAssistant|Save|ContactForm|scrshotform|DetailsForm", s->GetAssistantDef(L"SaveAssistant"));
  // The search ends at the first missing number.
  ASSERT_TRUE(s->SetPropStr("Assistant5", L"Far|Far away|ContactForm"));
  EXPECT_EQ(L"", s->GetAssistantDef(L"Far"));
}

using TFixtureInt = int (*)();
using TFixtureBool = bool (*)();
using TFixtureStr = const wchar_t* (*)(HMODULE, const char*);

TEST_F(FlSettings, ASecondModuleFallsBackToTheLibraryModuleAndSharesTheList) {
  HMODULE dll = LoadLibraryW(L"flFixture.dll");
  ASSERT_NE(nullptr, dll);
  auto smtp = reinterpret_cast<TFixtureInt>(GetProcAddress(dll, "FixtureSmtpPort"));
  auto shared = reinterpret_cast<TFixtureBool>(GetProcAddress(dll, "FixtureShared"));
  auto str = reinterpret_cast<TFixtureStr>(GetProcAddress(dll, "FixtureGetPropStr"));
  ASSERT_TRUE(smtp && shared && str);
  {
    // The inner block releases the settings object before FreeLibrary unloads the image it belongs
    // to.
    ZetPtr<IFLModuleSettings> d = ModuleSettingsOf(dll);
    ASSERT_TRUE(d->IsValid());
    EXPECT_EQ(dll, d->Module());
    EXPECT_EQ(587u, d->GetSmtpPort());
    EXPECT_EQ(L"fixture", d->GetMailSubject());
    // The order of the answers: 587 and "fixture" come from the DLL's own record, the title bar
    // from the main module, and the send-as name from the defaults because neither record has it.
    EXPECT_EQ(L"Ravelo", d->GetTitleBar()) << "the library module's value, not the default";
    EXPECT_EQ(L"bugreport.mbr", d->GetBugReportSendAs()) << "nobody sets it: the default";
    EXPECT_EQ(L"OnlyOne|Only|ContactForm", d->GetAssistantDef(L"onlyone"));
    // The DLL's own copy of the library reads the same records.
    EXPECT_EQ(587, smtp());
    EXPECT_TRUE(shared());
    // Set through the program's copy of the library and read through the DLL's: both work on one
    // record per module, so the change and the Reload show up on either side.
    ASSERT_TRUE(d->SetMailSubject(L"changed here"));
    EXPECT_STREQ(L"changed here", str(dll, "MailSubj"));
    d->Reload();
    EXPECT_STREQ(L"fixture", str(dll, "MailSubj"));
    // A setting that only the library module's copy defines: the DLL copy has no main
    // settings of its own and answers from the program's record or the defaults.
    EXPECT_STREQ(L"Ravelo bug report", str(nullptr, "MailSubj"));
    // Code of the DLL asks for its caller's settings: its own.
    auto callerModule = reinterpret_cast<HMODULE (*)()>(GetProcAddress(dll, "FixtureCallerSettingsModule"));
    ASSERT_TRUE(callerModule);
    EXPECT_EQ(dll, callerModule());
    // An address inside a module's image is enough to find its settings; the address of one of its
    // exported functions serves here.
    EXPECT_EQ(dll, SettingsOfAddress(reinterpret_cast<void*>(smtp))->Module());
    EXPECT_EQ(Exe(), CallerSettingsEx(0)->Module());
    // The loader lock is held while a DLL attaches, and free here.
    auto locked = reinterpret_cast<TFixtureBool>(GetProcAddress(dll, "FixtureLoaderLockedAtAttach"));
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked());
    EXPECT_FALSE(IsLoaderLocked(0));
  }
  FreeLibrary(dll);
}

TEST_F(FlSettings, SharedNamesAreOwnerOnly) {
  ModuleSettingsOf(nullptr);
  ASSERT_TRUE(SettingsBufferShared());
  // READ_CONTROL is needed besides the read access because the check reads the security descriptor
  // of the mapping.
  HANDLE m = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, SettingsBufName(GetCurrentProcessId()).c_str());
  ASSERT_NE(nullptr, m);
  EXPECT_TRUE(IsOwnerOnly(m));
  CloseHandle(m);
  // The names end in the process id in lower-case hex without leading zeros, so each process has
  // its own pair.
  EXPECT_EQ(L"FaultlineSettingsMtx$1a2c", SettingsMutexName(0x1a2c));
  EXPECT_EQ(L"FaultlineSettingsBuf2$1a2c", SettingsBufName(0x1a2c));
}

TEST(FlSettingsSquatter, AChildRunsOnItsOwnListWhenTheNameIsTaken) {
  const std::wstring dir = testsupport::MakeTempDir(L"squatter");
  const std::wstring out = dir + L"child.txt";
  PROCESS_INFORMATION pi{};
  // The child must be suspended at first: its process id is part of the name, and the mapping has
  // to exist before any of its code runs.
  ASSERT_TRUE(StartSuspended(L"\"" + testsupport::ExeDir() + L"flSettingsChild.exe\" \"" + out + L"\"", pi));
  // The squatter publishes a pointer that leads nowhere the child owns.
  HANDLE squat = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                    SettingsBufName(pi.dwProcessId).c_str());
  ASSERT_NE(nullptr, squat);
  auto* view = static_cast<uint32_t*>(MapViewOfFile(squat, FILE_MAP_WRITE, 0, 0, 64));
  ASSERT_NE(nullptr, view);
  // Fills the 64 bytes of the mapping, 16 values of 4 bytes, so that whatever the child might take
  // for a pointer leads to 0x41414141.
  for (int i = 0; i < 16; ++i) view[i] = 0x41414141;
  view[0] = 0x3253464c;  // even the right magic and process id do not make the pointer good
  view[1] = pi.dwProcessId;
  // Exit code 0 also tells that the child found valid settings; it returns 3 when they are not.
  EXPECT_EQ(0u, ResumeAndWait(pi));
  std::wifstream f{std::filesystem::path(out)};
  unsigned port = 0;
  int shared = -1;
  std::wstring subject;
  f >> port >> shared;
  // The rest of the line is read whole because the subject contains spaces; it starts with the
  // space that separates it from the number, hence the one in the expected text.
  std::getline(f, subject);
  EXPECT_EQ(25u, port);
  EXPECT_EQ(0, shared);
  EXPECT_EQ(L" Ravelo bug report", subject);
  // The view and the handle stay open until the child has ended, since the name goes away with the
  // last of them.
  UnmapViewOfFile(view);
  CloseHandle(squat);
}

TEST(FlSettingsScramble, RoundTripKeyedByServerAndAccount) {
  // The euro sign lies outside ASCII and Latin-1, so the round trip also shows that the full
  // characters of a password survive.
  const std::wstring stored = ScramblePassword(L"pa\x20ACss", L"me", "host/path");
  // The stored form uses base64 characters only, so it can be kept as an ordinary text value.
  EXPECT_EQ(std::wstring::npos,
            stored.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
  EXPECT_EQ(L"pa\x20ACss", UnscramblePassword(stored, L"me", "host/path"));
  // Account and server both enter the key: with either one changed, the same stored text no longer
  // gives the password.
  EXPECT_NE(L"pa\x20ACss", UnscramblePassword(stored, L"you", "host/path"));
  EXPECT_NE(L"pa\x20ACss", UnscramblePassword(stored, L"me", "other"));
}

}  // namespace
