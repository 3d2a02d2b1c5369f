/* A DLL that comes with the program and starts threads of this process in each of the
   system's three ways: 0 CreateThread, 1 CreateRemoteThread, 2 CreateRemoteThreadEx. */
#include <windows.h>

__attribute__((optimize("no-optimize-sibling-calls"))) __declspec(dllexport) HANDLE
StartThreadVia(int how, LPTHREAD_START_ROUTINE proc, void* param) {
  switch (how) {
    case 0: return CreateThread(NULL, 0, proc, param, 0, NULL);
    case 1: return CreateRemoteThread(GetCurrentProcess(), NULL, 0, proc, param, 0, NULL);
    default: return CreateRemoteThreadEx(GetCurrentProcess(), NULL, 0, proc, param, 0, NULL, NULL);
  }
}
