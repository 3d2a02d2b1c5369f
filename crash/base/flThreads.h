// The shared thread registry: one list of thread records per process, shared by every copy of
// the crash library in it, anchored in the thread-name buffer "FaultlineThreadNameBuf$<pid>".
// Reports name each thread and its creator from it and hide the library's own threads. Also the
// two thread primitives of the crash engine: listing the process's threads and opening a thread.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flBounds.h"

// One thread record, a process-heap block. Older copies of the library wrote shorter records
// (up to className, or up to creatorThreadId): readers check the block's size first.
struct TFLThreadRecord {
  uint32_t threadId;
  void* name;  // shared text
  TFLThreadRecord* next;
  void* className;  // shared text
  void* creatorAddress;
  uint32_t creatorThreadId;
  HANDLE thread;  // SYNCHRONIZE | THREAD_QUERY_INFORMATION, owned by the record
};

// The thread-name buffer.
struct TFLThreadNameBuf {
  HANDLE watchdogMutex;
  HANDLE listMutex;
  TFLThreadRecord* head;
  volatile LONG userCount;
  HANDLE mapping;  // kept open by the copy that made it
};

inline constexpr size_t kFLRecordBasic = offsetof(TFLThreadRecord, className);
inline constexpr size_t kFLRecordNoHandle = offsetof(TFLThreadRecord, thread);

#if defined(__x86_64__)
static_assert(sizeof(TFLThreadRecord) == 56 && kFLRecordBasic == 24 && kFLRecordNoHandle == 48 &&
                  sizeof(TFLThreadNameBuf) == 40,
              "thread records are shared by every library copy of the process");
#else
static_assert(sizeof(TFLThreadRecord) == 28 && kFLRecordBasic == 12 && kFLRecordNoHandle == 24 &&
                  sizeof(TFLThreadNameBuf) == 20,
              "thread records are shared by every library copy of the process");
#endif

using TDACardinal = std::vector<uint32_t>;

// The ids of the process's threads in the system's order (the main thread first).
void ListProcessThreads(TDACardinal& ids);
// A handle that child processes do not inherit; nullptr when the thread cannot be opened.
HANDLE OpenThreadById(DWORD threadId, DWORD access);

// Another thread held still while its registers or stack are read: suspended here, resumed when
// this ends. Two threads that suspend each other at once would both stay suspended for good (the
// writers of reports made at once read every thread of the process), so a thread is never
// suspended while it holds another one so: that other hold is waited for, no longer than
// kThreadHoldWaitMs, and then the thread is not held (Held() false) and goes unread.
class TThreadHold {
 public:
  explicit TThreadHold(HANDLE thread);
  ~TThreadHold();
  TThreadHold(const TThreadHold&) = delete;
  TThreadHold& operator=(const TThreadHold&) = delete;
  bool Held() const { return held_; }
  // The thread's suspend count before this hold.
  DWORD PreviousCount() const { return previous_; }

 private:
  HANDLE thread_;
  int slot_ = -1;
  bool held_ = false;
  DWORD previous_ = 0;
};

// "FaultlineThreadNameBuf$<pid>".
std::wstring ThreadNameBufName(DWORD processId);

struct TFLThreadBufferResult {
  bool opened = false;   // the registry can be used
  bool created = false;  // this copy made the buffer (and registered the main thread)
  bool shared = false;   // false: the name was taken by something untrusted, the list is private
  DWORD mainThreadId = 0;
};
// Opens the process's thread-name buffer, or makes it (owner-only) and registers the main thread
// as "main thread". An existing buffer is used only when it carries this process's stamp and
// its list lies in this process's own memory; otherwise this copy keeps a private list.
TFLThreadBufferResult OpenThreadNameBuffer();
// The last user closes the mutexes and the mapping; the calling thread's record goes with it.
void CloseThreadNameBuffer();
bool ThreadNameBufferOpen();
HANDLE ThreadListMutex();
// Holds the process's list of thread records until it ends. Waits within ms; or, with stillMs
// and busyMs, while the list changes hands, within busyMs in all, giving up once it stood still
// for stillMs. Each give-back counts as the list changing hands.
class TThreadListLock {
 public:
  explicit TThreadListLock(DWORD ms) : TThreadListLock(ms, ms) {}
  TThreadListLock(DWORD stillMs, DWORD busyMs);
  ~TThreadListLock();
  TThreadListLock(const TThreadListLock&) = delete;
  TThreadListLock& operator=(const TThreadListLock&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_ = false;
};
HANDLE WatchdogMutex();

// While the crash engine starts, registrations do not sweep ended threads.
void SetCrashEngineStarting(bool starting);

// Adds, updates or (with an empty name and no creator address) removes a thread's record.
void StoreThreadInfo(DWORD threadId, HANDLE thread, const std::wstring& name, const std::wstring& className,
                     void* creatorAddress, DWORD creatorThreadId);
// Stores the name (an empty name removes the record) and tells an attached debugger.
void AssignThreadName(DWORD threadId, const std::wstring& name);
// The name for reports: "main thread ($1f40)", "thread $1f40" or "thread $1f40 (TWorker)";
// empty for the library's own threads unless forceShow. Waits for the list while it changes
// hands (within kThreadListBusyMs) and gives up once it stood still for kThreadListStillMs, and
// after such a give-up for kThreadListStuckMs, until the list is had again.
std::wstring ThreadDisplayName(DWORD threadId, bool forceShow, void*& creatorAddress, DWORD& creatorThreadId);
