// Driving another process's crash dialog from a test: finding the box and the assistant pages,
// pressing their buttons and typing into their edits with window messages.
#pragma once
#include <windows.h>

#include <cstdio>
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
// disabled. The page enables Continue as the answers arrive, which on a loaded machine takes
// seconds; a check that the button stays disabled passes a short wait of its own.
inline bool ClickPageButton(HWND page, const std::wstring& caption, DWORD waitEnabledMs = 20000) {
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

// Typed characters are queued to the page; this returns once the edit holds them all, so that
// what the page makes of its answers (Continue enabled) is settled; false when they never came.
inline bool TypeText(HWND edit, const std::wstring& text, DWORD timeoutMs = 20000) {
  const LRESULT before = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
  const LRESULT wanted = before + LRESULT(text.size());
  return WaitFor([&] { return SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0) >= wanted; }, timeoutMs);
}

// The window that has the keyboard focus in the thread of `wnd`.
inline HWND FocusOf(HWND wnd) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(wnd, nullptr), &info);
  return info.hwndFocus;
}

// A key pressed and released on the real keyboard: it goes to the focus of the foreground window.
inline void PressKey(WORD key) {
  INPUT in[2] = {};
  for (INPUT& i : in) {
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = key;
  }
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// A freshly shown box is ready for the mouse and the keyboard once it is the foreground window
// and one of its buttons has the focus (it is sized and placed by then).
inline bool AwaitBoxReady(HWND box, DWORD timeoutMs = 10000) {
  // A click on the box while an assistant still holds it disabled is lost.
  return WaitFor([&] { return IsWindowEnabled(box) && GetForegroundWindow() == box && FocusOf(box) != nullptr; },
                 timeoutMs);
}

// A box button clicked with the real mouse, in its middle.
inline void ClickBoxButtonWithMouse(HWND box, TBoxButton button) {
  HWND b = GetDlgItem(box, 100 + button);
  RECT r{};
  GetClientRect(b, &r);
  SendClick(b, POINT{r.right / 2, r.bottom / 2});
}

// The window whose part lies over the middle of a box button, within timeoutMs; the button itself
// once nothing covers it. The mouse presses what is on top where it points: another window over
// the box (a message box, another program's box) would take a click.
inline HWND WindowOverBoxButton(HWND box, TBoxButton button, DWORD timeoutMs = 10000) {
  HWND b = GetDlgItem(box, 100 + button);
  RECT r{};
  GetClientRect(b, &r);
  POINT middle{r.right / 2, r.bottom / 2};
  ClientToScreen(b, &middle);
  HWND over = nullptr;
  WaitFor([&] { return (over = WindowFromPoint(middle)) == b; }, timeoutMs);
  return over;
}

// Clicks a box button with the mouse until its assistant page shows: the box may still grow and
// move once while its report completes, and a click in that moment misses.
inline HWND ClickForAssistant(DWORD pid, HWND box, TBoxButton button) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ClickBoxButtonWithMouse(box, button);
    if (HWND page = WaitForClassWindow(pid, kPageClass, 5000)) return page;
  }
  return nullptr;
}

// Waits until the program's send box offers Cancel at the foreground, with the keyboard on it;
// `alert` and `cancel` hold the box and its button as last seen. When it does not, `seen` tells
// what stood there instead.
inline bool AwaitSendBoxCancel(DWORD pid, HWND& alert, HWND& cancel, std::string* seen = nullptr,
                               DWORD timeoutMs = 20000) {
  HWND foreground = nullptr, focus = nullptr;
  const bool offered = WaitFor(
      [&] {
        alert = FindProcessWindowOfClass(pid, L"prgrAlertWndClass", true);
        cancel = alert ? FindWindowExW(alert, nullptr, L"Button", L"Cancel") : nullptr;
        foreground = GetForegroundWindow();
        focus = alert ? FocusOf(alert) : nullptr;
        return cancel && IsWindowVisible(cancel) && foreground == alert && focus == cancel;
      },
      timeoutMs);
  if (!offered && seen) {
    wchar_t cls[64] = L"";
    DWORD owner = 0;
    if (foreground) {
      GetClassNameW(foreground, cls, 64);
      GetWindowThreadProcessId(foreground, &owner);
    }
    char line[256];
    snprintf(line, sizeof line, "send box %p, its Cancel %p (%s), focus %p; foreground %p \"%ls\" of process %lu (the program: %lu)",
             static_cast<void*>(alert), static_cast<void*>(cancel), cancel && IsWindowVisible(cancel) ? "shown" : "not shown",
             static_cast<void*>(focus), static_cast<void*>(foreground), cls, owner, pid);
    *seen = line;
  }
  return offered;
}

}  // namespace testsupport
