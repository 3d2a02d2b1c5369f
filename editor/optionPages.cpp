// Strength up-downs, the anti-bloating list and the untouched-page guard of the option pages.
#include "optionPages.h"

#include <algorithm>

namespace {

// "XyzUpDown" -> "XyzEdit".
std::string EditNameOf(const std::string& upDownName) { return upDownName.substr(0, upDownName.size() - 6) + "Edit"; }

// The state of every saved control of the page, and the dialog fields the pages keep.
std::string PageState(TFRaveloSettings& f, const Control* page) {
  // Puts the state into one string of numbers, each followed by a comma, so that 1 then 12 cannot
  // read the same as 11 then 2. RememberLoadedPage keeps such a string and PageChangedSinceLoad
  // compares a fresh one with it.
  std::string s;
  auto add = [&s](intptr_t v) {
    s += std::to_string(v);
    s += ',';
  };
  // Control kinds without a case add nothing. A page that saves a new kind of control needs a case
  // here, or a change in it goes unnoticed and is not written.
  for (Control* c : f.Descendants(page)) {
    switch (c->GetKind()) {
      case Kind::CheckBox:
        add(static_cast<CheckBox&>(*c).Checked());
        break;
      case Kind::RadioButton:
        add(static_cast<RadioButton&>(*c).Checked());
        // The tag counts as state too: a radio whose tag changes while it stays checked still
        // marks the page as changed.
        add(c->Tag);
        break;
      case Kind::ComboBox:
        add(static_cast<ComboBox&>(*c).ItemIndex());
        break;
      case Kind::UpDown:
        add(static_cast<UpDown&>(*c).Position());
        break;
      case Kind::TrackBar:
        add(static_cast<TrackBar&>(*c).Position());
        break;
      default:
        break;
    }
  }
  // These numbers live in the form and not in a control, so the walk above cannot see them. They
  // are added for whichever page is asked about.
  for (int v :
       {f.FUVQKLumaDoublingTag, f.FUVQKLumaQuadTag, f.FUVQKChromaTag, f.FUVQKActivateDoublingTag,
        f.FUVQKActivateQuadTag, f.FUVQKUpscaleTag, f.FUVQKDownscaleTag, f.FUSuperXbrDoublingTag, f.FUSuperXbrQuadTag,
        f.FUSuperXbrActivateDoublingTag, f.FUSuperXbrActivateQuadTag, f.FUSuperXbrUpscaleTag, f.FUSuperXbrDownscaleTag,
        f.FWindowedBackbuffers, f.FWindowedPrePresents, f.FExclBackbuffers, f.FExclPrePresents})
    add(v);
  return s;
}

}  // namespace

// Turns the integer position into text without floating point: 25 gives "2.5" as tenths and "0.25"
// as hundredths.
std::wstring StrengthText(int p, TStrengthForm form) {
  switch (form) {
    case sfTenths:
      return std::to_wstring(p / 10) + L"." + std::to_wstring(std::abs(p % 10));
    case sfHundredths: {
      // A fraction below 10 needs a leading zero: 105 becomes "1.05", while 150 becomes "1.50".
      const int frac = std::abs(p % 100);
      return std::to_wstring(p / 100) + (frac < 10 ? L".0" : L".") + std::to_wstring(frac);
    }
    default:
      return std::to_wstring(p);
  }
}

// The name must end in "UpDown", because EditNameOf cuts off six characters to name the edit. The
// edit stays empty until ShowStrength runs, which LoadStrength does.
UpDown* AddStrength(TFRaveloSettings& f, Control* parent, const char* upDownName, int min, int max, TStrengthForm form,
                    int x, int y, int w, unsigned flags) {
  f.Add<Edit>(ControlArgs{EditNameOf(upDownName), L"", x, y, w, 21, parent, cfReadOnly | cfDisabled | flags});
  // Starts at x + w, directly at the edit's right side. Of the flags only cfHorizontal reaches the
  // up-down, and it widens it from 17 to 32 pixels; the edit gets them all.
  auto* ud = f.Add<UpDown>(
      ControlArgs{upDownName, L"", x + w, y, (flags & cfHorizontal) ? 32 : 17, 21, parent, flags & cfHorizontal});
  ud->SetRange(min, max);
  // The tag carries the form to ShowStrength, so it must not be used for anything else on these
  // up-downs.
  ud->Tag = form;
  ud->OnClick = [&f](Control& s) { f.StrengthUpDownClick(&s); };
  return ud;
}

