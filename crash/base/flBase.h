// Base services of the crash library: its own module, module and path routines, the per-process
// temporary folder, registry and clock routines, owner-only security for named objects, import
// redirection, the loader-lock test and the text routines (shared texts, report variables).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "flBounds.h"
#include "zetNotedLock.h"

// ---- this copy of the library ----

// Sets the library module handle to the module that holds this code. Start-up calls it first.
void InitLibraryModule();
HMODULE LibraryModule();
// Empty; its address is the fixed point of the code calibration.
void CodeBaseMarker();

// A fiber-local slot of this copy of the library, whose routine frees a thread's value at the
// thread's end. Only a copy in a DLL gives it back, when the DLL is unloaded (at the process's
// end the other threads are gone by then): the system would otherwise call the routine at each
// later thread's end, in code that is gone. A program's copy keeps it until the process ends:
// giving it back frees every live thread's value at once, and the program's static destructors
// run while its other threads still work with theirs.
class TLibraryFlsSlot {
 public:
  explicit TLibraryFlsSlot(PFLS_CALLBACK_FUNCTION freeValue) : slot_(FlsAlloc(freeValue)) {}
  ~TLibraryFlsSlot();
  TLibraryFlsSlot(const TLibraryFlsSlot&) = delete;
  TLibraryFlsSlot& operator=(const TLibraryFlsSlot&) = delete;
  bool Usable() const { return slot_.load() != FLS_OUT_OF_INDEXES; }
  // The calling thread's value (nullptr without one or without a slot); the last error stays.
  void* Value() const;
  // False without a slot, or when the system could not keep the value.
  bool SetValue(void* value) const;
  // A zero-filled block of the process heap made the calling thread's value; nullptr without a
  // slot or memory. Never inside an exception handler: the heap's lock may be held by the
  // thread that faulted. FreeHeapValue gives such a block back.
  void* MakeHeapValue(size_t size) const;
  static void WINAPI FreeHeapValue(void* block);

 private:
  std::atomic<DWORD> slot_;
};

// ---- modules, files and folders ----

struct TModule {
  HMODULE handle = nullptr;
  std::wstring fileName;  // without folder
};
using TDAModule = std::vector<TModule>;

// Full file name of a module (0 = the program). Read under the loader lock taken within its
// bound (TBoundedLoaderLock), else from the process's module list, which needs no lock.
std::wstring GetModulePathName(HMODULE module);
// The same without the MAX_PATH limit: the engine's reader of module names for core.
std::wstring ModuleNameWithoutLongWait(HMODULE module);
// A routine of a system library, asked under the loader lock taken within its bound: with load
// the library is loaded when the process does not have it yet (never on a thread that took its
// request over: the handling thread may hold what a load needs). A library loaded here stays: the
// report's items keep what they take. nullptr when it is not there or the loader lock stayed
// held by another thread: the caller goes without it.
FARPROC SystemRoutine(const wchar_t* library, const char* name, bool load);
// The engine's loader gate for core: runs call(arg) under the loader lock taken within its bound
// and returns true; false when the lock stayed held by another thread (part, when given, is then
// noted left out on a thread that took its request over).
bool CallWithLoaderLock(void (*call)(void* arg), void* arg, const wchar_t* part);
// The same for any callable: call() runs under the loader lock, or not at all.
template <class F>
bool CallWithLoaderLock(F&& call, const wchar_t* part) {
  using TCall = std::remove_reference_t<F>;
  return CallWithLoaderLock([](void* f) { (*static_cast<TCall*>(f))(); },
                            const_cast<void*>(static_cast<const void*>(&call)), part);
}
// What the report shows for a value it could not have (never a value that reads as had).
inline constexpr const wchar_t* kUnknownValue = L"unknown";
// The file's version as text, read under the loader lock taken within its bound (the system
// loads the file to read it); empty when the file has none, kUnknownValue when the lock stayed
// held by another thread.
std::wstring FileVersionTextWithin(const std::wstring& file);
// Deletes from the last "." of the whole text to its end (the search does not stop at "\").
std::wstring StripFileExt(const std::wstring& text);
// Relative paths are taken from the program's folder, "\x" from its root; "\.\" and
// "\folder\..\" parts are folded.
std::wstring MakeAbsolutePath(const std::wstring& path);
// "<temp>\<program>.Faultline\<process id in hex>\", made when missing; empty when there is no
// temporary folder. Each process has a folder of its own, so that one instance never deletes
// the screenshot of another instance's report.
std::wstring GetReportTempFolder();
// Deletes the files of this process's temporary folder and the folder, and the folders of
// processes that have ended. Folders of running processes stay.
void ClearReportTempFolder();
// Every loaded image in address order.
void ListLoadedModules(TDAModule& modules);
// A shell folder (CSIDL_...). One that the shell does not know, or that does not exist, is
// UserFallbackFolder.
std::wstring GetShellFolder(int csidl, bool wantBackslash);
// The program's folder in the user's application data folder (in the user's temporary folder
// when that is not there or cannot be made either), made when missing: where the files go whose
// own folder cannot be had.
std::wstring UserFallbackFolder(bool wantBackslash);
// The folders UserFallbackFolder chooses from, in its order, each with its backslash; not made.
std::vector<std::wstring> UserFallbackFolders();
std::wstring GetComputerNameStr();

