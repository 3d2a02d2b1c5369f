// The load and write frame around the page blocks: the page table, LoadSettingsPage, the change
// writer AnyChange with the Apply rule, and the patterns the blocks share.
#include <algorithm>
#include <array>

#include "treeFormPages.h"

namespace {

// The page control's pages in their order; a page's version is the highest TabCompatible that
// it can show; a group holds main pages and the companions shown beside them. Pages without a
// build function are filled by the parts of the editor that own them.
constexpr std::array<TPageDef, 37> kPages{{
    {"DevicesTab", 1, 0, BuildDevicesTab, nullptr, nullptr},
    {"DeviceTab", 1, 0, BuildDeviceTab, LoadDeviceTab, WriteDeviceTab},
    {"IdTab", 1, 1, BuildIdTab, LoadIdTab, WriteIdTab},
    {"EdidTab", 1, 1, BuildEdidTab, LoadEdidTab, WriteIdTab},
    {"Edid2Tab", 1, 1, BuildEdid2Tab, LoadEdid2Tab, nullptr, true},
    {"OutputDeviceTab", 1, 1, BuildOutputDeviceTab, LoadOutputDeviceTab, nullptr, true},
    {"DisplayModesTab", 19, 2, BuildDisplayModesTab, LoadDisplayModesTab, WriteDisplayModesTab},
    {"CustomModesTab", 35, 2, BuildCustomModesTab, nullptr, nullptr, true},
    {"ScreenTab", 30, 0, BuildScreenTab, LoadScreenTab, WriteScreenTab},
    {"ZoomControlTab", 31, 0, BuildZoomControlTab, LoadZoomControlTab, WriteZoomControlTab},
    {"KeysTab", 24, 0, BuildKeysTab, LoadKeysTab, WriteKeysTab},
    {"ProfileParentTab", 1, 0, BuildProfileParentTab, LoadProfileParentTab, nullptr},
    {"ProfileRootTab", 1, 0, BuildProfileRootTab, LoadProfileRootTab, WriteProfileRootTab},
    {"ProfileTab", 1, 0, BuildProfileTab, LoadProfileTab, WriteProfileTab},
    {"ChromaScaleTab", 1, 0, BuildChromaScaleTab, LoadChromaScaleTab, WriteChromaScaleTab},
    {"UpscaleTab", 34, 0, BuildUpscaleTab, LoadUpscaleTab, WriteUpscaleTab},
    {"DownscaleTab", 35, 0, BuildDownscaleTab, LoadDownscaleTab, WriteDownscaleTab},
    {"UpRefineTab", 30, 0, BuildUpRefineTab, LoadUpRefineTab, WriteUpRefineTab},
    {"ImageEnhanceTab", 29, 0, BuildImageEnhanceTab, LoadImageEnhanceTab, WriteImageEnhanceTab},
    {"ArtifactTab", 26, 0, BuildArtifactTab, LoadArtifactTab, WriteArtifactTab},
    {"DeinterlacingTab", 23, 0, BuildDeinterlacingTab, LoadDeinterlacingTab, WriteDeinterlacingTab},
    {"RenderTweakTab", 1, 0, BuildRenderTweakTab, LoadRenderTweakTab, WriteRenderTweakTab},
    {"TradeQualityTab", 1, 0, BuildTradeQualityTab, LoadTradeQualityTab, WriteTradeQualityTab},
    {"WindowedTweakTab", 1, 0, BuildWindowedTweakTab, LoadWindowedTweakTab, WriteWindowedTweakTab},
    {"ExclusiveTweakTab", 18, 0, BuildExclusiveTweakTab, LoadExclusiveTweakTab, WriteExclusiveTweakTab},
    {"SmoothMotionTab", 25, 0, BuildSmoothMotionTab, LoadSmoothMotionTab, WriteSmoothMotionTab},
    {"DitheringTab", 28, 0, BuildDitheringTab, LoadDitheringTab, WriteDitheringTab},
    {"Thr3dTab", 32, 0, BuildThr3dTab, LoadThr3dTab, WriteThr3dTab},
    {"DisplayPropsTab", 1, 0, BuildDisplayPropsTab, LoadDisplayPropsTab, WriteDisplayPropsTab},
    {"ColorGammaTab", 21, 0, BuildColorGammaTab, LoadColorGammaTab, WriteColorGammaTab},
    {"CalibrationTab", 1, 3, BuildCalibrationTab, LoadCalibrationTab, WriteCalibrationTab},
    {"YCMS1Tab", 20, 3, BuildYcms1Tab, LoadYcms1Tab, nullptr, true},
    {"HdrTab", 33, 0, BuildHdrTab, LoadHdrTab, WriteHdrTab},
    {"ScreenshotTab", 36, 0, BuildScreenshotTab, LoadScreenshotTab, WriteScreenshotTab},
    {"UnknownTab", 1, 0, BuildUnknownTab, nullptr, nullptr},
    {"FolderTab", 1, 0, BuildFolderTab, nullptr, nullptr},
    {"TooOldTab", 1, 0, BuildTooOldTab, nullptr, nullptr},
}};

}  // namespace

