// laneDriver editor <bitmap file>: starts Theatrix.exe (beside this program) with
// "editLocalSettings", waits for its settings editor, which opens from the settings files beside
// the program when no renderer instance answers, switches the page with a click into the folder
// tree and the down arrow, saves a picture of the editor to the bitmap file, clicks Cancel and
// waits for Theatrix to end.
// laneDriver box <bitmap file> <report file>: starts boxKid.exe (beside this program), which hands
// a caught exception to the crash engine, waits for the crash box, saves a picture of it, presses
// Esc on it as a user does (the box closes, and the program goes on, as it may) and waits for the
// kid to go on to its end. The box's window procedure is a method stub built at run time: every
// message of the box, the close that Esc asks for among them, runs through it.
// laneDriver blockswap: the emulator's shared descriptor table, shown on purpose. A thread starts
// (its start writes its TEB's base into the table's one entry for %fs), then this thread loads
// %fs again, as a return from a signal does, and so comes to run on the new thread's TEB. It
// prints both TEBs, then spins without calling anything (every call would use the wrong TEB)
// until it is ended: the lane asks its threads whether they run on their own blocks and expects
// this one to be named, with the new thread's TEB.
// Prints one line a step; exit code 0 when every step did as a user expects, else the number of
// the step that did not.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "screenCapture.h"

