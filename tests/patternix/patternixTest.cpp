// Patternix as a program under Wine, with the stand-in renderer beside it: the test plays the
// calibration client's part through the renderer's callbacks and reads the renderer's call log.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raveloClient.h"
#include "testSupport.h"

using namespace testsupport;

namespace {

const wchar_t kKey[] = L"Software\\pelmor\\Ravelo";

void ResetKey() {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                           nullptr));
  RegCloseKey(k);
}

void SetReg(const wchar_t* name, DWORD v) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_DWORD, &v, sizeof v);
}

bool GetReg(const wchar_t* name, int& v) {
  DWORD data = 0, size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY, nullptr, &data, &size) != ERROR_SUCCESS) return false;
  v = int(data);
  return true;
}

int Reg(const wchar_t* name) {
  int v = -12345;
  GetReg(name, v);
  return v;
}

struct Found {
  std::wstring text;
  std::wstring cls;
  std::vector<HWND> hits;
};

BOOL CALLBACK FindChild(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  wchar_t buf[256] = {};
  if (!f->text.empty()) {
    GetWindowTextW(w, buf, 256);
    if (f->text == buf) f->hits.push_back(w);
  } else {
    GetClassNameW(w, buf, 256);
    if (_wcsicmp(f->cls.c_str(), buf) == 0) f->hits.push_back(w);
  }
  return TRUE;
}

HWND ControlOf(HWND form, const std::wstring& caption) {
  Found f{caption, L"", {}};
  EnumChildWindows(form, FindChild, LPARAM(&f));
  return f.hits.empty() ? nullptr : f.hits.front();
}

