// Reads its crash settings and writes what it found: "<SmtpPort> <shared> <MailSubject>"; with
// "threads", opens the thread registry instead: "opened <0|1> shared <0|1> <main thread's name>".
// The tests start it after a squatter took the name of the shared buffer.
#include <windows.h>

#include <cstdio>

#include <cwchar>

#include "flSettings.h"
#include "flThreads.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  if (argc > 2 && wcscmp(argv[2], L"threads") == 0) {
    const TFLThreadBufferResult r = OpenThreadNameBuffer();
    void* creator = nullptr;
    DWORD creatorTid = 0;
    FILE* f = _wfopen(argv[1], L"w");
    if (!f) return 2;
    fwprintf(f, L"opened %d shared %d %ls", r.opened ? 1 : 0, r.shared ? 1 : 0,
             ThreadDisplayName(r.mainThreadId, false, creator, creatorTid).c_str());
    fclose(f);
    CloseThreadNameBuffer();
    return 0;
  }
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  FILE* f = _wfopen(argv[1], L"w");
  if (!f) return 2;
  fwprintf(f, L"%u %d %ls", s->GetSmtpPort(), SettingsBufferShared() ? 1 : 0, s->GetMailSubject().c_str());
  fclose(f);
  return s->IsValid() ? 0 : 3;
}
