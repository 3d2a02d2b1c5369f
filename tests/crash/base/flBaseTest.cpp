#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "flBase.h"
#include "flLoaderList.h"
#include "flRestart.h"
#include "flStall.h"
#include "flTestSupport.h"
#include "testSupport.h"
#include "zetDisAsm.h"
#include "zetNVPrgrAlert.h"
#include "zetNotedLock.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetToolsIntern.h"

namespace {

std::wstring ProgramFolder() { return PathPartW(GetModulePathName(nullptr)); }

TEST(FlPaths, MakeAbsolutePathFoldsAndCompletes) {
  const std::wstring prog = ProgramFolder();
  const std::wstring root = PathRootW(GetModulePathName(nullptr));
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"bugreport.txt", prog + L"bugreport.txt"},
      {L"\\logs\\x.txt", root + L"logs\\x.txt"},
      {L"C:\\a\\b\\..\\c", L"C:\\a\\c"},
      {L"C:\\a\\b\\c\\..\\..\\d", L"C:\\a\\d"},
      {L"C:\\a\\.\\b", L"C:\\a\\b"},
      {L"C:\\a\\.\\.\\b", L"C:\\a\\b"},
      {L"\\\\srv\\share\\f", L"\\\\srv\\share\\f"},
      {L"C:\\..\\x", L"C:\\..\\x"},  // nothing left to fold
      {L"C:\\a\\..", L"C:\\a\\.."},  // no closing backslash
      {L"ab", prog + L"ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, MakeAbsolutePath(c.in)) << c.in;
}

TEST(FlPaths, StripFileExtSearchesTheWholeText) {
  EXPECT_EQ(L"C:\\my", StripFileExt(L"C:\\my.folder\\file"));
  EXPECT_EQ(L"Theatrix", StripFileExt(L"Theatrix.exe"));
  EXPECT_EQ(L"noext", StripFileExt(L"noext"));
}

TEST(FlPaths, TempFolderIsPerProcessAndOnlyEndedProcessesAreSwept) {
  const std::wstring mine = GetReportTempFolder();
  ASSERT_FALSE(mine.empty());
  EXPECT_NE(std::wstring::npos, mine.find(L".Faultline\\" + HexId(GetCurrentProcessId()) + L"\\")) << mine;
  const std::wstring root = PathPartW(mine.substr(0, mine.size() - 1));
  // A running process (a child that waits) keeps its folder and its screenshot; an ended
  // process's folder goes.
  PROCESS_INFORMATION running{};
  ASSERT_TRUE(StartSuspended(L"\"" + GetModulePathName(nullptr) + L"\" --gtest_list_tests", running));
  const std::wstring alive = root + HexId(running.dwProcessId) + L"\\";
  const std::wstring dead = root + L"$7ffffff0\\";
  for (const std::wstring& f : {alive, dead}) {
    CreateDirectoryW(f.c_str(), nullptr);
    HANDLE h = CreateFileW((f + L"screenShot.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
  }
  HANDLE h = CreateFileW((mine + L"screenShot.bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  ClearReportTempFolder();
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((alive + L"screenShot.png").c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dead.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(mine.c_str()));
  TerminateProcess(running.hProcess, 0);
  WaitForSingleObject(running.hProcess, 5000);
  CloseHandle(running.hProcess);
  CloseHandle(running.hThread);
  ClearReportTempFolder();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(alive.c_str()));
}

uint64_t gNow = 0;
uint64_t TestClock() { return gNow; }

TEST(FlClock, AutoButtonDueNeedsTenRecentExceptions) {
  SetUtcClock(TestClock);
  gNow = 13000000000ull;
  for (auto& e : ExceptionTimeRing) e = 0;
  EXPECT_FALSE(AutoButtonDue(0));
  EXPECT_TRUE(AutoButtonDue(1));
  for (int i = 0; i < 9; ++i) ExceptionTimeRing[i] = int64_t(gNow) - i;
  EXPECT_FALSE(AutoButtonDue(60)) << "nine exceptions";
  ExceptionTimeRing[9] = int64_t(gNow) - 60;
  EXPECT_TRUE(AutoButtonDue(60));
  EXPECT_FALSE(AutoButtonDue(59));
  gNow += 1;
  EXPECT_FALSE(AutoButtonDue(60)) << "the oldest is now 61 s old";
  SetUtcClock(nullptr);
  EXPECT_GT(UtcSeconds(), 13000000000ull);  // the system clock again (past 2012)
  for (auto& e : ExceptionTimeRing) e = 0;
}

TEST(FlTexts, ExpandReportVariables) {
  const std::wstring app = NamePartW(GetModulePathName(nullptr));
  const struct {
    std::wstring in, out;
    bool keep;
  } cases[] = {
      {L"%appname% / %MODNAME%", app + L" / " + app, false},
      {L"[%EXCEPTMSG%] %exceptClass%", L"[boom] EBoom", false},
      {L"%bugReport%%LF%%errorDetails%", L"report\r\ndetails", false},
      {L"%nothing% %% 100%", L"%nothing% %% 100%", false},
      // inserted text is not searched again: a message naming a variable stays as it is
      {L"%exceptClass%", L"EBoom", false},
      {L"%desktop%\\%exceptMsg%.txt", L"", true},
  };
  for (const auto& c : cases) {
    std::wstring t = c.in;
    ExpandReportVariables(nullptr, t, L"EBoom", L"boom", L"report", L"details", c.keep);
    if (c.keep) {
      EXPECT_NE(std::wstring::npos, t.find(L"\\%exceptMsg%.txt")) << t;
      EXPECT_EQ(std::wstring::npos, t.find(L"%desktop%")) << t;
    } else {
      EXPECT_EQ(c.out, t) << c.in;
    }
  }
  std::wstring steer = L"%exceptMsg%";
  ExpandReportVariables(nullptr, steer, L"E", L"%desktop%", L"", L"");
  EXPECT_EQ(L"%desktop%", steer);
  std::wstring empty = L"%exceptMsg%";
  ExpandReportVariables(nullptr, empty, L"", L"", L"", L"");
  EXPECT_EQ(L"Unknown", empty);
  std::wstring when = L"%date%|%time%|%datetime%";
  ExpandReportVariables(nullptr, when, L"", L"", L"", L"");
  const std::wstring date = GetFieldW(when, 1, '|');
  ASSERT_EQ(10u, date.size()) << when;
  EXPECT_EQ(L'-', date[4]);
  EXPECT_NE(std::wstring::npos, GetFieldW(when, 2, '|').find(L"ms")) << when;
  EXPECT_EQ(0, GetFieldW(when, 3, '|').find(date)) << when;
  std::wstring ver = L"%appversion%";
  ExpandReportVariables(nullptr, ver, L"", L"", L"", L"");
  EXPECT_FALSE(ver.empty());
}

TEST(FlTexts, SharedTextsAndUnicode) {
  EXPECT_FALSE(NeedsUnicode(L"plain ascii"));
  EXPECT_TRUE(NeedsUnicode(L"5 \x20AC"));   // the euro sign maps to 1252, but its unit is 0x20AC
  EXPECT_TRUE(NeedsUnicode(L"\x0391\x03A9"));  // Greek: no round trip
  EXPECT_FALSE(NeedsUnicode(L"caf\xE9"));
  EXPECT_EQ(nullptr, MakeSharedTextW(L""));
  EXPECT_EQ(nullptr, MakeSharedTextA(""));
  void* abc = MakeSharedTextW(L"abc");
  ASSERT_NE(nullptr, abc);
  EXPECT_EQ(4u, LocalSize(abc));
  EXPECT_EQ(L"abc", ReadSharedText(abc));
  FreeSharedText(abc);
  const std::wstring greek = L"\x0391\x03A9 x";
  void* g = MakeSharedTextW(greek);
  EXPECT_EQ(5u + 10u, LocalSize(g));
  EXPECT_EQ(greek, ReadSharedText(g));
  FreeSharedText(g);
  void* a = MakeSharedTextA("caf\xE9");
  EXPECT_EQ(L"caf\xE9", ReadSharedText(a));
  FreeSharedText(a);
  // A block without its NULs is read only up to its end.
  auto* raw = static_cast<char*>(LocalAlloc(LPTR, 3));
  memcpy(raw, "xyz", 3);
  EXPECT_EQ(L"xyz", ReadSharedText(raw));
  LocalFree(raw);
  EXPECT_EQ(L"", ReadSharedText(nullptr));
}

TEST(FlSecurity, NamedObjectsAreOwnerOnly) {
  SECURITY_ATTRIBUTES sa;
  SECURITY_DESCRIPTOR sd;
  InitOwnerSecurityAttributes(sa, sd);
  ASSERT_NE(nullptr, sa.lpSecurityDescriptor);
  EXPECT_FALSE(sa.bInheritHandle);
  HANDLE m = CreateMutexW(&sa, FALSE, L"flBaseTestOwnerOnly");
  ASSERT_NE(nullptr, m);
  EXPECT_TRUE(IsOwnerOnly(m));
  CloseHandle(m);
}

TEST(FlMemory, OwnPrivateMemory) {
  auto* block = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD old;
  VirtualProtect(block + 4096, 4096, PAGE_NOACCESS, &old);
  EXPECT_TRUE(IsOwnPrivateMemory(block, 64));
  EXPECT_FALSE(IsOwnPrivateMemory(block + 4090, 16));
  EXPECT_FALSE(IsOwnPrivateMemory(block + 4096, 4));
  EXPECT_FALSE(IsOwnPrivateMemory(nullptr, 4));
  EXPECT_FALSE(IsOwnPrivateMemory(GetModuleHandleW(nullptr), 4)) << "an image";
  EXPECT_FALSE(IsOwnPrivateMemory(reinterpret_cast<void*>(0x12345678), 4));
  VirtualFree(block, 0, MEM_RELEASE);
}

DWORD WINAPI FakeTickCount() { return 4242; }

// Reads the import slot afresh on every call.
__attribute__((noinline)) DWORD TickCountThroughSlot() {
  asm volatile("" ::: "memory");
  return GetTickCount();
}

TEST(FlImports, PatchAndRestoreAnImportSlot) {
  void* real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
  TDAModule modules;
  ListLoadedModules(modules);
  ASSERT_GE(modules.size(), 2u);
  for (size_t i = 1; i < modules.size(); ++i) EXPECT_LT(modules[i - 1].handle, modules[i].handle);
  bool sawKernel = false;
  for (const TModule& m : modules) sawKernel |= SameNoCaseW(m.fileName, L"kernel32.dll");
  EXPECT_TRUE(sawKernel);
  PatchModuleImports(GetModuleHandleW(nullptr), real, reinterpret_cast<void*>(&FakeTickCount));
  EXPECT_EQ(4242u, TickCountThroughSlot());
  PatchModuleImports(GetModuleHandleW(nullptr), reinterpret_cast<void*>(&FakeTickCount), real);
  EXPECT_NE(4242u, TickCountThroughSlot());
}

// The calling thread takes its request over for the scope: its waits for the loader lock could
// deadlock, and are bounded.
struct TTakingOverScope {
  TTakingOverScope() { EnterTakeOver(); }
  ~TTakingOverScope() { LeaveTakeOver(); }
};

TEST(FlLoaderLock, NotHeldOnAPlainThread) {
  EXPECT_FALSE(IsLoaderLocked(0));
  const DWORD start = GetTickCount();
  EXPECT_FALSE(IsLoaderLocked(5000));
  EXPECT_LT(GetTickCount() - start, 4500u) << "an unheld lock answers at once, not at the time-out";
}

// A thread's start or end that waits for the heap a faulting thread holds keeps the loader lock
// for good. Module names still come, from the process's module list; a system routine is gone
// without; one bounded wait, then none. Once the lock is free again the loader answers.
TEST(FlLoaderLock, ModuleNamesComeWhileAnotherThreadKeepsTheLoaderLock) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const std::wstring program = GetModulePathName(nullptr), kernelPath = GetModulePathName(kernel);
  ASSERT_FALSE(program.empty());
  TDAModule before;
  ListLoadedModules(before);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    EnterCriticalSection(LoaderLockSection());
    SetEvent(held);
    WaitForSingleObject(release, 60000);
    LeaveCriticalSection(LoaderLockSection());
  });
  ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);
  const DWORD start = GetTickCount();
  std::wstring programDuring, kernelDuring;
  TDAModule during;
  FARPROC routineDuring = nullptr;
  {
    const TTakingOverScope takingOver;
    programDuring = GetModulePathName(nullptr);
    kernelDuring = GetModulePathName(kernel);
    ListLoadedModules(during);
    routineDuring = SystemRoutine(L"kernel32.dll", "GetTickCount", false);
  }
  const DWORD spent = GetTickCount() - start;
  SetEvent(release);
  holder.join();
  CloseHandle(held);
  CloseHandle(release);
  EXPECT_EQ(programDuring, program);
  EXPECT_EQ(kernelDuring, kernelPath);
  ASSERT_EQ(during.size(), before.size());
  for (size_t i = 0; i < during.size(); ++i) EXPECT_EQ(during[i].fileName, before[i].fileName);
  EXPECT_EQ(routineDuring, nullptr);
  EXPECT_LT(spent, 5000u) << "one bounded wait, then none";
  EXPECT_EQ(reinterpret_cast<void*>(SystemRoutine(L"kernel32.dll", "GetTickCount", false)),
            reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount")));
}

// The loader's list read in memory gives each module's full name as the loader does, the
// program's for nullptr; a block that is no module and a buffer too short give none.
TEST(FlLoaderLock, TheLoaderListInMemoryNamesEachModule) {
  int local = 0;
  const struct {
    const char* what;
    HMODULE module;
  } cases[] = {{"the program", nullptr},
               {"ntdll", GetModuleHandleW(L"ntdll.dll")},
               {"kernel32", GetModuleHandleW(L"kernel32.dll")},
               {"the library", LibraryModule()}};
  for (const auto& c : cases) {
    wchar_t expected[MAX_PATH + 1] = {}, got[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(c.module, expected, MAX_PATH + 1);
    ASSERT_GT(n, 0u) << c.what;
    EXPECT_EQ(ModuleNameFromLoaderList(c.module, got, MAX_PATH + 1), n) << c.what;
    EXPECT_EQ(std::wstring(got), std::wstring(expected)) << c.what;
    wchar_t shortBuf[MAX_PATH + 1] = {};
    EXPECT_EQ(ModuleNameFromLoaderList(c.module, shortBuf, n), 0u) << c.what << ": no room for the end";
  }
  wchar_t buf[MAX_PATH + 1] = {};
  EXPECT_EQ(ModuleNameFromLoaderList(reinterpret_cast<HMODULE>(&local), buf, MAX_PATH + 1), 0u);
  void* block = HeapAlloc(GetProcessHeap(), 0, 64);
  EXPECT_EQ(ModuleNameFromLoaderList(static_cast<HMODULE>(block), buf, MAX_PATH + 1), 0u);
  HeapFree(GetProcessHeap(), 0, block);
}

// Another thread keeps the loader lock until the end of the scope (as a thread's start or end
// that waits for a heap a faulting thread holds).
class TLoaderLockKept {
 public:
  TLoaderLockKept() {
    holder_ = std::thread([this] {
      EnterCriticalSection(LoaderLockSection());
      SetEvent(held_);
      WaitForSingleObject(release_, 60000);
      LeaveCriticalSection(LoaderLockSection());
    });
    EXPECT_EQ(WaitForSingleObject(held_, 30000), WAIT_OBJECT_0);
  }
  ~TLoaderLockKept() {
    SetEvent(release_);
    holder_.join();
    CloseHandle(held_);
    CloseHandle(release_);
  }

 private:
  HANDLE held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr), release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder_;
};

// A thread's start or a large load keeps the loader lock for seconds. A thread whose wait could
// not deadlock (it takes nothing over, no thread that faulted holds a heap) waits for the lock and
// has what it asked for; one taking its request over goes without within the bound, and a value
// it could not have reads as unknown.
TEST(FlLoaderLock, OnlyAWaitThatCouldDeadlockIsBounded) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const std::wstring kernelPath = GetModulePathName(kernel);
  const std::wstring version = FileVersionTextWithin(kernelPath);
  ASSERT_FALSE(version.empty());
  ASSERT_NE(version, kUnknownValue);
  const void* routine = reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount"));
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    EnterCriticalSection(LoaderLockSection());
    SetEvent(held);
    Sleep(1500);
    LeaveCriticalSection(LoaderLockSection());
  });
  ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(reinterpret_cast<void*>(SystemRoutine(L"kernel32.dll", "GetTickCount", false)), routine);
  EXPECT_EQ(FileVersionTextWithin(kernelPath), version);
  holder.join();
  CloseHandle(held);

  const TLoaderLockKept kept;
  const TTakingOverScope takingOver;
  EXPECT_EQ(SystemRoutine(L"kernel32.dll", "GetTickCount", false), nullptr);
  EXPECT_EQ(FileVersionTextWithin(kernelPath), kUnknownValue);
}