// ---- registry ----

std::wstring QueryRegText(HKEY root, const std::wstring& key, const std::wstring& value);
bool StoreRegText(HKEY root, const std::wstring& key, const std::wstring& value, const std::wstring& text);
bool RemoveRegValue(HKEY root, const std::wstring& key, const std::wstring& value);

// ---- time ----

// Whole seconds since 1601-01-01 UTC.
uint64_t UtcSeconds();
// Tests put a clock of their own here; nullptr restores the system clock.
using TUtcClock = uint64_t (*)();
void SetUtcClock(TUtcClock clock);
// 0: never, 1: always; N >= 2: the last ten exceptions all lie within N seconds from now.
bool AutoButtonDue(uint32_t n);

// ---- security of named objects ----

// The user of a process's token as a LocalAlloc block (TOKEN_USER); the caller frees it.
bool GetProcessUserSid(HANDLE process, PTOKEN_USER& block);
// Attributes that give the process's user and LocalSystem full access and nobody else any
// access. The access list is built once per process and lives as long as the process. When it
// cannot be built the descriptor is left out (the process's default security).
void InitOwnerSecurityAttributes(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor);

// Whether the block at address lies in this process's committed, readable and writable private
// memory (a heap or VirtualAlloc block, not an image, a mapping or a guard page).
bool IsOwnPrivateMemory(const void* address, size_t size);

// ---- imports ----

// Every import slot of the module that holds oldTarget is set to newTarget; written receives
// the slots that were set.
void PatchModuleImports(HMODULE module, void* oldTarget, void* newTarget, std::vector<void**>* written = nullptr);
void PatchAllImports(const TDAModule& modules, void* oldTarget, void* newTarget);

// ---- registers ----

// The calling function's own registers, as they are once this call has returned: what
// RtlCaptureContext gives on x86_64. The i686 system routine gives the registers of its caller's
// caller instead, read through the frame-pointer chain, which code built without frame pointers
// does not keep: there it names another function's place, or none.
#ifdef _WIN64
__attribute__((always_inline)) inline void CaptureOwnContext(CONTEXT& context) { RtlCaptureContext(&context); }
#else
extern "C" void FlCaptureOwnContext(CONTEXT* context);
__attribute__((always_inline)) inline void CaptureOwnContext(CONTEXT& context) { FlCaptureOwnContext(&context); }
#endif

// ---- loader lock and run-time pass-through ----

