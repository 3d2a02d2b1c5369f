// clipHolder <event name> <ms>: opens the clipboard as a clipboard tool does, sets the named
// event once it holds it, and closes it after <ms> milliseconds.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 3;
  // A window of its own, as a clipboard tool has: the clipboard is then this window's.
  HWND wnd = CreateWindowExW(0, L"STATIC", L"clipHolder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!wnd || !OpenClipboard(wnd)) return 4;
  if (HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1])) {
    SetEvent(held);
    CloseHandle(held);
  }
  Sleep(static_cast<DWORD>(wcstoul(argv[2], nullptr, 10)));
  CloseClipboard();
  DestroyWindow(wnd);
  return 0;
}
