// Every caption of every page is shown whole in the dialog's own font: no label, check box, radio
// button, push button or group box title is cut by its own size or its container, no word of a
// wrapped label is wider than the label, none is covered by a control beside it, and every combo
// item shows whole, in the box or in its drop-down list.
// Each page is measured as its folder loads it and in the states that show other panels or texts;
// a panel hidden at load that no state showed fails the test, so a new state needs its step.
#include <set>
#include <sstream>

#include "editorFixture.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// The parts of a caption a window shows: "&x" underlines x, "&&" is a plain "&".
std::wstring ShownText(const std::wstring& caption, bool prefix) {
  if (!prefix) return caption;
  std::wstring s;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == L'&' && i + 1 < caption.size()) ++i;
    s += caption[i];
  }
  return s;
}

class Measure {
 public:
  explicit Measure(HWND w) : wnd_(w), dc_(GetDC(w)) {
    old_ = SelectObject(dc_, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
  }
  ~Measure() {
    SelectObject(dc_, old_);
    ReleaseDC(wnd_, dc_);
  }
  SIZE Text(const std::wstring& s) const {
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc_, s.c_str(), static_cast<int>(s.size()), &size);
    return size;
  }
  // Height of a text broken into lines at that width.
  int WrappedHeight(const std::wstring& s, int width, bool prefix) const {
    RECT rc{0, 0, width, 0};
    DrawTextW(dc_, s.c_str(), static_cast<int>(s.size()), &rc,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | (prefix ? 0 : DT_NOPREFIX));
    return rc.bottom;
  }
  // The blank between a check box's or radio button's glyph and its text.
  int GlyphGap() const {
    int zero = 0;
    GetCharWidth32W(dc_, L'0', L'0', &zero);
    return zero / 2;
  }

 private:
  HWND wnd_;
  HDC dc_;
  HGDIOBJ old_;
};

