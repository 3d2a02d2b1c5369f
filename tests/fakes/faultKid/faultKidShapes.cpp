// Stacks of shapes that a walk of a stack without unwind information must see through: a window
// procedure whose throw lies in its cold part, next to another function's cold part that ends in
// the unwinder's resumption; a form re-entered through SendMessageW while its throw is handled, or
// by the window layer's catch; a caller whose callee pumps messages on one path and tail-calls
// the faulting function on the other; a recursion through a call through a pointer; a function
// with a large frame. Built with the
// functions in the order of this file (-fno-toplevel-reorder), so that the cold parts lie where
// the comments say.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "faultKid.h"
#include "uiWnd.h"

namespace {

[[noreturn]] __attribute__((noinline, cold)) void ThrowFromColdPart();

// The throw's call is a rarely taken path: the compiler places it in the procedure's cold part.
LRESULT CALLBACK ColdWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (__builtin_expect(msg == WM_USER, 0)) {
    Mark("coldwndproc");
    ThrowFromColdPart();
  }
  if (msg == WM_USER + 1) PostQuitMessage(0);
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

volatile int gPumpCheck = 1;

// Ends the program when the pump cannot go on; the compiler sees that it never returns.
[[noreturn]] __attribute__((noinline)) void PumpGaveUp(const std::wstring& why) {
  MessageBoxW(nullptr, why.c_str(), L"faultKid", MB_OK);
  ExitProcess(9);
}

// The message pump keeps a string across its loop (its landing pad, in the cold part, destroys
// it and resumes the unwinding: the part ends in that call) and has a rarely taken path of its
// own there, which the body jumps to.
__attribute__((noinline)) int ColdPump(HWND wnd) {
  std::wstring title(L"faultKid cold pump");
  title += std::to_wstring(gPumpCheck);
  if (__builtin_expect(gPumpCheck == 0, 0)) PumpGaveUp(title);
  SetWindowTextW(wnd, title.c_str());
  PostMessageW(wnd, WM_USER, 0, 0);
  PostMessageW(wnd, WM_USER + 1, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return static_cast<int>(title.size());
}

// Placed whole among the cold parts, right behind the pump's.
[[noreturn]] __attribute__((noinline, cold)) void ThrowFromColdPart() {
  Site(__LINE__ + 1);
  throw std::runtime_error("faultKid throws from a cold part");
}

int ColdWindowProcThrow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ColdWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"faultKidColdWindow";
  RegisterClassW(&wc);
  HWND wnd = CreateWindowW(wc.lpszClassName, L"faultKid", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
  const int shown = ColdPump(wnd);
  DestroyWindow(wnd);
  return shown > 0 ? 0 : 5;
}

// ---- a form re-entered while its throw is handled ----

__attribute__((noinline)) void ThrowWhileDragging() { throw std::runtime_error("faultKid throws while dragging"); }

__attribute__((noinline)) void ThrowOnTheCancel() {
  Site(__LINE__ + 1);
  throw std::runtime_error("faultKid throws on the cancel");
}

// The form throws and, while its throw is handled, cancels what it was doing by a message it
// sends itself (SendMessageW), as the engine's hook does with a control that holds the mouse; the
// form throws again inside that send, out to the window layer's handler, which reports it. The
// stack then holds the system's call of the window procedure twice. WM_USER + 1 ends the loop:
// exit 0 when the program went on.
int ReenteredForm() {
  return RunForm([](Control& c, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER) {
      Mark("reenter");
      try {
        ThrowWhileDragging();
      } catch (const std::exception&) {
        SendMessageW(c.Handle(), WM_APP, 0, 0);
      }
    }
    if (msg == WM_APP) ThrowOnTheCancel();
    if (msg == WM_USER + 1) PostQuitMessage(0);
    return false;
  });
}

// ---- forms that the window layer's catch enters again ----

// The form holds the mouse and throws; the window layer's catch hands the throw to the engine's
// hook, which cancels the mode by a message it sends the form, and the form throws on the cancel
// too: that throw leaves to the window layer's catch inside the send and is reported first, the
// outer one after it.
int CancelThrowsAgain() {
  return RunForm([](Control& c, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER) {
      SetCapture(c.Handle());
      Mark("cancelthrow");
      throw std::runtime_error("faultKid throws holding the mouse");
    }
    if (msg == WM_CANCELMODE && GetCapture() == c.Handle()) {
      Site(__LINE__ + 1);
      throw std::runtime_error("faultKid throws on the cancel");
    }
    if (msg == WM_USER + 1) PostQuitMessage(0);
    return false;
  });
}

