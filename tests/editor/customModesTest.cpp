// The custom modes page against the display seam and the simulated NVIDIA driver: the mode list
// from the system's modes, the driver's custom modes and the renderer's measurements; add, edit,
// optimise, delete and GPU reset; the monitor timer with its exception reports; the registry
// tree deletion.
#include <functional>
#include <stdexcept>

#include "customModes.h"
#include "edidSamples.h"
#include "editorFixture.h"
#include "gpuFixture.h"
#include "testSupport.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

using fakegpu::ToHex;
using gpuFixture::Mode;

const wchar_t kMeasurements[] = L"Software\\pelmor\\Ravelo\\DisplayModeMeasurements";
const wchar_t kDisplay[] = L"\\\\.\\DISPLAY1";

// A display table that counts the timer's enumerations and can make one monitor's lookup throw.
class CountingDisplays : public TDisplaySystemTable {
 public:
  int enumerations = 0;
  bool throwOnFirst = false;
  std::vector<HMONITOR> Monitors() override {
    ++enumerations;
    return TDisplaySystemTable::Monitors();
  }
  bool MonitorDeviceName(HMONITOR monitor, std::wstring& name) override {
    if (throwOnFirst && monitor == TDisplaySystemTable::Monitors().front()) throw std::runtime_error("seam");
    return TDisplaySystemTable::MonitorDeviceName(monitor, name);
  }
};