// Works only for up-downs made by AddStrength, as it relies on the form in the tag and on the
// matching edit name.
void ShowStrength(TFRaveloSettings& f, UpDown& upDown) {
  f.Ctl<Edit>(EditNameOf(upDown.Name())).SetText(StrengthText(upDown.Position(), TStrengthForm(upDown.Tag)));
}

void LoadStrength(TFRaveloSettings& f, const char* upDownName, IFolder* folder, const char* id, int def) {
  auto& ud = f.Ctl<UpDown>(upDownName);
  // The found value is held by a temporary that lives until the end of this statement, so the raw
  // pointer is valid during the call. It is null when the value is missing.
  f.SetUpDownFromValue(ud, def, FindInt(folder, id).get());
  ShowStrength(f, ud);
}

void WriteStrength(TFRaveloSettings& f, const char* upDownName, IFolder* folder, const char* id) {
  // Only a value that is already in the folder is set; a missing one is not created.
  if (auto v = FindInt(folder, id)) v->SetValue_(f.Ctl<UpDown>(upDownName).Position());
}

void TFRaveloSettings::StrengthUpDownClick(Control* sender) {
  // The up-down has already taken its step (within its range) when it reports the click.
  if (auto* ud = dynamic_cast<UpDown*>(sender)) ShowStrength(*this, *ud);
  PostDeferredChange();
}

// The order of the texts must match AntiBloatItem and AntiBloatStrength, which work with the
// item's index alone.
ComboBox* AddAntiBloatCombo(TFRaveloSettings& f, Control* parent, const char* name, int x, int y, int w) {
  return AddList(f, parent, name, x, y, w, {L"25%", L"50%", L"75%", L"100%", L"125%", L"150%"});
}

// Rounds up to the next step of 25: 26 and 50 both give item 1, since (26 - 1) / 25 and (50 - 1) /
// 25 are 1, and 125 gives item 4. A negative number or one above 125 gives item 5, and a missing
// value item 3, which is 100%.
int AntiBloatItem(const IIntegerValue* value) {
  if (!value) return 3;
  const int v = value->GetValue();
  if (v < 0 || v > 125) return 5;
  return v <= 25 ? 0 : (v - 1) / 25;
}

// Not an exact inverse of AntiBloatItem: a stored 30 shows as item 1 and would be written back as
// 50. No selection (-1) gives 150.
int AntiBloatStrength(int item) { return item >= 0 && item <= 4 ? 25 * (item + 1) : 150; }

void LoadAntiBloat(TFRaveloSettings& f, const char* combo, IFolder* folder, const char* id) {
  f.Ctl<ComboBox>(combo).SetItemIndex(AntiBloatItem(FindInt(folder, id).get()));
}

void WriteAntiBloat(TFRaveloSettings& f, const char* combo, IFolder* folder, const char* id) {
  if (auto v = FindInt(folder, id)) v->SetValue_(AntiBloatStrength(f.Ctl<ComboBox>(combo).ItemIndex()));
}

void AddStrengthFilters(TFRaveloSettings& f, Control* group, std::span<const TStrengthFilter> filters, int y) {
  AddLabel(f, group, (group->Name() + "StrengthLabel").c_str(), L"strength", 214, y - 18, 60, 0, cfCenter);
  for (const TStrengthFilter& r : filters) {
    auto* box = AddCheck(f, group, r.box, r.caption, 12, y + 2, 190);
    // The handler is copied into the closure because r ends with the loop, while f is held by
    // reference and must outlive the box.
    box->OnClick = [&f, h = r.handler](Control& s) { (f.*h)(&s); };
    AddStrength(f, group, r.upDown, r.min, r.max, r.form, 218, y, 42);
    y += 24;
  }
}

// Finds the controls by the names in the table, so it needs the same filters that
// AddStrengthFilters was given.
void LoadStrengthFilters(TFRaveloSettings& f, IFolder* folder, std::span<const TStrengthFilter> filters) {
  for (const TStrengthFilter& r : filters) {
    LoadCheck(f.Ctl<CheckBox>(r.box), folder, r.id);
    LoadStrength(f, r.upDown, folder, r.strengthId, r.def);
  }
}