// Whether the loader lock or the process-environment-block lock is held; retries every 10 ms
// for up to ms milliseconds while it is.
bool IsLoaderLocked(int ms);
// The loader lock itself (from the process environment block); nullptr where there is none.
RTL_CRITICAL_SECTION* LoaderLockSection();
// The loader lock taken by this thread within a bound. A thread's start or end holds the loader
// lock while it takes blocks of the process heap, and a thread that faulted inside the heap keeps
// the heap's lock for good: that start or end then keeps the loader lock for good too, and the
// faulting thread's own report must not wait for it. What the report asks of the loader (a
// module's name, a module by name, a routine's address) is asked under this lock, or of a source
// that needs none, or left out. The bound (kLoaderLockMs) holds only where a wait could deadlock
// (LoaderWaitMayDeadlock); elsewhere the wait has none. After one bounded wait ran out the next
// bounded ones only look whether the lock is free, until it was had again: a report that asks
// many times waits once.
class TBoundedLoaderLock {
 public:
  TBoundedLoaderLock();
  ~TBoundedLoaderLock();
  TBoundedLoaderLock(const TBoundedLoaderLock&) = delete;
  TBoundedLoaderLock& operator=(const TBoundedLoaderLock&) = delete;
  bool Held() const { return section_ != nullptr; }

 private:
  RTL_CRITICAL_SECTION* section_ = nullptr;
};
// The routine that the run time's exception handler calls first, recorded at start-up.
using TRuntimeRoutine = void* (*)(void*, void*, void*);
void SetRuntimeRoutine(TRuntimeRoutine routine);
void* ForwardToRuntimeRoutine(void* a, void* b, void* c);

// ---- the fault guard ----

// Runs body(context); a processor fault inside it (access violation, guard page, division by
// zero, illegal instruction...) or a C++ exception that leaves it ends the body and gives false.
// For the few places where the engine runs code it cannot vouch for.
// A fault jumps back into the guard over the frames in between, whose destructors never run:
// what those frames hold is noted with the thread (below), and the guard undoes it, newest
// first, before it jumps. A throw undoes what the unwinding left noted (a raw Lock, an update
// bracket). The landing also puts back what the thread had when the guard began: its
// floating-point control and status, the direction flag, and (32-bit) its chain of frame-based
// handlers. A fault on a thread that took the loader lock inside the step is not landed.
bool RunFaultGuarded(void (*body)(void* context), void* context);
// The same for any callable (a lambda with its captures).
template <class F>
bool RunGuarded(F&& body) {
  using TBody = std::remove_reference_t<F>;
  return RunFaultGuarded([](void* c) { (*static_cast<TBody*>(c))(); },
                         const_cast<void*>(static_cast<const void*>(&body)));
}

// Runs body(context) as the outermost frame of a thread: a fault that nothing else handles ends
// the body (with false) once the unhandled-exception filter calls LandInThreadFrame for it. The
// body handles its own C++ exceptions.
bool RunThreadFrame(void (*body)(void* context), void* context);
// For the unhandled-exception filter: whether the calling thread runs inside RunThreadFrame.
bool InThreadFrame();
// Whether LandInThreadFrame would land: the thread runs inside RunThreadFrame and has not taken
// the loader lock since the frame began (a landing would leave it taken for good; such a thread
// is reported and the program closes).
bool CanLandInThreadFrame();
// Called by the unhandled-exception filter on the faulting thread: the thread goes on in its
// thread frame, which undoes what was noted since it began and gives false. The jump starts
// from the filter itself, so that no exception (one raised noncontinuable neither) needs the
// system to continue it. Returns false, at once, only when CanLandInThreadFrame is false.
// Only the engine's filter calls it: it counts the landed thread as a user of the engine until
// the thread's wrapper has left the thread registry, and the program's end waits for that count.
// A landing from anywhere else would let the end tear the registry down under the thread.
bool LandInThreadFrame();
// The same for a fault guard: an exception that no frame handler took (another compiler's throw,
// a floating-point trap...) raised inside a guarded step ends that step, as a processor fault
// does. Returns false, at once, when the innermost place to land of the thread is no fault guard
// (none, or a thread frame that began inside it) or when the step took the loader lock.
bool LandInFaultGuard();