// With the engine's loader gate, what core asks of the loader on a report's way comes within the
// bound while another thread keeps the lock: a system error's text (the message library of the
// network codes loaded, the native status converted) falls back to the code, and a function's
// analysis (which asks for the run time's routines that never return, and for the text of why it
// failed) is made. Once the lock is free
// the texts are the system's again.
TEST(FlLoaderLock, ErrorTextsAndAnalysesComeWhileAnotherThreadKeepsTheLoaderLock) {
  SetLoaderGate(&CallWithLoaderLock);
  const struct {
    uint32_t code;
    const wchar_t* during;
  } cases[] = {
      {ERROR_INVALID_PARAMETER, L"error $57"},
      {2102, L"error $836"},  // the network's message library
      {0xC0000005, L"error $c0000005"},  // a native status, converted first
  };
  std::vector<std::wstring> before;
  for (const auto& c : cases) before.push_back(ErrorTextW(c.code));
  std::vector<std::wstring> during;
  TFunctionInfo analysed;
  DWORD spent = 0;
  {
    const TLoaderLockKept kept;
    const TTakingOverScope takingOver;
    const DWORD start = GetTickCount();
    for (const auto& c : cases) during.push_back(ErrorTextW(c.code));
    AnalyseFunction(0, analysed);  // no code there: the analysis says why, in the system's words
    spent = GetTickCount() - start;
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].code);
    EXPECT_EQ(during[i], cases[i].during);
    EXPECT_EQ(ErrorTextW(cases[i].code), before[i]);
  }
  EXPECT_EQ(before[0].find(L"error"), std::wstring::npos) << "the system's own text: " << Utf16ToUtf8(before[0]);
  EXPECT_FALSE(analysed.IsValid);
  EXPECT_EQ(analysed.LastErrorNo, uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(analysed.LastErrorStr, "error $57");
  EXPECT_LT(spent, 5000u) << "one bounded wait, then none";
  SetLoaderGate(nullptr);
}