namespace {

// A visible top-level window of the process whose title starts with the prefix, or whose class
// is cls (when given).
struct Found {
  DWORD pid;
  const wchar_t* prefix;
  const wchar_t* cls;
  HWND wnd;
};

BOOL CALLBACK FindTop(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  wchar_t text[256] = {};
  if (f->cls) GetClassNameW(wnd, text, 256);
  else GetWindowTextW(wnd, text, 256);
  const bool match = f->cls ? wcscmp(text, f->cls) == 0 : wcsncmp(text, f->prefix, wcslen(f->prefix)) == 0;
  if (pid == f->pid && IsWindowVisible(wnd) && match) {
    f->wnd = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND WaitForWindow(DWORD pid, const wchar_t* prefix, DWORD ms, const wchar_t* cls = nullptr) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(100)) {
    Found f{pid, prefix, cls, nullptr};
    EnumWindows(&FindTop, reinterpret_cast<LPARAM>(&f));
    if (f.wnd) return f.wnd;
  }
  return nullptr;
}

std::wstring ClassOf(HWND wnd) {
  wchar_t name[128] = {};
  GetClassNameW(wnd, name, 128);
  return name;
}

std::wstring TextOf(HWND wnd) {
  wchar_t text[256] = {};
  GetWindowTextW(wnd, text, 256);
  return text;
}

BOOL CALLBACK AddVisible(HWND wnd, LPARAM param) {
  if (IsWindowVisible(wnd)) reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(ClassOf(wnd) + L":" + TextOf(wnd));
  return TRUE;
}

// The visible controls of the dialog: "class:text" each.
std::vector<std::wstring> VisibleControls(HWND dialog) {
  std::vector<std::wstring> out;
  EnumChildWindows(dialog, &AddVisible, reinterpret_cast<LPARAM>(&out));
  return out;
}

struct WantedControl {
  std::wstring cls;
  const wchar_t* text;
  HWND found;
};

BOOL CALLBACK MatchControl(HWND wnd, LPARAM param) {
  auto* w = reinterpret_cast<WantedControl*>(param);
  if (IsWindowVisible(wnd) && _wcsicmp(ClassOf(wnd).c_str(), w->cls.c_str()) == 0 && (!w->text || TextOf(wnd) == w->text)) {
    w->found = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindControl(HWND dialog, const std::wstring& cls, const wchar_t* text) {
  WantedControl want{cls, text, nullptr};
  EnumChildWindows(dialog, &MatchControl, reinterpret_cast<LPARAM>(&want));
  return want.found;
}

void Click(POINT at) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = (at.x * 65535 + w / 2) / (w - 1);
    i.mi.dy = (at.y * 65535 + h / 2) / (h - 1);
    i.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  }
  in[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof(INPUT));
}

void PressKey(WORD key) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// The window as the screen shows it, saved as a 24-bit bitmap file (rows bottom-up).
bool SavePicture(HWND wnd, const std::wstring& path) {
  RECT r;
  std::vector<unsigned char> bgra;
  if (!GetWindowRect(wnd, &r) || !testsupport::CaptureScreenRect(r, bgra)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u, size = stride * static_cast<DWORD>(h);
  std::vector<unsigned char> rows(size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rows[(h - 1 - y) * stride + x * 3 + c] = bgra[(size_t(y) * w + x) * 4 + c];
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof bi;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi;
  fh.bfSize = fh.bfOffBits + size;
  bool ok = false;
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    ok = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi, sizeof bi, 1, f) == 1 && fwrite(rows.data(), 1, size, f) == size;
    ok = fclose(f) == 0 && ok;
  }
  return ok;
}

POINT CenterOf(HWND wnd) {
  RECT r;
  GetWindowRect(wnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// This program's folder, with its final backslash.
std::wstring OwnFolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  dir.resize(dir.find_last_of(L'\\') + 1);
  return dir;
}

bool Start(const std::wstring& program, const std::wstring& arguments, PROCESS_INFORMATION& pi) {
  const std::wstring dir = OwnFolder();
  std::wstring cmd = L"\"" + dir + program + L"\" " + arguments;
  STARTUPINFOW si{sizeof si};
  if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) return true;
  printf("start: %ls did not start (%lu)\n", program.c_str(), GetLastError());
  return false;
}

int RunBox(const std::wstring& picture, const std::wstring& reportFile) {
  PROCESS_INFORMATION pi{};
  if (!Start(L"boxKid.exe", L"\"" + reportFile + L"\"", pi)) return 1;
  const DWORD started = GetTickCount();
  HWND box = WaitForWindow(pi.dwProcessId, nullptr, 90000, L"FaultlineWndClass");
  if (!box) {
    printf("open: no crash box within 90 s\n");
    TerminateProcess(pi.hProcess, 9);
    return 2;
  }
  printf("open: \"%ls\" after %lu ms\n", TextOf(box).c_str(), GetTickCount() - started);
  fflush(stdout);
  // The key goes where the user's would: to the box once it is in front with its focused button.
  for (DWORD start = GetTickCount(); GetForegroundWindow() != box && GetTickCount() - start < 30000; Sleep(200))
    SetForegroundWindow(box);
  HWND focus = nullptr;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 30000; Sleep(200)) {
    GUITHREADINFO gui{sizeof gui};
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui) && gui.hwndFocus && GetParent(gui.hwndFocus) == box) {
      focus = gui.hwndFocus;
      break;
    }
  }
  if (GetForegroundWindow() != box || !focus) {
    printf("key: the box is not in front with a focused button (foreground %p, focus %p)\n",
           static_cast<void*>(GetForegroundWindow()), static_cast<void*>(focus));
    TerminateProcess(pi.hProcess, 9);
    return 3;
  }
  Sleep(500);  // the box paints
  if (!SavePicture(box, picture)) {
    printf("picture: not saved\n");
    TerminateProcess(pi.hProcess, 9);
    return 4;
  }
  printf("picture: saved\n");
  printf("key: Esc, the focus on \"%ls\"\n", TextOf(focus).c_str());
  fflush(stdout);
  PressKey(VK_ESCAPE);
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    printf("key: the kid did not end within 60 s after Esc (box %s)\n", IsWindow(box) ? "still open" : "closed");
    TerminateProcess(pi.hProcess, 9);
    return 5;
  }
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  printf("end: the box closed and the kid went on to its end with %lu\n", code);
  return code == 0 ? 0 : 5;
}