void WriteStrengthFilters(TFRaveloSettings& f, IFolder* folder, std::span<const TStrengthFilter> filters) {
  for (const TStrengthFilter& r : filters) {
    WriteCheck(f.Ctl<CheckBox>(r.box), folder, r.id);
    WriteStrength(f, r.upDown, folder, r.strengthId);
  }
}

void EnableControls(TFRaveloSettings& f, std::initializer_list<const char*> names, bool on) {
  for (const char* n : names) f.Ctl<Control>(n).SetEnabled(on);
}

// Looks for a check box first and takes the name for a radio button otherwise, so callers need not
// know which of the two it is.
bool IsChecked(TFRaveloSettings& f, const char* name) {
  if (auto* c = f.Find<CheckBox>(name)) return c->Checked();
  return f.Ctl<RadioButton>(name).Checked();
}

void SelectItem(ComboBox& combo, int i) { combo.SetItemIndex(i >= 0 && i < combo.Count() ? i : -1); }

ComboBox* AddList(TFRaveloSettings& f, Control* parent, const char* name, int x, int y, int w,
                  std::initializer_list<const wchar_t*> items) {
  auto* c = f.Add<ComboBox>(ControlArgs{name, L"", x, y, w, 21, parent});
  // The items go in before the handler is attached, so filling the list cannot report a change. No
  // item is selected here; that is left to the page's loading.
  for (const wchar_t* i : items) c->AddItem(i);
  c->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  return c;
}

void RememberLoadedPage(TFRaveloSettings& f, const char* page) {
  // Must come after the last control of the page is loaded. Anything set later would look like a
  // change by the user.
  f.FLoadedPageState = PageState(f, f.Page(page));
  f.FLoadedPageChanged = false;
}

bool PageChangedSinceLoad(TFRaveloSettings& f, const char* page) {
  // Once changed, the page writes on every change, also when the user undoes the change.
  if (!f.FLoadedPageChanged) f.FLoadedPageChanged = PageState(f, f.Page(page)) != f.FLoadedPageState;
  return f.FLoadedPageChanged;
}

// ---------------------------------------------------------------------------------------------
// Windowed and exclusive mode pages

namespace {

// An item's index is its place in this array. The loops and range checks below use the count 10
// directly and have to follow if the array changes.
constexpr int kPrePresents[] = {1, 2, 3, 4, 6, 8, 10, 12, 14, 16};
// These texts are both the captions in the combos and the values stored in the folder, so
// rewording one makes stored settings unrecognized.
constexpr const wchar_t* kFlushTexts[] = {L"don't flush", L"flush", L"flush & wait (sleep)", L"flush & wait (loop)"};

struct TFlush {
  const char* combo;  // + suffix
  const char* id;     // + suffix
  const wchar_t* caption;
  // The item shown when the folder has no such value.
  int missing;
};
// Building, loading and writing all walk this table, so a new row appears in all three.
constexpr TFlush kFlushes[] = {
    {"AfterRenderStepsCombo", "flushAfterRenderSteps", L"after &intermediate render steps:", 1},
    {"AfterLastStepCombo", "flushAfterLastStep", L"after &last render step:", 2},
    {"AfterBackbufferCombo", "flushAfterBackbuffer", L"after &backbuffer delivery:", 0},
    {"AfterPresentCombo", "flushAfterPresent", L"after D3D &presentation:", 0},
};

std::string Named(const char* base, const char* suffix) { return std::string(base) + suffix; }
// The windowed page's names have no suffix where the exclusive page's end in "Excl".
const char* PathCheck(const char* suffix) { return *suffix ? "NewExclPathCheck" : "NewWindowedPathCheck"; }
const char* FrameLabel(const char* suffix) { return *suffix ? "ExclComboLabel" : "WindowedComboLabel"; }

}  // namespace

int PrePresentsOfItem(int item) { return item >= 0 && item < 10 ? kPrePresents[item] : 4; }

// A number that is not offered, such as 5, falls back to index 3, which stands for 4 frames.
int ItemOfPrePresents(int frames) {
  for (int i = 0; i < 10; ++i)
    if (kPrePresents[i] == frames) return i;
  return 3;
}