void SetBinary(const std::wstring& path, const wchar_t* name, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

bool KeyExists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A measurement as the renderer stores it.
void StoreMeasurement(const std::wstring& modeKey, double actual, double needed, double deviation,
                      DWORD measuredSize = 30) {
  const TMeasuredMode measured{176, 88, 296, 8, 10, 72, 29700, 1, 1};
  const uint32_t duration = 1800;
  std::string bytes(reinterpret_cast<const char*>(&measured), sizeof measured);
  bytes.resize(measuredSize);
  SetBinary(modeKey, L"MeasuredMode", bytes.data(), measuredSize);
  SetBinary(modeKey, L"MeasurementDuration", &duration, 4);
  SetBinary(modeKey, L"ActualRefreshRate", &actual, 8);
  SetBinary(modeKey, L"NeededRefreshRate", &needed, 8);
  SetBinary(modeKey, L"ClockDeviation", &deviation, 8);
}

struct ModeRow {
  std::wstring width, height, hz, status, active;
  bool operator==(const ModeRow&) const = default;
};
std::ostream& operator<<(std::ostream& o, const ModeRow& r) {
  return o << WideToAnsi(r.width + L"x" + r.height + L"p" + r.hz + L" " + r.status + L" [" + r.active + L"]");
}

// Clicks a button of a modal form; a button that cannot be clicked closes the form instead, so
// that a failing test never waits on a dialog.
void ClickOrCancel(Form& f, const char* button) {
  if (!UiDriver::Click(f.Ctl<Button>(button))) {
    ADD_FAILURE() << button << " of " << WideToAnsi(f.Caption()) << " cannot be clicked";
    f.SetModalResult(mrCancel);
  }
}

// Accepts the custom resolution dialog's chosen timing; the NVIDIA driver takes it on trial
// first, and the trial is kept.
void Accept(Form& g) {
  if (g.Ctl<Button>("ApplyBtn").Visible()) {
    ClickOrCancel(g, "ApplyBtn");
  } else {
    UiDriver::OnNextModal([](Form& t) { ClickOrCancel(t, "YesBtn"); });
    ClickOrCancel(g, "TestBtn");
  }
  if (g.ModalResult() == mrNone) {
    ADD_FAILURE() << WideToAnsi(g.Caption()) << " was not accepted";
    g.SetModalResult(mrCancel);
  }
}

class CustomModesTest : public EditorTest {
 protected:
  fakegpu::State state;
  CountingDisplays table;
  ZetPtr<IFolder> devices, tv, modesFolder;
  TFRaveloSettings* d = nullptr;

  void SetUp() override {
    EditorTest::SetUp();
    SetEnvironmentVariableA("THX_FAKE_GPU_STATE", gpuFixture::StateFile().c_str());
    DeleteFileA((gpuFixture::StateFile() + ".log").c_str());
    TDisplaySystemTable::Adapter a;
    a.device = {kDisplay, L"Simulated GeForce", gpuFixture::kNvidiaId, L"\\Registry\\Machine\\System\\Video\\{0}\\0000",
                DISPLAY_DEVICE_ATTACHED_TO_DESKTOP};
    a.monitors = {{{std::wstring(kDisplay) + L"\\Monitor0", L"LG TV",
                    L"\\\\?\\DISPLAY#GSM0001#5&1&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", L"", 3},
                   edidSamples::kLgOledC9Hdmi,
                   L""}};
    using M = TDisplaySystemTable;
    a.modes = {M::ModeOf(3840, 2160, 60),        M::ModeOf(3840, 2160, 50), M::ModeOf(3840, 2160, 30),
               M::ModeOf(3840, 2160, 24),        M::ModeOf(3840, 2160, 60, 16),  // too few bits
               M::ModeOf(1920, 1080, 60),        M::ModeOf(1920, 1080, 50, 32, DM_INTERLACED),
               M::ModeOf(3840, 2160, 30)};       // a repeat
    a.currentMode = 0;
    table.adapters.push_back(a);
    SetDisplaySystem(&table);
    state.Add("display", WideToAnsi(kDisplay));
    AddCustom(Mode(3840, 2160, 24, 1276, 88, 296, true, 8, 10, 72, true, 29700));  // known to the system
    AddCustom(Mode(3840, 2160, 23, 1276, 88, 296, true, 8, 10, 72, true, 29670));  // not known yet
    AddCustom(Mode(3840, 2160, 30, 176, 88, 296, true, 8, 10, 72, true, 29700));   // measured to perfection
    AddCustom(Mode(3840, 2160, 60, 0, 0, 0, false, 0, 0, 0, false, 0));           // timing unknown
    AddCustom(Mode(1920, 1080, 25, 528, 44, 148, true, 4, 5, 36, true, 7425));     // another resolution
    state.Save(gpuFixture::StateFile());

    DeleteRegistryTree(HKEY_CURRENT_USER, kMeasurements);
    StoreMeasurement(ModeKey(L"tv1", 3840, 2160, 24), 23.9, 24.0, 0);
    StoreMeasurement(ModeKey(L"tv1", 3840, 2160, 30), 30.0 + 1e-7, 30.0, 0);

    devices = root->FindFolder(L"devices", false);
    NewDeviceFolder(devices.get(), "tv1", "flatPanel", L"TV", tv);
    ZetPtr<IFolder> ident;
    NewIdFolder("tv1id", "edid", L"identification", ident);
    ZetCast<IBinaryValue>(ident->FindValue("edid", false))->SetValue(edidSamples::kLgOledC9Hdmi);
    ZetCast<IIDFolder>(ident)->SetActive(true);
    tv->AddFolder(ident);
    devices->AddFolder(tv);
    modesFolder = tv->FindFolder(L"displayModes", false);
  }

  void TearDown() override {
    SetDisplaySystem(nullptr);
    SetCaughtExceptionEntry(nullptr);
    SetResetGpuSystem(nullptr);
    EditorTest::TearDown();
    DeleteRegistryTree(HKEY_CURRENT_USER, kMeasurements);
  }

  void AddCustom(const TGpuCustomMode& m) {
    NV_CUSTOM_DISPLAY record = NvCustomDisplayOf(m);
    state.Add("nvmode", ToHex(&record, sizeof record));
  }
  static std::wstring ModeKey(const std::wstring& deviceId, int w, int h, int hz) {
    return std::wstring(kMeasurements) + L"\\" + deviceId + L"\\Simulated GeForce\\" + Int64ToDecW(w) + L"x" +
           Int64ToDecW(h) + L"p" + Int64ToDecW(hz);
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& l : fakegpu::State::Load(gpuFixture::StateFile() + ".log").lines)
      n += (l.key + " " + l.value).rfind(prefix, 0) == 0;
    return n;
  }

  // The dialog on the device's display modes, with the custom modes page shown and filled.
  void OpenModes() {
    d = Open();
    ASSERT_TRUE(d);
    d->FModesTimerPeriod = 10;
    ASSERT_TRUE(Select(d, modesFolder.get()));
    ASSERT_TRUE(UiDriver::WaitFor([&] { return !d->FModes.empty(); }));
    TabSheet* page = d->Page("CustomModesTab");
    ASSERT_TRUE(page && page->TabVisible());
    ASSERT_TRUE(UiDriver::SelectTab(*d->PageControl1, d->PageControl1->TabIndexOf(page)));
    ASSERT_EQ(d->PageControl1->ActivePage(), page);
  }
  ListView& List() { return d->Ctl<ListView>("ModesList"); }
  std::vector<ModeRow> Rows() {
    std::vector<ModeRow> rows;
    for (int i = 0; i < List().Count(); ++i)
      rows.push_back({List().ItemText(i, 0), List().ItemText(i, 1), List().ItemText(i, 2), List().ItemText(i, 3),
                      List().ItemText(i, 4)});
    return rows;
  }
  int RowOf(uint32_t w, uint32_t h, uint32_t hz) {
    for (size_t i = 0; i < d->FModes.size(); ++i) {
      const DEVMODEW& m = d->FModes[i].devMode;
      if (m.dmPelsWidth == w && m.dmPelsHeight == h && m.dmDisplayFrequency == hz) return int(i);
    }
    return -1;
  }
  bool SelectRow(uint32_t w, uint32_t h, uint32_t hz) {
    const int i = RowOf(w, h, hz);
    return i >= 0 && UiDriver::Select(List(), i) && List().ItemIndex() == i;
  }
  std::vector<std::string> NvModes() {
    std::vector<std::string> modes;
    for (const std::string& hex : fakegpu::State::Load(gpuFixture::StateFile()).All("nvmode")) {
      const auto r = fakegpu::RecordFromHex<NV_CUSTOM_DISPLAY>(hex);
      modes.push_back(std::to_string(r.width) + "x" + std::to_string(r.height) + "p" + std::to_string(r.timing.etc.rr));
    }
    return modes;
  }
};

