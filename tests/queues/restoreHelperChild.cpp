// Theatrix's restore verbs with actions that write what they would restore into a log file:
//   restoreHelperChild <log file> <restore verb> <words...>
#include <windows.h>

#include <cstdio>

#include "Hookwerk.h"
#include "restoreHelpers.h"
#include "theatrixProgram.h"

namespace {

// Runs a restore helper whose actions append lines to a log instead of touching the display. wmain
// sets the actions and the helper entry before HookwerkInit, then passes the words after the log
// path to TheatrixRun as a command line and returns its result.
class TLoggedActions final : public IRestoreActions {
 public:
  explicit TLoggedActions(const wchar_t* file) : file_(file) {}
  void RestoreDisplayMode(const std::wstring& display, int width, int height, int refreshRate,
                          bool interlaced) override {
    Log(L"displayMode %ls %d %d %d %ls", display.c_str(), width, height, refreshRate, interlaced ? L"interlaced" : L"progressive");
  }
  void Restore3dMode(bool enable) override { Log(L"3dMode %ls", enable ? L"on" : L"off"); }
  bool OpenGammaRamp(const std::wstring& display, TGammaRamp&) override {
    // Kept for the log line, since RestoreGammaRamp gets only the ramp.
    display_ = display;
    return false;
  }
  void RestoreGammaRamp(const TGammaRamp& ramp) override {
    Log(L"videoLuts %ls %u %u %u", display_.c_str(), unsigned(ramp[1]), unsigned(ramp[256 + 255]), unsigned(ramp[767]));
  }
  void RestoreHdr(const std::wstring& display) override { Log(L"hdr %ls", display.c_str()); }

 private:
  template <class... A>
  void Log(const wchar_t* format, A... args) {
    // Opened and closed for each line, so a waiting test can read it while the helper still runs.
    if (FILE* f = _wfopen(file_, L"a")) {
      fwprintf(f, format, args...);
      fwprintf(f, L"\n");
      fclose(f);
    }
  }
  const wchar_t* file_;
  std::wstring display_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  static TLoggedActions actions(argv[1]);
  SetRestoreActions(&actions);
  RestoreHelperEntry = RunRestoreHelper;
  HookwerkInit();
  std::wstring commandLine = L"restoreHelperChild.exe";
  // Quoted one by one, so a word with spaces stays one word.
  for (int i = 2; i < argc; ++i) commandLine += L" \"" + std::wstring(argv[i]) + L"\"";
  const int code = TheatrixRun(commandLine);
  HookwerkCleanup();
  return code;
}
