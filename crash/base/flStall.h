// What tells a slow step of the crash engine from one that can never end: the movement that
// every long step ticks, and the heap locks whose owner and waiters can be read.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

#include "flBounds.h"
#include "zetRef.h"

// A step that may run long (a header item, a plug-in, a bounded wait) moved on.
void TickMovement();
// The tick count of the last movement.
DWORD LastMovement();

// Finds the lock of every heap of the process, by taking each heap's lock once and twice and
// reading which lock counts it. Called at the engine's start, before the program's threads can
// fault. A heap made later is read where the start's heaps keep their locks; a destroyed one is
// read no more.
void NoteHeapLocks();

// Whether the thread holds the lock of a heap the process has now: a lock that a thread which faulted inside
// the heap's own code keeps, and that no landing gives back. With waitedFor, only a lock that
// another thread waits for counts. Reads only: it runs while the thread waits for its report.
bool HoldsHeapLock(DWORD threadId, bool waitedFor);

// Whether the thread waits inside a heap whose lock the owner holds: its registers or the live
// top of its stack point into that heap's own block. The thread is held still while it is read.
// The owner must be the caller or a thread that stands still.
bool WaitsInHeapHeldBy(HANDLE thread, DWORD ownerId);

// ---- a thread that took its request over ----

// A thread that took its request over from a handling side that stands still makes its report
// itself, while the handling thread may hold any lock of the report's way (a map cache's, a
// handler list's) and stay inside it for good. Between Enter and Leave the report's locks are
// taken with a bounded wait on that thread (see TTakeOverLock), and what it had to go without is
// noted for that thread's report. kMaxTakeOvers threads at once have notes of their own; the
// next kMaxUnnotedTakeOvers are known to take over, but what they go without is not noted (no
// per-thread memory: thread-local storage may allocate, and the faulting thread may hold the
// heap). A thread past all of them makes its report as any thread does. Only the threads in a
// slot count as taking over. Enter once, Leave once, on one thread.
constexpr int kMaxTakeOvers = 8;
constexpr int kMaxUnnotedTakeOvers = 120;
void EnterTakeOver();
void LeaveTakeOver();
// Whether the calling thread makes the report of a request it took over.
bool TakingOver();
// A thread that faulted holding a heap's lock, counted from its fault until it returns: while one
// is counted a wait for the loader lock may never end on any thread (a thread's start or end holds
// the loader lock while it waits for that heap).
class TFaultHoldingHeap {
 public:
  TFaultHoldingHeap();
  ~TFaultHoldingHeap();
  TFaultHoldingHeap(const TFaultHoldingHeap&) = delete;
  TFaultHoldingHeap& operator=(const TFaultHoldingHeap&) = delete;

 private:
  bool counted_ = false;
};
// Whether a wait of the calling thread for the loader lock could deadlock: it takes its request
// over, it holds a heap's lock, or a thread that faulted holding one is counted.
bool LoaderWaitMayDeadlock();
// A part of the report that the calling thread left out: a lock of it stayed held. The text is a
// constant's; each part is noted once. Taking over, the thread notes it for its take-over (with
// no notes of its own, nowhere); otherwise for the report it makes (TReportUnderWay), if any.
void NoteLeftOut(const wchar_t* part);
// The parts the calling thread left out since its EnterTakeOver, and those of the report it
// makes, as "a, b"; empty when none. A thread taking over without notes of its own says that
// they are not noted.
std::wstring LeftOutParts();
// The calling thread, taking over, wrote its report: the end of the program may follow.
void TakeOverWritten();
// The other threads taking over whose reports are still to be written. Where nothingMoves (no
// report nor step moved for the proof road's stall), it leaves out those that wait inside a heap
// whose lock the calling thread holds: their report can never be written. Not before: a thread
// that writes its report moves it, and its registers and stack may hold that heap's address all
// the same (a program keeps the handle of a heap it made in a local).
int OtherTakeOversWriting(bool nothingMoves);
// Whether the thread waits inside a heap whose lock the calling thread holds: a report of its
// can never be written while the calling thread goes on holding it.
bool WaitsInOwnHeap(DWORD threadId);

// ---- reports under way ----

// What one report went without: parts named by constant texts, each once. The report's own
// thread and its completion's note at once; no heap.
class TLeftOutNotes {
 public:
  void Note(const wchar_t* part);
  void Clear();
  // Adds the parts that parts ("a, b") does not name yet.
  void AddTo(std::wstring& parts) const;

 private:
  static constexpr int kMaxParts = 16;
  std::atomic<const wchar_t*> parts_[kMaxParts] = {};
};

// A report being made, known with its thread for as long as this lives, and with its exception
// object once that is noted: the log-off's keeper saves the exceptions, and an end that closes
// the program waits for the owed ones (OwnReportsWriting): those a thread makes itself outside a
// take-over (no handling thread to ask, the pipe closed, or the loader lock held when it was
// asked for). No heap is used: the reports are kept in fixed slots; past them an owed report is
// only counted, and its exception is not kept.
constexpr int kMaxReportsUnderWay = 64;
class TReportUnderWay {
 public:
  explicit TReportUnderWay(bool owed);
  ~TReportUnderWay();
  TReportUnderWay(const TReportUnderWay&) = delete;
  TReportUnderWay& operator=(const TReportUnderWay&) = delete;
  // The report's exception object, kept alive from now on until this ends.
  void Note(IZetRef* exception);
  // Where the parts the calling thread leaves out go from now on (NoteLeftOut): the report's.
  void KeepLeftOut(TLeftOutNotes* notes);

 private:
  int slot_ = -1;
  bool owed_ = false;
};
// The exception objects of the reports under way, each with a reference of its own; at most
// kMaxReportsUnderWay.
int ReportsUnderWay(ZetPtr<IZetRef> (&found)[kMaxReportsUnderWay]);
// The owed reports other threads make and have not yet written, leaving out, where nothingMoves,
// those whose thread waits inside a heap whose lock the calling thread holds (as
// OtherTakeOversWriting).
int OwnReportsWriting(bool nothingMoves);

// How long a thread taking over waits for a lock of the report before it goes without it: far
// above the time any of those locks is held for. After one such wait of a thread ran out its
// others only look whether their lock is free: a report that needs many of them waits once
// (kTakeOverLockMs).
// Waits for the lock within the take-over's bound; true when it was taken.
bool TakeOverWait(bool (*tryTake)(void* lock), void* lock);

// A lock of the report's way: taken as usual, and on a thread that took its request over within
// a bound, after which the scope goes on without it (Held() false; part is noted left out when
// given).
template <class TLock>
class TTakeOverLock {
 public:
  explicit TTakeOverLock(TLock& lock, const wchar_t* part = nullptr) {
    if (!TakingOver()) {
      lock.lock();
      lock_ = &lock;
      return;
    }
    if (TakeOverWait([](void* l) { return static_cast<TLock*>(l)->try_lock(); }, &lock)) lock_ = &lock;
    else if (part) NoteLeftOut(part);
  }
  ~TTakeOverLock() {
    if (lock_) lock_->unlock();
  }
  TTakeOverLock(const TTakeOverLock&) = delete;
  TTakeOverLock& operator=(const TTakeOverLock&) = delete;
  bool Held() const { return lock_ != nullptr; }

 private:
  TLock* lock_ = nullptr;
};