std::span<const TPageDef> SettingsPages() { return kPages; }

// The comparison is by content and case-sensitive. The result points into the constant table, so a
// caller may keep it. An entry can lack its load or write function (DevicesTab has neither), so
// test the pointer before calling through it.
const TPageDef* FindPageDef(std::string_view name) {
  for (const TPageDef& p : kPages)
    if (name == p.name) return &p;
  // Also the answer for a folder whose TabName() matches no entry; AnyChange then writes nothing.
  return nullptr;
}

// A null page, or one that is not in the table, still resets the state below but loads nothing.
void TFRaveloSettings::LoadSettingsPage(TabSheet* page, IFolder* folder) {
  // Must stay in scope over all the load calls: a handler that fires while controls are being
  // filled reaches AnyChange, which returns at once at a nonzero count. Without it a half-filled
  // page could be written back into the folder.
  TChangesIgnored loading(*this);
  ModesTimer->SetEnabled(false);
  ++FModesTimerStarts;
  // Cleared before the load, so that a load which sets no root does not leave the one from the
  // page shown before.
  FDeviceRoot = nullptr;
  shownPage_ = page;
  const TPageDef* def = page ? FindPageDef(page->Name()) : nullptr;
  // For IdTab (group 1) this runs LoadIdTab, and the loop below then runs the loads of Edid2Tab
  // and OutputDeviceTab. For DisplayModesTab (group 2) the companion CustomModesTab is passed
  // over, since it has no load.
  if (def && def->load) def->load(*this, folder);
  // The companions made so far are filled with their main page (EnsurePage fills later ones).
  if (def && def->group != 0)
    for (const TPageDef& other : kPages)
      if (other.companion && other.group == def->group && other.load && Page(other.name)) other.load(*this, folder);
}

// Writes the whole page through its table entry, not just the value of the sender. The sender may
// be null, as when QueryEnd writes a pending step.
void TFRaveloSettings::AnyChange(Control* sender) {
  if (FIgnoreChange > 0) return;
  IFolder* folder = SelectedFolder();
  if (!folder) return;
  // Set only around the write, so that a write block can tell which control was changed.
  FChangeSender = sender;
  // Only the page that was loaded from this folder may write into it: a folder shown as too new
  // or unknown keeps its values.
  const TPageDef* def = FindPageDef(folder->TabName());
  // If the folder names IdTab but TooOldTab is the page shown, the names differ and nothing is
  // written.
  if (def && def->write && shownPage_ && shownPage_->Name() == def->name) def->write(*this, folder);
  FChangeSender = nullptr;
  UpdateApplyButton();
}

// Asks again each time instead of simply enabling, so the button can also go grey.
void TFRaveloSettings::UpdateApplyButton() { ApplyBtn->SetEnabled(HasUnappliedChanges()); }

void TFRaveloSettings::TreeShapeChanged() {
  RebuildTree(false, {});
  UpdateApplyButton();
}

// The rebuild comes first, since the new folder needs its node in the tree before it can be shown.
void TFRaveloSettings::ShowNewFolder(IFolder* folder) {
  TreeShapeChanged();
  ShowFolderNode(folder);
}

// Posting returns at once, and the change is written when the message is handled later. QueryEnd
// takes a message still waiting out of the queue and writes the change itself, so the last step is
// not missed.
void TFRaveloSettings::PostDeferredChange() { PostMessageW(Handle(), WM_DEFERRED_CHANGE, 0, 0); }

// The range of the up-down must be set before this call, with Min not above Max as std::clamp
// requires. With a range of 0 to 100, a stored 250 shows as 100 while the value itself stays 250.
// The default is used as given, without clamping, for a null value or one of another kind.
void TFRaveloSettings::SetUpDownFromValue(UpDown& upDown, int defaultValue, IValue* value) {
  auto* number = dynamic_cast<IIntegerValue*>(value);
  if (!number) {
    upDown.SetPosition(defaultValue);
    return;
  }
  upDown.SetPosition(std::clamp(number->GetValue(), upDown.Min(), upDown.Max()));
}

