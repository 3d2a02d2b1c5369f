// Per-thread message-handler windows.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "zetNotedLock.h"
#include "zetStrings.h"
#include "zetTools.h"
#include "zetToolsIntern.h"
#include "zetTypes.h"

namespace {

struct HandlerRecord {
  UINT message;
  TMsgHandler handler;
  TMsgHandlerOO handlerOO;
  // Identifies this registration, so that a dispatch can tell whether it is still registered.
  uint64_t serial;
};
using HandlerArray = std::vector<HandlerRecord>;

struct WindowEntry {
  DWORD threadId;
  HWND window;
  // Replaced, never changed: a dispatch walks the array it took under the lock.
  std::shared_ptr<const HandlerArray> handlers;
  ATOM classAtom;
};

std::atomic<HANDLE> g_lock{nullptr};
std::atomic<TLockCreationHook> g_lockHook{nullptr};
std::atomic<TMessageFilterProc> g_filterProc{nullptr};
std::vector<WindowEntry> g_windows;
uint64_t g_nextSerial = 1;

HANDLE ListLock() {
  HANDLE lock = g_lock.load();
  if (lock) return lock;
  HANDLE fresh = CreateMutexW(nullptr, FALSE, nullptr);
  if (!fresh) return nullptr;
  if (auto hook = g_lockHook.load()) hook(fresh);
  if (g_lock.compare_exchange_strong(lock, fresh)) return fresh;
  CloseHandle(fresh);
  return lock;
}

class ListGuard {
 public:
  ListGuard() : lock_(ListLock()) {
    if (lock_) WaitForSingleObject(lock_, INFINITE);
  }
  ~ListGuard() {
    if (lock_) ReleaseMutex(lock_);
  }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;

 private:
  HANDLE lock_;
};

WindowEntry* FindByThread(DWORD threadId) {
  for (auto& e : g_windows)
    if (e.threadId == threadId) return &e;
  return nullptr;
}

WindowEntry* FindByWindow(HWND window) {
  for (auto& e : g_windows)
    if (e.window == window) return &e;
  return nullptr;
}

void RemoveEntry(WindowEntry* e) {
  *e = std::move(g_windows.back());
  g_windows.pop_back();
}

// The address part keeps the names apart between modules that each hold a copy of this code.
std::wstring HandlerClassName() {
  std::string name = "zetToolsMsgHandlerWindow$" + UInt32ToHexA(GetCurrentThreadId()) + "$" +
                     UInt64ToHexA(reinterpret_cast<uintptr_t>(&GetHandlerWindow));
  return std::wstring(name.begin(), name.end());
}

LPCWSTR AtomName(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)); }

bool IsDispatched(UINT msg) {
  switch (msg) {
    case WM_QUERYENDSESSION: case WM_QUIT: case WM_SYSCOLORCHANGE: case WM_ENDSESSION:
    case 0x17: case WM_SETTINGCHANGE: case WM_DEVMODECHANGE: case WM_ACTIVATEAPP:
    case WM_FONTCHANGE: case WM_TIMECHANGE: case WM_SPOOLERSTATUS: case WM_COMPACTING:
    case WM_POWER: case WM_COPYDATA: case WM_INPUTLANGCHANGEREQUEST: case WM_INPUTLANGCHANGE:
    case WM_USERCHANGED: case WM_DISPLAYCHANGE:
      return true;
    default:
      return msg >= WM_POWERBROADCAST;
  }
}

bool StillRegistered(HWND window, uint64_t serial) {
  ListGuard guard;
  const WindowEntry* e = FindByWindow(window);
  if (!e) return false;
  for (const auto& r : *e->handlers)
    if (r.serial == serial) return true;
  return false;
}

}  // namespace

HWND GetHandlerWindow(DWORD threadId) {
  const DWORD self = GetCurrentThreadId();
  if (threadId == 0) threadId = self;
  HWND window = nullptr;
  {
    ListGuard guard;
    if (WindowEntry* e = FindByThread(threadId)) {
      // A thread that ended took its window along; its id may now belong to this thread.
      if (IsWindow(e->window))
        window = e->window;
      else if (threadId == self)
        RemoveEntry(e);
    }
  }
  if (window || threadId != self) return window;

  const std::wstring className = HandlerClassName();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = HandlerWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = className.c_str();
  ATOM atom = RegisterClassW(&wc);
  if (!atom && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    // Left behind by a window that another thread closed.
    WNDCLASSEXW existing{sizeof(existing)};
    atom = static_cast<ATOM>(GetClassInfoExW(instance, className.c_str(), &existing));
  }
  if (!atom) return nullptr;
  window = CreateWindowExW(WS_EX_TOOLWINDOW, AtomName(atom), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, instance, nullptr);
  if (!window) return nullptr;
  ListGuard guard;
  g_windows.push_back({threadId, window, std::make_shared<const HandlerArray>(), atom});
  return window;
}

