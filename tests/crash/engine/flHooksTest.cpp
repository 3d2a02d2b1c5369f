// The hooks in the test program's own import slots, and what the engine keeps of thrown objects.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <thread>

#include "flBase.h"
#include "flException.h"
#include "flHandler.h"
#include "flHooks.h"
#include "flPlugins.h"
#include "flThreads.h"
#include "testSupport.h"
#include "zetStackTrace.h"

namespace {

class FlHooks : public testing::Test {
 protected:
  void SetUp() override {
    InitLibraryModule();
    OpenThreadNameBuffer();
  }
  void TearDown() override {
    RemoveMessageHooks();
    RemoveThreadHooks();
    CloseThreadNameBuffer();
  }
};

void* Export(const char* dll, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name));
}

// The recorded slot of a routine, or nullptr.
const TImportPatch* PatchOf(const std::vector<TImportPatch>& patches, void* original) {
  for (const TImportPatch& p : patches)
    if (p.original == original) return &p;
  return nullptr;
}

// Whether the address lies inside the function that starts at entry (x86_64: by the unwind
// tables; i686 has none, so any address passes there).
bool InFunction(const void* address, const void* entry) {
#ifdef _WIN64
  DWORD64 base = 0;
  PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(address), &base, nullptr);
  return f && base + f->BeginAddress == reinterpret_cast<DWORD64>(entry);
#else
  (void)entry;
  return address != nullptr;
#endif
}

std::atomic<int> gWaits{0};
void CountWait() { ++gWaits; }

TEST_F(FlHooks, MessageFunctionsWaitFirstAndOtherwiseBehaveAsBefore) {
  gWaits = 0;
  InstallMessageHooks(&CountWait);
  const std::vector<TImportPatch> patches = ImportPatches();
  for (const char* name : {"GetMessageW", "PeekMessageW"}) {
    const TImportPatch* p = PatchOf(patches, Export("user32.dll", name));
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(*p->slot, p->replacement) << name;
  }
  MSG msg{};
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 7, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 6, 8, 0);
  EXPECT_EQ(GetMessageW(&msg, nullptr, WM_USER + 6, WM_USER + 6), TRUE);
  EXPECT_EQ(msg.wParam, 8u);
  EXPECT_EQ(gWaits.load(), 3);

  RemoveMessageHooks();
  for (const TImportPatch& p : patches) EXPECT_EQ(*p.slot, p.original) << "slot put back";
  EXPECT_TRUE(ImportPatches().empty());
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(gWaits.load(), 3) << "no wait once removed";
}

// A loop would load the slot's address once, before its first call: each call here loads it anew.
__attribute__((noinline)) void PeekOnce() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

