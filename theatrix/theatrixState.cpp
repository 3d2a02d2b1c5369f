/*
 * Holds the flags the tray units share and counts open busy scopes, so that the idle callback runs
 * when the last scope closes.
 */
#include "theatrixState.h"

#include "uiPrompts.h"

std::atomic<int> ShowTrayIcon{1};
std::atomic<bool> ForcedTrayIcon{false};
std::atomic<bool> EditStartRunning{false};
std::atomic<bool> TraySettingsOpen{false};
void (*OnProgramIdle)() = nullptr;

const wchar_t kFetchCaption[] = L"zet home cinema control...";
const wchar_t kPlayerCaption[] = L"zet* home cinema control...";

namespace {

std::atomic<int> gBusy{0};

}  // namespace

TBusyScope::TBusyScope() { ++gBusy; }
TBusyScope::~TBusyScope() {
  // Nested scopes trigger this once, at the outermost close; a null callback is skipped.
  if (--gBusy == 0 && OnProgramIdle) OnProgramIdle();
}
bool ProgramBusy() { return gBusy > 0; }

int TheatrixMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
  TBusyScope busy;
  return Prompts().Message(owner, text, caption, owner ? flags : flags | kUnownedBoxFlags);
}