bool Shown(const Control* c, const Control* sheet) {
  for (; c && c != sheet; c = c->Parent())
    if (!c->Visible()) return false;
  return c == sheet;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

class CaptionRoomTest : public EditorTest {
 protected:
  // Everything wrong on the sheets whose tabs show now, one line each.
  void CheckShownSheets(TFRaveloSettings* d, const std::string& scene) {
    for (int i = 0; i < d->PageControl1->PageCount(); ++i) {
      TabSheet* sheet = d->PageControl1->Page(i);
      if (!sheet->TabVisible()) continue;
      checkedPages.insert(sheet->Name());
      for (Control* c : d->Descendants(sheet)) {
        const bool shown = Shown(c, sheet);
        if (c->GetKind() == Kind::Panel) {
          const std::string panel = sheet->Name() + " " + c->Name();
          if (shown) shownPanels.insert(panel);
          else if (scene == kAsLoaded) hiddenPanels.insert(panel);
        }
        if (shown) CheckControl(*c, sheet, scene);
      }
    }
    // The dialog's own controls around the pages.
    for (const auto& c : d->Controls())
      if (!c->Parent() && Shown(c.get(), nullptr)) CheckControl(*c, nullptr, scene);
  }

  void CheckControl(Control& c, const Control* sheet, const std::string& scene) {
    const std::string where = (sheet ? sheet->Name() : "dialog") + " (" + scene + ") " + c.Name();
    if (c.GetKind() == Kind::ComboBox) return CheckCombo(static_cast<ComboBox&>(c), where);
    const Kind kind = c.GetKind();
    if (kind != Kind::Label && kind != Kind::CheckBox && kind != Kind::RadioButton && kind != Kind::GroupBox &&
        kind != Kind::Button)
      return;
    const std::wstring caption = c.Caption();
    if (caption.empty()) return;
    const LONG style = GetWindowLongW(c.Handle(), GWL_STYLE);
    const bool prefix = kind != Kind::Label || !(style & SS_NOPREFIX);
    const std::wstring text = ShownText(caption, prefix);
    Measure m(c.Handle());
    const SIZE t = m.Text(text);
    const RECT b = c.Bounds();
    const int w = b.right - b.left, h = b.bottom - b.top;
    std::ostringstream why;

    RECT room{};  // where the caption is drawn, in the parent's coordinates
    int needed = t.cx;
    if (kind == Kind::GroupBox) {
      // The title stands in the frame's line, a few pixels from each end.
      needed = t.cx + 2 * 8;
      if (needed > w) why << "needs " << needed << " px, the group is " << w << " wide";
      Report(where, caption, why.str());
      return;
    }
    if (kind == Kind::Button) {
      // Centred inside the frame: its edge and the focus rectangle within it take room on
      // either side.
      needed = t.cx + 2 * (2 * GetSystemMetrics(SM_CXEDGE));
      if (needed > w) why << "needs " << needed << " px with the frame, the button is " << w << " wide";
      else if (t.cy + 2 * GetSystemMetrics(SM_CYEDGE) > h) why << "needs " << t.cy << " px of height, has " << h;
      Report(where, caption, why.str());
      return;
    }
    if (kind == Kind::Label && (style & SS_TYPEMASK) == SS_LEFT) {
      // A word breaks only between words: one wider than the label is cut however it wraps.
      std::wistringstream words(text);
      for (std::wstring word; words >> word;)
        if (m.Text(word).cx > w) {
          why << "the word \"" << WideToAnsi(word) << "\" needs " << m.Text(word).cx << " px, the label is " << w
              << " wide";
          break;
        }
      const int lines = m.WrappedHeight(caption, w, prefix);
      if (why.str().empty() && lines > h) why << "wrapped it needs " << lines << " px of height, the label has " << h;
      room = {b.left, b.top, b.right, b.top + lines};
    } else {
      if (kind != Kind::Label) needed += GetSystemMetrics(SM_CXMENUCHECK) + m.GlyphGap();
      const int type = style & SS_TYPEMASK;
      int left = b.left;
      if (kind == Kind::Label && type == SS_RIGHT) left = b.right - needed;
      else if (kind == Kind::Label && type == SS_CENTER) left = b.left + (w - needed) / 2;
      const int top = kind == Kind::Label ? b.top : b.top + (h - t.cy) / 2;
      room = {left, top, left + needed, top + t.cy};
      if (needed > w) why << "needs " << needed << " px, has " << w;
      else if (t.cy > h) why << "needs " << t.cy << " px of height, has " << h;
    }
    const Control& container = c.Parent() ? *c.Parent() : *c.OwnerForm();
    if (why.str().empty()) {
      const RECT p = container.ClientRect();
      if (room.right > p.right || room.bottom > p.bottom)
        why << "reaches " << room.right << "," << room.bottom << " beyond its container " << container.Name() << " ("
            << p.right << "," << p.bottom << ")";
    }
    std::vector<Control*> siblings = c.Parent() ? c.Parent()->Children() : std::vector<Control*>{};
    if (!c.Parent())
      for (const auto& s : c.OwnerForm()->Controls())
        if (!s->Parent()) siblings.push_back(s.get());
    if (why.str().empty())
      for (Control* s : siblings) {
        if (s == &c || !Shown(s, sheet)) continue;
        if (Overlap(room, s->Bounds())) {
          why << "covered by " << s->Name() << " from x " << s->Bounds().left << " (the text ends at " << room.right
              << ")";
          break;
        }
      }
    Report(where, caption, why.str());
  }

  // Every item shows whole in the box's field, or in a drop-down list made wider than the box.
  void CheckCombo(ComboBox& c, const std::string& where) {
    if (GetWindowLongW(c.Handle(), GWL_STYLE) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) return;
    COMBOBOXINFO info{sizeof info};
    ASSERT_TRUE(GetComboBoxInfo(c.Handle(), &info)) << where;
    const int field = info.rcItem.right - info.rcItem.left;
    const int visible = static_cast<int>(SendMessageW(c.Handle(), CB_GETMINVISIBLE, 0, 0));
    const int dropped = static_cast<int>(SendMessageW(c.Handle(), CB_GETDROPPEDWIDTH, 0, 0));
    const int list = dropped > c.Width() ? dropped - 2 - (c.Count() > visible ? GetSystemMetrics(SM_CXVSCROLL) : 0) : 0;
    Measure m(c.Handle());
    for (int i = 0; i < c.Count(); ++i) {
      const int needed = m.Text(c.Item(i)).cx + 2 * 2;
      if (needed <= field || needed <= list) continue;
      std::ostringstream why;
      why << "the item needs " << needed << " px, the field has " << field;
      if (list) why << " and the list " << list;
      Report(where, c.Item(i), why.str());
    }
  }

  void Report(const std::string& where, const std::wstring& caption, const std::string& why) {
    if (why.empty()) return;
    const std::string line = where + " \"" + WideToAnsi(caption) + "\": " + why;
    if (seen_.insert(line).second) offences.push_back(line);
  }

  static constexpr const char* kAsLoaded = "as loaded";
  std::vector<std::string> offences;
  std::set<std::string> checkedPages;
  // "<sheet> <panel>": hidden as some folder loaded its page; shown in some state.
  std::set<std::string> hiddenPanels, shownPanels;

 private:
  std::set<std::string> seen_;
};

std::vector<IFolder*> AllFolders(TreeView& tv, HTREEITEM parent = nullptr) {
  std::vector<IFolder*> r;
  for (HTREEITEM n = tv.FirstChild(parent); n; n = tv.NextSibling(n)) {
    r.push_back(reinterpret_cast<IFolder*>(tv.Data(n)));
    for (IFolder* f : AllFolders(tv, n)) r.push_back(f);
  }
  return r;
}

}  // namespace

