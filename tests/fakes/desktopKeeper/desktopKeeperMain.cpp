// Keeps a test slot's desktop up for as long as the slot's wineserver lives.
//   desktopKeeper <ready file>
// Wine starts the desktop process (explorer) for the first program that needs the desktop, and
// that process keeps the starter's standard handles, ctest's output pipe among them, until it
// ends: about a second after the desktop's last other user leaves, or never when that user
// leaves while the desktop process is still settling (a test that passes in a few milliseconds).
// Started once per slot with no output of its own (scripts/wine-env.sh), this program is the one
// that starts it, and as a user of the desktop that never leaves it keeps it from ending.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (!GetDesktopWindow()) return 1;
  if (argc > 1) {
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
  }
  Sleep(INFINITE);
  return 0;
}
