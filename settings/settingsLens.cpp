// The lens-memory worker.
#include "settingsLens.h"

#include "settingsClasses.h"

std::atomic<bool> RepeatLensMemory{false};

namespace {

struct TLensRequest {
  std::string controlType, address;
  uint8_t number = 0;
  bool operator==(const TLensRequest& o) const {
    return controlType == o.controlType && address == o.address && number == o.number;
  }
};

// Everything below is guarded by g_lock, except the seams, which are set before use.
CRITICAL_SECTION g_lock;
bool g_lockReady = false;
HANDLE g_stop = nullptr;  // manual reset: signalled while the unit stops
bool g_stopping = false;
bool g_repeatMarker = false;
TLensRequest g_pending, g_last;
HANDLE g_worker = nullptr;

std::atomic<ILensProjector*> g_control{nullptr};
std::atomic<TLensMemorySleep> g_sleep{nullptr};
std::atomic<TLensMemoryHook> g_hook{nullptr};
std::atomic<void*> g_hookContext{nullptr};

bool RealSleep(uint32_t ms, HANDLE stop) { return WaitForSingleObject(stop, ms) == WAIT_TIMEOUT; }

bool Pause(uint32_t ms) {
  TLensMemorySleep sleep = g_sleep.load();
  return (sleep ? sleep : RealSleep)(ms, g_stop);
}

void CallHook(int flag) {
  if (TLensMemoryHook hook = g_hook.load()) hook(g_hookContext.load(), flag);
}

// Returns false when the unit stops during a pause.
bool MoveLens(ILensProjector* c, const TLensRequest& r) {
  if (r.controlType == "SonyProjector") {
    uint8_t status = 0;
    bool on = c->SonyGetPowerStatus(r.address, status) || c->SonyGetPowerStatus(r.address, status);
    if (!on || status != 3) return true;
    uint8_t current = 0;
    if (c->SonyGetLensMemory(r.address, current) && current == r.number) return true;
    CallHook(-1);
    bool moving = c->SonySetLensMemory(r.address, r.number);
    bool goOn = !moving || Pause(29000);
    CallHook(0);
    return goOn;
  }
  CallHook(-1);
  char state = 0;
  bool ok = c->JvcGetPower(r.address, state) || c->JvcGetPower(r.address, state);
  bool goOn = true;
  uint32_t elapsed = 0;
  // A projector that answered at once has accepted the move and is still busy with it.
  if (ok && state == '1' && c->JvcSelectLensMemory(r.address, r.number, elapsed) && elapsed < 500)
    goOn = Pause(29000);
  CallHook(0);
  return goOn;
}

void RunWorker() {
  for (;;) {
    TLensRequest request;
    EnterCriticalSection(&g_lock);
    const bool repeat = RepeatLensMemory.load() || g_repeatMarker;
    if (g_stopping || g_pending.controlType.empty() || (!repeat && g_pending == g_last)) {
      CloseHandle(g_worker);
      g_worker = nullptr;
      LeaveCriticalSection(&g_lock);
      return;
    }
    RepeatLensMemory = false;
    g_last = g_pending;
    request = g_pending;
    g_pending = TLensRequest();
    LeaveCriticalSection(&g_lock);

    // An unreachable, switched off or refusing projector is skipped: the request still counts
    // as carried out.
    ILensProjector* control = g_control.load();
    if (control && !MoveLens(control, request)) continue;
    Pause(1000);
  }
}

DWORD WINAPI LensMemoryThread(void*) {
  try {
    RunWorker();
  } catch (...) {
    // Nothing may unwind out of a thread procedure; the worker ends, a new request restarts it.
    EnterCriticalSection(&g_lock);
    if (g_worker) CloseHandle(g_worker);
    g_worker = nullptr;
    LeaveCriticalSection(&g_lock);
  }
  return 0;
}

}  // namespace

void SetLensProjector(ILensProjector* control) { g_control = control; }
void SetLensMemorySleep(TLensMemorySleep sleep) { g_sleep = sleep; }
void SetLensMemoryHook(TLensMemoryHook hook, void* context) {
  g_hookContext = context;
  g_hook = hook;
}

void LensMemoryStart() {
  if (!g_lockReady) {
    InitializeCriticalSection(&g_lock);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_lockReady = true;
  }
  EnterCriticalSection(&g_lock);
  g_stopping = false;
  ResetEvent(g_stop);
  g_repeatMarker = FileBesideProgram(L"lensMemoryHack");
  LeaveCriticalSection(&g_lock);
}

// The worker is stopped before the lock goes: it may be pausing or talking to the projector.
// One that does not end in time (a projector call runs into its own time-out) keeps the lock,
// which is then never deleted.
void LensMemoryStop(uint32_t stopWaitMs) {
  if (!g_lockReady) return;
  HANDLE worker = nullptr;
  EnterCriticalSection(&g_lock);
  g_stopping = true;
  SetEvent(g_stop);
  g_pending = TLensRequest();
  if (g_worker)
    DuplicateHandle(GetCurrentProcess(), g_worker, GetCurrentProcess(), &worker, SYNCHRONIZE,
                    FALSE, 0);
  LeaveCriticalSection(&g_lock);
  bool ended = true;
  if (worker) {
    ended = WaitForSingleObject(worker, stopWaitMs) == WAIT_OBJECT_0;
    CloseHandle(worker);
  }
  if (!ended) return;
  g_last = TLensRequest();
  CloseHandle(g_stop);
  g_stop = nullptr;
  DeleteCriticalSection(&g_lock);
  g_lockReady = false;
}

void SetLensMemoryRepeatMarker(bool present) {
  if (!g_lockReady) return;
  EnterCriticalSection(&g_lock);
  g_repeatMarker = present;
  LeaveCriticalSection(&g_lock);
}

void QueueLensMemory(const std::string& controlType, const std::string& address, uint8_t number) {
  if (!g_lockReady) return;
  EnterCriticalSection(&g_lock);
  if (!g_stopping) {
    g_pending = {controlType, address, number};
    if (!g_worker) g_worker = CreateThread(nullptr, 0, LensMemoryThread, nullptr, 0, nullptr);
  }
  LeaveCriticalSection(&g_lock);
}

bool LensMemoryWorkerRunning() {
  if (!g_lockReady) return false;
  EnterCriticalSection(&g_lock);
  bool running = g_worker != nullptr;
  LeaveCriticalSection(&g_lock);
  return running;
}
