// rvoSettings32.dll: the renderer's settings files as settings blobs ("zcfg" frame).
// Buffers it returns are freed by the caller with LocalFree.
#pragma once
#include <windows.h>

#ifdef RVOSETTINGS_BUILD
#define RVOSETTINGS_API
#else
#define RVOSETTINGS_API __declspec(dllimport)
#endif

extern "C" {
RVOSETTINGS_API void* __stdcall rvoSettings_Init(const wchar_t* binPath, const wchar_t* iniPath);
RVOSETTINGS_API BOOL __stdcall rvoSettings_Export(void* handle, BYTE** buffer, DWORD* length);
RVOSETTINGS_API BOOL __stdcall rvoSettings_Import(void* handle, const BYTE* blob, DWORD length);
RVOSETTINGS_API void __stdcall rvoSettings_Final(void** handle);
}
