// Locks that a crash handler can give back. Its fault guards jump over the frames between a
// processor fault and the guard, so no destructor of those frames runs: a lock taken there would
// stay taken for good. A noted lock tells the handler when it is taken and released, and the
// handler releases it when a fault lands past it. Without a handler it is a plain lock.
#pragma once
#include <atomic>

// undo(object) releases the lock; the handler calls it on the faulting thread.
using TLockUndo = void (*)(void* object);
struct TLockNotes {
  void (*held)(void* object, TLockUndo undo) = nullptr;
  void (*released)(const void* object) = nullptr;
};

// Set once by the crash handler, before any fault guard can run.
inline std::atomic<const TLockNotes*> gLockNotes{nullptr};

template <class TLock>
class TNotedLock {
 public:
  void lock() {
    lock_.lock();
    Held();
  }
  bool try_lock() {
    if (!lock_.try_lock()) return false;
    Held();
    return true;
  }
  void unlock() {
    if (const TLockNotes* n = gLockNotes.load(std::memory_order_acquire)) n->released(this);
    lock_.unlock();
  }

 private:
  void Held() {
    if (const TLockNotes* n = gLockNotes.load(std::memory_order_acquire)) n->held(this, &Release);
  }
  static void Release(void* self) { static_cast<TNotedLock*>(self)->lock_.unlock(); }
  TLock lock_;
};

// Tests only: called while core's noted locks are held, so that a test can fault there. Unset in
// the programs.
struct TCoreFaultSeams {
  void (*osVersionLocked)() = nullptr;  // while the Windows version is read
  void (*progressLocked)() = nullptr;   // while a progress alert's bar moves
  bool refuseMethodStubs = false;       // MakeMethodStub finds no executable memory
};
inline TCoreFaultSeams gCoreFaultSeams;