int RunEditor(const std::wstring& picture) {
  PROCESS_INFORMATION pi{};
  if (!Start(L"Theatrix.exe", L"editLocalSettings", pi)) return 1;
  const DWORD started = GetTickCount();
  HWND dialog = WaitForWindow(pi.dwProcessId, L"Ravelo settings", 90000);
  if (!dialog) {
    printf("open: no settings editor within 90 s\n");
    TerminateProcess(pi.hProcess, 9);
    return 2;
  }
  printf("open: \"%ls\" after %lu ms\n", TextOf(dialog).c_str(), GetTickCount() - started);
  fflush(stdout);

  // A click on the first folder of the tree gives it the keyboard; the down arrow goes to the
  // next folder, whose page then shows.
  SetForegroundWindow(dialog);
  HWND tree = FindControl(dialog, L"SysTreeView32", nullptr);
  if (!tree) {
    printf("switch: the editor shows no folder tree\n");
    TerminateProcess(pi.hProcess, 9);
    return 3;
  }
  RECT tr;
  GetWindowRect(tree, &tr);
  Click({tr.left + 40, tr.top + 9});
  Sleep(1000);
  const std::vector<std::wstring> before = VisibleControls(dialog);
  PressKey(VK_DOWN);
  std::vector<std::wstring> after = before;
  for (DWORD start = GetTickCount(); after == before && GetTickCount() - start < 30000; Sleep(200))
    after = VisibleControls(dialog);
  if (after == before) {
    printf("switch: the down arrow in the folder tree showed no other page\n");
    TerminateProcess(pi.hProcess, 9);
    return 3;
  }
  Sleep(1000);  // the new page paints
  std::wstring shown;
  for (const std::wstring& c : VisibleControls(dialog)) {
    bool old = false;
    for (const std::wstring& b : before) old = old || b == c;
    if (!old && c.find(L':') + 1 < c.size() && shown.size() < 300) shown += L" [" + c + L"]";
  }
  printf("switch: the page changed, new controls:%ls\n", shown.c_str());
  if (!SavePicture(dialog, picture)) {
    printf("picture: not saved\n");
    TerminateProcess(pi.hProcess, 9);
    return 4;
  }
  printf("picture: saved\n");
  fflush(stdout);

  HWND cancel = FindControl(dialog, L"Button", L"Cancel");
  if (!cancel) {
    printf("cancel: no Cancel button\n");
    TerminateProcess(pi.hProcess, 9);
    return 5;
  }
  SetForegroundWindow(dialog);
  Click(CenterOf(cancel));
  // Closing the last dialog leaves nothing to show: the program ends.
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    printf("cancel: Theatrix did not end within 60 s after Cancel\n");
    TerminateProcess(pi.hProcess, 9);
    return 5;
  }
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  printf("cancel: Theatrix ended with %lu\n", code);
  return code == 0 ? 0 : 5;
}

#ifndef _WIN64
std::atomic<uintptr_t> gNewTeb{0};

uintptr_t TebOfFs() {
  uintptr_t teb;
  asm volatile("movl %%fs:0x18, %0" : "=r"(teb));
  return teb;
}

DWORD WINAPI NoteTebAndWait(void*) {
  gNewTeb = TebOfFs();
  Sleep(INFINITE);
  return 0;
}

int RunBlockSwap() {
  const uintptr_t own = TebOfFs();
  if (!CreateThread(nullptr, 0, &NoteTebAndWait, nullptr, 0, nullptr)) {
    printf("start: no thread (%lu)\n", GetLastError());
    return 1;
  }
  while (!gNewTeb.load()) {
  }
  printf("tebs: own %08x, the new thread's %08x\n", unsigned(own), unsigned(gNewTeb.load()));
  fflush(stdout);
  unsigned short selector;
  asm volatile("mov %%fs, %0\n\tmov %0, %%fs" : "=r"(selector) : : "memory");
  for (;;) asm volatile("pause");
}
#endif

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"editor" && argc == 3) return RunEditor(argv[2]);
  if (mode == L"box" && argc == 4) return RunBox(argv[2], argv[3]);
#ifndef _WIN64
  if (mode == L"blockswap" && argc == 2) return RunBlockSwap();
#endif
  return 99;
}