TEST_F(CaptionRoomTest, NoCaptionIsClippedOrCoveredOnAnyPage) {
  ScriptedPrompts prompts;
  // A connected projector with an EDID, calibrated by hand and tone-mapping HDR with a custom
  // curve; a receiver (the output device page); a profile group; folders for the info pages.
  ZetPtr<IFolder> beamer = AddDevice(root.get(), "dev1", "beamer", L"JVC projector");
  ZetPtr<IFolder> edid, receiver = AddDevice(root.get(), "dev2", "receiver", L"AV receiver"), receiverId;
  NewIdFolder("dev1id", "edid", L"identification", edid);
  ZetCast<IIDFolder>(edid)->SetActive(true);
  beamer->AddFolder(edid);
  NewIdFolder("dev2id", "id", L"identification", receiverId);
  receiver->AddFolder(receiverId);
  ZetPtr<IFolder> calibration = beamer->FindFolder(L"calibration", false), hdr = beamer->FindFolder(L"hdr", false);
  ASSERT_TRUE(calibration && hdr);
  ZetCast<IStringValue>(calibration->FindValue("calibrate", false))->SetValue(L"this display is already calibrated");
  ZetCast<IStringValue>(hdr->FindValue("hdrMode", false))->SetValue(L"toneMapMath");
  ZetCast<IIntegerValue>(hdr->FindValue("hdrToneMapCurve", false))->SetValue(2);
  ZetCast<IBinaryValue>(hdr->FindValue("hdrToneMapCustomCurveData", false))->SetValue(std::string(8 * 1025, '\0'));
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"film");
  ASSERT_TRUE(group && group->AddProfile(L"video"));
  for (const wchar_t* text : {L"[folder\\unknownPage\\unknown page\\NoSuchTab\\1\\1\\]\n[/folder]",
                              L"[folder\\newerPage\\newer page\\ScreenTab\\1\\99\\]\n[/folder]",
                              L"[folder\\plainFolder\\plain folder\\\\0\\0\\]\n[/folder]"}) {
    ZetPtr<IFolder> f = ParseTree(text);
    ASSERT_TRUE(f && root->AddFolder(f));
  }
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d);
  // Wine's monitor has no EDID, so the display modes page would hide at its first tick, 100 ms
  // after its load, which a busy machine may pass before the page is measured.
  d->FIgnoreEnumDisplayErrors = 1 << 30;

  // The states of a page that show other panels or other captions than its load does.
  struct Step {
    const char* page;
    const char* control;
    int item;  // a combo's choice; -1: a click
  };
  const Step steps[] = {
      {"CalibrationTab", "Calibrate3dlutRadio", -1},    {"CalibrationTab", "CalibrateYCmsRadio", -1},
      {"CalibrationTab", "DisableCalibrationRadio", -1}, {"HdrTab", "HdrPassthroughRadio", -1},
      {"HdrTab", "HdrToneMap3dlutRadio", -1},           {"DisplayPropsTab", "LevelsCombo", 2},
      {"WindowedTweakTab", "NewWindowedPathCheck", -1}, {"ExclusiveTweakTab", "NewExclPathCheck", -1},
      {"UpscaleTab", "UVQKSharpRadio", -1},
  };
  for (IFolder* folder : AllFolders(*d->TreeView1)) {
    ASSERT_TRUE(Select(d, folder)) << WideToAnsi(folder->GetName());
    CheckShownSheets(d, kAsLoaded);
    for (const Step& s : steps) {
      if (ShownPage(d) != s.page) continue;
      Control* c = d->Find(s.control);
      ASSERT_TRUE(c) << s.control;
      if (s.item >= 0) ASSERT_TRUE(UiDriver::Select(*static_cast<ComboBox*>(c), s.item));
      else ASSERT_TRUE(UiDriver::Click(*c));
      CheckShownSheets(d, s.control);
    }
  }
  // Every page a folder can show, and the companions.
  for (const TPageDef& def : SettingsPages()) EXPECT_TRUE(checkedPages.count(def.name)) << def.name;
  // Every panel that a page hides at first was measured in a state that shows it.
  for (const std::string& panel : hiddenPanels) EXPECT_TRUE(shownPanels.count(panel)) << panel << " was never shown";

  std::string all;
  for (const std::string& o : offences) all += "\n  " + o;
  EXPECT_TRUE(offences.empty()) << offences.size() << " captions do not show whole:" << all;
}
