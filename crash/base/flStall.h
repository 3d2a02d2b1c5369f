// What tells a slow step of the crash engine from one that can never end: the movement that
// every long step ticks, and the heap locks whose owner and waiters can be read.
#pragma once
#include <windows.h>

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
