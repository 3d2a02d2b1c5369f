#include "theatrixProgram.h"

#include <windows.h>

#include "displayDiscovery.h"
#include "flRestart.h"
#include "instanceList.h"
#include "linkwell.h"
#include "settingsDialogEntry.h"
#include "settingsDisplays.h"
#include "settingsLens.h"
#include "settingsFetch.h"
#include "theatrixRegistry.h"
#include "theatrixState.h"
#include "trayActions.h"
#include "trayIcon.h"
#include "trayIconSettings.h"
#include "uiWnd.h"
#include "zetGpuApi.h"
#include "zetStrings.h"
#include "zetTools.h"

bool (*ResetGpuEntry)(const std::wstring& display) = ResetGpuFromVerb;
void (*RestoreHelperEntry)(const TTheatrixCommand& command) = nullptr;

namespace {

UINT gQuitMessage, gEditMessage, gForceShowMessage;
TShowTrayIconSettings gShowTrayIconSettings = ShowTrayIconSettings;

void Broadcast(UINT message) {
  // The running instance answers by bringing a window to the front, which Windows allows only
  // when the process in front (this one, just started by the user) lets it.
  AllowSetForegroundWindow(ASFW_ANY);
  PostMessageW(HWND_BROADCAST, message, 0, 0);
}

// A mutex counts as taken when it cannot be made or exists already; ours stays held
// until the process ends.
bool TakeMutex(const wchar_t* name) {
  HANDLE m = CreateMutexW(nullptr, FALSE, name);
  return m && GetLastError() != ERROR_ALREADY_EXISTS;
}

void RequestTerminate() { Application::Terminate(0); }

// The menu's Exit: the settings dialogs first save or drop what they hold, or keep the program.
void ExitFromMenu() {
  if (QuerySettingsDialogsEnd()) RequestTerminate();
}

void OnEditLocalSettingsMessage(WPARAM, LPARAM) {
  SetForegroundWindow(TrayWindow());
  EditSettings("127.0.0.1", L"");
}

void OnForceShowTrayIconMessage(WPARAM, LPARAM) {
  if (ShowTrayIcon < 3 && !ForcedTrayIcon) {
    ForcedTrayIcon = true;
    UpdateTrayIcon();
  }
}

void OnQuitMessage(WPARAM, LPARAM) { RequestTerminate(); }

void CALLBACK ForceShowTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  ForcedTrayIcon = false;
  UpdateTrayIcon();
}

void OnLastDialogClosed() { UpdateTrayIcon(); }

int RunTray(const TTheatrixCommand& cmd) {
  OnLastSettingsDialogClosed = OnLastDialogClosed;
  EditStartRunning = IsEditMode(cmd.mode);
  if (!TakeMutex(L"TheatrixRunOnce")) {
    if (EditStartRunning) Broadcast(gEditMessage);
    else if (cmd.mode != TTheatrixMode::tmAutostart) Broadcast(gForceShowMessage);
    return 0;
  }
  ShowTrayIcon = ReadShowTrayIcon();
  if (ShowTrayIcon < 3 && !EditStartRunning && cmd.mode != TTheatrixMode::tmAutostart) {
    ForcedTrayIcon = true;
    if (cmd.mode == TTheatrixMode::tmNormal) SetTimer(nullptr, 0, 5000, GuardedTimerProc<ForceShowTimerProc>);
  }
  UpdateAutostart();
  CreateInstanceListLock();
  CreateTrayWindow();
  RegisterTrayMessage(kTrayCallbackMessage, OnTrayMessage);
  RegisterTrayMessage(RegisterWindowMessageW(L"TaskbarCreated"), OnTaskbarCreated);
  RegisterTrayMessage(gEditMessage, OnEditLocalSettingsMessage);
  RegisterTrayMessage(gForceShowMessage, OnForceShowTrayIconMessage);
  RegisterTrayMessage(gQuitMessage, OnQuitMessage);
  SetInstanceListChangedHook(PostTrayUpdate);
  OnProgramIdle = PostTrayUpdate;

  AutoNet_AddConnectionCallback(OnInstanceConnection, nullptr, "Ravelo");
  AutoNet_AddConnectionCallback(OnTpgConnection, nullptr, "Patternix");
  AutoNet_Listen();
  AutoNet_Announce();
  UpdateTrayIcon();

  if (EditStartRunning) {
    SetForegroundWindow(TrayWindow());
    if (cmd.mode == TTheatrixMode::tmEditLocalSettings)
      for (int i = 0; i < 100 && !HasLocalInstance(); ++i) Sleep(50);
    EditSettings("127.0.0.1", L"");
    EditStartRunning = false;
    UpdateTrayIcon();
  }

  if (!TrayExitRequested()) Application::Run();
  RemoveTrayIcon();
  SetInstanceListChangedHook(nullptr);
  ReleaseInstanceList();
  return 0;
}

}  // namespace

