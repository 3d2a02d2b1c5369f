/*
 * Keeps the notification-area icon in step with the running instances and turns clicks on it into
 * the settings dialog or the popup menu. CreateTrayWindow has to run first, on the main thread,
 * because it records the thread, the window and the update message that updates rely on.
 * UpdateTrayIcon reads which instances are present, lets DecideTrayIcon judge, then shows or
 * removes the icon and may end the program. Clicks reach OnTrayMessage, which delays the menu by a
 * timer so that a double click can still cancel it.
 */
#include "trayIcon.h"

#include <shellapi.h>

#include <map>

#include "instanceList.h"
#include "settingsFetch.h"
#include "settingsDialogEntry.h"
#include "theatrixState.h"
#include "trayActions.h"
#include "trayMenu.h"
#include "Menus2.h"
#include "uiWnd.h"
#include "zetTools.h"

namespace {

constexpr UINT kTrayIconId = 1;
constexpr char kTip[] = "zet* home cinema control";
UINT gUpdateMessage = 0;

HWND gWindow = nullptr;
DWORD gMainThread = 0;
std::map<UINT, TTrayMessageHandler> gHandlers;
UINT_PTR gMenuTimer = 0;
DWORD gLastDoubleClick = 0;
bool gLeftClick = false;
bool gExitRequested = false;

void DispatchTrayMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  auto it = gHandlers.find(msg);
  if (it != gHandlers.end()) it->second(wp, lp);
  result = 0;
}

void OnUpdateMessage(WPARAM, LPARAM) { UpdateTrayIcon(); }

NOTIFYICONDATAA IconData() {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof(d);
  d.hWnd = gWindow;
  d.uID = kTrayIconId;
  return d;
}

void CALLBACK ShowTrayMenuTimer(HWND, UINT, UINT_PTR, DWORD) {
  // Windows timers repeat, so this one is stopped first; the menu pumps messages and would
  // otherwise be opened again from inside itself.
  KillTimer(nullptr, gMenuTimer);
  gMenuTimer = 0;
  // Unsigned subtraction stays right when the tick count wraps. Zero stands for no double click so
  // far.
  if (GetTickCount() - gLastDoubleClick <= 2000 && gLastDoubleClick != 0) return;
  ShowTrayMenuNow(gLeftClick);
}

}  // namespace

HWND CreateTrayWindow() {
  gMainThread = GetCurrentThreadId();
  // The main thread's message-handler window: hidden, top-level (so broadcasts reach it) and
  // a tool window without a taskbar button.
  gWindow = GetHandlerWindow(0);
  gUpdateMessage = RegisterMsgCallback(DispatchTrayMessage, 0, 0);
  gHandlers[gUpdateMessage] = OnUpdateMessage;
  return gWindow;
}

HWND TrayWindow() { return gWindow; }

// The tray callback and the broadcasts come from other processes; their parameters carry no
// pointers.
void RegisterTrayMessage(UINT message, TTrayMessageHandler handler) {
  gHandlers[message] = handler;
  RegisterMsgCallback(DispatchTrayMessage, message, 0, TMsgSenders::otherProcesses);
}

void PostTrayUpdate() {
  if (gWindow && gUpdateMessage) PostMessageW(gWindow, gUpdateMessage, 0, 0);
}

bool TrayExitRequested() { return gExitRequested; }