TListedMode Listed(DWORD w, DWORD h, DWORD hz, TModeState state = msStandard, bool known = true) {
  TListedMode m;
  m.devMode = TDisplaySystemTable::ModeOf(w, h, hz);
  m.state = state;
  m.knownToOs = known;
  return m;
}

}  // namespace

TEST(CustomModesRules, OrderStatusColourAndTheWeekRule) {
  // Order with the native resolution 1920x1080.
  struct {
    TListedMode a, b;
    int expected;
  } order[] = {
      {Listed(1920, 1080, 60), Listed(3840, 2160, 24), -1},  // native first, although smaller
      {Listed(3840, 2160, 24), Listed(1920, 1080, 60), 1},
      {Listed(3840, 2160, 60), Listed(2560, 1440, 24), -1},  // larger area first
      {Listed(1920, 1200, 60), Listed(2400, 960, 60), 1},    // equal areas: the wider first
      {Listed(1920, 1080, 24), Listed(1920, 1080, 23), 1},   // equal sizes: the lower rate first
      {Listed(1920, 1080, 24), Listed(1920, 1080, 24), 0},
  };
  for (auto& c : order)
    EXPECT_EQ(CompareModes(c.a, c.b, 1920, 1080), c.expected)
        << c.a.devMode.dmPelsWidth << "x" << c.a.devMode.dmDisplayFrequency << " vs " << c.b.devMode.dmPelsWidth;

  const COLORREF kStandard = RGB(0xFF, 0xF8, 0xF0), kTiming = RGB(0xFC, 0xFF, 0xF0), kOptimized = RGB(0xF0, 0xFF, 0xF0),
                 kUnknown = RGB(0xFF, 0xF0, 0xF0);
  struct {
    TModeState state;
    bool known, avail, done;
    const wchar_t* text;
    COLORREF colour;
  } status[] = {
      {msStandard, true, false, false, L"standard mode, unknown timing details", kStandard},
      {msStandard, false, false, false, L"missing mode", kUnknown},
      {msCustom, true, false, false, L"custom mode, unknown timing details", kStandard},
      {msCustom, false, false, false, L"custom mode - OS isn't aware of this mode yet!", kUnknown},
      {msTiming, true, false, false, L"custom timings, not measured yet", kTiming},
      {msTiming, true, true, false, L"custom timings, optimization data available", kTiming},
      {msTiming, true, false, true, L"custom timings, perfectly optimized", kTiming},
      {msTiming, false, true, false, L"custom timings - OS isn't aware of this mode yet!", kUnknown},
      {msOptimized, true, false, false, L"optimized timings", kOptimized},
      {msOptimized, true, true, false, L"optimized timings, further optimization available", kOptimized},
      {msOptimized, true, false, true, L"custom timings, perfectly optimized", kOptimized},
      {msOptimized, false, false, true, L"optimized custom timings - OS isn't aware of this mode yet!", kUnknown},
  };
  for (auto& c : status) {
    TListedMode m = Listed(1920, 1080, 24, c.state, c.known);
    m.optAvail = c.avail;
    m.optDone = c.done;
    EXPECT_EQ(ModeStatusText(m), c.text);
    EXPECT_EQ(ModeRowColor(m), c.colour) << WideToAnsi(c.text);
  }

  // No frame drop or repeat within a week: |1 / (needed + needed x deviation / 100000 - actual)| > 604800.
  struct {
    double actual, needed, deviation;
    bool perfect;
  } week[] = {
      {24.0, 24.0, 0, true},                  // exact: an infinite interval
      {24.0 + 1e-6, 24.0, 0, true},           // one drop in 11.6 days
      {24.0 - 1e-6, 24.0, 0, true},
      {24.0 + 1.0 / 600000, 24.0, 0, false},  // just under a week
      {23.976, 24.0, 0, false},
      {24.024, 24.0, 100, true},              // the clock deviation corrects the needed rate
      {24.024, 24.0, 99, false},
  };
  for (auto& c : week)
    EXPECT_EQ(PerfectlyOptimized(c.actual, c.needed, c.deviation), c.perfect) << c.actual << " " << c.deviation;
}

