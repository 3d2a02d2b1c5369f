// faultKid's kinds for threads that the engine must not wait on. Exit codes: 0 the program went
// on, 5 a thread was left waiting.
//   firsttouch  a worker's first exception comes while another thread holds the process heap's
//               lock and the run time's heap: the engine's first handler keeps nothing for a
//               thread that has no state yet, so the worker's guarded fault lands at once, with
//               the heaps still held
//   pipefill    65 workers hand caught throws over while the normal end, which found no
//               request, is about to close the pipe: 64 requests fill it and the 65th writer
//               waits for room. The end completes every one of them (each handled in
//               the quick phase, so none is saved)
//   donecount   the main thread hands 300 caught throws over, one after the other, each handled
//               in the quick phase; right after each returns, no request may count as pending
//               (a program that waits for its next request to be queued reads that count):
//               exit code 6 when one still did
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "flBase.h"
#include "flEvents.h"
#include "flHandler.h"

namespace {

// ---- a first exception while the heaps are held ----

HANDLE gGuardsMade = nullptr, gHeapsHeld = nullptr, gLanded = nullptr, gDecided = nullptr;

DWORD WINAPI HoldHeaps(void*) {
  using TLock = void(__cdecl*)(int);
  using THeapHandle = intptr_t(__cdecl*)();
  HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
  const auto lock = reinterpret_cast<TLock>(reinterpret_cast<void*>(GetProcAddress(runtime, "_lock")));
  const auto unlock = reinterpret_cast<TLock>(reinterpret_cast<void*>(GetProcAddress(runtime, "_unlock")));
  const auto heapHandle =
      reinterpret_cast<THeapHandle>(reinterpret_cast<void*>(GetProcAddress(runtime, "_get_heap_handle")));
  HANDLE runtimeHeap = heapHandle ? reinterpret_cast<HANDLE>(heapHandle()) : nullptr;
  WaitForSingleObject(gGuardsMade, 30000);
  HeapLock(GetProcessHeap());
  if (runtimeHeap) HeapLock(runtimeHeap);
  if (lock) lock(4);  // the run time's lock of its heap
  SetEvent(gHeapsHeld);
  WaitForSingleObject(gDecided, 60000);
  if (unlock) unlock(4);
  if (runtimeHeap) HeapUnlock(runtimeHeap);
  HeapUnlock(GetProcessHeap());
  return 0;
}

DWORD WINAPI FirstTouch(void*) {
  // Its guards are made while the heaps are free, as a thread's first guard makes them.
  RunGuarded([] {});
  SetEvent(gGuardsMade);
  WaitForSingleObject(gHeapsHeld, 30000);
  if (!RunGuarded([] { *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1; })) SetEvent(gLanded);
  return 0;
}

int FirstTouchWhileHeapsHeld() {
  gGuardsMade = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gHeapsHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gLanded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gDecided = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE holder = CreateThread(nullptr, 0, &HoldHeaps, nullptr, 0, nullptr);
  HANDLE toucher = CreateThread(nullptr, 0, &FirstTouch, nullptr, 0, nullptr);
  if (WaitForSingleObject(gHeapsHeld, 30000) != WAIT_OBJECT_0) return 5;
  // Far above the moment a landing takes; the holder lets go only after that.
  const bool landed = WaitForSingleObject(gLanded, 20000) == WAIT_OBJECT_0;
  SetEvent(gDecided);
  WaitForSingleObject(holder, 30000);
  WaitForSingleObject(toucher, 30000);
  CloseHandle(holder);
  CloseHandle(toucher);
  return landed ? 0 : 5;
}

// ---- a full pipe at the end ----

constexpr int kPipeWriters = 65;
constexpr int kPipeRoom = 64;  // the requests the pipe holds
HANDLE gEndFoundNone = nullptr, gLastWriterWrites = nullptr;
std::atomic<int> gReturned{0};

void HandledQuickly(IFLException*, bool& handled) { handled = true; }

// Writers take the pipe's lock in turn: the one that comes after a full pipe's requests is the
// one that waits for room.
void NoteWriterAfterFullPipe() {
  if (PendingExceptionRequests() >= kPipeRoom) SetEvent(gLastWriterWrites);
}

// The handling thread, once the end found the pipe empty: the workers write now. It goes on once
// the pipe is full and the last writer tries to write, which then waits. Sixty-five first
// throws take well under a second on a quiet machine and over twenty on a loaded one: the bound
// only keeps a pipe that never fills from hanging the kid.
void LetThePipeFill() {
  SetEvent(gEndFoundNone);
  WaitForSingleObject(gLastWriterWrites, 90000);
  AppendBeside(L".pipe", "written " + std::to_string(PendingExceptionRequests()) + "\n");
}

DWORD WINAPI PipeWriter(void*) {
  WaitForSingleObject(gEndFoundNone, 30000);
  try {
    throw std::runtime_error("faultKid fills the pipe");
  } catch (...) {
    HandleCaughtException(etNormal, nullptr, 0, true);
  }
  ++gReturned;
  return 0;
}

int FullPipeAtTheEnd() {
  RegisterExceptionHandler(&HandledQuickly, stDontSync, epQuickFiltering);
  gEndFoundNone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gLastWriterWrites = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EndSeams().endFoundPipeEmpty = &LetThePipeFill;
  EndSeams().requestWriting = &NoteWriterAfterFullPipe;
  HANDLE writers[kPipeWriters];
  for (HANDLE& w : writers) w = CreateThread(nullptr, 0, &PipeWriter, nullptr, 0, nullptr);
  StopCrashHandling();
  bool ended = true;
  for (HANDLE w : writers) {
    ended = WaitForSingleObject(w, 30000) == WAIT_OBJECT_0 && ended;
    CloseHandle(w);
  }
  return ended && gReturned.load() == kPipeWriters ? 0 : 5;
}

// ---- a request that is done counts no more ----

int DoneRequestsCountNoMore() {
  RegisterExceptionHandler(&HandledQuickly, stDontSync, epQuickFiltering);
  int counted = 0;
  for (int i = 0; i < 300; ++i) {
    try {
      throw std::runtime_error("faultKid counts");
    } catch (...) {
      HandleCaughtException(etNormal, nullptr, 0, true);
    }
    if (PendingExceptionRequests() != 0) ++counted;
  }
  AppendBeside(L".count", "still counted " + std::to_string(counted) + "\n");
  return counted ? 6 : 0;
}

}  // namespace

bool RunLockKind(const std::wstring& kind, int& code) {
  if (kind == L"firsttouch") code = FirstTouchWhileHeapsHeld();
  else if (kind == L"pipefill") code = FullPipeAtTheEnd();
  else if (kind == L"donecount") code = DoneRequestsCountNoMore();
  else return false;
  return true;
}