int ReadShowTrayIcon() {
  // A value outside the four policies would give a program with no icon that never ends and
  // ignores the force-show broadcast: it counts as a failed read.
  DWORD show = 1;
  if (!GetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "ShowTrayIcon", show) || show > 3) show = 1;
  return int(show);
}

int ResetGpuExitCode(bool ok, unsigned long lastError) {
  if (ok) return 0;
  return lastError != 0 ? int(lastError) : int(ERROR_GEN_FAILURE);
}

int TheatrixRun(const std::wstring& commandLine) {
  const TTheatrixCommand cmd = ParseTheatrixCommandLine(commandLine);
  gQuitMessage = RegisterWindowMessageW(L"QuitTheatrix");
  gEditMessage = RegisterWindowMessageW(L"EditLocalRaveloSettings");
  gForceShowMessage = RegisterWindowMessageW(L"ForceShowTheatrixTrayIcon");
  switch (cmd.mode) {
    case TTheatrixMode::tmQuit:
      Broadcast(gQuitMessage);
      return 0;
    case TTheatrixMode::tmResetGpu: {
      std::wstring display = cmd.Word(2);
      for (auto& c : display)
        if (c == L'_') c = L'\\';
      SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      const bool ok = ResetGpuEntry && ResetGpuEntry(display);
      return ResetGpuExitCode(ok, GetLastError());
    }
    case TTheatrixMode::tmRestoreDisplayMode:
    case TTheatrixMode::tmRestore3dMode:
    case TTheatrixMode::tmRestoreVideoLuts:
    case TTheatrixMode::tmRestoreHdrMetadata: {
      static const wchar_t* const kMutexes[] = {L"TheatrixRestoreDisplayModeOnce", L"TheatrixRestore3dModeOnce",
                                                L"TheatrixRestoreVideoLUTsOnce", L"TheatrixRestoreHDRMetadataOnce"};
      const int i = int(cmd.mode) - int(TTheatrixMode::tmRestoreDisplayMode);
      if (TakeMutex(kMutexes[i]) && RestoreHelperEntry) RestoreHelperEntry(cmd);
      return 0;
    }
    default: {
      // The settings model's units: fresh default trees hold the attached displays; the lens
      // worker's lock exists even though Theatrix never moves a lens.
      SetDiscoveryDisplays(&DisplayDiscoveryCalls());
      SetLensProjector(&LensProjectorCalls());
      LensMemoryStart();
      DisplayDiscoveryStart();
      const int code = RunTray(cmd);
      DisplayDiscoveryStop();
      LensMemoryStop();
      return code;
    }
  }
}

// ---- the tray program's actions --------------------------------------------------------

void SetShowTrayIconSettings(TShowTrayIconSettings entry) { gShowTrayIconSettings = entry; }

TTrayMenuActions TrayMenuActions() {
  TTrayMenuActions a;
  a.editSettings = [](const std::string& ip, const std::wstring& pcName) { EditSettings(ip, pcName); };
  a.trayIconSettings = [] {
    if (gShowTrayIconSettings) gShowTrayIconSettings(ShowTrayIcon, OnTrayIconSettingChanged);
  };
  a.toggleLanAccess = ToggleLanAccess;
  a.exit = ExitFromMenu;
  return a;
}

void ToggleLanAccess() {
  // The switch restarts the program at once; edits not applied yet would vanish with it.
  if (!QuerySettingsDialogsEnd()) return;
  DWORD lan = 0;
  if (!GetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", lan)) lan = 0;
  if (SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "EnableLanAccess", lan == 0 ? 1 : 0)) {
    RemoveTrayIcon();
    DWORD error = ERROR_SUCCESS;
    if (TryRestartProcess(L"", &error)) return;  // not reached: this process has ended
    UpdateTrayIcon();
    // Every try failed by now; the system's own words say why.
    TheatrixMessageBox(nullptr,
                       L"Theatrix could not restart itself. The new LAN access setting takes effect the next "
                       L"time Theatrix starts.\n\nThe system said: " + ErrorTextW(error),
                       kPlayerCaption, MB_OK | MB_ICONWARNING);
  }
}

void UpdateAutostart() {
  if (ShowTrayIcon <= 1) {
    DeleteRegEntry(HKEY_CURRENT_USER, kRunKey, "Theatrix");
    return;
  }
  const std::wstring program = ModuleFileNameW(nullptr);
  if (program.empty()) return;
  SetRegString(HKEY_CURRENT_USER, AnsiToWide(kRunKey), L"Theatrix", L"\"" + program + L"\" autostart");
}

void OnTrayIconSettingChanged(int newShowTrayIcon) {
  ShowTrayIcon = newShowTrayIcon;
  SetRegDword(HKEY_CURRENT_USER, kTheatrixKey, "ShowTrayIcon", DWORD(newShowTrayIcon));
  UpdateAutostart();
  ForcedTrayIcon = false;
  UpdateTrayIcon();
}