UINT RegisterMsgCallbackEx(TMsgHandler handler, UINT msg, DWORD threadId, TMsgHandlerOO handlerOO,
                           TMsgSenders senders) {
  if (!handler && !handlerOO.code) return 0;
  HWND window = GetHandlerWindow(threadId);
  if (!window) return 0;
  const bool allocate = msg == 0;
  {
    ListGuard guard;
    WindowEntry* e = FindByWindow(window);
    if (!e) return 0;
    const HandlerArray& old = *e->handlers;
    if (!allocate) {
      for (const auto& r : old)
        if (r.message == msg && r.handler == handler && r.handlerOO == handlerOO) return 0;
    } else {
      msg = WM_USER;
      for (size_t i = 0; i < old.size();) {
        if (old[i].message == msg) {
          ++msg;
          i = 0;
        } else {
          ++i;
        }
      }
    }
    auto fresh = std::make_shared<HandlerArray>(old);
    fresh->push_back({msg, handler, handlerOO, g_nextSerial++});
    e->handlers = std::move(fresh);
  }
  // Allocated numbers are this process's own work messages; their parameters may be pointers.
  if (senders == TMsgSenders::otherProcesses && !allocate && msg >= WM_USER)
    AllowMessageThroughFilter(window, msg);
  return msg;
}

UINT RegisterMsgCallback(TMsgHandler handler, UINT msg, DWORD threadId, TMsgSenders senders) {
  return RegisterMsgCallbackEx(handler, msg, threadId, TMsgHandlerOO{}, senders);
}

void UnregisterMsgCallbackEx(TMsgHandler handler, UINT msg, DWORD threadId,
                             TMsgHandlerOO handlerOO) {
  if (!g_lock.load()) return;
  const DWORD self = GetCurrentThreadId();
  if (threadId == 0) threadId = self;
  HWND removedWindow = nullptr;
  ATOM removedAtom = 0;
  {
    ListGuard guard;
    WindowEntry* e = FindByThread(threadId);
    if (!e) return;
    auto fresh = std::make_shared<HandlerArray>(*e->handlers);
    for (size_t i = fresh->size(); i-- > 0;) {
      const HandlerRecord& r = (*fresh)[i];
      if ((msg == 0 || r.message == msg) && r.handler == handler && r.handlerOO == handlerOO) {
        (*fresh)[i] = fresh->back();
        fresh->pop_back();
      }
    }
    if (fresh->empty()) {
      if (IsWindow(e->window)) {
        removedWindow = e->window;
        removedAtom = e->classAtom;
      }
      RemoveEntry(e);
    } else {
      e->handlers = std::move(fresh);
    }
  }
  if (!removedWindow) return;
  if (threadId == self) {
    DestroyWindow(removedWindow);
    UnregisterClassW(AtomName(removedAtom), GetModuleHandleW(nullptr));
  } else {
    // Only the owner may destroy it; the default processing of WM_CLOSE does.
    PostMessageW(removedWindow, WM_CLOSE, 0, 0);
  }
}

void UnregisterMsgCallback(TMsgHandler handler, UINT msg, DWORD threadId) {
  UnregisterMsgCallbackEx(handler, msg, threadId, TMsgHandlerOO{});
}