// The suffix picks the control names and also the handlers, as the two pages report to different
// methods of the form.
void BuildPresentPath(TFRaveloSettings& f, TabSheet& page, const char* suffix, int y) {
  auto* path = AddCheck(f, &page, PathCheck(suffix), L"use the &new rendering path", 16, y, 440);
  if (*suffix)
    path->OnClick = [&f](Control& s) { f.NewExclPathCheckClick(&s); };
  else
    path->OnClick = [&f](Control& s) { f.NewWindowedPathCheckClick(&s); };
  AddLabel(f, &page, FrameLabel(suffix), L"how many video frames shall be presented in advance:", 34, y + 27);
  // Stays empty here, because its items depend on the path box. FillFrameCountCombo adds them.
  auto* frames = f.Add<ComboBox>(ControlArgs{Named("BackbufferNoCombo", suffix), L"", 390, y + 24, 60, 21, &page});
  if (*suffix)
    frames->OnChange = [&f](Control& s) { f.BackbufferNoComboExclChange(&s); };
  else
    frames->OnChange = [&f](Control& s) { f.BackbufferNoComboChange(&s); };
  auto* group = AddGroup(f, &page, Named("FlushGroup", suffix).c_str(), L"flush the GPU queue", 16, y + 58, 455, 128);
  int row = 0;
  for (const TFlush& fl : kFlushes) {
    // Rows lie 25 pixels apart, at 22, 47, 72 and 97 within the group.
    const int ry = 22 + row++ * 25;
    AddLabel(f, group, Named(fl.combo, suffix).append("Label").c_str(), fl.caption, 12, ry + 3);
    AddList(f, group, Named(fl.combo, suffix).c_str(), 220, ry, 220,
            {kFlushTexts[0], kFlushTexts[1], kFlushTexts[2], kFlushTexts[3]});
  }
}

// The path box must already show its state, since it decides what the list means: frames in
// advance or backbuffers.
void FillFrameCountCombo(TFRaveloSettings& f, const char* suffix, int prePresents, int backbuffers) {
  auto& combo = f.Ctl<ComboBox>(Named("BackbufferNoCombo", suffix));
  combo.Clear();
  if (IsChecked(f, PathCheck(suffix))) {
    f.Ctl<Label>(FrameLabel(suffix)).SetCaption(L"how many video frames shall be presented in advance:");
    for (int n : kPrePresents) combo.AddItem(std::to_wstring(n));
    combo.SetItemIndex(ItemOfPrePresents(prePresents));
  } else {
    f.Ctl<Label>(FrameLabel(suffix)).SetCaption(L"how many backbuffers shall be used:");
    for (int n = 1; n <= 8; ++n) combo.AddItem(std::to_wstring(n));
    // The items run from 1 to 8, so 3 backbuffers are item 2. A number outside that range leaves
    // the combo without a selection.
    SelectItem(combo, backbuffers - 1);
  }
}

void LoadFlushCombos(TFRaveloSettings& f, IFolder* folder, const char* suffix) {
  for (const TFlush& fl : kFlushes) {
    // Stands only if the value is missing; a stored text replaces it below.
    int item = fl.missing;
    if (auto v = FindStr(folder, Named(fl.id, suffix).c_str())) {
      // A text outside the four shows no choice, and is kept until the user picks one.
      item = -1;
      for (int i = 0; i < 4; ++i)
        if (v->GetValue() == kFlushTexts[i]) item = i;
    }
    f.Ctl<ComboBox>(Named(fl.combo, suffix)).SetItemIndex(item);
  }
}

void WriteFlushCombos(TFRaveloSettings& f, IFolder* folder, const char* suffix) {
  for (const TFlush& fl : kFlushes)
    if (auto v = FindStr(folder, Named(fl.id, suffix).c_str())) {
      const int item = f.Ctl<ComboBox>(Named(fl.combo, suffix)).ItemIndex();
      // With no selection nothing is written, which keeps a stored text that LoadFlushCombos did
      // not recognize.
      if (item >= 0) v->SetValue_(item < 3 ? kFlushTexts[item] : kFlushTexts[3]);
    }
}