TEST(FlTexts, HexIdAndClipboard) {
  EXPECT_EQ(L"$1f40", HexId(0x1f40));
  EXPECT_EQ(L"$0", HexId(0));
  CopyTextToClipboard(L"crash \x20AC report");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(std::wstring(L"crash \x20AC report"), static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
}

// Another program has the clipboard open for a moment when the report is copied: the copy waits
// for it and is not lost. One that keeps it open does not hold the copy for good.
TEST(FlTexts, ACopyWaitsForAClipboardThatAnotherProgramHasOpen) {
  for (const DWORD holdMs : {300u, 60000u}) {
    SCOPED_TRACE(holdMs);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    const std::wstring name = L"clipHeld" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(holdMs);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    testsupport::Child holder;
    ASSERT_TRUE(holder.Start(L"clipHolder.exe", name + L" " + std::to_wstring(holdMs)));
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0) << "the other program holds the clipboard";
    CloseHandle(held);
    const bool mine = OpenClipboard(nullptr);
    if (mine) CloseClipboard();
    ASSERT_FALSE(mine) << "the other program holds the clipboard";
    const DWORD start = GetTickCount();
    CopyTextToClipboard(L"the lens table report");
    const DWORD took = GetTickCount() - start;
    if (holdMs > 300) holder.Kill();
    else ASSERT_TRUE(holder.Wait(30000));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const std::wstring copied = data ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
    if (data) GlobalUnlock(data);
    CloseClipboard();
    if (holdMs > 300) {
      EXPECT_EQ(copied, L"") << "the clipboard stayed the other program's";
      EXPECT_LT(took, 30000u) << "the copy gave up";
    } else {
      EXPECT_EQ(copied, L"the lens table report");
    }
  }
}