TEST_F(CustomModesTest, ListShowsSystemCustomAndMissingModes) {
  OpenModes();
  EXPECT_EQ(d->FDeviceName, kDisplay);
  EXPECT_EQ(d->FDeviceId, "tv1");
  EXPECT_EQ(d->FParsedEdid.resolution.width, 3840);
  const std::vector<ModeRow> native = {
      {L"3840", L"2160", L"23", L"custom timings - OS isn't aware of this mode yet!", L""},
      {L"3840", L"2160", L"24", L"custom timings, optimization data available", L""},
      {L"3840", L"2160", L"25", L"missing mode", L""},
      {L"3840", L"2160", L"30", L"custom timings, perfectly optimized", L""},
      {L"3840", L"2160", L"50", L"standard mode, unknown timing details", L""},
      {L"3840", L"2160", L"59", L"missing mode", L""},
      {L"3840", L"2160", L"60", L"custom mode, unknown timing details", L"x"},
  };
  EXPECT_EQ(Rows(), native);
  EXPECT_TRUE(List().Focused());  // entering the page focuses the list
  EXPECT_EQ(List().ItemText(7, 3), L"???");
  // The measurement of 24 Hz: the values, and the custom timing where no stored mode is.
  const TListedMode& m24 = d->FModes[size_t(RowOf(3840, 2160, 24))];
  EXPECT_EQ(m24.measurementDuration, 1800u);
  EXPECT_DOUBLE_EQ(m24.actualRefreshRate, 23.9);
  EXPECT_EQ(m24.measuredMode.hFrontPorch, 176u);
  EXPECT_EQ(d->FModes[size_t(RowOf(3840, 2160, 23))].optAvail, false);

  // The buttons by the selected row: add shown/enabled, delete shown, edit, optimise.
  struct {
    uint32_t hz;
    bool addShown, addEnabled, delShown, edit, optimise;
  } buttons[] = {
      {23, false, false, true, true, true}, {24, false, false, true, true, true},
      {25, true, true, false, false, false}, {30, false, false, true, true, false},
      {50, true, false, false, true, false}, {60, false, false, true, true, false},
  };
  for (auto& b : buttons) {
    ASSERT_TRUE(SelectRow(3840, 2160, b.hz)) << b.hz;
    EXPECT_EQ(d->Ctl<Button>("AddBtn").Visible(), b.addShown) << b.hz;
    EXPECT_EQ(d->Ctl<Button>("AddBtn").Enabled(), b.addEnabled) << b.hz;
    EXPECT_EQ(d->Ctl<Button>("DelBtn").Visible(), b.delShown) << b.hz;
    EXPECT_EQ(d->Ctl<Button>("EditBtn").Enabled(), b.edit) << b.hz;
    EXPECT_EQ(d->Ctl<Button>("OptimizeBtn").Enabled(), b.optimise) << b.hz;
  }
  List().SetItemIndex(-1);
  Application::ProcessMessages();
  EXPECT_TRUE(d->Ctl<Button>("AddBtn").Visible() && d->Ctl<Button>("AddBtn").Enabled());
  EXPECT_FALSE(d->Ctl<Button>("EditBtn").Enabled());

  // Every resolution: the other one's system and custom modes follow the native ones.
  ASSERT_TRUE(UiDriver::Click(d->Ctl<CheckBox>("NativeResCheck")));
  std::vector<ModeRow> all = native;
  all.push_back({L"1920", L"1080", L"25", L"custom timings - OS isn't aware of this mode yet!", L""});
  all.push_back({L"1920", L"1080", L"60", L"standard mode, unknown timing details", L""});
  EXPECT_EQ(Rows(), all);
  EXPECT_FALSE(d->ApplyBtn->Enabled());  // the filter is no setting

  // A display change message rebuilds the list from what the system says now.
  table.adapters[0].currentMode = 1;
  SendMessageW(d->Handle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(3840, 2160));
  EXPECT_EQ(List().ItemText(RowOf(3840, 2160, 50), 4), L"x");
  EXPECT_EQ(List().ItemText(RowOf(3840, 2160, 60), 4), L"");

  // The picture with every row colour: one row shown as optimised timings (the list builder never
  // makes them; only the optimisation dialog's own entries do).
  d->FModes[size_t(RowOf(3840, 2160, 24))].state = msOptimized;
  List().SetItemIndex(RowOf(3840, 2160, 25));
  List().Refresh();
  Application::ProcessMessages();
  testsupport::SaveWindowPng(d->Handle(), L"settingsCustomModes");
}

