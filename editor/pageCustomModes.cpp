// Custom modes page: the modes of the physical display under the device (the system's modes, the
// GPU's custom modes and the renderer's measurements in the registry), with add, edit, optimise,
// delete and GPU reset; and the monitor timer of the display modes page that finds which display
// belongs to the device by comparing EDIDs.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "CustomResDialog.h"
#include "TryForm.h"
#include "displaySystem.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// Bounds the enumeration in BuildModeList, which otherwise ends only when EnumMode reports no
// further mode.
constexpr int kMaxOsModes = 10000;
// Refresh rates in Hz that the list shows at the native resolution even if neither the system nor
// the GPU has such a mode, so that the user can add them.
constexpr uint32_t kMissingRates[] = {23, 24, 25, 50, 59, 60};
// 7 * 24 * 3600.
constexpr double kSecondsPerWeek = 604800;
constexpr int kMaxRegistryDepth = 32;
constexpr DWORD kRegistryNameChars = 256;  // a key name has at most 255 characters
// In milliseconds. Only the first tick after StartModesTimer comes this soon; ModesTimerTimer then
// switches to FModesTimerPeriod.
constexpr UINT kFirstTick = 100;
// How many ticks without a matching display are tolerated after a GPU reset before the page is
// hidden.
constexpr int kIgnoredTicksAfterReset = 10;

std::atomic<TCaughtExceptionEntry> gCaughtEntry{nullptr};

uint32_t ModeW(const TListedMode& m) { return m.devMode.dmPelsWidth; }
uint32_t ModeH(const TListedMode& m) { return m.devMode.dmPelsHeight; }
uint32_t ModeHz(const TListedMode& m) { return m.devMode.dmDisplayFrequency; }
// Width, height and rate are a mode's identity throughout this page. Colour depth and the other
// DEVMODEW fields do not count.
bool Same(const TListedMode& m, uint32_t w, uint32_t h, uint32_t rate) {
  return ModeW(m) == w && ModeH(m) == h && ModeHz(m) == rate;
}
// A placeholder row: neither the system nor the GPU's custom list has the mode. The buttons offer
// "add" for it instead of "edit".
bool Missing(const TListedMode& m) { return m.state == msStandard && !m.knownToOs; }
bool HasTiming(const TListedMode& m) { return m.state == msTiming || m.state == msOptimized; }

// Used both for GPU custom modes that the system does not list and for the placeholder rows; for
// the former the caller then fills in customMode and state.
TListedMode UnknownToOs(uint32_t w, uint32_t h, uint32_t rate) {
  TListedMode m;
  m.devMode = TDisplaySystemTable::ModeOf(w, h, rate);
  return m;
}

// A registry value of exactly the expected size; any other size counts as missing.
bool ReadExact(HKEY key, const wchar_t* name, void* data, DWORD size) {
  std::string buffer(size + 1, '\0');  // one spare byte tells a longer value apart
  DWORD got = size + 1;
  // The registry type is not asked for; the size alone decides. With size 8, a 9-byte value
  // arrives with got = 9 and is refused, and a longer one fails with ERROR_MORE_DATA.
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS ||
      got != size)
    return false;
  // Copied only after the checks, so on failure the caller's variable keeps what it held.
  memcpy(data, buffer.data(), size);
  return true;
}