// ---- the fault guard ----

__attribute__((noinline)) void FaultHere() {
  volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  *p = 1;
}

// Whether another thread can take the lock now (it gives it back at once).
template <class TLock>
bool FreeForOthers(TLock& lock) {
  bool took = false;
  std::thread([&] {
    took = lock.try_lock();
    if (took) lock.unlock();
  }).join();
  return took;
}

std::vector<int> gUndone;

TEST(FlGuard, AFaultLeavesNothingTakenThatTheStepTook) {
  TFLMutex before, plain;
  TFLRecursiveMutex twice;
  bool flag = false;
  gUndone.clear();
  before.lock();
  EXPECT_FALSE(RunGuarded([&] {
    std::lock_guard<TFLMutex> a(plain);
    twice.lock();
    twice.lock();
    flag = true;
    NoteRaisedFlag(&flag);
    static int first, second;
    NoteHeld(&first, [](void*) { gUndone.push_back(1); });
    NoteHeld(&second, [](void*) { gUndone.push_back(2); });
    FaultHere();
  }));
  ASSERT_TRUE(FreeForOthers(plain));
  ASSERT_TRUE(FreeForOthers(twice)) << "both takings given back";
  EXPECT_FALSE(flag);
  EXPECT_EQ(gUndone, (std::vector<int>{2, 1})) << "newest first";
  EXPECT_FALSE(FreeForOthers(before)) << "what the caller took before the step stays taken";
  before.unlock();
  // The thread goes on as before: its next step takes the same locks.
  EXPECT_TRUE(RunGuarded([&] {
    std::lock_guard<TFLMutex> a(plain);
    std::lock_guard<TFLRecursiveMutex> b(twice);
  }));
  EXPECT_TRUE(FreeForOthers(plain) && FreeForOthers(twice));
}