// The message hooks go in while other threads call a message function through a slot that they
// redirect: no call reaches a hook before its real routine is known. The hooks go in once a
// process, so each try is a child: this program again, with the child test selected.
TEST(FlHooksRaceChild, MessageCallsGoOnWhileTheHooksGoIn) {
  if (GetEnvironmentVariableW(L"FL_HOOKS_RACE_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "runs as a child only";
  InitLibraryModule();
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> pumps;
  for (int i = 0; i < 3; ++i)
    pumps.emplace_back([&] {
      while (!stop) {
        PeekOnce();
        ++calls;
      }
    });
  while (calls < 300) Sleep(0);
  gWaits = 0;
  InstallMessageHooks(&CountWait);
  const long at = calls;
  while (calls < at + 300) Sleep(0);
  stop = true;
  for (std::thread& t : pumps) t.join();
  RemoveMessageHooks();
  EXPECT_GT(gWaits.load(), 0) << "the calls went through the hooks";
}

TEST(FlHooksRace, MessageHooksGoInWhileOtherThreadsCallThem) {
  if (GetEnvironmentVariableW(L"FL_HOOKS_RACE_CHILD", nullptr, 0) != 0) GTEST_SKIP();
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  SetEnvironmentVariableW(L"FL_HOOKS_RACE_CHILD", L"1");
  int failed = 0;
  for (int i = 0; i < 10; ++i) {
    const testsupport::ChildResult r = testsupport::RunChild(exe, L"--gtest_filter=FlHooksRaceChild.*", 60000);
    if (!r.started || r.timedOut || r.exitCode != 0) ++failed;
  }
  SetEnvironmentVariableW(L"FL_HOOKS_RACE_CHILD", nullptr);
  EXPECT_EQ(failed, 0) << "children that failed of 10";
}

TEST_F(FlHooks, AnUnknownRoutineRedirectsNothing) {
  void* next = nullptr;
  EXPECT_FALSE(PatchImportedApi("kernel32.dll", "NoSuchRoutineHere", reinterpret_cast<void*>(&CountWait), next));
  EXPECT_EQ(next, nullptr);
  EXPECT_TRUE(ImportPatches().empty());
}

struct TSeen {
  void* creator = nullptr;
  DWORD creatorThread = 0;
  std::wstring name;
};

void ReadOwnRecord(TSeen& seen) {
  seen.name = ThreadDisplayName(GetCurrentThreadId(), true, seen.creator, seen.creatorThread);
}

DWORD WINAPI RecordingThread(void* p) {
  ReadOwnRecord(*static_cast<TSeen*>(p));
  return 17;
}

__attribute__((noinline)) HANDLE StartThroughCreateThread(TSeen& seen) {
  return CreateThread(nullptr, 0, &RecordingThread, &seen, 0, nullptr);
}

__attribute__((noinline)) std::thread StartStdThread(TSeen& seen) {
  return std::thread([&seen] { ReadOwnRecord(seen); });
}

TEST_F(FlHooks, CreatedThreadsKnowTheCodeThatCreatedThem) {
  InstallThreadHooks();
  ASSERT_NE(PatchOf(ImportPatches(), Export("kernel32.dll", "CreateThread")), nullptr);
  ASSERT_NE(PatchOf(ImportPatches(), Export("msvcrt.dll", "_beginthreadex")), nullptr);

  TSeen viaCreate;
  HANDLE t = StartThroughCreateThread(viaCreate);
  ASSERT_NE(t, nullptr);
  WaitForSingleObject(t, 10000);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  EXPECT_EQ(code, 17u) << "the procedure's result is the exit code";
  EXPECT_EQ(viaCreate.creatorThread, GetCurrentThreadId());
  EXPECT_TRUE(InFunction(viaCreate.creator, reinterpret_cast<void*>(&StartThroughCreateThread)));

  // std::thread starts through its own routine and pthread_create: the creator is above them.
  TSeen viaStd;
  StartStdThread(viaStd).join();
  EXPECT_EQ(viaStd.creatorThread, GetCurrentThreadId());
  EXPECT_TRUE(InFunction(viaStd.creator, reinterpret_cast<void*>(&StartStdThread)));

  RemoveThreadHooks();
  EXPECT_TRUE(ImportPatches().empty());
  TSeen afterwards;
  t = StartThroughCreateThread(afterwards);
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  EXPECT_EQ(afterwards.creator, nullptr) << "no hook, no record";
}

using TStartThreadVia = HANDLE (*)(int how, LPTHREAD_START_ROUTINE proc, void* param);

// Starts RecordingThread through the DLL and answers what it saw; exit code 17 when it ran.
TSeen StartFromDll(TStartThreadVia start, int how, DWORD& exitCode) {
  TSeen seen;
  HANDLE t = start(how, &RecordingThread, &seen);
  exitCode = 0;
  if (!t) return seen;
  WaitForSingleObject(t, 10000);
  GetExitCodeThread(t, &exitCode);
  CloseHandle(t);
  return seen;
}

TEST_F(FlHooks, ThreadsThatTheProgramsDllsStartAreHookedInEachWay) {
  const std::wstring own = testsupport::ExeDir() + L"flThreadStarter.dll";
  const std::wstring elsewhere = testsupport::MakeTempDir(L"hooks") + L"threadStarterElsewhere.dll";
  ASSERT_TRUE(CopyFileW(own.c_str(), elsewhere.c_str(), FALSE));
  HMODULE beside = LoadLibraryW(own.c_str());
  HMODULE foreign = LoadLibraryW(elsewhere.c_str());
  ASSERT_TRUE(beside && foreign && beside != foreign);
  const auto start = reinterpret_cast<TStartThreadVia>(reinterpret_cast<void*>(GetProcAddress(beside, "StartThreadVia")));
  const auto startForeign =
      reinterpret_cast<TStartThreadVia>(reinterpret_cast<void*>(GetProcAddress(foreign, "StartThreadVia")));
  ASSERT_TRUE(start && startForeign);

  InstallThreadHooks();
  for (const char* name : {"CreateRemoteThread", "CreateRemoteThreadEx"})
    EXPECT_NE(PatchOf(ImportPatches(), Export("kernel32.dll", name)), nullptr) << name;
  for (int how = 0; how < 3; ++how) {
    DWORD code = 0;
    const TSeen seen = StartFromDll(start, how, code);
    EXPECT_EQ(code, 17u) << how;
    EXPECT_EQ(seen.creatorThread, GetCurrentThreadId()) << how;
    EXPECT_TRUE(InFunction(seen.creator, reinterpret_cast<void*>(start))) << how << ": the DLL's code is the creator";
  }
  // A DLL from another folder is hooked as well; the system's modules keep their slots.
  wchar_t windows[MAX_PATH] = {};
  const std::wstring systemFolder(windows, GetSystemWindowsDirectoryW(windows, MAX_PATH));
  bool foreignRedirected = false;
  for (const TImportPatch& p : ImportPatches()) {
    HMODULE owner = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(p.slot), &owner);
    const std::wstring file = GetModulePathName(owner);
    EXPECT_NE(_wcsnicmp(file.c_str(), systemFolder.c_str(), systemFolder.size()), 0) << "a slot of " << file;
    foreignRedirected |= owner == foreign;
  }
  EXPECT_TRUE(foreignRedirected);
  DWORD code = 0;
  const TSeen foreignSeen = StartFromDll(startForeign, 0, code);
  EXPECT_EQ(code, 17u);
  EXPECT_EQ(foreignSeen.creatorThread, GetCurrentThreadId());
  EXPECT_TRUE(InFunction(foreignSeen.creator, reinterpret_cast<void*>(startForeign)));

  RemoveThreadHooks();
  EXPECT_TRUE(ImportPatches().empty());
  EXPECT_EQ(StartFromDll(start, 1, code).creator, nullptr) << "no hook, no record";

  // A DLL unloaded while its slots are redirected: putting them back passes it by.
  InstallThreadHooks();
  FreeLibrary(beside);
  RemoveThreadHooks();
  EXPECT_TRUE(ImportPatches().empty());
  FreeLibrary(foreign);
  DeleteFileW(elsewhere.c_str());
}

// ---- thrown objects ----

__attribute__((noinline)) void Thrower() { throw std::runtime_error("thrown"); }
__attribute__((noinline)) void CallsThrower() {
  Thrower();
  asm volatile("" ::: "memory");
}

// What the engine kept of a throw of CallsThrower, read in its catch block.
struct TKeptOfThrow {
  uintptr_t address = 0;
  const void* object = nullptr;
  const void* current = nullptr;
  std::string prepared;
  const void* lastException = nullptr;
  const void* raiseObject = nullptr;
};

TKeptOfThrow ThrowAndRead() {
  TKeptOfThrow kept;
  try {
    CallsThrower();
  } catch (...) {
    ReadCppExceptInfo(kept.address, kept.object, kept.prepared);
    kept.current = CurrentExceptionObject();
    kept.lastException = ThreadLastException();
    kept.raiseObject = ThreadExceptFacts().raiseObject;
  }
  return kept;
}

// Without the engine a throw leaves nothing behind: no throw place, no stack, no exception kept
// for the thread.
TEST(FlThrowsWithoutTheEngine, LeaveNothingBehind) {
  ASSERT_FALSE(CrashHandlingInstalled());
  const TKeptOfThrow kept = ThrowAndRead();
  EXPECT_NE(kept.current, nullptr);
  EXPECT_EQ(kept.address, 0u);
  EXPECT_TRUE(kept.prepared.empty());
  EXPECT_EQ(kept.lastException, nullptr);
  EXPECT_EQ(kept.raiseObject, nullptr);
}

// The test program carries crash settings that are on.
class FlThrownObjects : public testing::Test {
 protected:
  static void SetUpTestSuite() { StartCrashHandling(); }
  static void TearDownTestSuite() { StopCrashHandling(); }
  void SetUp() override { ASSERT_TRUE(CrashHandlingInstalled()); }
};

TEST_F(FlThrownObjects, TheObjectKeepsItsThrowPlaceAndTheStackAboveIt) {
  const TKeptOfThrow kept = ThrowAndRead();
  EXPECT_EQ(kept.object, kept.current);
  EXPECT_EQ(kept.lastException, kept.current);
  EXPECT_TRUE(InFunction(reinterpret_cast<void*>(kept.address), reinterpret_cast<void*>(&Thrower)));
  const std::vector<uintptr_t> stack = PreparedStackAddresses(kept.prepared);
  ASSERT_FALSE(stack.empty());
  // Oldest first: the newest entry is the thrower's caller.
  EXPECT_TRUE(InFunction(reinterpret_cast<void*>(stack.back()), reinterpret_cast<void*>(&CallsThrower)));
}

TEST_F(FlThrownObjects, ACompletedHandlerForgetsTheExceptionARethrowDoesNot) {
  const void* first = nullptr;
  try {
    try {
      Thrower();
    } catch (...) {
      first = CurrentExceptionObject();
      EXPECT_EQ(ThreadLastException(), first);
      throw;
    }
  } catch (...) {
    EXPECT_EQ(ThreadLastException(), first) << "a re-raise keeps the exception";
  }
  EXPECT_EQ(ThreadLastException(), nullptr) << "the handler completed";

  // A handler left by a new exception leaves that one in place.
  try {
    try {
      Thrower();
    } catch (...) {
      throw std::logic_error("second");
    }
  } catch (const std::logic_error&) {
    EXPECT_EQ(ThreadLastException(), CurrentExceptionObject());
  }
  EXPECT_EQ(ThreadLastException(), nullptr);
}

TEST_F(FlThrownObjects, OutsideACatchNothingIsFilledIn) {
  uintptr_t address = 0;
  const void* object = nullptr;
  std::string prepared;
  ReadCppExceptInfo(address, object, prepared);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(address, 0u);
  EXPECT_TRUE(prepared.empty());
}

int gThrowLine = 0;
__attribute__((noinline, noclone)) std::wstring ThrowingPlugin() {
  gThrowLine = __LINE__ + 1;
  throw std::runtime_error("the plug-in fails");
}

// A part that throws: its internal-error line names where the throw was, as the exception in
// flight on the thread that writes the line; outside a catch block the line is the name alone.
TEST_F(FlThrownObjects, APartThatThrowsNamesTheLineOfTheThrow) {
  EXPECT_EQ(AppendInternalError(L"nothing in flight", true, true), L">> internal error in nothing in flight");
  TFLExceptionInit init;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  AddBugReportPlugin(L"thrower", L"a plug-in that throws", &ThrowingPlugin, true);
  ASSERT_TRUE(e->SetPropStr("Plugins", L"thrower"));
  ASSERT_TRUE(e->SetPropBool("ListThreads", false));
  const std::wstring report = e->GetBugReport(true);
  RemoveBugReportPlugin(L"thrower");
  const size_t at = report.find(L"\r\n\r\nthrower");
  ASSERT_NE(at, std::wstring::npos) << report;
  const size_t from = report.find(L"\r\n", at + 4) + 2, end = report.find(L"\r\n\r\n", from);
  std::wistringstream section(report.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from));
  std::vector<std::wstring> lines;
  for (std::wstring line; std::getline(section, line);) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u) << report;
  EXPECT_EQ(lines[0], L">> internal error in plugin:");
  EXPECT_TRUE(std::regex_search(lines[1], std::wregex(L"^[0-9a-f]{16} \\+[0-9a-f]+ flHooksTest\\.exe flHooksTest\\.cpp " +
                                                       std::to_wstring(gThrowLine) + L" \\+\\d+ .*ThrowingPlugin")))
      << lines[1];
}

}  // namespace