// Lists the other devices and then "new". Does nothing while the combo has not been made.
void TFRaveloSettings::FillOutputDeviceCombo(IFolder* folder) {
  auto* combo = Find<ComboBox>("OutputDeviceCombo");
  if (!combo) return;
  combo->Clear();
  ZetPtr<IFolder> devices;
  for (int i = 0; i < FSettings->FolderCount() && !devices; ++i) {
    ZetPtr<IFolder> f = FSettings->GetFolder(i);
    if (f && f->GetID() == "devices") devices = f;
  }
  // The nearest device at or above the folder, which must not be offered as its own output device.
  // The pointer serves only to compare identity.
  IFolder* holder = nullptr;
  for (ZetPtr<IFolder> p(folder); p; p = p->Parent())
    if (p->Type_() == "device") {
      holder = p.get();
      break;
    }
  std::wstring wanted;
  // Tells a stored empty text from no stored value.
  bool haveWanted = false;
  if (folder && folder->Type_() == "id")
    if (auto v = FindStr(folder, "outputDevice")) {
      wanted = v->GetValue();
      haveWanted = true;
    }
  int selected = -1;
  for (int i = 0; devices && i < devices->FolderCount(); ++i) {
    ZetPtr<IFolder> d = devices->GetFolder(i);
    if (!d || d->Type_() != "device" || d.get() == holder) continue;
    // Widens char by char without a code page, so the match relies on ASCII ids.
    const std::wstring id(d->GetID().begin(), d->GetID().end());
    // The index comes from the combo, not from i, because skipped folders shift the positions:
    // with devices A, B and C and B as the holder, C has i = 2 but is the second item.
    int index = combo->AddItem(id);
    if (haveWanted && wanted == id) selected = index;
  }
  combo->AddItem(L"new");
  // Without a match the first item is selected: the first other device, or "new" when there is
  // none.
  combo->SetItemIndex(selected >= 0 ? selected : 0);
}

// ---------------------------------------------------------------------------------------------
// Patterns of the blocks

ZetPtr<IBooleanValue> FindBool(IFolder* folder, const char* id) {
  // A null folder gives null just as a missing value does, so callers need a single test.
  return folder ? ZetCast<IBooleanValue>(folder->FindValue(id, false)) : nullptr;
}
ZetPtr<IIntegerValue> FindInt(IFolder* folder, const char* id) {
  return folder ? ZetCast<IIntegerValue>(folder->FindValue(id, false)) : nullptr;
}
ZetPtr<IStringValue> FindStr(IFolder* folder, const char* id) {
  return folder ? ZetCast<IStringValue>(folder->FindValue(id, false)) : nullptr;
}

void LoadCheck(CheckBox& box, IFolder* folder, const char* id, bool missing) {
  auto v = FindBool(folder, id);
  box.SetChecked(v ? v->GetValue() : missing);
}

void WriteCheck(const CheckBox& box, IFolder* folder, const char* id) {
  // A value that the folder lacks is not created, so the box then has no effect on the settings.
  if (auto v = FindBool(folder, id)) v->SetValue(box.Checked());
}

void LoadRadio(RadioButton& radio, IBooleanValue* value, bool missing) {
  radio.SetChecked(value ? value->GetValue() : missing);
}

void WriteRadio(const RadioButton& radio, IBooleanValue* value) {
  // Stores false for an unchecked radio too, so each radio with its own boolean needs its own
  // call.
  if (value) value->SetValue(radio.Checked());
}

void LoadRadioGroup(TFRaveloSettings& f, std::span<const TRadioOption> options, IStringValue* value,
                    const char* defaultRadio) {
  // Stays in place when no option's text equals the value exactly, case included.
  const char* radio = defaultRadio;
  if (value)
    for (const TRadioOption& o : options)
      if (value->GetValue() == o.text) {
        radio = o.radio;
        break;
      }
  // The radio must already be built on its page, because it is used without a null test.
  f.Ctl<RadioButton>(radio).SetChecked(true);
}

// Returns the stored text, not the caption. After LoadRadioGroup met an unknown text, the default
// radio is checked, so writing this result replaces the unknown text with that radio's own.
std::wstring CheckedRadioText(TFRaveloSettings& f, std::span<const TRadioOption> options,
                              const wchar_t* fallback) {
  for (const TRadioOption& o : options)
    if (f.Ctl<RadioButton>(o.radio).Checked()) return o.text;
  return fallback;
}

// ---------------------------------------------------------------------------------------------
// Layout helpers

CheckBox* AddCheck(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x,
                   int y, int w) {
  auto* c = f.Add<CheckBox>(ControlArgs{name, caption, x, y, w, 17, parent});
  // Holds the form by reference, so the form must outlive the control. The returned pointer lets a
  // page put its own handler in place of this one.
  c->OnClick = [&f](Control& s) { f.AnyChange(&s); };
  return c;
}

RadioButton* AddRadio(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x,
                      int y, int w) {
  auto* c = f.Add<RadioButton>(ControlArgs{name, caption, x, y, w, 17, parent});
  c->OnClick = [&f](Control& s) { f.AnyChange(&s); };
  return c;
}

GroupBox* AddGroup(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x,
                   int y, int w, int h) {
  // Gets no change handler; the result can serve as the parent of the controls inside.
  return f.Add<GroupBox>(ControlArgs{name, caption, x, y, w, h, parent});
}

Label* AddLabel(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x, int y,
                int w, int h, unsigned flags) {
  return f.Add<Label>(ControlArgs{name, caption, x, y, w, h, parent, flags});
}