void AllowMessageThroughFilter(HWND window, UINT msg) {
  if (TMessageFilterProc proc = g_filterProc.load()) {
    proc(window, msg, MSGFLT_ALLOW, nullptr);
    return;
  }
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  if (auto ex = reinterpret_cast<TMessageFilterProc>(
          reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilterEx")))) {
    ex(window, msg, MSGFLT_ALLOW, nullptr);
    return;
  }
  using TFilter = BOOL(WINAPI*)(UINT, DWORD);
  if (auto plain = reinterpret_cast<TFilter>(
          reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilter"))))
    plain(msg, MSGFLT_ADD);
}

LRESULT CALLBACK HandlerWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = IsWindowUnicode(window) ? DefWindowProcW(window, msg, wParam, lParam)
                                           : DefWindowProcA(window, msg, wParam, lParam);
  if (!IsDispatched(msg)) return result;
  std::shared_ptr<const HandlerArray> snapshot;
  {
    ListGuard guard;
    if (const WindowEntry* e = FindByWindow(window)) snapshot = e->handlers;
  }
  if (!snapshot) return result;
  for (const HandlerRecord& r : *snapshot) {
    if (r.message != msg) continue;
    // An earlier handler may have removed this one (and freed its object).
    if (!StillRegistered(window, r.serial)) continue;
    try {
      if (r.handler)
        r.handler(window, msg, wParam, lParam, result);
      else
        r.handlerOO.code(r.handlerOO.object, window, msg, wParam, lParam, result);
    } catch (...) {
      // No exception may unwind into the system's message dispatch.
      HandleCallbackException();
    }
  }
  return result;
}

void CloseHandlerMutex() {
  if (HANDLE lock = g_lock.exchange(nullptr)) CloseHandle(lock);
}

void SetHandlerLockCreationHook(TLockCreationHook hook) { g_lockHook = hook; }

void SetMessageFilterProc(TMessageFilterProc proc) { g_filterProc = proc; }

void ZetToolsFinalize() {
  CloseHandlerMutex();
  ForgetOsVersion();
  // Windows still alive end with their threads.
  g_windows.clear();
}

// ---- method stubs ----

void MethodStubCode32(uint32_t stubAddress, uint32_t object, uint32_t methodCode, uint8_t (&code)[17]) {
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) code[at + i] = uint8_t(v >> (8 * i));
  };
  code[0] = 0x58;  // pop eax: the return address
  code[1] = 0x68;  // push object: the method's first argument
  put32(2, object);
  code[6] = 0x50;  // push eax: the return address back on top
  code[7] = 0xFF;  // jmp dword ptr [stubAddress + 13]
  code[8] = 0x25;
  put32(9, stubAddress + 13);
  put32(13, methodCode);
}

#ifdef _WIN64
// The x86_64 stub loads the object into rax and the method into r10 (neither carries an
// argument) and jumps here. This entry makes the frame that a fifth argument needs and moves
// the four arguments one place on; its unwind information keeps stack walks and exception
// dispatch through it intact, while the stub itself never touches the stack.
extern "C" void zetMethodStubEntry();
asm(R"(
    .text
    .globl zetMethodStubEntry
    .def zetMethodStubEntry; .scl 2; .type 32; .endef
    .seh_proc zetMethodStubEntry
zetMethodStubEntry:
    subq $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    movq %r9, 32(%rsp)
    movq %r8, %r9
    movq %rdx, %r8
    movq %rcx, %rdx
    movq %rax, %rcx
    callq *%r10
    addq $56, %rsp
    ret
    .seh_endproc
)");
#endif

void* MakeMethodStub(void* object, const void* methodCode, int paramCount) {
  (void)paramCount;
#ifdef _WIN64
  constexpr size_t kSize = 33;
#else
  constexpr size_t kSize = 17;
#endif
  if (gCoreFaultSeams.refuseMethodStubs) return nullptr;
  auto* stub = static_cast<uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  if (!stub) return nullptr;
#ifdef _WIN64
  auto put64 = [&](int at, const void* v) { memcpy(stub + at, &v, 8); };
  stub[0] = 0x48, stub[1] = 0xB8;  // mov rax, object
  put64(2, object);
  stub[10] = 0x49, stub[11] = 0xBA;  // mov r10, methodCode
  put64(12, methodCode);
  stub[20] = 0x49, stub[21] = 0xBB;  // mov r11, zetMethodStubEntry
  put64(22, reinterpret_cast<const void*>(&zetMethodStubEntry));
  stub[30] = 0x41, stub[31] = 0xFF, stub[32] = 0xE3;  // jmp r11
#else
  uint8_t code[17];
  MethodStubCode32(uint32_t(uintptr_t(stub)), uint32_t(uintptr_t(object)), uint32_t(uintptr_t(methodCode)), code);
  memcpy(stub, code, kSize);
#endif
  DWORD old = 0;
  VirtualProtect(stub, kSize, PAGE_EXECUTE_READ, &old);
  FlushInstructionCache(GetCurrentProcess(), stub, kSize);
  return stub;
}
