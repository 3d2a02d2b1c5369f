// Helpers for tests that run under Wine: child programs, artefact files, screenshots.
#pragma once
#include <windows.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "screenCapture.h"

namespace testsupport {

// Folder of the running test program, with a trailing backslash.
std::wstring ExeDir();

// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);

// How often `what` stands in `text`, overlapping places counted too.
int Occurrences(const std::string& text, const std::string& what);

// Folder for test artefacts (screenshots); made on first use.
std::wstring ArtifactDir();

// A fresh, empty temporary folder of this test program, with a trailing backslash.
std::wstring MakeTempDir(const std::wstring& tag);

struct ChildResult {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
};

// Starts a program (path relative to ExeDir() unless absolute) with arguments.
// The child is killed when it outlives the time-out.
ChildResult RunChild(const std::wstring& program, const std::wstring& args,
                     DWORD timeoutMs = 30000);

// A started child that the test controls; killed in the destructor if still running.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  bool Start(const std::wstring& program, const std::wstring& args);
  // Waits for the end; false on time-out.
  bool Wait(DWORD timeoutMs, DWORD* exitCode = nullptr);
  void Kill();
  DWORD Pid() const { return pi_.dwProcessId; }
  HANDLE Process() const { return pi_.hProcess; }
  DWORD MainThreadId() const { return pi_.dwThreadId; }

 private:
  PROCESS_INFORMATION pi_{};
};

// Polls `cond` every 20 ms until it holds or the time runs out, pumping this thread's messages.
template <class F>
bool WaitFor(F cond, DWORD timeoutMs = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (cond()) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(20);
  }
}

// Finds a visible top-level window of a process by its caption (or any, when empty); with
// captionPrefix, by the caption's start.
HWND FindProcessWindow(DWORD pid, const std::wstring& caption, DWORD timeoutMs = 10000, bool captionPrefix = false);

// A top-level window of a process whose class name begins so (the hidden message window, a
// shown menu "#32768"); nullptr when there is none.
HWND FindProcessWindowOfClass(DWORD pid, const wchar_t* classPrefix, bool visibleOnly);

// Saves the picture of a window as <ArtifactDir>\<name>.png once it shows the window painted
// (more than two colours) and has settled (two readings agree, or 4 s of a window that moves on
// its own). Returns the full path, or "" when the window never showed painted: an empty result
// is a window the user does not see.
std::wstring SaveWindowPng(HWND wnd, const std::wstring& name);

// The popup menu windows of this process that are open now, in the order the system lists
// them, and the items one of them shows: "-" for a separator, else the caption.
std::vector<HWND> OpenMenuWindows();
std::vector<std::wstring> MenuWindowItems(HWND menuWindow);

// Real input, as the mouse and the keyboard give it: the system sends it to the window under
// the cursor or to the focus of the foreground window. The caller pumps messages until the
// effect shows. A click moves the cursor to a point of the window's client area, then presses
// and releases the button, always as a click of its own: one at the place of the click before,
// within the double-click time, waits for that time to pass. Typing gives each character as a Unicode key press and release.
void SendClick(HWND wnd, POINT client, bool right = false);
void SendText(const std::wstring& text);
// Presses and releases a virtual key (Return, Escape, the arrow and page keys...).
void SendKey(WORD vk);
// Presses the keys in this order and releases them the other way round: Ctrl+Tab is
// {VK_CONTROL, VK_TAB}. The keys exist only inside Wine, which lets go of a held modifier when a
// window takes the display's focus: a chord whose modifier went before its key is pressed again
// (up to three times, each said on stderr). False when the chord may not have come whole: its
// modifier went while its key was on the way (a window that reads the modifiers as it handles
// the key may have missed them), or it went before the key at each press.
bool SendChord(const std::vector<WORD>& keys);

// Notes each change of the foreground window from its start until Stop (it looks each
// millisecond): the time, the window, its process, class and caption. What a test that finds
// the wrong window active, or that watches for another program's, tells.
class ForegroundLog {
 public:
  ForegroundLog();
  ~ForegroundLog() { Stop(); }
  // The changes, a line each; with a process, only the windows of other processes.
  std::string Stop(DWORD exceptPid = 0);

 private:
  struct Change {
    DWORD ms, pid;
    HWND wnd;
    std::wstring cls, caption;
  };
  void Run();
  const DWORD start_;
  std::atomic<bool> done_{false};
  std::vector<Change> changes_;
  std::thread thread_;
};

// Writes 32-bit BGRA pixels (top-down rows) as an RGB PNG file.
bool WritePng(const std::wstring& path, const std::vector<unsigned char>& bgra, int width,
              int height);

}  // namespace testsupport
