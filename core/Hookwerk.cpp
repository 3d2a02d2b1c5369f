#include "Hookwerk.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "hookwerkPort.h"
#include "zetRemote.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetTypes.h"

namespace {

constexpr TMaskedText kPortPrefix{"\\RPC Control\\HookwerkIpc_"};
constexpr TMaskedText kAnswerInfix{"_Answer"};
constexpr TMaskedText kMappingSuffix{"_Map"};
constexpr TMaskedText kEventInfix{"_Event"};
constexpr TMaskedText kSessionPrefix{"Session\\"};
constexpr TMaskedText kNoFileViews{"NtQueryVirtualMemory"};

constexpr ULONG kMaxConnectInfo = sizeof(TLpcConnectInfo);
constexpr ULONG kMaxPortMessage = 300;
constexpr ULONG kReceiveRoom = 412;
// Data in a view is copied once; a view larger than any message of this system is refused.
constexpr uint32_t kMaxMessageLength = 1u << 20;
constexpr uint32_t kMaxThreads = 64;
constexpr DWORD kIdleRetireMs = 100;
constexpr DWORD kStopWaitMs = 5000;

struct TLpcQueue;

// One received message: the port message as received (or, with data from a view, its head and
// the data behind the connection information header).
struct TLpcMessage {
  TLpcMessage* next = nullptr;
  std::string name;
  TIpcCallback callback = nullptr;
  void* context = nullptr;
  TIpcAnswer answer;
  size_t prv = 0;  // position of the connection information in `port`
  uint32_t messageLength = 0;
  std::vector<uint8_t> port;