// The two sliders, left to right: image area, background level.
std::vector<HWND> Sliders(HWND form) {
  Found f{L"", L"msctls_trackbar32", {}};
  EnumChildWindows(form, FindChild, LPARAM(&f));
  std::sort(f.hits.begin(), f.hits.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  return f.hits;
}

bool Down(HWND form, const std::wstring& caption) {
  return SendMessageW(ControlOf(form, caption), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::wstring Caption(HWND w) {
  wchar_t buf[256] = {};
  GetWindowTextW(w, buf, 256);
  return buf;
}

RECT WindowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

bool Fullscreen(HWND w) {
  return (GetWindowLongW(w, GWL_STYLE) & WS_CAPTION) == 0;
}

// One Patternix process with the stand-in renderer's log and control pipe.
class Patternix {
 public:
  explicit Patternix(const std::wstring& script = L"", const std::wstring& program = L"Patternix.exe") {
    dir_ = MakeTempDir(L"px");
    log_ = dir_ + L"ravelo.log";
    SetEnvironmentVariableW(L"RAVELO_LOG", log_.c_str());
    SetEnvironmentVariableW(L"RAVELO_CONTROL", L"1");
    SetEnvironmentVariableW(L"RAVELO_SCRIPT", script.empty() ? nullptr : script.c_str());
    started_ = child_.Start(program, L"");
  }
  bool Started() const { return started_; }
  // Waits until the graph runs; the main window then.
  HWND WaitRunning() {
    bool ok = WaitFor([&] { return Has("Run"); }, 20000);
    if (!ok) return nullptr;
    return FindProcessWindow(child_.Pid(), L"", 10000);
  }
  std::string Cmd(const std::string& request) { return ravelo::Request(child_.Pid(), request); }
  std::vector<std::string> Log() const { return ravelo::ReadLog(log_); }
  bool Has(const std::string& line) const {
    auto l = Log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // Log lines after the first `from` lines.
  std::vector<std::string> LogFrom(size_t from) const {
    auto l = Log();
    return std::vector<std::string>(l.begin() + std::min(from, l.size()), l.end());
  }
  bool Wait(DWORD ms, DWORD* code) { return child_.Wait(ms, code); }
  DWORD Pid() const { return child_.Pid(); }
  const std::wstring& Dir() const { return dir_; }

 private:
  std::wstring dir_, log_;
  testsupport::Child child_;
  bool started_ = false;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(Patternix, FirstStartBuildsAndRunsTheGraphAndClosingReleasesIt) {
  ResetKey();
  Patternix px;
  ASSERT_TRUE(px.Started());
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  // The program carries its own icon (its windows show it).
  HMODULE exe = LoadLibraryExW((ExeDir() + L"Patternix.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(exe);
  EXPECT_TRUE(FindResourceW(exe, L"MAINICON", MAKEINTRESOURCEW(14)));  // an icon group
  FreeLibrary(exe);

  // The renderer's calls of a first start in order, Booleans as each interface wants them.
  std::vector<std::string> want = {
      "Create",
      "put_Owner window",
      "JoinFilterGraph Ravelo",
      "InitTestPatternMode",
      "SetConnectionCallback",
      "SetOsdEnabled -1",
      "SetPatternConfig 100 30 2",
      "SetStayOnTop -1",
      "SetUseFullscreen 0",
      "SetOsdDisabled 0",
      "SetSettingsCallback",
      "SetSelected3dlut 0",
      "SetCommandCallback",
      "SetBool TpgSetHdr 0",
      "SetInt TpgSetHdrGamut 2",
      "SetInt TpgSetHdrMinNits 0",
      "SetInt TpgSetHdrMaxNits 4000",
      "SetVideoLutsEnabled -1",
      "Set3dlutEnabled -1",
      "ReceiveConnection YV12 256x200 sample=76800",
      "put_MessageDrain window",
      "SetWindowPosition 0 0 874 329",
      "put_WindowStyle child=1 caption=0",
      "put_AutoShow -1",
      "Pause",
      "Run",
  };
  auto log = px.Log();
  ASSERT_GE(log.size(), want.size());
  EXPECT_EQ(want, std::vector<std::string>(log.begin(), log.begin() + want.size()));

  EXPECT_EQ(L"Patternix  -  BT.709", Caption(form));
  EXPECT_TRUE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(Down(form, L"On top"));
  for (const wchar_t* up : {L"Fullscreen", L"No OSD", L"HDR", L"No VideoLUTs", L"No 3DLUT"})
    EXPECT_FALSE(Down(form, up)) << up;
  auto sliders = Sliders(form);
  ASSERT_EQ(2u, sliders.size());
  EXPECT_EQ(100, SendMessageW(sliders[0], TBM_GETPOS, 0, 0));
  EXPECT_EQ(30, SendMessageW(sliders[1], TBM_GETPOS, 0, 0));
  EXPECT_EQ("2", px.Cmd("state"));  // running

  // Frames flow, and the renderer's real video window sits inside the main window.
  EXPECT_TRUE(WaitFor([&] { return atol(px.Cmd("samples").c_str()) >= 3; }, 5000)) << px.Cmd("samples");
  long long video = 0, parent = 0, style = 0;
  int visible = 0;
  ASSERT_EQ(4, sscanf(px.Cmd("window").c_str(), "%lld %lld %d %lld", &video, &parent, &visible, &style));
  EXPECT_EQ(form, GetAncestor(HWND(INT_PTR(video)), GA_ROOT));
  EXPECT_EQ(1, visible);
  EXPECT_TRUE(style & WS_CHILD);

  // Showing the window stored its state and position.
  EXPECT_TRUE(WaitFor([] { return Reg(L"TPG - state") == 0; }, 3000));
  RECT r = WindowRect(form);
  EXPECT_EQ(r.left, Reg(L"TPG - window pos - left"));
  EXPECT_EQ(r.bottom - r.top, Reg(L"TPG - window pos - height"));

  // A picture of the window; the pattern area is the renderer's own drawing: at an image area
  // of 100 % its white window covers the whole area, corners and centre alike.
  std::wstring png = SaveWindowPng(form, L"patternix-main");
  EXPECT_FALSE(png.empty());
  HDC screen = GetDC(nullptr);
  RECT vr = WindowRect(HWND(INT_PTR(video)));
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(screen, vr.right - 20, vr.bottom - 20));
  EXPECT_EQ(RGB(255, 255, 255), GetPixel(screen, (vr.left + vr.right) / 2, (vr.top + vr.bottom) / 2));
  ReleaseDC(nullptr, screen);

  size_t before = px.Log().size();
  PostMessageW(form, WM_CLOSE, 0, 0);
  DWORD code = 99;
  ASSERT_TRUE(px.Wait(20000, &code));
  EXPECT_EQ(0u, code);
  auto after = px.LogFrom(before);
  // Tearing the video window down from inside the main window's own release does not stall:
  // the video thread ends within the renderer's wait instead of being left behind at its end.
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after.back().find(" videoThread=ended"), std::string::npos) << after.back();
  EXPECT_TRUE(Contains(after, "Stop"));
  EXPECT_TRUE(Contains(after, "LeaveFilterGraph"));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(0u, after.back().rfind("Destroy samples=", 0)) << after.back();
}

TEST(Patternix, RemoteCommandsThroughTheRendererCallback) {
  ResetKey();
  Patternix px;
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  struct Step {
    const char* request;
    const char* answer;
  } steps[] = {
      {"command IsFullscreen", "0"},
      {"command IsRestored", "-1"},
      {"command IsMaximized", "0"},
      {"command ismaximized", "0"},
      {"command Hello", "0"},
      // A command whose context is not the main window is not for us.
      {"commandctx IsRestored", "0"},
      // Right and bottom are edges; the window keeps its minimum tracking width.
      {"command SetWindowSize|100|50|1100|650", "1"},
      {"command GetWindowSize.Left", "100"},
      {"command GetWindowSize.Top", "50"},
      {"command GetWindowSize.Right", "1100"},
      {"command GetWindowSize.Bottom", "650"},
      {"command SetWindowSize|100|50|900", "0"},
      {"command GetWindowSize.Right", "1100"},
      {"command SetWindowSize|120|60|wide|700", "1"},
      {"command GetWindowSize.Right", "1120"},
      {"command GetWindowSize.Bottom", "700"},
      {"command Maximize", "1"},
      {"command IsMaximized", "-1"},
      {"command IsRestored", "0"},
      {"command Restore", "1"},
      {"command IsRestored", "-1"},
      {"command Minimize", "1"},
      {"command IsMinimized", "1"},
      {"command IsMaximized", "0"},
      {"command Restore", "1"},
      {"command IsMinimized", "0"},
      {"command GetWindowSize.Left", "120"},
  };
  for (const Step& s : steps) EXPECT_EQ(s.answer, px.Cmd(s.request)) << s.request;

  // Fullscreen in and out: the toolbar goes and comes back.
  HWND onTop = ControlOf(form, L"On top");
  EXPECT_EQ("1", px.Cmd("command EnterFullscreen"));
  EXPECT_EQ("-1", px.Cmd("command IsFullscreen"));
  EXPECT_TRUE(Fullscreen(form));
  EXPECT_FALSE(IsWindowVisible(onTop));
  EXPECT_TRUE(IsZoomed(form));
  EXPECT_EQ("1", px.Cmd("command EnterFullscreen"));
  EXPECT_EQ("-1", px.Cmd("command IsFullscreen"));
  EXPECT_EQ("1", px.Cmd("command LeaveFullscreen"));
  EXPECT_EQ("0", px.Cmd("command IsFullscreen"));
  EXPECT_FALSE(Fullscreen(form));
  EXPECT_TRUE(IsWindowVisible(onTop));
  EXPECT_EQ("1", px.Cmd("command LeaveFullscreen"));
  EXPECT_EQ("0", px.Cmd("command IsFullscreen"));

  // A position far off every screen, and one without size, stay reachable.
  EXPECT_EQ("1", px.Cmd("command SetWindowSize|-30000|-30000|-29990|-29990"));
  RECT r = WindowRect(form);
  EXPECT_TRUE(MonitorFromRect(&r, MONITOR_DEFAULTTONULL)) << r.left << "," << r.top;
  EXPECT_GE(r.right - r.left, 874);
  EXPECT_GE(r.bottom - r.top, 300);
  EXPECT_GE(r.top, 0);

  // Esc leaves fullscreen first, then closes the program.
  EXPECT_EQ("1", px.Cmd("command EnterFullscreen"));
  HWND panelChild = ControlOf(form, L"HDR");
  PostMessageW(panelChild, WM_CHAR, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitFor([&] { return !Fullscreen(form); }, 5000));
  PostMessageW(panelChild, WM_CHAR, VK_ESCAPE, 0);
  DWORD code = 99;
  EXPECT_TRUE(px.Wait(15000, &code));
  EXPECT_EQ(0u, code);
}

TEST(Patternix, SettingsChangedEventsUpdateButtonsSlidersAndRegistry) {
  ResetKey();
  Patternix px;
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  size_t before = px.Log().size();
  ASSERT_EQ("ok", px.Cmd("set StayOnTop=0;UseFullscreen=-1;OsdDisabled=-1;ImageArea=40;BackgroundLevel=10;"
                         "BackgroundMode=0;Selected3dlut=3;TpgGetHdrGamut=1;TpgGetHdrMaxNits=10000;"
                         "VideoLutsEnabled=0"));
  // The event runs the poll before the renderer's call returns.
  EXPECT_EQ("0", px.Cmd("settings"));
  EXPECT_FALSE(Down(form, L"On top"));
  EXPECT_FALSE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(Down(form, L"Fullscreen"));
  EXPECT_TRUE(Down(form, L"No OSD"));
  EXPECT_TRUE(Down(form, L"No VideoLUTs"));
  auto sliders = Sliders(form);
  ASSERT_EQ(2u, sliders.size());
  EXPECT_EQ(40, SendMessageW(sliders[0], TBM_GETPOS, 0, 0));
  EXPECT_EQ(10, SendMessageW(sliders[1], TBM_GETPOS, 0, 0));
  EXPECT_EQ(L"Patternix  -  BT.2020", Caption(form));
  // Following the renderer is not a setting the renderer needs back, except as an echo.
  EXPECT_FALSE(Fullscreen(form));

  struct {
    const wchar_t* name;
    int value;
  } stored[] = {
      {L"TPG - stay on top", 0},      {L"TPG - use fullscreen", 1},    {L"TPG - disable OSD", 1},
      {L"TPG - image area", 40},      {L"TPG - background level", 10}, {L"TPG - background mode", 0},
      {L"TPG - gamut", 3},            {L"TPG - hdr gamut", 1},         {L"TPG - hdr max nits", 10000},
  };
  for (const auto& s : stored) EXPECT_EQ(s.value, Reg(s.name)) << s.name;
  int unused;
  // Nothing is stored for the VideoLUTs when the renderer reports them.
  EXPECT_FALSE(GetReg(L"TPG - disable VideoLUTs", unused));
  auto calls = px.LogFrom(before);
  EXPECT_TRUE(Contains(calls, "SetStayOnTop 0"));
  EXPECT_TRUE(Contains(calls, "SetOsdEnabled 0"));
  EXPECT_TRUE(Contains(calls, "SetPatternConfig 40 10 -1"));
}

TEST(Patternix, ClientConnectionDrivesFullscreen) {
  ResetKey();
  Patternix px;
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  // With the fullscreen option off a connection changes nothing and the renderer does not wait.
  std::string r = px.Cmd("connect 1");
  ASSERT_EQ(0u, r.rfind("done ", 0)) << r;
  EXPECT_LT(atol(r.c_str() + 5), 2000);
  EXPECT_FALSE(Fullscreen(form));

  // While a client is connected, the VideoLUT button refuses to change.
  SendMessageW(ControlOf(form, L"No VideoLUTs"), BM_CLICK, 0, 0);
  EXPECT_FALSE(Down(form, L"No VideoLUTs"));
  int unused;
  EXPECT_FALSE(GetReg(L"TPG - disable VideoLUTs", unused));

  EXPECT_EQ(0u, px.Cmd("connect 0").rfind("done ", 0));
  SendMessageW(ControlOf(form, L"Fullscreen"), BM_CLICK, 0, 0);
  EXPECT_TRUE(Down(form, L"Fullscreen"));
  EXPECT_EQ(1, Reg(L"TPG - use fullscreen"));
  EXPECT_TRUE(px.Has("SetUseFullscreen -1"));

  // A client connects: fullscreen at once, and the renderer's thread waits 5 s afterwards.
  r = px.Cmd("connect 1");
  ASSERT_EQ(0u, r.rfind("done ", 0)) << r;
  EXPECT_GE(atol(r.c_str() + 5), 4900);
  EXPECT_TRUE(Fullscreen(form));
  EXPECT_EQ("-1", px.Cmd("command IsFullscreen"));

  // It goes away: the window returns on the next disconnect timer tick.
  EXPECT_EQ(0u, px.Cmd("connect 0").rfind("done ", 0));
  HWND onTop = ControlOf(form, L"On top");
  EXPECT_TRUE(WaitFor([&] { return !Fullscreen(form) && IsWindowVisible(onTop); }, 6000));
}

TEST(Patternix, WindowStateComesBackFromTheRegistry) {
  ResetKey();
  SetReg(L"TPG - window pos - left", 150);
  SetReg(L"TPG - window pos - top", 120);
  SetReg(L"TPG - window pos - width", 950);
  SetReg(L"TPG - window pos - height", 500);
  SetReg(L"TPG - image area", 60);
  SetReg(L"TPG - stay on top", 0);
  SetReg(L"TPG - hdr max nits", 500);
  SetReg(L"TPG - hdr gamut", 7);
  SetReg(L"TPG - gamut", 9);
  {
    Patternix px;
    HWND form = px.WaitRunning();
    ASSERT_TRUE(form);
    RECT r = WindowRect(form);
    EXPECT_EQ(150, r.left);
    EXPECT_EQ(120, r.top);
    EXPECT_EQ(950, r.right - r.left);
    EXPECT_EQ(500, r.bottom - r.top);
    EXPECT_FALSE(Down(form, L"On top"));
    EXPECT_FALSE(GetWindowLongW(form, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(px.Has("SetPatternConfig 60 30 2"));
    // An unknown 3DLUT gamut checks nothing and sends BT.709; 500 nits checks 10,000; gamut 7 BT.2020.
    EXPECT_TRUE(px.Has("SetSelected3dlut 0"));
    EXPECT_TRUE(px.Has("SetInt TpgSetHdrMaxNits 10000"));
    EXPECT_TRUE(px.Has("SetInt TpgSetHdrGamut 2"));
    EXPECT_EQ(L"Patternix  -  BT.709", Caption(form));

    // Moving stores the position; maximising stores the state and leaves the position alone.
    SetWindowPos(form, nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(WaitFor([] { return Reg(L"TPG - window pos - left") == 200; }, 3000));
    EXPECT_EQ(100, Reg(L"TPG - window pos - top"));
    SendMessageW(form, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(WaitFor([] { return Reg(L"TPG - state") == 2; }, 3000));
    EXPECT_EQ(200, Reg(L"TPG - window pos - left"));
    EXPECT_EQ(950, Reg(L"TPG - window pos - width"));
    PostMessageW(form, WM_CLOSE, 0, 0);
    DWORD code = 99;
    EXPECT_TRUE(px.Wait(15000, &code));
  }
  // The next start comes up maximised.
  {
    Patternix px;
    HWND form = px.WaitRunning();
    ASSERT_TRUE(form);
    EXPECT_TRUE(WaitFor([&] { return IsZoomed(form) != 0; }, 3000));
    PostMessageW(form, WM_CLOSE, 0, 0);
    DWORD code = 99;
    EXPECT_TRUE(px.Wait(15000, &code));
  }
}

TEST(Patternix, DamagedRegistryValuesLeaveAReachableWindow) {
  ResetKey();
  SetReg(L"TPG - window pos - left", DWORD(-50000));
  SetReg(L"TPG - window pos - top", 70000);
  SetReg(L"TPG - window pos - width", 0);
  SetReg(L"TPG - window pos - height", DWORD(-5));
  SetReg(L"TPG - state", 7);
  SetReg(L"TPG - image area", 500);
  SetReg(L"TPG - background mode", 9);
  // Larger than four bytes: not read at all.
  unsigned char eight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"TPG - hdr", REG_BINARY, eight, sizeof eight);
  Patternix px;
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  RECT r = WindowRect(form);
  EXPECT_TRUE(MonitorFromRect(&r, MONITOR_DEFAULTTONULL)) << r.left << "," << r.top;
  EXPECT_GE(r.top, 0);
  EXPECT_GE(r.right - r.left, 874);
  EXPECT_GE(r.bottom - r.top, 300);
  EXPECT_FALSE(IsZoomed(form));
  EXPECT_FALSE(IsIconic(form));
  EXPECT_FALSE(Down(form, L"HDR"));
  EXPECT_TRUE(px.Has("SetPatternConfig 100 30 2"));
  EXPECT_TRUE(px.Has("SetBool TpgSetHdr 0"));
}

TEST(Patternix, FailingToCreateTheRendererEndsWithAnErrorCode) {
  struct Case {
    const char* what;
    std::wstring script;
    bool copyAlone;
  } cases[] = {
      {"no Ravelo.ax beside the program", L"", true},
      {"renderer without ITestPatternConfig", L"no:ITestPatternConfig=1", false},
      {"video window refuses its owner", L"hr:put_Owner=-2147467259", false},
      {"test pattern mode refused", L"hr:InitTestPatternMode=1", false},
  };
  for (const Case& c : cases) {
    std::wstring program = L"Patternix.exe";
    if (c.copyAlone) {
      std::wstring dir = MakeTempDir(L"alone");
      program = dir + L"Patternix.exe";
      ASSERT_TRUE(CopyFileW((ExeDir() + L"Patternix.exe").c_str(), program.c_str(), FALSE));
    }
    Patternix px(c.script, program);
    ASSERT_TRUE(px.Started()) << c.what;
    HWND box = FindProcessWindow(px.Pid(), L"Error...", 20000);
    ASSERT_TRUE(box) << c.what;
    bool textFound = ControlOf(box, L"Creating Ravelo instance failed.") != nullptr;
    EXPECT_TRUE(textFound) << c.what;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    DWORD code = 0;
    ASSERT_TRUE(px.Wait(15000, &code)) << c.what;
    EXPECT_NE(0u, code) << c.what;
  }
}

TEST(Patternix, HdrButtonExplainsWhatTheDisplayCannotDo) {
  ResetKey();
  Patternix px(L"IsDisplayHdrCapable=0");
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  size_t before = px.Log().size();
  // The box is modal inside the click, so the click is posted.
  PostMessageW(ControlOf(form, L"HDR"), BM_CLICK, 0, 0);
  HWND box = FindProcessWindow(px.Pid(), L"Information...", 10000);
  ASSERT_TRUE(box);
  EXPECT_TRUE(ControlOf(box, L"Your display doesn't seem to be HDR capable."));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([] { return Reg(L"TPG - hdr") == 0; }, 5000));
  EXPECT_FALSE(Down(form, L"HDR"));
  auto calls = px.LogFrom(before);
  EXPECT_TRUE(Contains(calls, "SetBool TpgSetHdr 0"));
  EXPECT_FALSE(Contains(calls, "SetBool TpgSetHdr 1"));
}

TEST(Patternix, HdrOnMovesANarrowGamutToBt2020AndMenusReachTheRenderer) {
  ResetKey();
  SetReg(L"TPG - gamut", 1);  // SMPTE C
  Patternix px;
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  EXPECT_TRUE(px.Has("SetSelected3dlut 1"));
  size_t before = px.Log().size();
  SendMessageW(ControlOf(form, L"HDR"), BM_CLICK, 0, 0);
  EXPECT_TRUE(Down(form, L"HDR"));
  auto calls = px.LogFrom(before);
  std::vector<std::string> want = {"SetBool TpgSetHdr 1", "SetInt TpgSetHdrGamut 2", "SetInt TpgSetHdrMinNits 0",
                                   "SetInt TpgSetHdrMaxNits 4000", "SetSelected3dlut 3"};
  ASSERT_GE(calls.size(), want.size());
  EXPECT_EQ(want, std::vector<std::string>(calls.begin(), calls.begin() + want.size()));
  EXPECT_EQ(1, Reg(L"TPG - hdr"));
  EXPECT_EQ(3, Reg(L"TPG - gamut"));
  // In HDR mode the caption names the renderer's gamut once its HDR values answer.
  EXPECT_EQ(L"Patternix  -  BT.2020", Caption(form));

  // Menu items: background mode, HDR peak luminance, 3DLUT gamut.
  before = px.Log().size();
  SendMessageW(form, WM_COMMAND, 3001, 0);  // constant gray
  SendMessageW(form, WM_COMMAND, 3206, 0);  // 400 nits
  SendMessageW(form, WM_COMMAND, 3105, 0);  // DCI-P3
  calls = px.LogFrom(before);
  EXPECT_TRUE(Contains(calls, "SetPatternConfig 100 30 0"));
  EXPECT_TRUE(Contains(calls, "SetInt TpgSetHdrMaxNits 400"));
  EXPECT_TRUE(Contains(calls, "SetSelected3dlut 4"));
  EXPECT_EQ(0, Reg(L"TPG - background mode"));
  EXPECT_EQ(400, Reg(L"TPG - hdr max nits"));
  EXPECT_EQ(4, Reg(L"TPG - gamut"));
  EXPECT_EQ(L"Patternix  -  DCI-P3", Caption(form));
}

TEST(Patternix, CaptionCarriesTheAddressOnceTheNetworkLibraryKnowsIt) {
  ResetKey();
  SetEnvironmentVariableW(L"RAVELO_PRELOAD", (ExeDir() + L"fakeLinkwell\\Linkwell32.dll").c_str());
  Patternix px;
  SetEnvironmentVariableW(L"RAVELO_PRELOAD", nullptr);
  HWND form = px.WaitRunning();
  ASSERT_TRUE(form);
  EXPECT_TRUE(WaitFor([&] { return Caption(form) == L"Patternix  -  192.168.7.42  -  BT.709"; }, 5000))
      << Caption(form).c_str();
  // Later captions keep the address.
  SendMessageW(form, WM_COMMAND, 3104, 0);  // BT.2020
  EXPECT_EQ(L"Patternix  -  192.168.7.42  -  BT.2020", Caption(form));
}
