// Test program: broadcasts a registered message to every top-level window.
// Arguments: message name, wParam and lParam as hexadecimal numbers.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const UINT msg = RegisterWindowMessageW(argv[1]);
  if (!msg) return 3;
  const WPARAM wParam = static_cast<WPARAM>(std::wcstoull(argv[2], nullptr, 16));
  const LPARAM lParam = static_cast<LPARAM>(std::wcstoull(argv[3], nullptr, 16));
  return PostMessageW(HWND_BROADCAST, msg, wParam, lParam) ? 0 : 4;
}
