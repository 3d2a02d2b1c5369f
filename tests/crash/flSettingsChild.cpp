// Reads its crash settings and writes what it found: "<SmtpPort> <shared> <MailSubject>".
// The settings tests start it after a squatter took the name of the settings buffer.
#include <windows.h>

#include <cstdio>

#include "flSettings.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(nullptr);
  FILE* f = _wfopen(argv[1], L"w");
  if (!f) return 2;
  fwprintf(f, L"%u %d %ls", s->GetSmtpPort(), SettingsBufferShared() ? 1 : 0, s->GetMailSubject().c_str());
  fclose(f);
  return s->IsValid() ? 0 : 3;
}
