// Test-only network library: answers the current address as the real one would, in memory
// that the caller frees with LocalFree.
#include <windows.h>

#include <cstring>

extern "C" __declspec(dllexport) char* WINAPI zetGetCurrentIpAddr() {
  const char text[] = "192.168.7.42";
  auto* p = static_cast<char*>(LocalAlloc(LMEM_FIXED, sizeof text));
  if (p) memcpy(p, text, sizeof text);
  return p;
}