TEST_F(CustomModesTest, AddingModes) {
  OpenModes();
  ScriptedPrompts prompts;
  // Without a selection: the add form starts from the native resolution; an existing mode is refused.
  std::wstring proposed;
  UiDriver::OnNextModal([&](Form& f) {
    proposed = f.Ctl<Edit>("XEdit").Text() + L"x" + f.Ctl<Edit>("YEdit").Text();
    UiDriver::Type(f.Ctl<Edit>("RREdit"), L"24");
    ClickOrCancel(f, "AddBtn");
  });
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("AddBtn")));
  EXPECT_EQ(proposed, L"3840x2160");
  EXPECT_EQ(prompts.Last().text, L"This mode already exists.");
  EXPECT_EQ(prompts.Last().caption, L"Error...");
  EXPECT_EQ(prompts.Last().flags & MB_ICONMASK, UINT(MB_ICONERROR));

  // A missing mode does not block; a cancelled custom resolution dialog changes nothing.
  prompts.Clear();
  std::wstring caption;
  UiDriver::OnNextModal([&](Form& f) {
    UiDriver::Type(f.Ctl<Edit>("RREdit"), L"25");
    UiDriver::OnNextModal([&](Form& g) {
      caption = g.Caption();
      ClickOrCancel(g, "CancelBtn");
    });
    ClickOrCancel(f, "AddBtn");
  });
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("AddBtn")));
  EXPECT_EQ(caption, L"add new mode - 3840x2160p25");
  EXPECT_EQ(prompts.Count(), 0u);
  EXPECT_EQ(NvModes().size(), 5u);

  // Another resolution: added through the driver, the filter opens and the new mode is selected.
  UiDriver::OnNextModal([&](Form& f) {
    UiDriver::Type(f.Ctl<Edit>("XEdit"), L"1920");
    UiDriver::Type(f.Ctl<Edit>("YEdit"), L"1080");
    UiDriver::Type(f.Ctl<Edit>("RREdit"), L"24");
    UiDriver::OnNextModal([&](Form& g) { Accept(g); });
    ClickOrCancel(f, "AddBtn");
  });
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("AddBtn")));
  EXPECT_EQ(NvModes().back(), "1920x1080p24");
  EXPECT_FALSE(d->Ctl<CheckBox>("NativeResCheck").Checked());
  ASSERT_GE(List().ItemIndex(), 0);
  EXPECT_EQ(List().ItemText(List().ItemIndex(), 0) + L"x" + List().ItemText(List().ItemIndex(), 2), L"1920x24");
  EXPECT_TRUE(List().Focused());
  ASSERT_EQ(prompts.Count(), 1u);
  EXPECT_EQ(prompts.Last().caption, L"Information...");
  EXPECT_EQ(prompts.Last().text.substr(0, 34), L"The mode was successfully added.\r\n");
  EXPECT_NE(prompts.Last().text.find(L"2) Press the \"reset gpu\" button (at your own risk).\r\n"), std::wstring::npos);

  // A missing row: double click opens the dialog to add it; the information box came once already.
  ASSERT_TRUE(SelectRow(3840, 2160, 59));
  caption.clear();
  UiDriver::OnNextModal([&](Form& g) {
    caption = g.Caption();
    Accept(g);
  });
  d->ModesListDblClick();
  EXPECT_EQ(caption, L"add new mode - 3840x2160p59");
  EXPECT_EQ(NvModes().back(), "3840x2160p59");
  EXPECT_EQ(prompts.Count(), 1u);
  // A known standard mode gets its timing defined (Insert acts as the add button only while it is enabled).
  ASSERT_TRUE(SelectRow(3840, 2160, 50));
  caption.clear();
  UiDriver::OnNextModal([&](Form& g) {
    caption = g.Caption();
    ClickOrCancel(g, "CancelBtn");
  });
  ASSERT_TRUE(UiDriver::PressKey(List(), VK_RETURN));
  EXPECT_EQ(caption, L"define timing parameters - 3840x2160p50");
}

TEST_F(CustomModesTest, EditAndOptimise) {
  OpenModes();
  ScriptedPrompts prompts;
  // Editing a custom timing opens it in the timing editor.
  ASSERT_TRUE(SelectRow(3840, 2160, 24));
  std::wstring caption, porch, clock;
  UiDriver::OnNextModal([&](Form& g) {
    caption = g.Caption();
    porch = g.Ctl<Edit>("HFrontPorchEdit").Text();
    clock = g.Ctl<Edit>("PixelClockEdit").Text();
    ClickOrCancel(g, "CancelBtn");
  });
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("EditBtn")));
  EXPECT_EQ(caption, L"edit timing parameters - 3840x2160p24");
  EXPECT_EQ(porch, L"1276");
  EXPECT_EQ(clock, L"297.00");
  EXPECT_EQ(prompts.Count(), 0u);  // cancelled: no message
  // A custom mode without timing gets one defined (the dialog refuses to change the active mode).
  table.adapters[0].currentMode = 1;
  ASSERT_TRUE(SelectRow(3840, 2160, 60));
  UiDriver::OnNextModal([&](Form& g) {
    caption = g.Caption();
    Accept(g);
  });
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("EditBtn")));
  EXPECT_EQ(caption, L"define timing parameters - 3840x2160p60");
  ASSERT_EQ(prompts.Count(), 1u);
  EXPECT_EQ(prompts.Last().text.substr(0, 36), L"The mode was successfully changed.\r\n");

  // Optimising a mode without a measurement explains how to get one.
  prompts.Clear();
  ASSERT_TRUE(SelectRow(3840, 2160, 23));
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("OptimizeBtn")));
  ASSERT_EQ(prompts.Count(), 1u);
  EXPECT_EQ(prompts.Last().caption, L"Information...");
  EXPECT_EQ(prompts.Last().text,
            L"In order to optimize this display mode, Ravelo first needs to carefully measure video playback with the "
            L"current timings. Measurement will be performed automatically, if you do this:\r\n\r\n"
            L"1) Play a video file which also has an audio track.\r\n"
            L"2) Make sure this display mode is actually active during playback.\r\n"
            L"3) Don't touch playback in any way, for at least 30 minutes.\r\n"
            L"4) Come back here and press the \"optimize\" button once more.");
  // A measured mode opens the optimisation; a double click on it does the same.
  ASSERT_TRUE(SelectRow(3840, 2160, 24));
  caption.clear();
  UiDriver::OnNextModal([&](Form& g) {
    caption = g.Caption();
    ClickOrCancel(g, "CancelBtn");
  });
  d->ModesListDblClick();
  EXPECT_EQ(caption, L"optimize timing parameters - 3840x2160p24");
  EXPECT_EQ(prompts.Count(), 1u);
}

