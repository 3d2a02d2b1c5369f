// For child programs: the system refuses this program's next process starts, as it does now and
// then on a loaded machine or while a scanner holds the program file. The program's own import of
// CreateProcessW is redirected, so its code runs unchanged; every try is counted.
#pragma once
#include <windows.h>

#include <atomic>

#include "flHooks.h"

namespace startrefusals {

inline std::atomic<int> gLeft{0};
inline std::atomic<int> gTries{0};
inline std::atomic<DWORD> gError{ERROR_SHARING_VIOLATION};
inline void* gRealCreateProcessW = nullptr;

inline BOOL WINAPI RefusingCreateProcessW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                                          BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                          LPPROCESS_INFORMATION pi) {
  ++gTries;
  if (gLeft.fetch_sub(1) > 0) {
    SetLastError(gError);
    return FALSE;
  }
  return reinterpret_cast<decltype(&CreateProcessW)>(gRealCreateProcessW)(app, cmd, pa, ta, inherit, flags, env, dir,
                                                                          si, pi);
}

// The next `count` starts fail with `error`; false when the starts could not be redirected.
inline bool RefuseStarts(int count, DWORD error) {
  gLeft = count;
  gError = error;
  return PatchImportedApi("kernel32.dll", "CreateProcessW", reinterpret_cast<void*>(&RefusingCreateProcessW),
                          gRealCreateProcessW);
}

// How many starts were tried since RefuseStarts.
inline int StartTries() { return gTries; }

}  // namespace startrefusals
