// leakLibChild <result file> <checks>: binds the leak-checking library as start-up does (leak
// checking, the debug memory manager for overruns only, one excluded block) and writes
// "bound=<0|1> hide=<0|1> calls=<the library's call log> prompts=<caption: text|...>".
#include <windows.h>

#include <cstdio>
#include <string>

#include "flBase.h"
#include "flStartup.h"
#include "uiPrompts.h"
#include "zetStrings.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 3;
  InitLibraryModule();
  ScriptedPrompts prompts;
  EnableLeakChecking(LibraryModule(), 0);
  EnableDebugMemoryManager(LibraryModule(), true);
  static int kept = 0;
  const bool hidden = ExcludeFromLeakReport(&kept);
  ReleaseLeakModule(LibraryModule());
  std::string calls;
  if (HMODULE lib = GetModuleHandleW(L"Faultline32.dll")) {
    using TCalls = const char*(WINAPI*)();
    if (auto f = reinterpret_cast<TCalls>(reinterpret_cast<void*>(GetProcAddress(lib, "FixtureCalls")))) calls = f();
  }
  std::string shown;
  for (const auto& r : prompts.Log())
    shown += Utf16ToUtf8(r.caption + L": " + r.text) + ((r.flags & MB_ICONERROR) ? " (error)" : "") + "|";
  const std::string out = "bound=" + std::to_string(LeakLibraryBound()) + " hide=" + std::to_string(hidden) +
                          " calls=" + calls + " prompts=" + shown;
  if (FILE* f = _wfopen(argv[1], L"wb")) {
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
  }
  return 0;
}