TEST(FlGuard, AnInnerLandingLeavesTheOuterStepsLocks) {
  TFLMutex outer, inner;
  bool outerHeld = false, innerFree = false;
  EXPECT_TRUE(RunGuarded([&] {
    std::lock_guard<TFLMutex> o(outer);
    EXPECT_FALSE(RunGuarded([&] {
      inner.lock();
      FaultHere();
    }));
    outerHeld = !FreeForOthers(outer);
    innerFree = FreeForOthers(inner);
  }));
  EXPECT_TRUE(outerHeld);
  EXPECT_TRUE(innerFree);
  EXPECT_TRUE(FreeForOthers(outer));
}

// Take L, enter a step, release L, take M, fault: the landing gives M back, and L's place in
// the notes keeps the step's own notes where the landing looks for them.
TEST(FlGuard, ALockReleasedFromBelowTheStepLeavesTheStepsNotesInPlace) {
  TFLMutex below, inside;
  below.lock();
  EXPECT_FALSE(RunGuarded([&] {
    below.unlock();
    inside.lock();
    FaultHere();
  }));
  EXPECT_TRUE(FreeForOthers(inside));
  EXPECT_TRUE(FreeForOthers(below));
  // The place left behind goes with the step: a later landing undoes nothing of it.
  gUndone.clear();
  EXPECT_FALSE(RunGuarded([&] {
    static int note;
    NoteHeld(&note, [](void*) { gUndone.push_back(3); });
    FaultHere();
  }));
  EXPECT_EQ(gUndone, (std::vector<int>{3}));
}