  TLpcConnectInfo* Info() { return reinterpret_cast<TLpcConnectInfo*>(port.data() + prv); }
  const uint8_t* Data() const { return port.data() + prv + kLpcConnectHeaderSize; }
};

struct TLpcWorkerThread {
  HANDLE handle = nullptr;
  HANDLE parentSemaphore = nullptr;
  HANDLE event = nullptr;
  std::atomic<TLpcMessage*> pm{nullptr};
  std::atomic<uint32_t> lastActive{0};
  std::atomic<bool> shutdown{false};
  TLpcQueue* queue = nullptr;
};

struct TLpcQueue {
  std::string name;
  TIpcCallback callback = nullptr;
  void* context = nullptr;
  uint32_t maxThreadCount = 16;
  uint32_t zetQueueLen = 0;
  IPortLayer* layer = nullptr;
  HANDLE port = nullptr;
  uint32_t counter = 0;
  TLpcMessage* pm = nullptr;  // head; the list is first in, first out
  TLpcMessage* tail = nullptr;
  CRITICAL_SECTION section;
  HANDLE semaphore = nullptr;
  std::atomic<bool> shutdown{false};
  HANDLE portThread = nullptr;
  HANDLE dispatchThread = nullptr;
  std::vector<TLpcWorkerThread*> workerThreads;  // changed by the dispatcher only
  std::atomic<int> liveWorkers{0};
};

std::mutex gQueueListLock;
std::vector<TLpcQueue*> gQueues;

void FreeMessage(TLpcMessage* message) {
  if (!message) return;
  CloseIpcAnswer(message->answer);
  delete message;
}

// ---- worker ----

DWORD WINAPI LpcWorkerThreadProc(void* parameter) {
  auto* worker = static_cast<TLpcWorkerThread*>(parameter);
  TLpcQueue* queue = worker->queue;
  for (;;) {
    if (worker->shutdown) break;
    WaitForSingleObject(worker->event, INFINITE);
    TLpcMessage* message = worker->pm.load();
    if (worker->shutdown || !message) break;
    try {
      message->callback(message->name.c_str(), message->Data(), message->messageLength,
                        message->answer.len ? message->answer.buf : nullptr, message->answer.len, message->context);
    } catch (...) {
      // A failing callback loses its message, never the worker.
      HandleCallbackException();
    }
    if (message->answer.len != 0) SetEvent(message->answer.event2);
    worker->lastActive = GetTickCount();
    worker->pm = nullptr;
    FreeMessage(message);
    ReleaseSemaphore(worker->parentSemaphore, 1, nullptr);
  }
  FreeMessage(worker->pm.exchange(nullptr));
  {
    std::lock_guard<std::mutex> g(gQueueListLock);
    CloseHandle(worker->event);
    CloseHandle(worker->handle);
    delete worker;
  }
  --queue->liveWorkers;
  return 0;
}

// ---- dispatcher ----

bool StartWorker(TLpcQueue& queue, TLpcMessage* message) {
  auto* worker = new TLpcWorkerThread;
  worker->queue = &queue;
  worker->parentSemaphore = queue.semaphore;
  worker->event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  worker->pm = message;
  if (worker->event) {
    ++queue.liveWorkers;
    queue.workerThreads.push_back(worker);
    // The worker closes its own handle when it ends; the dispatcher only needs it to exist.
    HANDLE thread = CreateThread(nullptr, 0, LpcWorkerThreadProc, worker, CREATE_SUSPENDED, nullptr);
    if (thread) {
      worker->handle = thread;
      ResumeThread(thread);
      return true;
    }
    --queue.liveWorkers;
    queue.workerThreads.pop_back();
    CloseHandle(worker->event);
  }
  delete worker;
  return false;
}

void RetireIdleWorkers(TLpcQueue& queue) {
  auto& workers = queue.workerThreads;
  const uint32_t now = GetTickCount();
  for (size_t i = workers.size(); i-- > 0;) {
    TLpcWorkerThread* w = workers[i];
    if (w->pm.load() != nullptr || uint32_t(now - w->lastActive.load()) <= kIdleRetireMs) continue;
    if (i == 0 && workers.size() < 2) continue;  // one worker is always kept
    w->shutdown = true;
    SetEvent(w->event);
    workers[i] = workers.back();
    workers.pop_back();
  }
}

DWORD WINAPI LpcDispatcherThreadProc(void* parameter) {
  auto* queue = static_cast<TLpcQueue*>(parameter);
  while (!queue->shutdown) {
    WaitForSingleObject(queue->semaphore, INFINITE);
    if (queue->shutdown) break;
    TLpcMessage* message = nullptr;
    EnterCriticalSection(&queue->section);
    if ((message = queue->pm) != nullptr) {
      queue->pm = message->next;
      if (!queue->pm) queue->tail = nullptr;
      message->next = nullptr;
    }
    LeaveCriticalSection(&queue->section);
    while (message && !queue->shutdown) {
      for (TLpcWorkerThread* w : queue->workerThreads)
        if (w->pm.load() == nullptr) {
          w->pm = message;
          SetEvent(w->event);
          message = nullptr;
          break;
        }
      if (message && queue->workerThreads.size() < queue->maxThreadCount && StartWorker(*queue, message))
        message = nullptr;
      // Every worker is busy: a finishing one releases the semaphore.
      if (message) WaitForSingleObject(queue->semaphore, INFINITE);
    }
    FreeMessage(message);
    RetireIdleWorkers(*queue);
  }
  for (TLpcWorkerThread* w : queue->workerThreads) {
    w->shutdown = true;
    SetEvent(w->event);
  }
  queue->workerThreads.clear();
  return 0;
}

// ---- listener ----

// The remote view description of accept: 24 bytes on 64-bit Windows, else 12.
struct TViewDescription {
  uint8_t bytes[24] = {};
  explicit TViewDescription(bool wide) {
    const uint32_t length = wide ? 24 : 12;
    std::memcpy(bytes, &length, 4);
  }
  bool Wide() const { return bytes[0] == 24; }
  uint64_t Size() const {
    uint64_t v = 0;
    std::memcpy(&v, bytes + (Wide() ? 8 : 4), Wide() ? 8 : 4);
    return v;
  }
  const uint8_t* Base() const {
    uint64_t v = 0;
    std::memcpy(&v, bytes + (Wide() ? 16 : 8), Wide() ? 8 : 4);
    return reinterpret_cast<const uint8_t*>(uintptr_t(v));
  }
};

void Refuse(TLpcQueue& queue, TLpcMessage* record, TPortMessage* message) {
  record->Info()->senderProcessId = 0;
  HANDLE none = nullptr;
  queue.layer->Accept(none, queue.port, message, false, nullptr);
  if (none) queue.layer->ClosePort(none);
  delete record;
}

DWORD WINAPI LpcListenerThreadProc(void* parameter) {
  auto* queue = static_cast<TLpcQueue*>(parameter);
  IPortLayer& layer = *queue->layer;
  HANDLE previous = nullptr;
  const int slice = layer.CanTimeOut() ? 10 : -1;
  while (!queue->shutdown) {
    auto* record = new TLpcMessage;
    record->port.assign(kReceiveRoom, 0);
    auto* message = reinterpret_cast<TPortMessage*>(record->port.data());
    const TPortStatus status = layer.Receive(queue->port, message, kReceiveRoom, slice);
    if (previous) {
      layer.ClosePort(previous);
      previous = nullptr;
    }
    if (status != kPortSuccess || message->messageType != kPortConnectionRequest) {
      delete record;
      continue;
    }
    // The connection information is the last 260 bytes of what really arrived. The header in
    // front of it is written in the system's layout, which is the 64-bit one for a 32-bit build
    // on 64-bit Windows: of its fields only the low 32 bits of clientProcessId are read, and
    // they lie at the same place in both.
    const size_t total = message->totalMessageLength;
    if (total < kSmallestPortMessageHeader + sizeof(TLpcConnectInfo) || total > kReceiveRoom) {
      delete record;
      continue;
    }
    record->prv = total - sizeof(TLpcConnectInfo);
    TLpcConnectInfo* info = record->Info();
    // Answer objects are named after, and looked for by, the process the system reports as the
    // sender; the process id written into the message is not trusted.
    const uint32_t senderPid = uint32_t(message->clientProcessId);
    const uint32_t messageLength = info->messageLength;
    if (senderPid == 0 || messageLength > kMaxMessageLength) {
      Refuse(*queue, record, message);
      continue;
    }
    info->senderProcessId = GetCurrentProcessId() + 1;
    TViewDescription view(OsIs64Bit() != 0);
    HANDLE communication = nullptr;
    if (layer.Accept(communication, queue->port, message, true, view.bytes) != kPortSuccess) {
      Refuse(*queue, record, message);
      continue;
    }
    // Inline or in the sender's view: the view that accept describes decides, and bounds the
    // length. A length beyond the data that is there drops the message.
    const uint64_t viewSize = view.Size();
    const bool inView = viewSize != 0;
    if (inView ? !view.Base() || viewSize < messageLength : messageLength > kLpcInlineDataMax) {
      layer.ClosePort(communication);
      delete record;
      continue;
    }
    if (inView) {
      std::vector<uint8_t> larger(record->prv + kLpcConnectHeaderSize + messageLength);
      std::memcpy(larger.data(), record->port.data(), record->prv + kLpcConnectHeaderSize);
      std::memcpy(larger.data() + record->prv + kLpcConnectHeaderSize, view.Base(), messageLength);
      record->port.swap(larger);
      info = record->Info();
    }
    layer.Complete(communication);
    previous = communication;
    record->messageLength = messageLength;
    record->answer.len = info->answerLength;
    if (!OpenIpcAnswer(queue->name, info->counter, info->sessionId, record->answer, senderPid)) {
      delete record;
      continue;
    }
    if (record->answer.len != 0) SetEvent(record->answer.event1);
    record->name = queue->name;
    record->callback = queue->callback;
    record->context = queue->context;
    EnterCriticalSection(&queue->section);
    if (queue->tail)
      queue->tail->next = record;
    else
      queue->pm = record;
    queue->tail = record;
    LeaveCriticalSection(&queue->section);
    ReleaseSemaphore(queue->semaphore, 1, nullptr);
  }
  if (previous) layer.ClosePort(previous);
  return 0;
}

std::string AnswerBase(const std::string& queueName, uint32_t counter, uint32_t processId) {
  std::string base = queueName + UnmaskText(kAnswerInfix.View()) + std::to_string(counter);
  if (processId != 0) base += IntToHexTextA(processId);
  return base;
}

// Stops one queue and frees it when its threads have ended; a queue whose callback does not
// return in time is left as it is rather than freed under its thread.
void StopQueue(TLpcQueue* queue) {
  queue->shutdown = true;
  if (queue->portThread) WaitForSingleObject(queue->portThread, kStopWaitMs);
  ReleaseSemaphore(queue->semaphore, 1, nullptr);
  if (queue->dispatchThread) WaitForSingleObject(queue->dispatchThread, kStopWaitMs);
  const DWORD start = GetTickCount();
  while (queue->liveWorkers.load() > 0 && GetTickCount() - start < kStopWaitMs) Sleep(1);
  if (queue->liveWorkers.load() > 0) return;
  queue->layer->CloseServerPort(queue->port);
  for (TLpcMessage* m = queue->pm; m;) {
    TLpcMessage* next = m->next;
    FreeMessage(m);
    m = next;
  }
  CloseHandle(queue->portThread);
  CloseHandle(queue->dispatchThread);
  CloseHandle(queue->semaphore);
  DeleteCriticalSection(&queue->section);
  delete queue;
}

}  // namespace

