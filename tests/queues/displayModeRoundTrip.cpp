// Runs inside a virtual desktop (which offers several display modes): switches the mode as a
// renderer would, lets Theatrix's helper watch a stand-in renderer, ends that renderer and writes
// the modes it saw to the result file:
//   displayModeRoundTrip <result file>
// Lines: "before W H", "changed W H", "after W H", or "error <text>".
#include <windows.h>

#include <cstdio>
#include <string>

#include "ipcSend.h"
#include "testSupport.h"

namespace {

bool CurrentMode(DEVMODEW& mode) {
  mode = DEVMODEW{};
  mode.dmSize = sizeof(mode);
  return EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) != FALSE;
}

int Run(FILE* out) {
  DEVMODEW before, changed, after;
  if (!CurrentMode(before) || before.dmDisplayFrequency == 0) return fprintf(out, "error no refresh rate\n"), 1;
  fprintf(out, "before %lu %lu\n", before.dmPelsWidth, before.dmPelsHeight);
  DEVMODEW other = before;
  other.dmPelsWidth = 1024;
  other.dmPelsHeight = 768;
  other.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  if (ChangeDisplaySettingsExW(nullptr, &other, nullptr, 0, nullptr) != DISP_CHANGE_SUCCESSFUL || !CurrentMode(changed))
    return fprintf(out, "error mode change\n"), 1;
  fprintf(out, "changed %lu %lu\n", changed.dmPelsWidth, changed.dmPelsHeight);
  const std::wstring stopName = L"displayModeRoundTrip" + std::to_wstring(GetCurrentProcessId());
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
  testsupport::Child renderer, theatrix;
  if (!renderer.Start(L"sleeper.exe", stopName + L" 60000")) return fprintf(out, "error sleeper\n"), 1;
  const std::wstring words = L"restoreDisplayMode " + std::to_wstring(renderer.Pid()) + L" \\\\.\\DISPLAY1 " +
                             std::to_wstring(before.dmPelsWidth) + L" " + std::to_wstring(before.dmPelsHeight) +
                             L" " + std::to_wstring(before.dmDisplayFrequency);
  if (!theatrix.Start(L"Theatrix.exe", words)) return fprintf(out, "error Theatrix\n"), 1;
  TIpcSendOptions o;
  o.timeoutMs = 500;
  if (!testsupport::WaitFor([&] { return SendIpcMessage("Ravelo_RestoreDisplayMode___._DISPLAY1", "hello", o).status == 0; }))
    return fprintf(out, "error no queue\n"), 1;
  SetEvent(stop);
  if (!theatrix.Wait(10000)) return fprintf(out, "error helper still runs\n"), 1;
  CurrentMode(after);
  fprintf(out, "after %lu %lu\n", after.dmPelsWidth, after.dmPelsHeight);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring partial = std::wstring(argv[1]) + L".part";
  FILE* out = _wfopen(partial.c_str(), L"w");
  if (!out) return 2;
  const int code = Run(out);
  fclose(out);
  MoveFileW(partial.c_str(), argv[1]);
  return code;
}