// A throw out of a step unwinds what the step held through scopes; what it took without one (a
// raw lock, a note) is undone by the guard, once, newest first. An inner step's throw leaves
// the outer step's notes alone.
TEST(FlGuard, AThrowUndoesWhatTheUnwindingLeft) {
  TFLMutex raw, scoped;
  TFLRecursiveMutex twice;
  gUndone.clear();
  EXPECT_FALSE(RunGuarded([&] {
    static int outer;
    NoteHeld(&outer, [](void*) { gUndone.push_back(1); });
    EXPECT_FALSE(RunGuarded([&] {
      std::lock_guard<TFLMutex> s(scoped);
      twice.lock();
      raw.lock();
      twice.lock();
      static int inner;
      NoteHeld(&inner, [](void*) { gUndone.push_back(2); });
      throw std::bad_alloc();
    }));
    EXPECT_EQ(gUndone, (std::vector<int>{2}));
    EXPECT_TRUE(FreeForOthers(raw));
    EXPECT_TRUE(FreeForOthers(scoped));
    EXPECT_TRUE(FreeForOthers(twice)) << "both takings given back";
    throw std::runtime_error("the outer step fails too");
  }));
  EXPECT_EQ(gUndone, (std::vector<int>{2, 1}));
  // Nothing stale is left: a later landing undoes only its own.
  EXPECT_FALSE(RunGuarded([&] {
    static int later;
    NoteHeld(&later, [](void*) { gUndone.push_back(3); });
    FaultHere();
  }));
  EXPECT_EQ(gUndone, (std::vector<int>{2, 1, 3}));
}

int gNoted[70];

// Past the 64 notes that a thread keeps, a note released out of order is still found: a landing
// undoes every kept note but that one, and leaves nothing that a later landing undoes again.
TEST(FlGuard, ANoteReleasedOutOfOrderPastTheRoomIsNotUndone) {
  gUndone.clear();
  EXPECT_FALSE(RunGuarded([&] {
    for (int& n : gNoted) NoteHeld(&n, [](void* p) { gUndone.push_back(int(static_cast<int*>(p) - gNoted)); });
    NoteReleased(&gNoted[3]);
    NoteReleased(&gNoted[69]);
    FaultHere();
  }));
  std::vector<int> wanted;
  for (int i = 63; i >= 0; --i)
    if (i != 3) wanted.push_back(i);
  EXPECT_EQ(gUndone, wanted);
  gUndone.clear();
  EXPECT_FALSE(RunGuarded([&] {
    NoteHeld(&gNoted[5], [](void*) { gUndone.push_back(-5); });
    FaultHere();
  }));
  EXPECT_EQ(gUndone, (std::vector<int>{-5}));
}

struct TFpuSeen {
  uint16_t control = 0, status = 0;
  uint32_t mxcsr = 0;
  bool direction = false;
};

TFpuSeen FpuNow() {
  TFpuSeen s;
  asm volatile("fnstcw %0" : "=m"(s.control));
  asm volatile("fnstsw %0" : "=m"(s.status));
  asm volatile("stmxcsr %0" : "=m"(s.mxcsr));
  uintptr_t flags;
  asm volatile("pushf\n\tpop %0" : "=r"(flags));
  s.direction = flags & 0x400;
  return s;
}

// A step that faulted after it changed the rounding, pushed on the x87 stack and set the
// direction flag hands none of it to the code after the guard.
TEST(FlGuard, ALandingPutsBackTheFloatingPointStateAndTheDirectionFlag) {
  const TFpuSeen before = FpuNow();
  ASSERT_EQ(before.status & 0x3800, 0) << "the x87 stack is empty at a call";
  ASSERT_FALSE(before.direction);
  EXPECT_FALSE(RunGuarded([] {
    const uint16_t control = FpuNow().control ^ 0x0C00;  // another rounding
    const uint32_t mxcsr = FpuNow().mxcsr ^ 0x6000;
    volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
    asm volatile("fldcw %0\n\tldmxcsr %1\n\tfld1\n\tfld1\n\tfld1\n\tstd\n\tmovl $1, (%2)"
                 :
                 : "m"(control), "m"(mxcsr), "r"(p)
                 : "memory");
  }));
  const TFpuSeen after = FpuNow();
  EXPECT_EQ(after.control, before.control);
  EXPECT_EQ(after.mxcsr, before.mxcsr);
  EXPECT_EQ(after.status & 0x3800, 0) << "the x87 stack is empty again";
  EXPECT_FALSE(after.direction);
}

