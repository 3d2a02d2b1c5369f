// A development environment as the crash report's jump sees it: a main window of class
// "TAppBuilder" and a message-handler window of its thread that takes "FaultlineIdeJumpCommand",
// reads the 260 bytes at lParam from the sending process (wParam) and writes them to a file.
//   fakeIde <output file>
// Ends after the first command, or after 20 seconds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t* gOutput = nullptr;
UINT gJumpMsg = 0;

LRESULT CALLBACK HandlerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == gJumpMsg && gJumpMsg) {
    char item[260] = {};
    SIZE_T read = 0;
    if (HANDLE p = OpenProcess(PROCESS_VM_READ, FALSE, DWORD(wp))) {
      ReadProcessMemory(p, reinterpret_cast<const void*>(lp), item, sizeof item, &read);
      CloseHandle(p);
    }
    if (FILE* f = _wfopen(gOutput, L"wb")) {
      fwrite(item, 1, read, f);
      fclose(f);
    }
    PostQuitMessage(0);
    return 1;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  gOutput = argv[1];
  gJumpMsg = RegisterWindowMessageW(L"FaultlineIdeJumpCommand");
  HINSTANCE inst = GetModuleHandleW(nullptr);
  wchar_t handlerClass[64];
  swprintf(handlerClass, 64, L"zetToolsMsgHandlerWindow$%x$fakeIde", GetCurrentThreadId());
  WNDCLASSW hc{};
  hc.lpfnWndProc = &HandlerProc;
  hc.hInstance = inst;
  hc.lpszClassName = handlerClass;
  RegisterClassW(&hc);
  CreateWindowExW(0, handlerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
  WNDCLASSW mc{};
  mc.lpfnWndProc = &DefWindowProcW;
  mc.hInstance = inst;
  mc.lpszClassName = L"TAppBuilder";
  RegisterClassW(&mc);
  CreateWindowExW(0, L"TAppBuilder", L"fake IDE", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, inst, nullptr);
  SetTimer(nullptr, 0, 20000, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER) break;
    DispatchMessageW(&m);
  }
  return 0;
}
