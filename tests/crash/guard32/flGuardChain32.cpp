// 32-bit only: the chain of frame-based handlers at fs:0 after a landing. A record registered
// between a guard and the fault (as the system's own around a window procedure, or the crash
// dialog's modal loop inside a guard) must not stay at the head of the chain over stack that
// the landing gives back: the next exception that the vectored handlers pass on would walk it.
// Exit code 0: passed; 1: the step was not landed; 2: the chain was not restored; 3: a later
// exception did not reach the handler registered after the landing.
#include <windows.h>

#include <cstdint>

#include "flBase.h"

namespace {

struct TRecord {
  TRecord* next;
  void* handler;
};

TRecord* ChainHead() {
  TRecord* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(TRecord* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

EXCEPTION_DISPOSITION __cdecl StaleHandler(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
  // Never called: its record lies on stack the landing gave back.
  ExitProcess(4);
}

volatile bool gLaterSeen = false;
int* volatile gNowhere = reinterpret_cast<int*>(static_cast<uintptr_t>(0x10));

EXCEPTION_DISPOSITION __cdecl LaterHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionCode == 0xE0000047) gLaterSeen = true;
  return ExceptionContinueExecution;
}

__attribute__((noinline)) void RegisterAndFault() {
  TRecord record{ChainHead(), reinterpret_cast<void*>(&StaleHandler)};
  SetChainHead(&record);
  *gNowhere = 1;
  SetChainHead(record.next);
}

}  // namespace

int main() {
  TRecord* const before = ChainHead();
  if (RunGuarded([] { RegisterAndFault(); })) return 1;
  if (ChainHead() != before) return 2;
  // A continuable exception after the landing is dispatched through a sound chain.
  TRecord later{ChainHead(), reinterpret_cast<void*>(&LaterHandler)};
  SetChainHead(&later);
  RaiseException(0xE0000047, 0, 0, nullptr);
  SetChainHead(later.next);
  return gLaterSeen ? 0 : 3;
}
