// Child program of the restart test.
//   restartChild restart <file>: fills the exception time ring and restarts itself as
//                                "restartChild takeover <file>", hard.
//   restartChild soft <file>:    the same through the orderly exit.
//   restartChild takeover <file>: takes over the hand-over and writes what it found.
//   restartChild fail <file>:     tries a restart that cannot start and writes that it lives on,
//                                with the error and the number of tries.
//   restartChild refused <file> <count> <error>: the system refuses the next <count> starts with
//                                <error>; then as "restart", or as "fail" when every try is refused.
#include <windows.h>

#include <cstdio>
#include <string>

#include "flRestart.h"
#include "startRefusals.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 10;
  const std::wstring mode = argv[1], file = argv[2];
  if (mode == L"restart" || mode == L"soft") {
    for (int i = 0; i < kExceptionTimeRingSize; ++i) ExceptionTimeRing[i] = 13000000000LL - i * 7;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    Sleep(200);
    RestartProcess(L"\"" + std::wstring(self) + L"\" takeover \"" + file + L"\"", mode == L"restart");
  }
  if (mode == L"fail" || mode == L"refused") {
    std::wstring line = L"\"C:\\no such folder\\none.exe\"";
    const int refusals = mode == L"refused" && argc >= 5 ? _wtoi(argv[3]) : 0;
    const DWORD refusal = mode == L"refused" && argc >= 5 ? static_cast<DWORD>(_wtoi(argv[4])) : 0;
    if (!startrefusals::RefuseStarts(refusals, refusal)) return 13;
    if (mode == L"refused") {
      wchar_t self[MAX_PATH];
      GetModuleFileNameW(nullptr, self, MAX_PATH);
      line = L"\"" + std::wstring(self) + L"\" takeover \"" + file + L"\"";
    }
    // A restart whose new process cannot start leaves this one running.
    DWORD error = 0;
    const bool restarted = TryRestartProcess(line, &error);
    FILE* f = _wfopen(file.c_str(), L"w");
    if (!f) return 11;
    fprintf(f, "alive %d error %lu tries %d\n", restarted ? 1 : 0, static_cast<unsigned long>(error),
            startrefusals::StartTries());
    fclose(f);
    return 0;
  }
  if (mode == L"takeover") {
    // The record's existence before the take-over shows that it was made for this process.
    HANDLE before = OpenFileMappingW(FILE_MAP_READ, FALSE, RestartRecordName(GetCurrentProcessId()).c_str());
    TakeOverRestartState();
    FILE* f = _wfopen(file.c_str(), L"w");
    if (!f) return 11;
    fprintf(f, "record %d\n", before ? 1 : 0);
    for (int64_t t : ExceptionTimeRing) fprintf(f, "%lld\n", static_cast<long long>(t));
    fclose(f);
    if (before) CloseHandle(before);
    return 0;
  }
  return 12;
}
