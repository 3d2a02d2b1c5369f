#include "flWatchdog.h"

#include <atomic>
#include <mutex>

#include "flBase.h"
#include "flHandler.h"
#include "flSettings.h"
#include "flThreads.h"
#include "zetTools.h"

namespace {

constexpr UINT_PTR kAnswer = 777;

HWND gProbeWindow = nullptr;
UINT gProbeMessage = 0;
DWORD gMainThreadId = 0;
HANDLE gThread = nullptr;
std::atomic<DWORD> gThreadId{0};
HANDLE gStopEvent = nullptr;
std::atomic<bool> gStop{false};
// Signalled while counting runs; reset while an exception is handled.
HANDLE gRunEvent = nullptr;
TFLMutex gHoldLock;
// The holds of the threads that wait for their reports, counted whether a watchdog runs or not:
// one that starts (or starts again) while a report is made begins held.
int gHoldNesting = -1;
std::atomic<int> gMisses{0};
std::atomic<uint32_t> gInterval{0};
uint32_t gFreezeTimeout = 60000;

// On the main thread: the answer to one probe.
void AntiFreezeReply(HWND, UINT, WPARAM wParam, LPARAM, LRESULT& result) {
  if (wParam) PostMessageW(reinterpret_cast<HWND>(wParam), WM_NULL, kAnswer, kAnswer);
  else if (DWORD watchdog = gThreadId.load()) PostThreadMessageW(watchdog, WM_NULL, kAnswer, kAnswer);
  result = kAnswer;
}

// Takes every message of the thread's queue; true when the main thread answered among them.
bool TakeAnswers() {
  bool answered = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (!msg.hwnd && msg.message == WM_NULL && msg.wParam == kAnswer && msg.lParam == static_cast<LPARAM>(kAnswer))
      answered = true;
  return answered;
}

DWORD WINAPI AntiFreezeThread(void*) {
  AssignThreadName(GetCurrentThreadId(), L"Faultline - AntiFreezeThread");
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the answers
  // One watchdog of the process probes at a time.
  HANDLE mutex = WatchdogMutex();
  bool owned = false;
  if (mutex) {
    HANDLE waits[2] = {gStopEvent, mutex};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1 || w == WAIT_ABANDONED_0 + 1) owned = true;
    else return 0;
  }
  const uint32_t base = gFreezeTimeout / 10 ? gFreezeTimeout / 10 : 1;
  uint32_t interval = base;
  gInterval = interval;
  HANDLE running[2] = {gStopEvent, gRunEvent};
  while (!gStop.load()) {
    if (WaitForMultipleObjects(2, running, FALSE, INFINITE) != WAIT_OBJECT_0 + 1 || gStop.load()) break;
    PostMessageW(gProbeWindow, gProbeMessage, 0, 0);
    if (WaitForSingleObject(gStopEvent, interval) != WAIT_TIMEOUT) break;
    if (TakeAnswers()) {
      gMisses = 0;
      interval = base;
      gInterval = interval;
    } else if (++gMisses >= 10) {
      HandleCaughtException(etFrozen, nullptr, 0, true, 0, 0, nullptr, esAntiFreezeCheck);
      gMisses = 0;
      interval += interval / 2;
      gInterval = interval;
    }
  }
  if (owned) ReleaseMutex(mutex);
  gInterval = 0;
  return 0;
}

}  // namespace

void StartAntiFreeze() {
  if (gProbeWindow) return;
  HWND window = GetHandlerWindow(0);
  if (!window) return;
  ZetPtr<IFLModuleSettings> settings = MainModuleSettings();
  if (settings) gFreezeTimeout = settings->GetFreezeTimeout();
  gProbeMessage = RegisterMsgCallback(&AntiFreezeReply, 0, 0);
  if (!gProbeMessage) return;
  gProbeWindow = window;
  gMainThreadId = GetCurrentThreadId();
  gStop = false;
  gMisses = 0;
  gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard<TFLMutex> l(gHoldLock);
    gRunEvent = CreateEventW(nullptr, TRUE, gHoldNesting < 0, nullptr);
  }
  DWORD id = 0;
  gThread = gStopEvent && gRunEvent ? CreateThread(nullptr, 0, &AntiFreezeThread, nullptr, CREATE_SUSPENDED, &id)
                                    : nullptr;
  if (!gThread) {
    StopAntiFreeze();
    return;
  }
  gThreadId = id;
  SetThreadPriority(gThread, THREAD_PRIORITY_HIGHEST);
  ResumeThread(gThread);
}

void StopAntiFreeze() {
  if (!gProbeWindow) return;
  gStop = true;
  if (gStopEvent) SetEvent(gStopEvent);
  UnregisterMsgCallback(&AntiFreezeReply, gProbeMessage, gMainThreadId);
  gProbeWindow = nullptr;
  gProbeMessage = 0;
  // The thread sees the stop event at once unless a freeze report is being built; it is
  // never killed: when it does not end in time, its events stay open for it.
  bool ended = !gThread;
  if (gThread) {
    ended = WaitForSingleObject(gThread, 2000) == WAIT_OBJECT_0;
    CloseHandle(gThread);
    gThread = nullptr;
  }
  if (const DWORD id = gThreadId.exchange(0)) AssignThreadName(id, L"");
  std::lock_guard<TFLMutex> l(gHoldLock);
  if (ended) {
    if (gStopEvent) CloseHandle(gStopEvent);
    if (gRunEvent) CloseHandle(gRunEvent);
  }
  gStopEvent = gRunEvent = nullptr;
}

void HoldFreezeCheck(bool hold) {
  // The watchdog's own report holds nothing: its thread is not running meanwhile.
  const DWORD watchdog = gThreadId.load();
  if (watchdog && watchdog == GetCurrentThreadId()) return;
  std::lock_guard<TFLMutex> l(gHoldLock);
  if (hold) {
    gMisses = 0;
    if (++gHoldNesting == 0 && gRunEvent) ResetEvent(gRunEvent);
  } else {
    if (--gHoldNesting < 0) {
      gHoldNesting = -1;
      if (gRunEvent) SetEvent(gRunEvent);
    }
    gMisses = 0;
  }
}

void ResetFreezeMisses() { gMisses = 0; }
int FreezeMisses() { return gMisses.load(); }
uint32_t FreezeProbeInterval() { return gInterval.load(); }
DWORD AntiFreezeThreadId() { return gThreadId.load(); }

bool PostFreezeProbe(HWND answerTo) {
  return gProbeWindow && gProbeMessage && PostMessageW(gProbeWindow, gProbeMessage, reinterpret_cast<WPARAM>(answerTo), 0);
}