// The measurements of a mode with custom timing, from its subkey below the display's key.
void ReadMeasurement(HKEY displayKey, TListedMode& m) {
  HKEY key;
  const std::wstring name = MeasurementModeName(ModeW(m), ModeH(m), ModeHz(m));
  if (RegOpenKeyExW(displayKey, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // Without a stored measured timing, the mode's present custom timing stands in for it.
  if (!ReadExact(key, L"MeasuredMode", &m.measuredMode, sizeof m.measuredMode)) {
    const TGpuCustomMode& c = m.customMode;
    m.measuredMode = TMeasuredMode{c.hFrontPorch, c.hSyncWidth, c.hBackPorch,        c.vFrontPorch,
                                   c.vSyncWidth,  c.vBackPorch, c.pixelClock, uint8_t(c.hSyncPolarity),
                                   uint8_t(c.vSyncPolarity)};
  }
  // A front porch of 0 is taken as no measured timing, and the optimisation flags are left alone.
  if (m.measuredMode.hFrontPorch != 0) {
    // The single & is deliberate in effect: all four reads run even if an early one fails, so each
    // value that exists is filled in. With && the reads would stop at the first failure.
    const bool all = ReadExact(key, L"MeasurementDuration", &m.measurementDuration, 4) &
                     ReadExact(key, L"ActualRefreshRate", &m.actualRefreshRate, 8) &
                     ReadExact(key, L"NeededRefreshRate", &m.neededRefreshRate, 8) &
                     ReadExact(key, L"ClockDeviation", &m.clockDeviation, 8);
    // Optimising needs the complete set; one missing value is enough to keep it off.
    m.optAvail = all;
    if (all && PerfectlyOptimized(m.actualRefreshRate, m.neededRefreshRate, m.clockDeviation)) {
      m.optDone = true;
      // optDone and optAvail exclude each other here, so a mode that can't be improved further no
      // longer offers optimising.
      m.optAvail = false;
    }
  }
  RegCloseKey(key);
}

// Returns whether the key itself is gone. Subkeys go first because RegDeleteKeyW refuses a key
// that still has some. At the depth limit the function no longer descends, so a key with children
// then simply fails to be deleted.
bool DeleteTree(HKEY root, const std::wstring& path, int depth) {
  HKEY key;
  if (depth < kMaxRegistryDepth &&
      RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    for (;;) {
      // Names are collected before anything is deleted, since deleting during the enumeration
      // would shift the indexes and skip keys.
      std::vector<std::wstring> names;
      wchar_t name[kRegistryNameChars];
      for (DWORD i = 0;; ++i) {
        // Must be set anew for each call: RegEnumKeyExW overwrites it with the length of the name
        // it returned.
        DWORD length = kRegistryNameChars;
        const LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS) names.emplace_back(name, length);
        else if (rc != ERROR_MORE_DATA) break;
      }
      int deleted = 0;
      // Counts the children that really went. If one of three can't be deleted, the first pass
      // removes two, the second finds one name and deletes none, and the loop ends.
      for (const std::wstring& n : names) deleted += DeleteTree(key, n, depth + 1);
      // Nothing left, or nothing more that can go: stop rather than spin.
      if (names.empty() || deleted == 0) break;
    }
    RegCloseKey(key);
  }
  return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}

// Puts a line break between the lines but none at the end; an empty string in the list gives a
// blank line.
std::wstring Lines(std::initializer_list<const wchar_t*> lines) {
  std::wstring text;
  bool first = true;
  for (const wchar_t* l : lines) {
    if (!first) text += L"\r\n";
    text += l;
    first = false;
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure parts

int CompareModes(const TListedMode& a, const TListedMode& b, int32_t nativeWidth, int32_t nativeHeight) {
  // Negative means that a is listed first. Native modes lead, then larger areas, then greater
  // widths, then lower rates: with a native 1920x1080, its 60 Hz mode comes before 3840x2160 at 24
  // Hz. The comparison is done in 64 bits so that a negative native size matches no unsigned one.
  const bool aNative = int64_t(ModeW(a)) == nativeWidth && int64_t(ModeH(a)) == nativeHeight;
  const bool bNative = int64_t(ModeW(b)) == nativeWidth && int64_t(ModeH(b)) == nativeHeight;
  if (aNative != bNative) return aNative ? -1 : 1;
  // Widened before multiplying, so that large sizes can't overflow 32 bits.
  const uint64_t areaA = uint64_t(ModeW(a)) * ModeH(a), areaB = uint64_t(ModeW(b)) * ModeH(b);
  if (areaA != areaB) return areaA > areaB ? -1 : 1;
  // Settles equal areas: 1600x900 and 1440x1000 both have 1,440,000 pixels, and the wider one
  // comes first.
  if (ModeW(a) != ModeW(b)) return ModeW(a) > ModeW(b) ? -1 : 1;
  if (ModeHz(a) != ModeHz(b)) return ModeHz(a) < ModeHz(b) ? -1 : 1;
  return 0;
}

std::wstring ModeStatusText(const TListedMode& m) {
  switch (m.state) {
    case msStandard:
      return m.knownToOs ? L"standard mode, unknown timing details" : L"missing mode";
    case msCustom:
      return m.knownToOs ? L"custom mode, unknown timing details" : L"custom mode - OS isn't aware of this mode yet!";
    case msTiming:
      if (!m.knownToOs) return L"custom timings - OS isn't aware of this mode yet!";
      // optDone is tested before optAvail, so a finished mode is never described as still
      // improvable.
      return m.optDone    ? L"custom timings, perfectly optimized"
             : m.optAvail ? L"custom timings, optimization data available"
                          : L"custom timings, not measured yet";
    case msOptimized:
      if (!m.knownToOs) return L"optimized custom timings - OS isn't aware of this mode yet!";
      return m.optDone    ? L"custom timings, perfectly optimized"
             : m.optAvail ? L"optimized timings, further optimization available"
                          : L"optimized timings";
  }
  return {};
}

COLORREF ModeRowColor(const TListedMode& m) {
  // Comes before the state, so a mode the system doesn't know has the same colour whether it is
  // missing, custom or timed.
  if (!m.knownToOs) return RGB(0xFF, 0xF0, 0xF0);
  switch (m.state) {
    case msTiming: return RGB(0xFC, 0xFF, 0xF0);
    case msOptimized: return RGB(0xF0, 0xFF, 0xF0);
    default: return RGB(0xFF, 0xF8, 0xF0);
  }
}

bool PerfectlyOptimized(double actual, double needed, double clockDeviation) {
  // The needed rate is first corrected by the clock deviation, in units of 1/100000. The
  // reciprocal of what remains is the time in seconds until playback is one frame off. With needed
  // 23.976 and no deviation, an actual rate of 23.976001 gives about 1,000,000 s and passes;
  // 23.97601 gives about 100,000 s and does not. An exact match divides by zero, which gives
  // infinity and passes.
  return std::fabs(1 / (needed + needed * clockDeviation / 100000 - actual)) > kSecondsPerWeek;
}

// The result is dropped, so a caller does not learn whether something was left behind.
void DeleteRegistryTree(HKEY root, const std::wstring& path) { DeleteTree(root, path, 0); }

// The entry is called by MonitorEnumProc when it catches an exception; null means that nothing is
// called.
void SetCaughtExceptionEntry(TCaughtExceptionEntry entry) { gCaughtEntry.store(entry); }
TCaughtExceptionEntry CaughtExceptionEntry() { return gCaughtEntry.load(); }

// ---------------------------------------------------------------------------------------------
// Layout

void BuildCustomModesTab(TFRaveloSettings& f, TabSheet& page) {
  // With cfOwnerData the list stores no rows but asks ModesListData for each cell, so its count
  // must follow FModes, as BuildModeList sees to.
  auto* list = f.Add<ListView>(
      ControlArgs{"ModesList", L"", 8, 8, 471, 300, &page, cfOwnerData | cfOwnerDraw | cfShowSelAlways});
  list->AddColumn(L"width", 55);
  list->AddColumn(L"height", 55);
  list->AddColumn(L"hz", 36);
  list->AddColumn(L"status", 257);
  list->AddColumn(L"active", 52, LVCFMT_CENTER);
  list->OnData = [&f](ListView&, int item, int column) { return f.ModesListData(item, column); };
  list->OnDrawItem = [&f](Control&, int index, HDC dc, const RECT& rect, UINT state) {
    f.ModesListCustomDrawItem(index, dc, rect, state);
  };
  list->OnChange = [&f](Control&) { f.ModesListChange(); };
  list->OnDblClick = [&f](Control&) { f.ModesListDblClick(); };
  list->OnKeyDown = [&f](Control&, WORD& key, UINT) { f.ModesListKeyDown(key); };
  auto* native = f.Add<CheckBox>(ControlArgs{"NativeResCheck", L"only list modes of the native resolution", 8, 318,
                                             300, 17, &page, cfChecked});
  native->OnClick = [&f](Control& s) { f.NativeResCheckClick(&s); };
  struct {
    const char* name;
    const wchar_t* caption;
    int x;
    unsigned flags;
    void (TFRaveloSettings::*click)(Control*);
  } buttons[] = {
      {"AddBtn", L"add", 8, 0, &TFRaveloSettings::AddBtnClick},
      {"DelBtn", L"delete", 8, cfHidden, &TFRaveloSettings::DelBtnClick},
      {"EditBtn", L"edit", 96, cfDisabled, &TFRaveloSettings::EditBtnClick},
      {"OptimizeBtn", L"optimize", 184, cfDisabled, &TFRaveloSettings::OptimizeBtnClick},
      {"ResetGpuBtn", L"reset gpu", 391, 0, &TFRaveloSettings::ResetGpuBtnClick},
  };
  for (auto& b : buttons) {
    auto* button = f.Add<Button>(ControlArgs{b.name, b.caption, b.x, 344, 82, 25, &page, b.flags});
    // The member pointer is copied into the closure because the buttons array ends with this
    // function.
    button->OnClick = [&f, click = b.click](Control& s) { (f.*click)(&s); };
  }
  // Entering the page (its tab chosen) puts the focus on the list.
  f.PageControl1->OnChange = [&f, &page, previous = f.PageControl1->OnChange](Control& s) {
    // The handler that was there before is kept and runs first, so other pages can hook into the
    // same event.
    if (previous) previous(s);
    if (f.PageControl1->ActivePage() == &page) f.CustomModesTabEnter(&page);
  };
  // Fills the list and sets the buttons at once. As long as no native resolution is known, the
  // list is simply empty.
  f.BuildModeList();
}

// ---------------------------------------------------------------------------------------------
// The monitor timer

void TFRaveloSettings::StartModesTimer() {
  // Allows one exception report again for this page load.
  FMonitorExceptionReported = false;
  ModesTimer->SetInterval(kFirstTick);
  ModesTimer->SetEnabled(true);
}

void TFRaveloSettings::ModesTimerTimer() {
  // The timer stands still while a tick runs: a report of a caught exception runs a message
  // loop of its own, which must not deliver further ticks.
  ModesTimer->SetEnabled(false);
  // Compared after the enumeration to notice a restart that happened while this tick was running.
  const int starts = FModesTimerStarts;
  FEnumDisplaysOk = false;
  // Without a device no monitor is tried, and the tick counts as one without a match.
  if (FDeviceRoot)
    for (HMONITOR monitor : DisplaySystem().Monitors())
      if (!MonitorEnumProc(monitor)) break;
  if (starts != FModesTimerStarts) return;  // a page load meanwhile set the timer up itself
  if (!FEnumDisplaysOk) {
    // After a reset sets the counter to 10, ten ticks without a match pass and the eleventh hides
    // the page. Returning here also leaves the timer stopped, so the search does not resume by
    // itself.
    if (FIgnoreEnumDisplayErrors <= 0) {
      if (TabSheet* page = Page("CustomModesTab")) page->SetTabVisible(false);
      return;
    }
    --FIgnoreEnumDisplayErrors;
  }
  ModesTimer->SetInterval(FModesTimerPeriod);
  ModesTimer->SetEnabled(true);
}

// Returns false to stop the enumeration once the monitor matches, and true to go on with the next
// one. The match itself is reported through FEnumDisplaysOk.
bool TFRaveloSettings::MonitorEnumProc(HMONITOR monitor) {
  try {
    std::wstring adapterName, adapterId, monitorName, monitorId, monitorString;
    std::string edid;
    if (!GetMonitorEdidInfo(monitor, adapterName, adapterId, edid, monitorName, monitorId, monitorString) ||
        edid.empty())
      return true;
    // Whole base blocks only: a shorter EDID on either side never matches.
    if (edid.size() < 128 || !FDeviceRoot) return true;
    // A display can hang directly on the device or behind a receiver. So the device's own folder
    // is searched first, then each sibling receiver whose outputDevice value names this device.
    std::vector<ZetPtr<IFolder>> candidates{FDeviceRoot};
    const std::wstring deviceId = AnsiToWide(FDeviceRoot->GetID());
    if (ZetPtr<IFolder> parent = FDeviceRoot->Parent())
      for (int i = 0; i < parent->FolderCount(); ++i) {
        ZetPtr<IFolder> sibling = parent->GetFolder(i);
        auto receiver = ZetCast<IDevice>(sibling);
        if (!receiver || sibling.get() == FDeviceRoot.get() || sibling->Type_() != "device" ||
            receiver->GetDeviceType() != "receiver")
          continue;
        auto output = ZetCast<IStringValue>(sibling->FindValue("outputDevice", true));
        if (output && output->GetValue() == deviceId) candidates.push_back(sibling);
      }
    for (const ZetPtr<IFolder>& candidate : candidates)
      for (int i = 0; i < candidate->FolderCount(); ++i) {
        ZetPtr<IFolder> sub = candidate->GetFolder(i);
        auto id = ZetCast<IIDFolder>(sub);
        // Only an "edid" id folder with exactly two values is accepted, and the first of them must
        // be the binary EDID.
        if (!id || sub->Type_() != "id" || id->IdType() != "edid" || sub->ValueCount() != 2) continue;
        // Only the first 128 bytes are compared, so differences in extension blocks don't prevent
        // a match.
        auto stored = ZetCast<IBinaryValue>(sub->GetValue(0));
        if (!stored || stored->GetValue().size() < 128 || stored->GetValue().compare(0, 128, edid, 0, 128) != 0)
          continue;
        std::wstring gdiName;
        GetMonitorDeviceName(monitor, gdiName);
        // Another display, or another device on the same display: list that one's modes.
        if (gdiName != FDeviceName || FDeviceRoot->GetID() != FDeviceId) {
          TParsedEdid parsed;
          ParseEdid(stored->GetValue(), parsed);
          // Without a usable resolution the remembered display stays unchanged, so the next tick
          // parses again; the match still counts.
          if (parsed.resolution.width > 0 && parsed.resolution.height > 0) {
            FDeviceName = gdiName;
            FParsedEdid = parsed;
            FDeviceId = FDeviceRoot->GetID();
            BuildModeList();
          }
        }
        // Set also when the display is the one already listed, because a tick without this flag is
        // treated as a missing display.
        FEnumDisplaysOk = true;
        return false;
      }
  } catch (...) {
    // One report per page load: the next ticks would only repeat it.
    if (!FMonitorExceptionReported) {
      FMonitorExceptionReported = true;
      if (TCaughtExceptionEntry entry = CaughtExceptionEntry()) entry();
    }
  }
  // Reached when nothing matched and also after an exception, so one failing monitor does not keep
  // the others from being tried.
  return true;
}

void TFRaveloSettings::DisplayChangeMsg() {
  if (FDeviceRoot) BuildModeList();
}

// ---------------------------------------------------------------------------------------------
// The list

void TFRaveloSettings::BuildModeList() {
  // The list is built aside and replaces FModes only at the end. The order of the steps matters:
  // system modes, GPU custom modes merged into them, placeholders for rates still absent, then
  // measurements, which need the states set before, and finally sorting.
  TDAMode modes;
  const int32_t nativeW = FParsedEdid.resolution.width, nativeH = FParsedEdid.resolution.height;
  auto* nativeCheck = Find<CheckBox>("NativeResCheck");
  // Before the page has its check box, the list is limited to native modes, which is also the
  // box's initial state.
  const bool nativeOnly = !nativeCheck || nativeCheck->Checked();
  auto isNative = [&](uint32_t w, uint32_t h) { return int64_t(w) == nativeW && int64_t(h) == nativeH; };
  // Without a native resolution from the EDID nothing is enumerated, and the list becomes empty.
  if (nativeW > 0 && nativeH > 0) {
    IDisplaySystem& ds = DisplaySystem();
    DEVMODEW dm{};
    for (DWORD i = 0; i < kMaxOsModes && ds.EnumMode(FDeviceName, i, EDS_RAWMODE, dm); ++i) {
      // Keeps progressive modes with at least 24 bits per pixel.
      if (dm.dmBitsPerPel <= 23 || (dm.dmDisplayFlags & DM_INTERLACED)) continue;
      if (nativeOnly && !isNative(dm.dmPelsWidth, dm.dmPelsHeight)) continue;
      // The system can report the same size and rate more than once, differing in other fields;
      // the first report is kept.
      if (std::any_of(modes.begin(), modes.end(), [&](const TListedMode& m) {
            return Same(m, dm.dmPelsWidth, dm.dmPelsHeight, dm.dmDisplayFrequency);
          }))
        continue;
      TListedMode m;
      m.devMode = dm;
      m.knownToOs = true;
      modes.push_back(m);
    }
    if (ds.EnumMode(FDeviceName, ENUM_CURRENT_SETTINGS, EDS_RAWMODE, dm) && !(dm.dmDisplayFlags & DM_INTERLACED))
      for (TListedMode& m : modes)
        if (Same(m, dm.dmPelsWidth, dm.dmPelsHeight, dm.dmDisplayFrequency)) m.active = true;
    TDAGpuCustomMode custom;
    GetCustomModes(FDeviceName, custom);
    for (const TGpuCustomMode& c : custom) {
      if (nativeOnly && !isNative(c.width, c.height)) continue;
      auto it = std::find_if(modes.begin(), modes.end(),
                             [&](const TListedMode& m) { return Same(m, c.width, c.height, c.refreshRate); });
      // insert returns the new element's position. The old iterator can't be used, since adding
      // may move the whole vector.
      if (it == modes.end()) it = modes.insert(modes.end(), UnknownToOs(c.width, c.height, c.refreshRate));
      it->customMode = c;
      // A pixel clock of 0 means that the custom mode has no timing of its own.
      it->state = c.pixelClock != 0 ? msTiming : msCustom;
    }
    // If the list already has 23, 24 and 60 Hz at the native size, rows for 25, 50 and 59 Hz are
    // added.
    for (uint32_t rate : kMissingRates)
      if (std::none_of(modes.begin(), modes.end(),
                       [&](const TListedMode& m) { return Same(m, uint32_t(nativeW), uint32_t(nativeH), rate); }))
        modes.push_back(UnknownToOs(uint32_t(nativeW), uint32_t(nativeH), rate));
    // A width of 0 marks the rows that no GPU custom mode has filled. They get their size and rate
    // so that customMode names the right mode for each row.
    for (TListedMode& m : modes)
      if (m.customMode.width == 0) {
        m.customMode.width = ModeW(m);
        m.customMode.height = ModeH(m);
        m.customMode.refreshRate = ModeHz(m);
      }
    // The renderer's measurements, only under a key that names this device and adapter.
    std::wstring path;
    HKEY key;
    if (MeasurementKeyPath(FDeviceName, FDeviceId, path) &&
        RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      for (TListedMode& m : modes)
        if (HasTiming(m) && m.customMode.pixelClock != 0) ReadMeasurement(key, m);
      RegCloseKey(key);
    }
    SortModes(modes);
  }
  // Replaces the vector as a whole, so references and indexes into the old FModes are no longer
  // valid after this function.
  FModes = std::move(modes);
  if (auto* list = Find<ListView>("ModesList")) {
    list->SetCount(int(FModes.size()));
    list->Refresh();
  }
  // Selection and states may have changed with the list, so the buttons are worked out again.
  UpdateModeButtons();
}

void TFRaveloSettings::SortModes(TDAMode& modes) const {
  const int32_t w = FParsedEdid.resolution.width, h = FParsedEdid.resolution.height;
  std::stable_sort(modes.begin(), modes.end(),
                   [w, h](const TListedMode& a, const TListedMode& b) { return CompareModes(a, b, w, h) < 0; });
}

int TFRaveloSettings::SelectedMode() const {
  auto* list = Find<ListView>("ModesList");
  const int i = list ? list->ItemIndex() : -1;
  // An index left over from a longer list counts as no selection, so callers may use any result
  // other than -1 directly on FModes.
  return i >= 0 && size_t(i) < FModes.size() ? i : -1;
}

void TFRaveloSettings::UpdateModeButtons() {
  // BuildModeList can run before the page exists; without "add" there are no buttons to update.
  auto* add = Find<Button>("AddBtn");
  if (!add) return;
  const int i = SelectedMode();
  const TListedMode* m = i >= 0 ? &FModes[size_t(i)] : nullptr;
  // Only modes defined at the GPU can be deleted; for a plain system mode the hidden "delete"
  // gives way to a disabled "add".
  const bool del = m && m->state != msStandard;
  Ctl<Button>("DelBtn").SetVisible(del);
  add->SetVisible(!del);
  // Enabled without a selection, to enter a mode freely, or on a placeholder row, to add just that
  // one.
  add->SetEnabled(!m || Missing(*m));
  Ctl<Button>("EditBtn").SetEnabled(m && !Missing(*m));
  // Does not ask for optAvail: without measurements the click explains how to obtain them.
  Ctl<Button>("OptimizeBtn").SetEnabled(m && HasTiming(*m) && !m->optDone);
}

void TFRaveloSettings::ModesListChange() { UpdateModeButtons(); }

std::wstring TFRaveloSettings::ModesListData(int item, int column) const {
  // The list may ask for a row that FModes no longer has.
  if (item < 0 || size_t(item) >= FModes.size()) return L"???";
  const TListedMode& m = FModes[size_t(item)];
  switch (column) {
    case 0: return CardToTextW(ModeW(m));
    case 1: return CardToTextW(ModeH(m));
    case 2: return CardToTextW(ModeHz(m));
    case 3: return ModeStatusText(m);
    case 4: return m.active ? L"x" : L"";
  }
  return {};
}

void TFRaveloSettings::ModesListCustomDrawItem(int index, HDC dc, const RECT& rect, UINT state) {
  if (index < 0 || size_t(index) >= FModes.size()) return;
  Ctl<ListView>("ModesList")
      .DrawReportRow(index, dc, rect, state, ModeRowColor(FModes[size_t(index)]), GetSysColor(COLOR_WINDOWTEXT));
}

void TFRaveloSettings::ModesListDblClick() {
  // "add" comes first: it is enabled only for a placeholder row or without a selection, where
  // there is nothing to edit.
  if (Ctl<Button>("AddBtn").Enabled()) {
    AddBtnClick(nullptr);
  } else if (Ctl<Button>("EditBtn").Enabled()) {
    const int i = SelectedMode();
    // With measurements at hand, a double click optimises the mode instead of editing it.
    if (i >= 0 && FModes[size_t(i)].optAvail) OptimizeBtnClick(nullptr);
    else EditBtnClick(nullptr);
  }
}

void TFRaveloSettings::ModesListKeyDown(WORD& key) {
  if (key == VK_DELETE) {
    Button& del = Ctl<Button>("DelBtn");
    // Visibility must be tested too, because UpdateModeButtons hides this button but doesn't
    // disable it.
    if (del.Enabled() && del.Visible()) DelBtnClick(nullptr);
    // Clearing the key marks it as handled, here even if nothing could be deleted.
    key = 0;
  } else if (key == VK_INSERT || key == VK_RETURN) {
    // Remembered before key is cleared, because only Enter may go on to editing; Insert does
    // nothing when "add" is disabled.
    const bool enter = key == VK_RETURN;
    key = 0;
    if (Ctl<Button>("AddBtn").Enabled()) AddBtnClick(nullptr);
    else if (enter && Ctl<Button>("EditBtn").Enabled()) ModesListDblClick();
  }
}

void TFRaveloSettings::CustomModesTabEnter(Control*) {
  if (auto* list = Find<ListView>("ModesList")) list->SetFocus();
}

void TFRaveloSettings::NativeResCheckClick(Control*) { BuildModeList(); }

void TFRaveloSettings::ShowModeChangeInfo(const std::string& message) {
  // The hint on how to activate changes appears once; later changes stay silent.
  if (FResetInfoDone) return;
  FResetInfoDone = true;
  const std::wstring text =
      AnsiToWide(message) + L"\r\n\r\n" +
      Lines({L"The change may not be effective yet, though. When you've completed all your custom mode changes, you "
             L"can choose one of the following options to activate them:",
             L"", L"1) Reboot Windows.", L"2) Press the \"reset gpu\" button (at your own risk).",
             L"3) Unplug monitor, wait for \"unplug sound\", then reconnect.", L"",
             L"Some users have reported that only rebooting works for them. It's definitely the most reliable option "
             L"- but also the slowest."});
  Prompts().Message(Handle(), text, L"Information...", MB_OK | MB_ICONINFORMATION);
}

// ---------------------------------------------------------------------------------------------
// The buttons

namespace {

// Gathers what each task of the dialog needs: the display, the device, the mode and the parsed
// EDID. The callers add the task flags and timing.
TCustomResArgs ArgsFor(const TFRaveloSettings& f, uint32_t w, uint32_t h, uint32_t rate) {
  TCustomResArgs a;
  a.deviceName = f.FDeviceName;
  a.deviceId = f.FDeviceId;
  a.width = w, a.height = h, a.refreshRate = rate;
  a.edid = f.FParsedEdid;
  return a;
}

void PutTiming(TCustomResArgs& a, const TGpuCustomMode& c) {
  a.hFrontPorch = c.hFrontPorch, a.hSyncWidth = c.hSyncWidth, a.hBackPorch = c.hBackPorch;
  a.hSyncPositive = c.hSyncPolarity;
  a.vFrontPorch = c.vFrontPorch, a.vSyncWidth = c.vSyncWidth, a.vBackPorch = c.vBackPorch;
  a.vSyncPositive = c.vSyncPolarity;
  a.pixelClock = c.pixelClock;
}

// The task flags of a listed mode: a missing mode is added, a mode without custom timing gets
// one defined, a custom timing is edited.
void PutTask(TCustomResArgs& a, const TListedMode& m) {
  // Exactly one of the three flags is set for a mode in any of the four states. A custom mode
  // without timing counts as defineTiming even if the system doesn't know it yet.
  a.addNewMode = Missing(m);
  a.defineTiming = m.state == msCustom || (m.state == msStandard && m.knownToOs);
  a.editTiming = HasTiming(m);
}

}  // namespace

void TFRaveloSettings::AddBtnClick(Control*) {
  const int i = SelectedMode();
  if (i >= 0) {
    const TListedMode& m = FModes[size_t(i)];
    TCustomResArgs a = ArgsFor(*this, ModeW(m), ModeH(m), ModeHz(m));
    PutTask(a, m);
    if (ShowCustomResForm(Handle(), a)) {
      // This replaces FModes, so m must not be used from here on; the arguments were copied
      // before.
      BuildModeList();
      ShowModeChangeInfo("The mode was successfully added.");
    }
    return;
  }
  // The form starts from the native resolution and returns the user's choice in the same
  // variables.
  int32_t w = FParsedEdid.resolution.width, h = FParsedEdid.resolution.height, rate = 0;
  if (!ShowAddCustomModeForm(Handle(), w, h, rate)) return;
  // Checked before the casts below, where a negative number would turn into a huge unsigned one.
  if (w <= 0 || h <= 0 || rate <= 0) return;
  // Placeholder rows do not count as existing, so typing in a missing mode such as 50 Hz is
  // allowed.
  if (std::any_of(FModes.begin(), FModes.end(), [&](const TListedMode& m) {
        return Same(m, uint32_t(w), uint32_t(h), uint32_t(rate)) && (m.knownToOs || m.state != msStandard);
      })) {
    Prompts().Message(Handle(), L"This mode already exists.", L"Error...", MB_OK | MB_ICONERROR);
    return;
  }
  TCustomResArgs a = ArgsFor(*this, uint32_t(w), uint32_t(h), uint32_t(rate));
  a.addNewMode = true;
  if (!ShowCustomResForm(Handle(), a)) return;
  // With the filter on, the new mode would not appear in the list, so it is switched off before
  // the rebuild.
  if (w != FParsedEdid.resolution.width || h != FParsedEdid.resolution.height)
    if (auto* native = Find<CheckBox>("NativeResCheck")) native->SetChecked(false);
  BuildModeList();
  // The row is searched for after the rebuild because sorting decides where the new mode ends up.
  if (auto* list = Find<ListView>("ModesList"))
    for (size_t k = 0; k < FModes.size(); ++k)
      if (Same(FModes[k], uint32_t(w), uint32_t(h), uint32_t(rate))) {
        list->SetItemIndex(int(k));
        list->ScrollIntoView(int(k));
        list->SetFocus();
      }
  ShowModeChangeInfo("The mode was successfully added.");
}

void TFRaveloSettings::EditBtnClick(Control*) {
  const int i = SelectedMode();
  if (i < 0) return;
  const TListedMode& m = FModes[size_t(i)];
  TCustomResArgs a = ArgsFor(*this, ModeW(m), ModeH(m), ModeHz(m));
  PutTask(a, m);
  // Tells the dialog whether the GPU already holds a custom mode, as opposed to a plain system
  // mode that is getting its first timing.
  a.customModeExists = m.state != msStandard;
  PutTiming(a, m.customMode);
  if (ShowCustomResForm(Handle(), a)) {
    BuildModeList();
    ShowModeChangeInfo("The mode was successfully changed.");
  }
}

void TFRaveloSettings::OptimizeBtnClick(Control*) {
  const int i = SelectedMode();
  // "optimize" is enabled for timed modes without measurements too; for these the click only
  // explains how to measure and changes nothing.
  if (i < 0 || !FModes[size_t(i)].optAvail) {
    Prompts().Message(
        Handle(),
        Lines({L"In order to optimize this display mode, Ravelo first needs to carefully measure video playback with "
               L"the current timings. Measurement will be performed automatically, if you do this:",
               L"", L"1) Play a video file which also has an audio track.",
               L"2) Make sure this display mode is actually active during playback.",
               L"3) Don't touch playback in any way, for at least 30 minutes.",
               L"4) Come back here and press the \"optimize\" button once more."}),
        L"Information...", MB_OK | MB_ICONINFORMATION);
    return;
  }
  const TListedMode& m = FModes[size_t(i)];
  TCustomResArgs a = ArgsFor(*this, ModeW(m), ModeH(m), ModeHz(m));
  // Sets the task directly instead of through PutTask, which would mark a timed mode for editing.
  a.optimizeTiming = true;
  a.customModeExists = true;
  PutTiming(a, m.customMode);
  // The measured timing goes along with the present one, since the two can differ.
  a.measuredMode = m.measuredMode;
  a.measurementDuration = m.measurementDuration;
  a.actualRefreshRate = m.actualRefreshRate;
  a.neededRefreshRate = m.neededRefreshRate;
  a.clockDeviation = m.clockDeviation;
  if (ShowCustomResForm(Handle(), a)) {
    BuildModeList();
    ShowModeChangeInfo("The mode was successfully added.");
  }
}

void TFRaveloSettings::DelBtnClick(Control*) {
  const int i = SelectedMode();
  if (i < 0) return;
  // A copy, not a reference: while the prompts below are open, a timer tick may rebuild FModes.
  const TListedMode m = FModes[size_t(i)];
  // Asks the system at this moment rather than trusting m.active, which dates from the last
  // rebuild.
  if (IsCurrentDisplayMode(FDeviceName, ModeW(m), ModeH(m), ModeHz(m))) {
    Prompts().Message(Handle(),
                      HasTiming(m) ? L"You can't delete the customing timings of the active mode."
                                   : L"You can't delete the active mode.",
                      L"Error...", MB_OK | MB_ICONERROR);
    return;
  }
  if (Prompts().Message(Handle(), L"Are you sure you want to delete this mode?", L"Question...",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // On failure the function ends before the registry is touched, so a mode that stays keeps its
  // measurements.
  if (!DeleteCustomMode(FDeviceName, ModeW(m), ModeH(m), ModeHz(m))) {
    Prompts().Message(Handle(), L"Deleting the mode failed, for some reason...", L"Error", MB_OK | MB_ICONERROR);
    return;
  }
  // The measurements go with the mode, but only under a key that names exactly this device and
  // adapter: an empty part or a "\" in one would aim the deletion at a wider key.
  std::wstring path;
  if (MeasurementKeyPath(FDeviceName, FDeviceId, path))
    DeleteRegistryTree(HKEY_CURRENT_USER, path + L"\\" + MeasurementModeName(ModeW(m), ModeH(m), ModeHz(m)));
  BuildModeList();
  ShowModeChangeInfo("The custom mode was successfully deleted.");
}

void TFRaveloSettings::ResetGpuBtnClick(Control*) {
  const std::wstring question =
      L"Resetting the GPU usually works fine. However, in rare situations the GPU might get stuck, forcing you to "
      L"reboot Windows.\r\n\r\nDo you want to do this - at your own risk?";
  if (Prompts().Message(Handle(), question, L"Question...", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // While the GPU restarts, the display may be absent for a while. The allowance keeps
  // ModesTimerTimer from hiding the page during that time.
  if (ResetGpu(FDeviceName)) FIgnoreEnumDisplayErrors = kIgnoredTicksAfterReset;
  else Prompts().Message(Handle(), L"Resetting the GPU failed, for unknown reasons.", L"Error...", MB_OK | MB_ICONERROR);
}
