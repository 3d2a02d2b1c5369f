#include "testSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <mutex>

namespace testsupport {

std::wstring ExeDir() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  std::wstring path(buf, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

static void MakeDirs(const std::wstring& dir) {
  for (size_t i = 3; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == L'\\' || dir[i] == L'/')
      CreateDirectoryW(dir.substr(0, i).c_str(), nullptr);
}

std::wstring ArtifactDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"THX_ARTIFACTS", buf, MAX_PATH);
  std::wstring dir = (n > 0 && n < MAX_PATH) ? std::wstring(buf, n) : ExeDir() + L"..\\screenshots";
  if (dir.back() != L'\\') dir += L'\\';
  MakeDirs(dir);
  return dir;
}

static void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full + L"\\");
      else {
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

std::wstring MakeTempDir(const std::wstring& tag) {
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  std::wstring dir = std::wstring(buf) + L"thx-" + std::to_wstring(GetCurrentProcessId()) + L"-" + tag + L"\\";
  RemoveTree(dir);
  MakeDirs(dir);
  return dir;
}

static std::wstring FullProgramPath(const std::wstring& program) {
  if (program.size() > 1 && (program[1] == L':' || program[0] == L'\\')) return program;
  return ExeDir() + program;
}

ChildResult RunChild(const std::wstring& program, const std::wstring& args, DWORD timeoutMs) {
  ChildResult r;
  Child c;
  if (!c.Start(program, args)) return r;
  r.started = true;
  r.timedOut = !c.Wait(timeoutMs, &r.exitCode);
  return r;
}

Child::~Child() {
  Kill();
}

std::string ReadFileBytes(const std::wstring& path) {
  std::string out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  CloseHandle(f);
  return out;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  if (what.empty()) return n;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Child::Start(const std::wstring& program, const std::wstring& args) {
  std::wstring path = FullProgramPath(program);
  std::wstring cmd = L"\"" + path + L"\"";
  if (!args.empty()) cmd += L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Under a heavily loaded Wine a start now and then fails for no reason of the program's; a
  // program that is there gets two more tries, and each failure is told with its error code.
  for (int attempt = 0;; ++attempt) {
    std::wstring line = cmd;
    if (CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
      return true;
    const DWORD error = GetLastError();
    fprintf(stderr, "starting %ls failed with error %lu\n", path.c_str(), static_cast<unsigned long>(error));
    if (attempt == 2 || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    Sleep(250);
  }
}

bool Child::Wait(DWORD timeoutMs, DWORD* exitCode) {
  if (!pi_.hProcess) return false;
  if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  if (exitCode) *exitCode = code;
  return true;
}

void Child::Kill() {
  if (!pi_.hProcess) return;
  if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) {
    TerminateProcess(pi_.hProcess, 255);
    WaitForSingleObject(pi_.hProcess, 5000);
  }
  CloseHandle(pi_.hProcess);
  CloseHandle(pi_.hThread);
  pi_ = {};
}

namespace {
struct FindArgs {
  DWORD pid;
  const std::wstring* caption;
  bool prefix;
  HWND found;
};
BOOL CALLBACK FindProc(HWND wnd, LPARAM lp) {
  auto* a = reinterpret_cast<FindArgs*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid != a->pid || !IsWindowVisible(wnd)) return TRUE;
  if (!a->caption->empty()) {
    wchar_t text[512];
    int n = GetWindowTextW(wnd, text, 512);
    const std::wstring shown(text, n);
    if (a->prefix ? shown.compare(0, a->caption->size(), *a->caption) != 0 : shown != *a->caption) return TRUE;
  }
  a->found = wnd;
  return FALSE;
}
}  // namespace

HWND FindProcessWindow(DWORD pid, const std::wstring& caption, DWORD timeoutMs, bool captionPrefix) {
  FindArgs a{pid, &caption, captionPrefix, nullptr};
  WaitFor([&] {
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&a));
    return a.found != nullptr;
  }, timeoutMs);
  return a.found;
}

