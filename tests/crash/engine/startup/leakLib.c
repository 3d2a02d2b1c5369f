/* A stand-in leak-checking library: answers its API version (LEAK_API_VERSION) and notes every
   call it gets, for the engine's tests. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static char calls[1024];

static void Note(const char* text) {
  /* The 2 covers the semicolon and the terminating zero. A note that does not fit is dropped
     whole, and a shorter one may still follow. */
  if (strlen(calls) + strlen(text) + 2 < sizeof calls) {
    strcat(calls, text);
    strcat(calls, ";");
  }
}

__declspec(dllexport) int WINAPI GetApiVersion(void) { return LEAK_API_VERSION; }

__declspec(dllexport) BOOL WINAPI StartLeakChecking(HMODULE module, int flag, void* mm, int size, void* ext) {
  char text[96];
  (void)mm;
  (void)ext;
  /* own=1 means the caller passed the program's own executable, whose handle
     GetModuleHandleW(NULL) answers. */
  snprintf(text, sizeof text, "start %d %d own=%d", flag, size, module == GetModuleHandleW(NULL));
  Note(text);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI CalibrateLeakChecking(HMODULE module, int* four, int* two, void* wide, void* ansi,
                                                        const char* ansiText, const wchar_t* wideText) {
  char text[96];
  (void)module;
  (void)wide;
  (void)ansi;
  /* Reading the last elements needs arrays of at least four and two ints. */
  snprintf(text, sizeof text, "calibrate %d %d %s %d", four[3], two[1], ansiText, (int)wcslen(wideText));
  Note(text);
  return TRUE;
}

__declspec(dllexport) void WINAPI UnloadLeakModule(HMODULE module) {
  (void)module;
  Note("unload");
}

__declspec(dllexport) BOOL WINAPI HideLeakPtr(const void* block) {
  Note("hide");
  /* A null block answers FALSE but is logged all the same. */
  return block != NULL;
}

__declspec(dllexport) BOOL WINAPI StartDebugMm(HMODULE module, void* mm, void* ext, BOOL overrunOnly, int eight,
                                               int alignment, int zero) {
  char text[96];
  (void)module;
  (void)mm;
  (void)ext;
  /* The alignment is logged as 1 for any positive value, else 0. */
  snprintf(text, sizeof text, "debugmm %d %d %d %d", overrunOnly, eight, alignment > 0, zero);
  Note(text);
  return TRUE;
}

/* Hands out the live buffer, so the text must be copied before the library is unloaded. */
__declspec(dllexport) const char* WINAPI FixtureCalls(void) { return calls; }