TEST_F(CustomModesTest, DeleteRefusalsAndMeasurements) {
  OpenModes();
  ScriptedPrompts prompts;
  // The active mode is never deleted: custom mode, then custom timing.
  ASSERT_TRUE(SelectRow(3840, 2160, 60));
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("DelBtn")));
  EXPECT_EQ(prompts.Last().text, L"You can't delete the active mode.");
  EXPECT_EQ(prompts.Last().caption, L"Error...");
  table.adapters[0].currentMode = 3;  // 24 Hz
  ASSERT_TRUE(SelectRow(3840, 2160, 24));
  ASSERT_TRUE(UiDriver::PressKey(List(), VK_DELETE));
  EXPECT_EQ(prompts.Last().text, L"You can't delete the customing timings of the active mode.");
  table.adapters[0].currentMode = 0;

  // No: nothing happens. The driver refusing: its message, the measurements stay.
  prompts.Clear();
  prompts.AnswerMessage(IDNO);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("DelBtn")));
  EXPECT_EQ(prompts.Last().text, L"Are you sure you want to delete this mode?");
  EXPECT_EQ(prompts.Last().flags & MB_TYPEMASK, UINT(MB_YESNO));
  EXPECT_EQ(NvModes().size(), 5u);
  state = fakegpu::State::Load(gpuFixture::StateFile());
  state.Add("fail", "DISP_DeleteCustomDisplay -1");
  state.Save(gpuFixture::StateFile());
  prompts.AnswerMessage(IDYES);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("DelBtn")));
  EXPECT_EQ(prompts.Last().text, L"Deleting the mode failed, for some reason...");
  EXPECT_EQ(prompts.Last().caption, L"Error");
  EXPECT_TRUE(KeyExists(ModeKey(L"tv1", 3840, 2160, 24)));
  state.RemoveAll("fail");
  state.Save(gpuFixture::StateFile());

  // Yes: the mode leaves the driver, its measurement key leaves with every subkey; the other
  // modes' keys stay.
  SetBinary(ModeKey(L"tv1", 3840, 2160, 24) + L"\\history\\1", L"x", "1", 1);
  SetBinary(ModeKey(L"tv1", 3840, 2160, 24) + L"\\history\\2", L"x", "2", 1);
  prompts.Clear();
  prompts.AnswerMessage(IDYES);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("DelBtn")));
  EXPECT_EQ(NvModes().size(), 4u);
  EXPECT_EQ(RowOf(3840, 2160, 24), 1);  // still listed: the system knows it
  EXPECT_EQ(List().ItemText(1, 3), L"standard mode, unknown timing details");
  EXPECT_FALSE(KeyExists(ModeKey(L"tv1", 3840, 2160, 24)));
  EXPECT_TRUE(KeyExists(ModeKey(L"tv1", 3840, 2160, 30)));
  ASSERT_EQ(prompts.Count(), 2u);
  EXPECT_EQ(prompts.Last().text.substr(0, 43), L"The custom mode was successfully deleted.\r\n");
  // The information box comes once per dialog.
  ASSERT_TRUE(SelectRow(3840, 2160, 23));
  prompts.AnswerMessage(IDYES);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("DelBtn")));
  EXPECT_EQ(NvModes().size(), 3u);
  EXPECT_EQ(prompts.Count(), 3u);
  EXPECT_EQ(List().ItemText(RowOf(3840, 2160, 23), 3), L"missing mode");  // a rate every display offers
}

// The measurement key joins the device id and the adapter description: an empty part or a "\" in
// one would name a wider key. Such a mode is deleted from the driver, but no key is touched, and
// no measurement is read.
TEST_F(CustomModesTest, MeasurementKeyNeedsAPlainDeviceIdAndAdapter) {
  OpenModes();
  d->ModesTimer->SetEnabled(false);  // the timer would set the device's id again
  ScriptedPrompts prompts;
  struct {
    const char* deviceId;
    const wchar_t* adapter;
    uint32_t hz;
  } cases[] = {{"a\\b", L"Simulated GeForce", 24}, {"", L"Simulated GeForce", 30}, {"tv1", L"", 23}};
  StoreMeasurement(std::wstring(kMeasurements) + L"\\a\\b\\Simulated GeForce\\3840x2160p24", 23.9, 24, 0);
  StoreMeasurement(std::wstring(kMeasurements) + L"\\Simulated GeForce\\3840x2160p30", 23.9, 24, 0);
  StoreMeasurement(std::wstring(kMeasurements) + L"\\tv1\\3840x2160p23", 23.9, 24, 0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.deviceId);
    d->FDeviceId = c.deviceId;
    table.adapters[0].device.text = c.adapter;
    d->BuildModeList();
    const int row = RowOf(3840, 2160, c.hz);
    ASSERT_GE(row, 0);
    EXPECT_FALSE(d->FModes[size_t(row)].optAvail);
    EXPECT_FALSE(d->FModes[size_t(row)].optDone);
    ASSERT_TRUE(SelectRow(3840, 2160, c.hz));
    const size_t before = NvModes().size();
    prompts.AnswerMessage(IDYES);
    ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("DelBtn")));
    EXPECT_EQ(NvModes().size(), before - 1);
  }
  for (const wchar_t* kept : {L"\\a\\b\\Simulated GeForce\\3840x2160p24", L"\\a", L"\\Simulated GeForce\\3840x2160p30",
                              L"\\tv1\\3840x2160p23", L"\\tv1\\Simulated GeForce\\3840x2160p24",
                              L"\\tv1\\Simulated GeForce\\3840x2160p30"})
    EXPECT_TRUE(KeyExists(std::wstring(kMeasurements) + kept)) << WideToAnsi(kept);
}