std::wstring BuildPortName(const char* ipcName) {
  return WidenName(UnmaskText(kPortPrefix.View()) + (ipcName ? ipcName : ""));
}

bool OpenIpcAnswer(const std::string& queueName, uint32_t counter, uint32_t sessionId, TIpcAnswer& answer,
                   uint32_t processId, bool create) {
  const uint32_t len = answer.len;
  answer = TIpcAnswer{};
  answer.len = len;
  if (len == 0) return true;
  const std::string base = AnswerBase(queueName, counter, processId);
  const std::string mapName = base + UnmaskText(kMappingSuffix.View());
  const std::string event1 = base + UnmaskText(kEventInfix.View()) + "1";
  const std::string event2 = base + UnmaskText(kEventInfix.View()) + "2";
  if (create) {
    RaiseTokenPrivileges({L"SeCreateGlobalPrivilege"});
    answer.map = CreateNamedMappingObj(mapName, len, true, false);
    answer.event1 = CreateNamedEventObj(event1, false, false);
    answer.event2 = CreateNamedEventObj(event2, false, false);
  } else {
    answer.map = OpenNamedMappingObj(mapName, true);
    std::string path;
    if (!answer.map) {
      path = UnmaskText(kSessionPrefix.View()) + std::to_string(sessionId) + "\\";
      answer.map = OpenNamedMappingObj(path + mapName, true);
      if (!answer.map && IsWin8OrLater()) {
        const std::string own = ProcessNamedObjectPath(processId);
        if (!own.empty()) {
          path += own + "\\";
          answer.map = OpenNamedMappingObj(path + mapName, true);
        }
      }
    }
    answer.event1 = OpenNamedEventObj(event1);
    answer.event2 = OpenNamedEventObj(event2);
    if (!answer.event1 && !path.empty()) {
      if (answer.event2) CloseHandle(answer.event2);
      answer.event1 = OpenNamedEventObj(path + event1);
      answer.event2 = OpenNamedEventObj(path + event2);
    }
  }
  if (answer.map) answer.buf = MapViewOfFile(answer.map, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  bool ok = answer.buf && answer.event1 && answer.event2;
  if (ok) {
    // The answer must fit the sender's mapping as it really is.
    MEMORY_BASIC_INFORMATION mbi{};
    ok = VirtualQuery(answer.buf, &mbi, sizeof(mbi)) == sizeof(mbi) && mbi.RegionSize >= len;
    if (ok && create) std::memset(answer.buf, 0, len);
  }
  if (!ok) {
    CloseIpcAnswer(answer);
    answer.len = len;
  }
  return ok;
}

void CloseIpcAnswer(TIpcAnswer& answer) {
  if (answer.buf) UnmapViewOfFile(answer.buf);
  if (answer.map) CloseHandle(answer.map);
  if (answer.event1) CloseHandle(answer.event1);
  if (answer.event2) CloseHandle(answer.event2);
  answer = TIpcAnswer{};
}

BOOL WINAPI StartIpcQueue(const char* ipcName, TIpcCallback callback, void* context, uint32_t maxThreadCount,
                          uint32_t queueLen, PSECURITY_DESCRIPTOR descriptor) {
  if (maxThreadCount == 0) maxThreadCount = 16;
  if (!callback || !ipcName) return FALSE;
  // Senders, also in application containers, may wait on this process to see it end.
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    GrantEveryoneAccess(self, SYNCHRONIZE);
    CloseHandle(self);
  }
  std::lock_guard<std::mutex> g(gQueueListLock);
  for (TLpcQueue* q : gQueues)
    if (SameNoCaseA(q->name, ipcName)) return FALSE;
  IPortLayer& layer = PortLayer();
  SECURITY_ATTRIBUTES openAttributes{};
  SECURITY_DESCRIPTOR openDescriptor{};
  if (!descriptor) {
    BuildSecurityAttributes(openAttributes, openDescriptor, false, false);
    descriptor = &openDescriptor;
  }
  HANDLE port = nullptr;
  const TPortStatus status =
      layer.CreatePort(port, BuildPortName(ipcName), descriptor, kMaxConnectInfo, kMaxPortMessage);
  FreeSecurityDescriptorDacl(openDescriptor);
  if (status != kPortSuccess || !port) return FALSE;
  auto* queue = new TLpcQueue;
  InitializeCriticalSection(&queue->section);
  queue->name = ipcName;
  queue->callback = callback;
  queue->context = context;
  queue->maxThreadCount = maxThreadCount > kMaxThreads ? kMaxThreads : maxThreadCount;
  queue->zetQueueLen = queueLen;
  queue->layer = &layer;
  queue->port = port;
  queue->semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  gQueues.push_back(queue);
  queue->portThread = CreateThread(nullptr, 0, LpcListenerThreadProc, queue, 0, nullptr);
  queue->dispatchThread = CreateThread(nullptr, 0, LpcDispatcherThreadProc, queue, CREATE_SUSPENDED, nullptr);
  if (queue->dispatchThread) {
    SetThreadPriority(queue->dispatchThread, THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(queue->dispatchThread);
  }
  return -1;
}

void HookwerkInit() {
  InstallFallbackExceptClass();
  // The export reader maps module files itself here: nothing supplies views.
  SetModuleFileViewProvider(nullptr);
  if (ResolveNtProc(UnmaskText(kNoFileViews.View()))) SetModuleFileViewsOff(true);
  SetLastError(0);
}

void HookwerkCleanup() {
  std::vector<TLpcQueue*> queues;
  {
    std::lock_guard<std::mutex> g(gQueueListLock);
    queues.swap(gQueues);
  }
  for (TLpcQueue* q : queues) StopQueue(q);
}