// The form catches its own throw and, from the catch, sends itself a message on which it throws
// out to the window layer; the throws lie in the handler itself. Holding the mouse, the form
// throws on the engine's cancel too, inside the window layer's catch of the second throw: two
// reports of two stacks.
int CatchThenSend(bool holdMouse) {
  static bool hold = false;
  hold = holdMouse;
  return RunForm([](Control& c, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_USER) {
      if (hold) SetCapture(c.Handle());
      Mark(hold ? "catchsendcap" : "catchsend");
      try {
        throw std::runtime_error("faultKid throws and catches");
      } catch (const std::exception&) {
        SendMessageW(c.Handle(), WM_APP, 0, 0);
      }
    }
    if (msg == WM_APP) {
      if (!hold) Site(__LINE__ + 1);
      throw std::runtime_error("faultKid throws from the sent message");
    }
    if (msg == WM_CANCELMODE && hold && GetCapture() == c.Handle()) {
      Site(__LINE__ + 1);
      throw std::runtime_error("faultKid throws on the cancel");
    }
    if (msg == WM_USER + 1) PostQuitMessage(0);
    return false;
  });
}

// ---- a pump on one path, a tail call on the other ----

volatile int gTailValue = 22;

__attribute__((noinline, noipa)) int TailTarget(int value) {
  if (value != gTailValue) {
    volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
    Site(__LINE__ + 1);
    *p = value;
  }
  return value + 1;
}

LRESULT CALLBACK TailWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    Mark("tailjump");
    TailTarget(static_cast<int>(wParam));
  }
  if (msg == WM_USER + 1) PostQuitMessage(0);
  return DefWindowProcW(wnd, msg, wParam, lParam);
}

__attribute__((noinline, noipa)) int PumpUntilQuit(HWND wnd) {
  PostMessageW(wnd, WM_USER, 7, 0);
  PostMessageW(wnd, WM_USER + 1, 0, 0);
  MSG msg;
  int dispatched = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    ++dispatched;
  }
  return dispatched;
}

// Without a window the value goes straight on: `return TailTarget(value)` is a tail call, a jump
// on both targets, and that jump's target is the function that faults below the pump.
__attribute__((noinline, noipa)) int PumpOrTail(HWND wnd, int value) {
  if (wnd) return PumpUntilQuit(wnd) + value;
  return TailTarget(value);
}

int TailJumpRun() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TailWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"faultKidTailWindow";
  RegisterClassW(&wc);
  HWND wnd = CreateWindowW(wc.lpszClassName, L"faultKid", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
  const int pumped = PumpOrTail(wnd, gTailValue);
  DestroyWindow(wnd);
  return pumped > 0 ? 0 : 5;
}

// ---- a recursion through a call through a pointer ----

struct Node {
  Node* child;
  int value;
};

// The visitor is called through a pointer that the compiler cannot see through.
using TVisit = void (*)(Node* node);
extern TVisit volatile gVisit;

// The node is counted after the visit: the walk's call of the visitor is no tail call. A node
// without a child is counted through a null pointer (at the kid's fault address on both targets).
__attribute__((noinline)) void Walk(Node* node) {
  gVisit(node);
  volatile int* counted = node->child ? &node->value : reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
  Site(__LINE__ + 1);
  *counted = 1;
}

__attribute__((noinline)) void VisitChild(Node* node) {
  if (node->child) Walk(node->child);
  asm volatile("");
}

TVisit volatile gVisit = &VisitChild;

__attribute__((noinline)) int PointerRecursion() {
  Mark("pointerwalk");
  Node leaf{nullptr, 0};
  Node root{&leaf, 0};
  Walk(&root);
  return 4;
}

// ---- a function with a large frame ----

__attribute__((noinline)) void WriteThrough(volatile int* p, int value) {
  Site(__LINE__ + 1);
  *p = value;
}

// The frame is larger than a page: the function probes it by a call before it allocates it, and
// that call's return address stays on the stack above the frame.
__attribute__((noinline)) int LargeFrame(int seed) {
  volatile char buffer[16384];
  for (int i = 0; i < 16384; i += 512) buffer[i] = static_cast<char>(seed + i);
  WriteThrough(reinterpret_cast<volatile int*>(static_cast<uintptr_t>(buffer[0] == 127 ? 0x20 : 0x10)), buffer[512]);
  return buffer[1024];
}

}  // namespace

bool RunShapeKind(const std::wstring& kind, int& code) {
  if (kind == L"coldwndproc") {
    code = ColdWindowProcThrow();
  } else if (kind == L"reenter") {
    code = ReenteredForm();
  } else if (kind == L"cancelthrow") {
    code = CancelThrowsAgain();
  } else if (kind == L"catchsend" || kind == L"catchsendcap") {
    code = CatchThenSend(kind == L"catchsendcap");
  } else if (kind == L"tailjump") {
    code = TailJumpRun();
  } else if (kind == L"pointerwalk") {
    code = PointerRecursion();
  } else if (kind == L"bigframe") {
    Mark("bigframe");
    LargeFrame(static_cast<int>(GetCurrentThreadId() & 1));
    code = 4;
  } else {
    return false;
  }
  return true;
}
