// Child program of the LAN access test: "lanToggleChild <file> none|yes|no|cancel [refusals]"
// opens a settings dialog (with a change not applied yet unless "none"), then switches LAN access
// as the tray menu does, answering the dialog's question so; the restarted process reports itself
// in <file>. With refusals, the system refuses that many of the program's process starts first
// (sharing violation, as while a scanner holds the program file).
#include <windows.h>

#include <cstdio>
#include <string>

#include "flRestart.h"
#include "settingsDialogEntry.h"
#include "settingsIntf.h"
#include "startRefusals.h"
#include "theatrixRegistry.h"
#include "theatrixState.h"
#include "trayActions.h"
#include "uiPrompts.h"

namespace {
std::wstring gFile, gAnswer;

void Note(const std::string& line) {
  FILE* f = _wfopen(gFile.c_str(), L"a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

class TAnswer : public ScriptedPrompts {
 public:
  int Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override {
    Note("box " + std::string(caption.begin(), caption.end()) + ": " + std::string(text.begin(), text.end()));
    char how[64];
    snprintf(how, sizeof how, "owner %d flags %#x", owner ? 1 : 0, flags);
    Note(how);
    AnswerMessage(gAnswer == L"yes" ? IDYES : gAnswer == L"no" ? IDNO : IDCANCEL);
    return ScriptedPrompts::Message(owner, text, caption, flags);
  }
};

bool Saved(HWND, const std::string& ip, const std::string& blob) {
  Note("saved " + ip + " " + std::to_string(blob.size() > 16));
  return true;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 10;
  gFile = argv[1];
  gAnswer = argv[2];
  HANDLE record = OpenFileMappingW(FILE_MAP_READ, FALSE, RestartRecordName(GetCurrentProcessId()).c_str());
  if (record) {
    CloseHandle(record);
    TakeOverRestartState();
    DWORD lan = 99;
    GetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", lan);
    Note("restarted " + std::to_string(lan));
    return 0;
  }
  if (argc > 3 && !startrefusals::RefuseStarts(_wtoi(argv[3]), ERROR_SHARING_VIOLATION)) return 11;
  TAnswer answer;
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  OpenSettingsDialog(root, "127.0.0.1", L"", Saved, "", false);
  if (gAnswer != L"none")
    if (auto on = ZetCast<IBooleanValue>(root->FindValue("smoothMotionEnabled", true))) on->SetValue(!on->GetValue());
  ToggleLanAccess();
  Note(IsSettingsDialogOpen() ? "dialog open" : "dialog closed");
  Note("stayed");
  return 3;
}
