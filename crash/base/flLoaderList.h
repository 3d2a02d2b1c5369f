// The loader's module list as it lies in memory, read without the loader lock.
#pragma once
#include <windows.h>

// The module's full name as the loader's list holds it (nullptr: the program), read through
// guarded copies, bounded in entries and length; its length in characters, 0 when not found or
// when it needs more than size - 1 characters.
DWORD ModuleNameFromLoaderList(HMODULE module, wchar_t* buf, DWORD size);