namespace {
// A painted window shows more than a plain surface: a frame, text or a control beside its
// background. A capture of one or two colours is a window the system has not painted yet.
bool ShowsPainting(const std::vector<unsigned char>& bgra) {
  uint32_t first = 0, second = 0;
  bool haveSecond = false;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const uint32_t c = uint32_t(bgra[i]) | uint32_t(bgra[i + 1]) << 8 | uint32_t(bgra[i + 2]) << 16;
    if (i == 0) first = c;
    else if (c == first) continue;
    else if (!haveSecond) second = c, haveSecond = true;
    else if (c != second) return true;
  }
  return false;
}
}  // namespace

std::wstring SaveWindowPng(HWND wnd, const std::wstring& name) {
  RECT rc;
  if (!GetWindowRect(wnd, &rc)) return L"";
  // Tests run side by side on one virtual display: lift the window above every other one
  // while it is read back, and wait until two readings agree so that painting has finished.
  const bool wasTopmost = (GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  std::vector<unsigned char> px, prev, painted;
  RECT paintedRc{};
  const DWORD start = GetTickCount();
  WaitFor([] { return false; }, 200);
  // A window that moves on its own (a countdown, a progress bar) never gives two equal readings:
  // after 4 s, or once it has gone, its latest painted picture is taken. One not painted yet is
  // waited for far longer, as a busy machine may paint late.
  for (;;) {
    if (!IsWindow(wnd) || !GetWindowRect(wnd, &rc) || !CaptureScreenRect(rc, px)) break;
    const bool shows = ShowsPainting(px);
    if (shows) painted = px, paintedRc = rc;
    const DWORD spent = GetTickCount() - start;
    if ((shows && px == prev) || (spent > 4000 && !painted.empty()) || spent > 20000) break;
    prev.swap(px);
    WaitFor([] { return false; }, 250);
  }
  if (IsWindow(wnd) && !wasTopmost)
    SetWindowPos(wnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (painted.empty()) return L"";
  std::wstring path = ArtifactDir() + name + L".png";
  return WritePng(path, painted, paintedRc.right - paintedRc.left, paintedRc.bottom - paintedRc.top) ? path : L"";
}

HWND FindProcessWindowOfClass(DWORD pid, const wchar_t* classPrefix, bool visibleOnly) {
  struct Ctx {
    DWORD pid;
    const wchar_t* prefix;
    bool visible;
    HWND found;
  } ctx{pid, classPrefix, visibleOnly, nullptr};
  EnumWindows([](HWND w, LPARAM lp) -> BOOL {
    auto* c = reinterpret_cast<Ctx*>(lp);
    DWORD p = 0;
    GetWindowThreadProcessId(w, &p);
    wchar_t cls[128] = {};
    GetClassNameW(w, cls, 128);
    if (p == c->pid && wcsncmp(cls, c->prefix, wcslen(c->prefix)) == 0 && (!c->visible || IsWindowVisible(w))) {
      c->found = w;
      return FALSE;
    }
    return TRUE;
  }, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

namespace {
// The last click SendClick gave: the place on the screen, the button and when.
struct LastClick {
  POINT at{};
  bool right = false;
  DWORD tick = 0;
  bool any = false;
} gLastClick;
}  // namespace

void SendClick(HWND wnd, POINT client, bool right) {
  ClientToScreen(wnd, &client);
  // A second click of one button at the same place within the double-click time is a double
  // click (an edit without the focus selects a word and does not take it): a click comes once
  // that time has passed, as a user's next click would.
  if (gLastClick.any && gLastClick.right == right &&
      std::abs(gLastClick.at.x - client.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
      std::abs(gLastClick.at.y - client.y) <= GetSystemMetrics(SM_CYDOUBLECLK)) {
    const DWORD apart = GetDoubleClickTime() + 50;
    const DWORD since = GetTickCount() - gLastClick.tick;
    // Not pumped meanwhile: what waits in the queue is handled by the caller's loop, as ever.
    if (since < apart) Sleep(apart - since);
  }
  SetCursorPos(client.x, client.y);
  // Each event carries the position: a pointer motion of the display that arrives late cannot
  // move the press elsewhere.
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = MulDiv(client.x, 65535, w > 1 ? w - 1 : 1);
    i.mi.dy = MulDiv(client.y, 65535, h > 1 ? h - 1 : 1);
    i.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  }
  in[1].mi.dwFlags |= right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags |= right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof(INPUT));
  gLastClick = LastClick{client, right, GetTickCount(), true};
}

void SendText(const std::wstring& text) {
  for (wchar_t c : text) {
    INPUT in[2] = {};
    for (INPUT& i : in) {
      i.type = INPUT_KEYBOARD;
      i.ki.wScan = c;
      i.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
  }
}

namespace {
INPUT KeyInput(WORD vk, bool up) {
  INPUT i{};
  i.type = INPUT_KEYBOARD;
  i.ki.wVk = vk;
  i.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  // The arrow and page keys of their own block, not the number pad's.
  if ((vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE) i.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
  if (up) i.ki.dwFlags |= KEYEVENTF_KEYUP;
  return i;
}
}  // namespace

namespace {
// The keys the test sends exist only inside Wine: the display never sees them pressed. When a
// window of any program takes the display's focus, Wine sets its modifiers to the display's,
// and so lets go of a modifier the test holds, with no key event. When that comes between a
// chord's modifier and its key, Alt+F4 arrives as F4 and Ctrl+C as C. A low-level hook on a
// thread of its own sees each key of a chord before any window does: where a modifier of the
// chord is no longer down when its key comes, it keeps the key (down and up) from the windows,
// and the chord is pressed again. A modifier lost only after its key went on is told to the
// caller: a window that reads the modifiers as it handles the key (Ctrl+C) may have missed it.
constexpr ULONG_PTR kChordMark = 0x43686f72;  // the chord's own key events carry it
constexpr int kChordTries = 3;

WORD GenericKey(DWORD vk) {
  switch (vk) {
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    default: return WORD(vk);
  }
}

struct TChordWatch {
  std::mutex lock;
  std::condition_variable seen;
  // The chord pressed now: its modifiers and key, how many of its events the hook passed, a
  // modifier found up when the key came (the key was kept back), or found up only at the key's
  // release (the key went on: whether before or after its modifier's loss is not known).
  std::vector<WORD> modifiers;
  WORD key = 0;
  bool active = false;
  size_t ownSeen = 0;
  WORD lostBefore = 0, lostAfter = 0;
};
TChordWatch gChords;

WORD ModifierUp() {
  for (WORD m : gChords.modifiers)
    if (!(GetAsyncKeyState(m) & 0x8000)) return m;
  return 0;
}

LRESULT CALLBACK ChordHook(int code, WPARAM wp, LPARAM lp) {
  const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
  if (code != HC_ACTION || !(k->flags & LLKHF_INJECTED) || k->dwExtraInfo != kChordMark)
    return CallNextHookEx(nullptr, code, wp, lp);
  bool keep = false;
  {
    std::lock_guard<std::mutex> hold(gChords.lock);
    if (gChords.active && GenericKey(k->vkCode) == gChords.key) {
      if (!(k->flags & LLKHF_UP)) {
        gChords.lostBefore = ModifierUp();
      } else if (!gChords.lostBefore) {
        gChords.lostAfter = ModifierUp();
      }
      keep = gChords.lostBefore != 0;
    }
    ++gChords.ownSeen;
  }
  gChords.seen.notify_all();
  return keep ? 1 : CallNextHookEx(nullptr, code, wp, lp);
}

// Starts the hook's thread once; false when the hook could not be set.
bool HookChords() {
  static const bool hooked = [] {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ok{false};
    std::thread([ready, &ok] {
      HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, ChordHook, GetModuleHandleW(nullptr), 0);
      ok = hook != nullptr;
      SetEvent(ready);
      MSG msg;
      while (hook && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }).detach();
    // The thread sets `ok` before it signals: the wait has no bound of its own to run out.
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    return ok.load();
  }();
  return hooked;
}
}  // namespace

void SendKey(WORD vk) { SendChord({vk}); }

bool SendChord(const std::vector<WORD>& keys) {
  std::vector<INPUT> in;
  for (WORD vk : keys) in.push_back(KeyInput(vk, false));
  for (auto vk = std::rbegin(keys); vk != std::rend(keys); ++vk) in.push_back(KeyInput(*vk, true));
  if (keys.size() < 2 || !HookChords()) {
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
    return true;
  }
  for (INPUT& i : in) i.ki.dwExtraInfo = kChordMark;
  std::unique_lock<std::mutex> hold(gChords.lock);
  gChords.modifiers.clear();
  for (size_t i = 0; i + 1 < keys.size(); ++i) gChords.modifiers.push_back(GenericKey(keys[i]));
  gChords.key = GenericKey(keys.back());
  for (int tries = 1;; ++tries) {
    gChords.active = true;
    gChords.ownSeen = 0;
    gChords.lostBefore = gChords.lostAfter = 0;
    hold.unlock();
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
    hold.lock();
    // Each event passes the hook before a window sees it; one that the system gave up waiting
    // for (it lets the event go on after a while) holds the test no longer than this.
    gChords.seen.wait_for(hold, std::chrono::seconds(10), [&] { return gChords.ownSeen >= in.size(); });
    gChords.active = false;
    if (gChords.lostAfter)
      fprintf(stderr, "SendChord: the system let go of modifier %#x during the chord's key, which went on\n",
              gChords.lostAfter);
    if (!gChords.lostBefore) return !gChords.lostAfter;
    fprintf(stderr, "SendChord: the system let go of modifier %#x before the chord's key, which was kept back%s\n",
            gChords.lostBefore, tries < kChordTries ? "; the chord is pressed again" : "");
    if (tries == kChordTries) return false;
  }
}

std::vector<HWND> OpenMenuWindows() {
  std::vector<HWND> menus;
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32768") == 0 && IsWindowVisible(w))
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&menus));
  return menus;
}

std::vector<std::wstring> MenuWindowItems(HWND menuWindow) {
  std::vector<std::wstring> out;
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  const int n = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW mi{sizeof mi};
    mi.fMask = MIIM_FTYPE | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = 255;
    GetMenuItemInfoW(menu, UINT(i), TRUE, &mi);
    out.push_back((mi.fType & MFT_SEPARATOR) ? L"-" : text);
  }
  return out;
}

ForegroundLog::ForegroundLog() : start_(GetTickCount()), thread_([this] { Run(); }) {}

void ForegroundLog::Run() {
  HWND last = reinterpret_cast<HWND>(-1);
  while (!done_) {
    const HWND now = GetForegroundWindow();
    if (now != last) {
      Change c{GetTickCount() - start_, 0, now, {}, {}};
      if (now) {
        wchar_t text[128] = L"";
        GetWindowThreadProcessId(now, &c.pid);
        GetClassNameW(now, text, 128);
        c.cls = text;
        text[0] = 0;
        GetWindowTextW(now, text, 128);
        c.caption = text;
      }
      changes_.push_back(std::move(c));
      last = now;
    }
    Sleep(1);
  }
}

std::string ForegroundLog::Stop(DWORD exceptPid) {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  std::string log;
  for (const Change& c : changes_) {
    if (exceptPid && (!c.wnd || c.pid == exceptPid)) continue;
    char line[400];
    snprintf(line, sizeof line, "\n  after %lu ms: %p of %lu (%ls) \"%ls\"", c.ms, static_cast<void*>(c.wnd),
             c.pid, c.cls.c_str(), c.caption.c_str());
    log += line;
  }
  return log;
}

}  // namespace testsupport
