// A process to be watched: runs until the named event is set, or at most the given milliseconds.
//   sleeper <event name> [max ms, default 60000]
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const DWORD maxMs = argc > 2 ? DWORD(wcstoul(argv[2], nullptr, 10)) : 60000;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, argv[1]);
  WaitForSingleObject(stop, maxMs);
  return 0;
}