bool AddTrayIcon(const std::string& tip, const std::string& iconName) {
  NOTIFYICONDATAA d = IconData();
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kTrayCallbackMessage;
  d.hIcon = static_cast<HICON>(
      LoadImageA(GetModuleHandleW(nullptr), iconName.c_str(), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  lstrcpynA(d.szTip, tip.c_str(), sizeof(d.szTip));
  const bool ok = Shell_NotifyIconA(NIM_ADD, &d) != FALSE;
  // The shell keeps its own copy of the icon, so the handle loaded here is released whether or not
  // the add succeeded.
  if (d.hIcon) DestroyIcon(d.hIcon);
  return ok;
}

bool RemoveTrayIcon() {
  NOTIFYICONDATAA d = IconData();
  return Shell_NotifyIconA(NIM_DELETE, &d) != FALSE;
}

// With setting 1 and only a LAN instance, show is false and exit is true. With setting 2 and no
// instance, both are false: the program stays, without an icon, and waits for one to appear.
TTrayDecision DecideTrayIcon(int showTrayIcon, bool local, bool any, bool forced, bool editStart, bool dialogOpen) {
  TTrayDecision d;
  d.show = (showTrayIcon == 1 && local) || (showTrayIcon == 2 && any) || showTrayIcon == 3 || forced;
  d.exit = (showTrayIcon == 0 || (showTrayIcon == 1 && !local)) && !forced && !editStart && !dialogOpen;
  return d;
}

bool UpdateTrayIcon() {
  // Linkwell32 reports instances on its own threads; deciding, and above all ending the
  // program, belongs to the main thread, where nothing else can be half done at that moment.
  if (GetCurrentThreadId() != gMainThread) {
    PostTrayUpdate();
    // True means here only that the update was handed over, not that the icon changed.
    return true;
  }
  const TInstancePresence p = GetInstancePresence();
  const TTrayDecision d =
      DecideTrayIcon(ShowTrayIcon, p.local, p.any, ForcedTrayIcon, EditStartRunning, IsSettingsDialogOpen());
  const bool result = d.show ? AddTrayIcon(kTip, "MAINICON") : RemoveTrayIcon();
  // A fetch, a save, a message box or a menu under way puts the end off; the program checks
  // again once it is idle (OnProgramIdle).
  if (d.exit && !ProgramBusy() && !gExitRequested) {
    gExitRequested = true;
    Application::Terminate(0);
  }
  return result;
}

void OnTaskbarCreated(WPARAM, LPARAM) {
  // NIM_ADD fails for an icon that still exists, so any leftover is removed before the update adds
  // it again.
  RemoveTrayIcon();
  UpdateTrayIcon();
}

void OnTrayMessage(WPARAM, LPARAM lParam) {
  const UINT mouse = UINT(lParam);
  if (mouse == WM_LBUTTONDBLCLK || mouse == WM_RBUTTONDBLCLK) {
    gLastDoubleClick = GetTickCount();
    // The first click of the pair may have started the menu timer already.
    if (gMenuTimer) KillTimer(nullptr, gMenuTimer);
    gMenuTimer = 0;
    SetForegroundWindow(gWindow);
    std::string ip = "127.0.0.1";
    std::wstring pcName;
    const auto snapshot = SnapshotInstances();
    auto local = std::find_if(snapshot.begin(), snapshot.end(), [](const TRendererInstance& x) { return x.ip == "127.0.0.1"; });
    // A local instance wins; without one the first listed PC is edited, and an empty list falls
    // back to this PC with an empty name.
    if (local == snapshot.end() && !snapshot.empty()) {
      ip = snapshot.front().ip;
      pcName = GetHelloField(snapshot.front().hello, L"computerName");
      if (pcName.empty()) pcName = L"Network PC";
    }
    EditSettings(ip, pcName);
  } else if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP) {
    // The button release that ends a double click arrives after it and must not open the menu.
    if (GetTickCount() - gLastDoubleClick > 2000 || gLastDoubleClick == 0) {
      if (gMenuTimer) KillTimer(nullptr, gMenuTimer);
      gLeftClick = mouse == WM_LBUTTONUP;
      gMenuTimer = SetTimer(nullptr, 0, 100, GuardedTimerProc<ShowTrayMenuTimer>);
    }
  }
}

void ShowTrayMenuNow(bool leftClick) {
  TBusyScope busy;
  // The same menu object goes to the dispatcher below, so ids still match their players if
  // instances come or go while the menu is open.
  const TTrayMenu menu = BuildTrayMenu(SnapshotInstances(), leftClick, LiveTrayMenuSource());
  SetForegroundWindow(gWindow);
  Application::ProcessMessages();
  POINT pt{};
  GetCursorPos(&pt);
  const uint32_t id = ShowPopupMenuFromText(menu.text, pt.x, pt.y, true, nullptr);
  DispatchTrayCommand(id, menu, TrayMenuActions());
}