TEST(DeleteRegistryTreeTest, LongNamesNestingAndSiblings) {
  const std::wstring base = L"Software\\pelmor\\ThxTest\\DeleteTree";
  DeleteRegistryTree(HKEY_CURRENT_USER, base);
  const std::wstring longName(200, L'n');
  for (const std::wstring& sub : {L"victim\\" + longName + L"\\deeper\\" + longName, std::wstring(L"victim\\a\\b\\c\\d"),
                                  std::wstring(L"victim\\e"), std::wstring(L"sibling\\kept")}) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\" + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              0);
    RegSetValueExW(key, L"v", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1);
    RegCloseKey(key);
  }
  DeleteRegistryTree(HKEY_CURRENT_USER, base + L"\\victim");
  EXPECT_FALSE(KeyExists(base + L"\\victim"));
  EXPECT_TRUE(KeyExists(base + L"\\sibling\\kept"));
  DeleteRegistryTree(HKEY_CURRENT_USER, base + L"\\missing");  // nothing there: returns quietly
  DeleteRegistryTree(HKEY_CURRENT_USER, base);
  EXPECT_FALSE(KeyExists(base));
}

// The device's display is found through its own EDID identification or through a receiver that
// feeds it; a stored EDID shorter than a base block never matches.
TEST_F(CustomModesTest, AReceiverFeedingTheDeviceFindsItsDisplay) {
  ZetPtr<IFolder> ownId = tv->FindFolder(L"tv1id", false);
  ASSERT_TRUE(ownId && ownId->Type_() == "id");
  ZetCast<IBinaryValue>(ownId->FindValue("edid", false))->SetValue(edidSamples::kLgOledC9Hdmi.substr(0, 100));
  auto addReceiver = [&](const std::string& id, const std::wstring& feeds) {
    ZetPtr<IFolder> receiver, ident;
    NewDeviceFolder(devices.get(), id, "receiver", L"AVR " + AnsiToWide(id), receiver);
    NewIdFolder(id + "id", "edid", L"identification", ident);
    ZetCast<IBinaryValue>(ident->FindValue("edid", false))->SetValue(edidSamples::kLgOledC9Hdmi);
    ZetCast<IStringValue>(ident->FindValue("outputDevice", false))->SetValue(feeds);
    receiver->AddFolder(ident);
    devices->AddFolder(receiver);
  };
  addReceiver("avr2", L"someOtherDevice");
  d = Open();
  ASSERT_TRUE(d);
  d->FModesTimerPeriod = 10;
  ASSERT_TRUE(Select(d, modesFolder.get()));
  ASSERT_TRUE(UiDriver::WaitFor([&] { return !d->Page("CustomModesTab")->TabVisible(); }));
  EXPECT_TRUE(d->FModes.empty());
  d->Close();
  Application::ProcessMessages();

  addReceiver("avr1", L"tv1");
  OpenModes();
  EXPECT_EQ(d->FDeviceName, kDisplay);
  EXPECT_EQ(d->FDeviceId, "tv1");
  EXPECT_EQ(List().Count(), 7);
}

// An exception in the monitor callback is reported once per page load, and no tick arrives while
// the report's own message loop runs.
namespace {
int gReports = 0, gTicksDuringReport = 0;
CountingDisplays* gTable = nullptr;
void RecordingReport() {
  ++gReports;
  const int before = gTable->enumerations;
  const DWORD end = GetTickCount() + 150;  // a crash dialog's message loop
  while (GetTickCount() < end) {
    Application::ProcessMessages();
    Sleep(2);
  }
  gTicksDuringReport += gTable->enumerations - before;
}
}  // namespace

TEST_F(CustomModesTest, MonitorExceptionsAreReportedOncePerLoad) {
  // A first display whose lookup throws; the TV on a second one still matches.
  TDisplaySystemTable::Adapter other = table.adapters[0];
  other.device.name = L"\\\\.\\DISPLAY2";
  other.monitors[0].device.name = L"\\\\.\\DISPLAY2\\Monitor0";
  other.monitors[0].device.id = L"\\\\?\\DISPLAY#OTH0002#5&1&0&UID2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
  other.monitors[0].edid = edidSamples::kDellP2415qDp;
  table.adapters.insert(table.adapters.begin(), other);
  table.throwOnFirst = true;
  gReports = gTicksDuringReport = 0;
  gTable = &table;
  SetCaughtExceptionEntry(&RecordingReport);
  OpenModes();
  EXPECT_EQ(d->FDeviceName, kDisplay);
  const int ticks = table.enumerations;
  ASSERT_TRUE(UiDriver::WaitFor([&] { return table.enumerations >= ticks + 10; }));
  EXPECT_EQ(gReports, 1);
  EXPECT_EQ(gTicksDuringReport, 0);
  EXPECT_TRUE(d->ModesTimer->Enabled());
  EXPECT_TRUE(d->Page("CustomModesTab")->TabVisible());
  // The next load of the page reports again, once.
  ASSERT_TRUE(Select(d, Folder(L"dithering").get()));
  ASSERT_TRUE(Select(d, modesFolder.get()));
  const int again = table.enumerations;
  ASSERT_TRUE(UiDriver::WaitFor([&] { return table.enumerations >= again + 5; }));
  EXPECT_EQ(gReports, 2);
  EXPECT_EQ(gTicksDuringReport, 0);
}