// Reading another thread's stack guard page ends the step as a failed read, and the page stays
// the guard of that stack.
TEST(FlGuard, AGuardPageOfAnotherThreadsStackStaysAGuard) {
  std::atomic<char*> limit{nullptr};
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    limit = static_cast<char*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit);
    WaitForSingleObject(go, INFINITE);
  });
  while (!limit.load()) Sleep(1);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  char* guard = limit.load() - si.dwPageSize;
  auto guarded = [&] {
    MEMORY_BASIC_INFORMATION mbi{};
    return VirtualQuery(guard, &mbi, sizeof mbi) && (mbi.Protect & PAGE_GUARD);
  };
  ASSERT_TRUE(guarded()) << "the page below the stack's limit is its guard";
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(RunGuarded([&] {
      volatile char c = *guard;
      (void)c;
    }));
    EXPECT_TRUE(guarded()) << "after read " << i;
  }
  SetEvent(go);
  other.join();
  CloseHandle(go);
}

// A landing out of a catch block ends that catch: the thread's current exception is again the
// one it was handling before the step, so later error lines name the right throw.
TEST(FlGuard, ALandingInACatchBlockEndsTheCatch) {
  EXPECT_FALSE(RunGuarded([&] {
    try {
      throw std::runtime_error("inside the step");
    } catch (...) {
      FaultHere();
    }
  }));
  EXPECT_FALSE(std::current_exception()) << "no exception is handled any more";
  try {
    throw std::logic_error("before the step");
  } catch (...) {
    EXPECT_FALSE(RunGuarded([&] {
      try {
        throw std::runtime_error("inside the step");
      } catch (...) {
        FaultHere();
      }
    }));
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "before the step");
    } catch (...) {
      ADD_FAILURE() << "the step's exception is still the current one";
    }
  }
  EXPECT_FALSE(std::current_exception());
}

// Core's locks that guarded steps take: a fault while one is held gives it back, and the next
// user on another thread gets it at once.
TEST(FlGuard, AFaultUnderALockOfCoreGivesItBack) {
  ForgetOsVersion();
  gCoreFaultSeams.osVersionLocked = [] { FaultHere(); };
  EXPECT_FALSE(RunGuarded([] {
    TOS os;
    QueryOsVersion(os);
  }));
  gCoreFaultSeams.osVersionLocked = nullptr;

  ZetPtr<IProgressAlert> alert = CreateProgressAlert(L"Information", nullptr, L"");
  gCoreFaultSeams.progressLocked = [] { FaultHere(); };
  EXPECT_FALSE(RunGuarded([&] { alert->SetPosition(500); }));
  gCoreFaultSeams.progressLocked = nullptr;

  std::atomic<bool> done{false};
  std::wstring description;
  std::thread other([&] {
    TOS os;
    QueryOsVersion(os);
    description = os.description;
    alert->SetPosition(700);
    alert->AddArea(L"more", 100);
    done = true;
  });
  for (int i = 0; i < 1000 && !done; ++i) Sleep(10);
  if (!done) {
    other.detach();
    FAIL() << "a lock of core stayed taken";
  }
  other.join();
  EXPECT_FALSE(description.empty());
  EXPECT_EQ(alert->GetPosition(), 700);
}

TFLMutex gFrameLock;

std::atomic<int> gLandings{0};