// What a thread holds inside guarded steps: a taken lock, a scope that restores a state (a
// raised flag, a modal window and its disabled owner). undo(object) releases it when a fault
// lands past it; it runs on the faulting thread before the jump, while the frames in between
// still stand, and must not raise.
using TLandingUndo = void (*)(void* object);
void NoteHeld(void* object, TLandingUndo undo);
// Drops the newest note of object; nothing when there is none (a landing undid it already).
void NoteReleased(const void* object);
// Notes a raised flag of the thread, which a landing lowers.
inline void NoteRaisedFlag(bool* flag) {
  NoteHeld(flag, [](void* f) { *static_cast<bool*>(f) = false; });
}
// Notes a scope object whose destructor the landing runs; the destructor calls
// NoteReleased(this) first. Call it last in the constructor, once nothing there can throw: a
// throw out of a guarded step undoes the notes that are left, and a half-built object's note
// would be undone on a dead object.
template <class T>
void NoteScope(T* object) {
  NoteHeld(object, [](void* p) { static_cast<T*>(p)->~T(); });
}

// A lock of the library: every step of the engine may run in a fault guard, and a lock that a
// landing jumped over would stay taken for good. Use it with std::lock_guard. Core's locks that
// guarded steps take are of the same kind.
template <class TLock>
using TGuardedLock = TNotedLock<TLock>;
using TFLMutex = TGuardedLock<std::mutex>;
using TFLRecursiveMutex = TGuardedLock<std::recursive_mutex>;

// Tests only: routines that the engine calls at places where a fault must be survivable, so
// that a test can make one there. Unset in the programs.
struct TFLFaultSeams {
  void (*debugInfoRead)() = nullptr;  // as a module's debug information is read
  void (*handlerLists)() = nullptr;   // while an event's handler lists are read
  void (*mapCacheLocked)() = nullptr;  // with the lock of the modules' map cache taken
  void (*onceSetUp)() = nullptr;       // inside a one-time set-up of the report's parts
  void (*sendStateLocked)() = nullptr;  // with the lock of the process's send state taken
  void (*endStepRunning)() = nullptr;   // on the thread that runs the process's end step, first
};
TFLFaultSeams& FaultSeams();

// ---- texts ----

bool NeedsUnicode(const std::wstring& text);
// Shared texts: process-heap blocks that every copy of the library can read and free. The ANSI
// text and its NUL, then the UTF-16 text and its NUL when the text needs Unicode; nullptr for an
// empty text.
void* MakeSharedTextW(const std::wstring& text);
void* MakeSharedTextA(const std::string& text);
std::wstring ReadSharedText(const void* block);
void FreeSharedText(void* block);

// Replaces the report variables ("%appname%", "%date%", "%exceptMsg%"...) in one pass: every
// search ignores case and inserted text is never searched again. With keepExceptionVars the
// four that carry exception text ("%exceptClass%", "%exceptMsg%", "%bugReport%",
// "%errorDetails%") stay as they are: paths and file names must not be steered by it.
void ExpandReportVariables(HMODULE module, std::wstring& text, const std::wstring& exceptionClass,
                           const std::wstring& exceptionMessage, const std::wstring& bugReport,
                           const std::wstring& errorDetails, bool keepExceptionVars = false);

// The text on the clipboard; one that another program holds open is waited for up to 2 s.
void CopyTextToClipboard(const std::wstring& text);

// "$" and the value in lower-case hexadecimal without leading zeros, as named objects and
// thread display names carry ids.
std::wstring HexId(uint32_t value);

// ---- handles ----

// A handle held inside a guarded step: closed when its scope ends, by a throw too, and by a
// landing that jumps past it. A file left open without sharing would keep every later reader
// or writer out for the life of the process.
class TNotedHandle {
 public:
  explicit TNotedHandle(HANDLE h) : h_(h) {
    if (Valid()) NoteScope(this);
  }
  ~TNotedHandle() {
    if (!Valid()) return;
    NoteReleased(this);
    CloseHandle(h_);
  }
  TNotedHandle(const TNotedHandle&) = delete;
  TNotedHandle& operator=(const TNotedHandle&) = delete;
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};
