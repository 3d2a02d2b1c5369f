// Driving another process's crash dialog from a test: finding the box and the assistant pages,
// pressing their buttons and typing into their edits with window messages.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace testsupport {

constexpr wchar_t kBoxClass[] = L"FaultlineWndClass";
constexpr wchar_t kPageClass[] = L"zetNVAssistantWnd";
// The box's buttons have the ids 100 + their place in this order.
enum TBoxButton { boxSend, boxSave, boxPrint, boxDetails, boxContinue, boxRestart, boxClose };

// A visible top-level window of the process with that class, other than `except`.
inline HWND WaitForClassWindow(DWORD pid, const wchar_t* cls, DWORD timeoutMs = 20000, HWND except = nullptr) {
  struct Args {
    DWORD pid;
    const wchar_t* cls;
    HWND except, found;
  } a{pid, cls, except, nullptr};
  WaitFor(
      [&] {
        EnumWindows(
            [](HWND w, LPARAM lp) -> BOOL {
              auto* a = reinterpret_cast<Args*>(lp);
              DWORD owner = 0;
              GetWindowThreadProcessId(w, &owner);
              wchar_t name[64] = {};
              GetClassNameW(w, name, 64);
              if (owner != a->pid || w == a->except || !IsWindowVisible(w) || lstrcmpW(name, a->cls) != 0) return TRUE;
              a->found = w;
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&a));
        return a.found != nullptr;
      },
      timeoutMs);
  return a.found;
}

inline void ClickBoxButton(HWND box, TBoxButton button) {
  const int id = 100 + button;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// The children of a window with that class, in creation order.
inline std::vector<HWND> ChildrenOfClass(HWND parent, const wchar_t* cls) {
  struct Args {
    HWND parent;
    const wchar_t* cls;
    std::vector<HWND> found;
  } a{parent, cls, {}};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<Args*>(lp);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (GetParent(w) == a->parent && lstrcmpiW(name, a->cls) == 0) a->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&a));
  return a.found;
}

// A page's button by its caption, pressed as a click would; false when it is missing or stays
// disabled (typed text reaches the page a little later).
inline bool ClickPageButton(HWND page, const std::wstring& caption, DWORD waitEnabledMs = 2000) {
  for (HWND b : ChildrenOfClass(page, L"Button")) {
    wchar_t text[64] = {};
    GetWindowTextW(b, text, 64);
    if (caption == text) {
      if (!WaitFor([&] { return IsWindowEnabled(b) != FALSE; }, waitEnabledMs)) return false;
      PostMessageW(page, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
      return true;
    }
  }
  return false;
}

inline void TypeText(HWND edit, const std::wstring& text) {
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
}

}  // namespace testsupport