LONG WINAPI LandingFilter(EXCEPTION_POINTERS*) {
  ++gLandings;
  LandInThreadFrame();
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI FaultingFrameThread(void* raise) {
  const bool ran = RunThreadFrame(
      [](void* raise) {
        gFrameLock.lock();
        if (raise) RaiseException(0xE0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        FaultHere();
      },
      raise);
  return ran ? 1 : InThreadFrame() ? 2 : 7;
}

// What the unhandled-exception filter does for a wrapped thread: the thread goes on in its frame
// with nothing left taken, and ends as it chooses; also after an exception raised
// noncontinuable, which the system would raise again as another if asked to continue it.
TEST(FlGuard, AnUnhandledFaultEndsTheThreadFrame) {
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(&LandingFilter);
  for (void* raise : {static_cast<void*>(nullptr), static_cast<void*>(&gLandings)}) {
    gLandings = 0;
    HANDLE t = CreateThread(nullptr, 0, &FaultingFrameThread, raise, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(gLandings.load(), 1) << "one landing a fault";
    EXPECT_TRUE(FreeForOthers(gFrameLock));
  }
  SetUnhandledExceptionFilter(previous);
  EXPECT_FALSE(InThreadFrame());
  EXPECT_FALSE(LandInThreadFrame()) << "a thread without a frame is left to the filter's chain";
}

using TLdrLockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using TLdrUnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
TLdrLockLoaderLock gLdrLock;
TLdrUnlockLoaderLock gLdrUnlock;
ULONG_PTR gLoaderCookie;
std::atomic<int> gStepEnd{0};

LONG WINAPI LoaderFilter(EXCEPTION_POINTERS*) {
  ++gLandings;
  // The test's own stand-in for the report: the lock is given back before the thread goes on.
  gLdrUnlock(0, gLoaderCookie);
  LandInThreadFrame();
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI LoaderStepThread(void* lockFirst) {
  const bool ran = RunThreadFrame(
      [](void* lockFirst) {
        if (lockFirst) {
          gLdrLock(0, nullptr, &gLoaderCookie);
          gStepEnd = RunGuarded([] { FaultHere(); }) ? 1 : 2;
          gLdrUnlock(0, gLoaderCookie);
          return;
        }
        gStepEnd = RunGuarded([] {
                     gLdrLock(0, nullptr, &gLoaderCookie);
                     FaultHere();
                   })
                       ? 1
                       : 2;
      },
      lockFirst);
  return ran ? 1 : 7;
}

// A step that takes the loader lock and faults is not landed: nothing would give the lock back.
// The fault goes on to the unhandled-exception filter (which reports it and closes the
// program). A step that begins with the lock already taken (a report made on a thread that
// holds it) is landed as any other.
TEST(FlGuard, AStepThatTookTheLoaderLockIsNotLanded) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  gLdrLock = reinterpret_cast<TLdrLockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  gLdrUnlock =
      reinterpret_cast<TLdrUnlockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  ASSERT_TRUE(gLdrLock && gLdrUnlock);
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(&LoaderFilter);
  const struct {
    void* lockFirst;
    DWORD exitCode;
    int stepEnd, filterCalls;
  } cases[] = {{nullptr, 7, 0, 1}, {&gLandings, 1, 2, 0}};
  for (const auto& c : cases) {
    gLandings = 0;
    gStepEnd = 0;
    HANDLE t = CreateThread(nullptr, 0, &LoaderStepThread, c.lockFirst, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(gStepEnd.load(), c.stepEnd) << "1: the step ran through, 2: it was landed";
    EXPECT_EQ(gLandings.load(), c.filterCalls);
    EXPECT_FALSE(IsLoaderLocked(0));
  }
  SetUnhandledExceptionFilter(previous);
}

LONG WINAPI GuardFilter(EXCEPTION_POINTERS*) {
  ++gLandings;
  LandInFaultGuard();
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI ForeignThrowThread(void*) {
  gStepEnd = RunGuarded([] {
               gFrameLock.lock();
               RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
             })
                 ? 1
                 : 2;
  // Outside any step the filter finds no guard.
  return LandInFaultGuard() ? 9 : 0;
}

// What the unhandled-exception filter does for an exception that no frame handler took inside a
// guarded step (another compiler's throw, raised noncontinuable): the step ends, with nothing
// left taken, and the thread goes on after it.
TEST(FlGuard, AnExceptionNobodyTookEndsTheGuardedStep) {
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(&GuardFilter);
  gLandings = 0;
  gStepEnd = 0;
  HANDLE t = CreateThread(nullptr, 0, &ForeignThrowThread, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  SetUnhandledExceptionFilter(previous);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(gStepEnd.load(), 2);
  EXPECT_EQ(gLandings.load(), 1);
  EXPECT_TRUE(FreeForOthers(gFrameLock));
}

// The guard's handler sees every exception of every thread. On a thread that never ran a step it
// must not make the thread's guard state, which would take a heap's lock: here another thread
// holds the run time's heap while this one meets an exception that its own handler takes.
TEST(FlGuard, AnExceptionOnAThreadWithoutStepsNeedsNoHeap) {
  EXPECT_TRUE(RunGuarded([] {}));  // the handler is in place
  HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  static HANDLE ready, go;
  ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static std::atomic<bool> read{false};
  read = false;
  // The thread's start may use the heap: it is locked once the thread runs its own code.
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        SetEvent(ready);
        WaitForSingleObject(go, INFINITE);
        IsBadReadPtr(reinterpret_cast<void*>(static_cast<uintptr_t>(0x10)), 1);
        read = true;
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(HeapLock(heap));
  SetEvent(go);
  for (int i = 0; i < 500 && !read; ++i) Sleep(10);
  const bool readWhileLocked = read;
  HeapUnlock(heap);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(go);
  CloseHandle(ready);
  EXPECT_TRUE(readWhileLocked) << "the thread waited for the heap";
}

}  // namespace