TEST_F(CustomModesTest, GpuResetIgnoresTenTicksWithoutTheMonitor) {
  TResetGpuSystem reset;
  reset.setupLibrary = testsupport::ExeDir() + L"fakeSetupApi.dll";
  reset.program = testsupport::ExeDir() + L"missing.exe";
  SetResetGpuSystem(&reset);
  state.Add("setupdevice", WideToAnsi(gpuFixture::kNvidiaId));
  state.Save(gpuFixture::StateFile());
  OpenModes();
  ScriptedPrompts prompts;
  prompts.AnswerMessage(IDNO);
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Button>("ResetGpuBtn")));
  EXPECT_EQ(prompts.Last().text,
            L"Resetting the GPU usually works fine. However, in rare situations the GPU might get stuck, forcing you "
            L"to reboot Windows.\r\n\r\nDo you want to do this - at your own risk?");
  EXPECT_EQ(Count("SetupDiChangeState"), 0);
  // A failed reset says so and ignores nothing.
  state.Add("fail", "SetupDiChangeState 31");
  state.Save(gpuFixture::StateFile());
  prompts.AnswerMessage(IDYES);
  d->ResetGpuBtnClick(nullptr);
  EXPECT_EQ(prompts.Last().text, L"Resetting the GPU failed, for unknown reasons.");
  EXPECT_EQ(d->FIgnoreEnumDisplayErrors, 0);
  state.RemoveAll("fail");
  state.Save(gpuFixture::StateFile());

  // After a reset the display may be gone for ten ticks; the eleventh hides the page.
  prompts.Clear();
  prompts.AnswerMessage(IDYES);
  table.adapters[0].monitors[0].edid.clear();
  d->ResetGpuBtnClick(nullptr);
  EXPECT_EQ(prompts.Count(), 1u);
  EXPECT_EQ(Count("SetupDiChangeState"), 2);
  const int start = table.enumerations;
  ASSERT_TRUE(UiDriver::WaitFor([&] { return !d->Page("CustomModesTab")->TabVisible(); }));
  EXPECT_EQ(table.enumerations - start, 11);
  EXPECT_FALSE(d->ModesTimer->Enabled());
  Application::ProcessMessages();
  Sleep(50);
  Application::ProcessMessages();
  EXPECT_EQ(table.enumerations - start, 11);
}

// The real display system, noting at each look at the monitors whether the page was shown: the
// first tick comes 100 ms after the page's load, which a busy machine may pass before the test
// looks.
class WatchedRealDisplays : public IDisplaySystem {
 public:
  explicit WatchedRealDisplays(IDisplaySystem& real) : real_(real) {}
  std::function<bool()> pageShown;
  std::vector<bool> shownAtLook;
  std::vector<HMONITOR> Monitors() override {
    if (pageShown) shownAtLook.push_back(pageShown());
    return real_.Monitors();
  }
  HMONITOR MonitorOfWindow(HWND window, DWORD flags) override { return real_.MonitorOfWindow(window, flags); }
  bool MonitorDeviceName(HMONITOR monitor, std::wstring& name) override { return real_.MonitorDeviceName(monitor, name); }
  bool EnumDevice(const std::wstring& adapter, DWORD index, DWORD flags, TDisplayDevice& device) override {
    return real_.EnumDevice(adapter, index, flags, device);
  }
  bool ReadEdidValue(const std::wstring& model, const std::wstring& instance, std::string& value) override {
    return real_.ReadEdidValue(model, instance, value);
  }
  std::vector<std::wstring> EdidInstances(const std::wstring& model) override { return real_.EdidInstances(model); }
  bool InstanceDriver(const std::wstring& model, const std::wstring& instance, std::wstring& driver) override {
    return real_.InstanceDriver(model, instance, driver);
  }
  bool EnumMode(const std::wstring& deviceName, DWORD index, DWORD flags, DEVMODEW& mode) override {
    return real_.EnumMode(deviceName, index, flags, mode);
  }

 private:
  IDisplaySystem& real_;
};

// Under Wine the one monitor has no EDID: the page shows until the first tick, which hides it.
TEST_F(CustomModesTest, TheRealDisplayWithoutEdidHidesThePage) {
  SetDisplaySystem(nullptr);
  WatchedRealDisplays watched(DisplaySystem());
  SetDisplaySystem(&watched);
  d = Open();
  ASSERT_TRUE(d);
  watched.pageShown = [&] { return d->Page("CustomModesTab")->TabVisible(); };
  ASSERT_TRUE(Select(d, modesFolder.get()));
  ASSERT_TRUE(UiDriver::WaitFor([&] { return !d->Page("CustomModesTab")->TabVisible(); }));
  ASSERT_FALSE(watched.shownAtLook.empty()) << "hidden without a tick";
  EXPECT_TRUE(watched.shownAtLook.front()) << "the page was shown until the first tick";
  EXPECT_FALSE(d->ModesTimer->Enabled());
  EXPECT_TRUE(d->FModes.empty());
  EXPECT_EQ(ShownPage(d), "DisplayModesTab");
}
