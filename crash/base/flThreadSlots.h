// Fixed tables of slots that threads claim by their id. No heap and no lock: a thread that
// faulted, and may hold the heap or any lock, claims, finds and gives back its slot.
#pragma once
#include <windows.h>

#include <atomic>
#include <type_traits>

// What makes a slot a thread's: the id of the thread that claimed it; 0 while it is free.
struct TThreadSlot {
  std::atomic<DWORD> thread{0};
};

// N slots of TSlot: a TThreadSlot with what its thread keeps beside it. A slot has one thread
// at a time; what it keeps beside the id is set up by the thread that claimed it. Slots are
// claimed in order: the first free one is taken, so the low slots fill first.
template <class TSlot, int N>
class TThreadSlots {
  static_assert(std::is_base_of_v<TThreadSlot, TSlot>, "a slot says which thread claimed it");
  static_assert(N > 0, "a table has slots");

 public:
  // Claims the first free slot for the calling thread; nullptr when every slot is taken. A
  // thread that holds a slot already gets another one: the caller asks Own() first where one
  // slot a thread is meant.
  TSlot* Claim() {
    const DWORD self = GetCurrentThreadId();
    for (TSlot& slot : slots_) {
      DWORD free = 0;
      if (slot.thread.compare_exchange_strong(free, self)) return &slot;
    }
    return nullptr;
  }
  // Gives the slot back: any thread may claim it from now on.
  void Release(TSlot& slot) { slot.thread = 0; }
  // The first slot the thread holds; nullptr when it holds none (and for thread 0).
  TSlot* Find(DWORD thread) {
    if (thread == 0) return nullptr;
    for (TSlot& slot : slots_)
      if (slot.thread.load() == thread) return &slot;
    return nullptr;
  }
  TSlot* Own() { return Find(GetCurrentThreadId()); }
  // Where the slot stands in the table, from 0.
  int IndexOf(const TSlot& slot) const { return static_cast<int>(&slot - slots_); }
  TSlot& operator[](int index) { return slots_[index]; }

  TSlot* begin() { return slots_; }
  TSlot* end() { return slots_ + N; }
  const TSlot* begin() const { return slots_; }
  const TSlot* end() const { return slots_ + N; }

 private:
  TSlot slots_[N];
};
