// Thread, work item and message hooks, and the engine's support for exceptions of the C++ run
// time. Threads and work items that the program starts run inside wrappers that record their
// creator and report an escaping exception; the message functions let a paused thread stop in
// them. All of it goes through the program's own import slots (recorded in the patch list and
// put back at shutdown) and the link-time wraps of the run time's exception routines: no code
// is ever rewritten.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zetDisAsm.h"

// Places of the run time that a run time with units, packages and safecall methods has, and
// that this one has not, so no hook stands for them:
// - SysUtilsShowExceptionHook (the run time's ShowException): no routine of this run time shows
//   an exception's message; an exception nobody catches reaches the unhandled-exception filter or
//   std::terminate, and the engine reports it there.
// - AppShowExceptionHook (the application object's ShowException): the window library has no
//   step that shows an exception after handling it; the catch of its window procedures reports
//   the exception itself (esApplicationHandleException).
// - SynchronizeHook (the hand-back of a synchronised method's exception to the waiting worker):
//   no call runs synchronised on the main thread for another thread; a worker's exception is
//   reported by the wrapper of its thread procedure.
// - InitializePackageHook (a loaded package's unit initialisation): modules are plain DLLs; a
//   static constructor that throws ends in std::terminate, which the engine reports.
// - AutoExceptionHook (the safecall frame's handler that turns an exception into a result):
//   C++ has no safecall methods; our COM methods catch at their own boundary and report there.
// - HaltFinalizeHook, InitUnitsFailedHook, FinalizeUnitsFailedHook and GuardedFinalizeUnits (unit
//   finalisation at the program's end, kept from running while the main thread's exception is in
//   flight): the engine ends a process it closes with TerminateProcess, so no static destructor or
//   exit routine runs with an exception in flight; a normal end runs them as the run time does.
// - ClassDestroyHook (an object's destruction forgets it as the thread's last exception): thrown
//   objects are freed by the run time when their handler completes, and the engine's wrap of
//   __cxa_end_catch forgets the thread's exception at that moment.
// - ExceptProcHook (the run time's last handler of a language exception, which reports and ends
//   the thread): an uncaught C++ exception goes to std::terminate or, on threads the program
//   starts, to the wrapper of the thread procedure; both report it with the thread's context.

// ---- import slots ----

// One import slot of the program that the engine redirected.
struct TImportPatch {
  void** slot;
  void* original;
  void* replacement;
};

// Redirects every import slot that holds the routine apiName of the loaded dllName to
// replacement, in the library's module and, when that is the program, in every loaded module
// that is not the system's (those in the Windows folder); next receives the real routine before
// the first slot is written. Nothing when next names another routine already or the routine is
// not there. True when a slot was written.
bool PatchImportedApi(const char* dllName, const char* apiName, void* replacement, void*& next);
// Puts back the slots that PatchImportedApi redirected to replacement (those that still hold it).
void UnpatchImportedApi(void* replacement);
// The slots redirected now, oldest first.
std::vector<TImportPatch> ImportPatches();
// Puts back every recorded slot.
void DiscardPatches();

// ---- thread and work item hooks ----

// CreateThread, CreateRemoteThread and CreateRemoteThreadEx (threads of this process only),
// msvcrt's _beginthreadex (how std::thread starts) and QueueUserWorkItem.
void InstallThreadHooks();
void RemoveThreadHooks();

// The code of a thread's creator: the first return address above the creation routine that
// lies outside the run time's thread start routines (std::thread, pthread_create). x86_64
// unwinds the stack, i686 follows the frame-pointer chain. Called by the creation hooks.
void* CreatorAddress();

// ---- message hooks ----

// GetMessageA/W and PeekMessageA/W: each calls waitWhilePaused first (a paused thread stops
// there), then the real routine. A callback already installed stays: the engine's own, which
// notes the handling thread's turns, waits while paused as well.
using TWaitWhilePaused = void (*)();
void InstallMessageHooks(TWaitWhilePaused waitWhilePaused);
void RemoveMessageHooks();

// ---- registers ----

// The registers of the caller of the routine that calls this one, as they will be when that
// routine returns (x86_64: one frame unwound; i686: return address and frame of the caller).
bool CallerContext(CONTEXT& context);

// ---- exception parameters and the C++ run time ----

// The thrown object of the calling catch block's exception (nullptr outside one).
const void* CurrentExceptionObject();

// Fills in what the catcher did not know: a nil object becomes the run time's current exception,
// a nil address its throw address, an empty prepared stack the stack at its throw (kept behind
// the exception object), a nil context the thread's last one when it belongs to this object and
// the unwinding has left none of its throw's frames yet (a catch block's object never: its
// throw's frames are gone, and the block's own calls may have written over them).
// liveStack: the lowest stack address the caller still uses; registers below it are stale.
void CompleteExceptionParams(const void*& object, uintptr_t& address, std::string& preparedStack,
                             const CONTEXT*& context, uintptr_t liveStack);
// An address 4 bytes before a call's return point becomes that return point (i686 code; x86_64
// addresses are always return points and stay as they are).
void AdjustExceptionAddress(const void* object, uintptr_t& address);
bool IsPlausibleExceptionAddress(const TFunctionInfo& info, TAddr32 address);
// The throw address and the prepared stack kept behind a thrown object; object nil: the current
// exception of the calling thread. Changes nothing it cannot read.
void ReadCppExceptInfo(uintptr_t& address, const void*& object, std::string& preparedStack);
// Called by the throw wrap: stores the throw address into the object's trailer.
void NoteCppThrow(const void* object, uintptr_t address);
// The throw address of the exception that the calling catch block handles (0: none, or thrown
// elsewhere).
uintptr_t ThrowAddressInFlight();

// The trailer behind every thrown object, after its own bytes: the throw address and its check
// value (pointer-wide), then the prepared stack of the throwing thread at the allocation (a
// 32-bit count and the entries). Valid only while check equals address XOR kTrailerCheck.
constexpr uintptr_t kTrailerCheck = static_cast<uintptr_t>(0x5A6E7C1DF00DBA5Eull);
