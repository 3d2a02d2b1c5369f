// Profile pages: the folders that can hold profile groups (ProfileParentTab), a profile group
// with its rules (ProfileRootTab) and one profile (ProfileTab), with the group buttons.
#include <algorithm>
#include <iterator>

#include "checkboxForm.h"
#include "settingsRules.h"
#include "treeFormImages.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// The variables the renderer knows, and so the words of the rule language.
constexpr const char* kNumberNames =
    "srcwidth|srcheight|srcfps|srcbits|srcar|targetwidth|targetheight|scalingfactor.x|scalingfactor.y|deintfps|"
    "displaymode.x|displaymode.y|refreshrate|empty123|croppedsrcwidth|croppedsrcheight|uncroppedsrcwidth|"
    "uncroppedsrcheight|encodedar|uncroppedar|croppedtargetwidth|croppedtargetheight|uncroppedtargetwidth|"
    "uncroppedtargetheight|fps|bitdepth|ar|runtime|hdrvideopeak";
// SplitFieldList cuts these lists at each bar, so a literal that another one follows has to end in
// a bar. Without the one after "intel" the next line would join on and give the single word
// "intelsmoothmotion".
constexpr const char* kBoolNames =
    "4:2:0|4:2:2|4:4:4|rgb|srcinterlaced|filmmode|mpeg2|vc-1|h264|fsemode|overlay|windowed|amd|nvidia|intel|"
    "smoothmotion|blackbarsdetected|variablear|hdr|3d|fullscreen|exclusive|battery";
// Which of the three lists holds a name decides its kind for CheckProfileRules. That function gets
// them as numbers, booleans and strings, all of one type, so the compiler would not notice two
// that changed places.
constexpr const char* kStringNames = "mediaplayer|filepath|filename|fileext|display|icmprofile";

// The forum thread that explains the rule language.
constexpr const wchar_t* kRulesHelpUrl = L"https://forum.pelmor.net/showthread.php?t=profile-rules#post1";

// "Profile " and the smallest number from 2 up that no folder of the group has as its name.
std::wstring FreeProfileName(IFolder* group) {
  // The search needs no upper limit, because a group of k folders can take at most k of these
  // names. With "Profile 1", "profile 2" and "Profile 4" in the group, 2 is taken despite its case
  // and the result is "Profile 3". It starts at 2 because a new group already gets "Profile 1".
  for (int n = 2;; ++n) {
    const std::wstring name = L"Profile " + std::to_wstring(n);
    bool taken = false;
    for (int i = 0; i < group->FolderCount() && !taken; ++i)
      if (ZetPtr<IFolder> f = group->GetFolder(i)) taken = SameNoCaseW(f->GetName(), name);
    if (!taken) return name;
  }
}

// Whether a quoted name in the group's rules could stand for another of its profiles than this one.
bool NamesAnotherProfile(IFolder* group, IFolder* profile, const std::wstring& name) {
  // The profile itself is skipped by its address and not by its name, so a second profile with the
  // very same name still counts. A null profile skips no existing folder.
  for (int i = 0; i < group->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = group->GetFolder(i); f.get() != profile && RuleNameMeans(f.get(), name)) return true;
  return false;
}

// A name that two profiles of the group answer to, empty when the rules can tell each one apart.
std::wstring SharedProfileName(IFolder* group) {
  // Tests each folder's name against all the others and returns the first clash in the group's
  // order.
  for (int i = 0; i < group->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = group->GetFolder(i); f && NamesAnotherProfile(group, f.get(), f->GetName()))
      return f->GetName();
  return {};
}

// The group's choices as noted for these rules; read from them when none are noted for this text:
// each quoted name that chooses a profile is taken for the profile it stands for now.
TFRaveloSettings::TRuleChoices& NotedRuleChoices(TFRaveloSettings& f, IFolder* group, const std::wstring& rules) {
  // The form keeps one entry per group, found by the group's address. The result refers to that
  // entry itself, and a later call with other rules refills it, so copy whatever has to last
  // longer.
  auto it = std::find_if(f.FRuleChoices.begin(), f.FRuleChoices.end(),
                         [&](const TFRaveloSettings::TRuleChoices& c) { return c.group.get() == group; });
  if (it == f.FRuleChoices.end()) {
    // The entry holds the group counted, so its address cannot pass to another folder while
    // entries are looked up by it. Its empty rules and choices are filled in below.
    f.FRuleChoices.push_back({ZetPtr<IFolder>(group), {}, {}});
    it = std::prev(f.FRuleChoices.end());
  } else if (it->rules == rules) {
    // The same text keeps its choices even if profiles were renamed since. Reading it again would
    // look up the quoted names among the names of now, and could miss a profile or find a
    // different one.
    return *it;
  }
  it->rules = rules;
  it->choices.clear();
  for (const TRuleChoice& c : RuleProfileChoices(rules)) {
    // A choice's start and length include both quotes. For "HD" in quotes at position 10 the
    // length is 4, so this takes 2 characters from position 11.
    const std::wstring name = rules.substr(c.start + 1, c.length - 2);
    IFolder* chosen = RuleNameFolder(group, name);
    // A profile the rules name by its identifier stays chosen whatever its name becomes.
    if (chosen && chosen->Type_() == "profile" && SystemLower(AnsiToWide(chosen->GetID())) != SystemLower(name))
      it->choices.push_back({c.start, c.length, ZetPtr<IFolder>(chosen), chosen->GetName()});
  }
  return *it;
}

// Made at the first call and then shared, so callers must not delete it. WM_SETFONT does not hand
// the font over to the control, which is why it has to stay alive. The negative height asks for
// characters 12 units high, without the internal leading.
HFONT FixedPitchFont() {
  static HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, FIXED_PITCH | FF_MODERN,
                                  L"Courier New");
  return font;
}

// The image list serves only to turn a named picture into an icon. ImageList_GetIcon makes an icon
// of its own, which stays valid after the list is destroyed. A picture that could not be added
// gives null.
HICON RulePicture(const wchar_t* name) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  const int index = AddNamedPicture(list, name);
  HICON icon = index >= 0 ? ImageList_GetIcon(list, index, ILD_NORMAL) : nullptr;
  ImageList_Destroy(list);
  return icon;
}

// A hint (tool tip) on a control; the tip window belongs to the control's window.
void SetHint(Control& c, const std::wstring& text) {
  // The tip's handle is kept as a window property of the control, so later calls find the same
  // tip, and ControlHint reads it under the same property name.
  auto tip = static_cast<HWND>(GetPropW(c.Handle(), L"thxHint"));
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // With TTF_IDISHWND the tool is identified by the control's window handle in uId, and
  // TTF_SUBCLASS lets the tip watch that window's mouse messages without help from the form.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = c.OwnerForm()->Handle();
  ti.uId = reinterpret_cast<UINT_PTR>(c.Handle());
  ti.lpszText = const_cast<wchar_t*>(text.c_str());
  if (!tip) {
    tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, c.OwnerForm()->Handle(), nullptr, nullptr, nullptr);
    SetPropW(c.Handle(), L"thxHint", tip);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // Setting a maximum width is also what lets a tip break its text into several lines; the rule
    // errors can be long.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 400);
  } else {
    // The tip finds its tool by hwnd and uId, so both must be the same here as when the tool was
    // added.
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// Takes a member function of the form as handler and calls it with the button as sender. The
// height is fixed at 23.
Button* AddButton(TFRaveloSettings& f, Control* parent, const char* name, const wchar_t* caption, int x, int y, int w,
                  void (TFRaveloSettings::*handler)(Control*)) {
  auto* b = f.Add<Button>(ControlArgs{name, caption, x, y, w, 23, parent});
  b->OnClick = [&f, handler](Control& s) { (f.*handler)(&s); };
  return b;
}

// Every edit made here reports its changes to AnyChange, so a builder need not connect that
// itself.
Edit* AddEdit(TFRaveloSettings& f, Control* parent, const char* name, int x, int y, int w, unsigned flags = 0) {
  auto* e = f.Add<Edit>(ControlArgs{name, L"", x, y, w, 21, parent, flags});
  e->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  return e;
}

// A missing value and an empty one both give an empty string. Code that writes must therefore look
// the value up itself, as the Write functions below do.
std::wstring StringOf(IFolder* folder, const char* id) {
  auto v = FindStr(folder, id);
  return v ? v->GetValue() : std::wstring();
}

// Rule checking of the group page.
void ShowRuleCheck(TFRaveloSettings& f, IFolder* group) {
  // Checks the text in the memo, not the value stored in the folder, so the memo has to be filled
  // first. The two pictures share one place on the page, and at most one of them is visible.
  auto& ok = f.Ctl<Image>("ProfileOkImage");
  auto& wrong = f.Ctl<Image>("ProfileWrongImage");
  const std::wstring rules = f.Ctl<Memo>("ProfileRulesMemo").Text();
  if (rules.empty()) {
    ok.SetVisible(false);
    wrong.SetVisible(false);
    return;
  }
  // Two profiles of one name make any rule that names them ambiguous, whatever it says else.
  const std::wstring shared = SharedProfileName(group);
  // A shared name is reported first, and CheckProfileRules then does not run at all. An empty
  // error means that the rules passed.
  const std::wstring error =
      !shared.empty() ? L"Two profiles are named \"" + shared + L"\": the rules cannot tell them apart."
                      : CheckProfileRules(rules, group, SplitFieldList(kNumberNames), SplitFieldList(kBoolNames),
                                          SplitFieldList(kStringNames));
  ok.SetVisible(error.empty());
  wrong.SetVisible(!error.empty());
  // Set even when there is no error, so that the hint of an earlier one does not stay behind.
  SetHint(wrong, error);
}

}  // namespace

// Fields are counted from 1, so the loop includes n: "amd|nvidia|intel" gives three entries. Empty
// text returns early with no entries.
std::vector<std::string> SplitFieldList(const std::string& text) {
  std::vector<std::string> list;
  if (text.empty()) return list;
  for (int i = 1, n = FieldCountA(text, '|'); i <= n; ++i) list.push_back(GetFieldA(text, i, '|'));
  return list;
}

// Reads back the text that SetHint gave a control, or an empty string if it never got a hint. The
// tool is looked up by the same form handle and control handle that SetHint used.
std::wstring ControlHint(Control& c) {
  auto tip = static_cast<HWND>(GetPropW(c.Handle(), L"thxHint"));
  if (!tip) return {};
  // Zeroed, so the result is an empty string if the tip writes nothing into it.
  wchar_t buf[1024] = {};
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = c.OwnerForm()->Handle();
  ti.uId = reinterpret_cast<UINT_PTR>(c.Handle());
  ti.lpszText = buf;
  SendMessageW(tip, TTM_GETTEXTW, std::size(buf), reinterpret_cast<LPARAM>(&ti));
  return buf;
}

// ---------------------------------------------------------------------------------------------
// ProfileParentTab

void BuildProfileParentTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "ProfileParentLabel",
           L"Profile groups let the renderer switch between several sets of these settings, "
           L"either automatically by rules or by a keyboard shortcut.",
           16, 16, 455, 34, cfWordWrap);
  AddButton(f, &page, "ActivateProfilesButton", L"create profile group", 16, 60, 160,
            &TFRaveloSettings::ActivateProfilesButtonClick);
}

void LoadProfileParentTab(TFRaveloSettings& f, IFolder* folder) {
  bool any = false;
  // One subfolder that can have profiles is enough, and the loop stops there. Without a folder the
  // button is disabled.
  for (int i = 0; folder && i < folder->FolderCount() && !any; ++i)
    if (ZetPtr<IFolder> sub = folder->GetFolder(i)) any = sub->Profileable();
  f.Ctl<Button>("ActivateProfilesButton").SetEnabled(any);
}

// ---------------------------------------------------------------------------------------------
// ProfileRootTab

void BuildProfileRootTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "ProfileRootNameLabel", L"group name:", 16, 15);
  AddEdit(f, &page, "ProfileRootNameEdit", 130, 12, 154);
  AddButton(f, &page, "AddProfileButton", L"add profile", 290, 11, 90, &TFRaveloSettings::AddProfileButtonClick);
  AddButton(f, &page, "DeactivateProfilesButton", L"delete group", 386, 11, 90,
            &TFRaveloSettings::DeactivateProfilesButtonClick);
  AddLabel(f, &page, "ProfileRootKeyLabel", L"shortcut to cycle through profiles:", 16, 47);
  // The user cannot type here. The text comes from loading the page or from the edit button's
  // dialog, and the gray colour shows it as not editable.
  auto* key = AddEdit(f, &page, "ProfileRootKeyEdit", 250, 44, 140, cfReadOnly | cfDisabled);
  key->SetFontColor(GetSysColor(COLOR_GRAYTEXT));
  AddButton(f, &page, "EditProfileRootKeyButton", L"edit", 396, 43, 80,
            &TFRaveloSettings::EditProfileRootKeyButtonClick);
  AddLabel(f, &page, "ProfileRulesLabel", L"if you want automatic profile selection, enter rules here:", 16, 80);
  // Both pictures start hidden at the same spot; ShowRuleCheck decides which one appears.
  auto* ok = f.Add<Image>(ControlArgs{"ProfileOkImage", L"", 460, 78, 16, 16, &page, cfHidden});
  ok->SetIcon(RulePicture(L"RULEOK"), true);
  auto* wrong = f.Add<Image>(ControlArgs{"ProfileWrongImage", L"", 460, 78, 16, 16, &page, cfHidden});
  wrong->SetIcon(RulePicture(L"RULEWRONG"), true);
  auto* memo = f.Add<Memo>(ControlArgs{"ProfileRulesMemo", L"", 16, 100, 460, 230, &page});
  ShowScrollBar(memo->Handle(), SB_VERT, TRUE);
  SendMessageW(memo->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(FixedPitchFont()), TRUE);
  memo->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  auto* help = AddLabel(f, &page, "ProfileRulesHelpLabel", L"how do these rules work?", 16, 338, 0, 0, cfLink);
  help->OnClick = [&f](Control& s) { f.ProfileRulesHelpLabelClick(&s); };
}

void LoadProfileRootTab(TFRaveloSettings& f, IFolder* folder) {
  f.Ctl<Edit>("ProfileRootNameEdit").SetText(folder->GetName());
  // Enabled only for a group with a single profile, because the button's handler deletes just the
  // first profile and relies on the group going with its last one.
  f.Ctl<Button>("DeactivateProfilesButton").SetEnabled(folder->FolderCount() == 1);
  f.Ctl<Edit>("ProfileRootKeyEdit").SetText(StringOf(folder, "keyToggleProfiles"));
  f.Ctl<Memo>("ProfileRulesMemo").SetText(StringOf(folder, "autoselectRules"));
  // The result is not needed here. The call notes which profile each quoted name stands for while
  // the names still match, before a rename can change that.
  NotedRuleChoices(f, folder, StringOf(folder, "autoselectRules"));
  ShowRuleCheck(f, folder);
}

void WriteProfileRootTab(TFRaveloSettings& f, IFolder* folder) {
  const std::wstring name = f.Ctl<Edit>("ProfileRootNameEdit").Text();
  folder->SetName(name);
  // A rename changes the node's text, not the tree's shape: nothing else is rebuilt per key.
  f.ShowRenamedFolder(name);
  if (auto v = FindStr(folder, "keyToggleProfiles")) v->SetValue_(f.Ctl<Edit>("ProfileRootKeyEdit").Text());
  // The noted choices are not renewed here. Changed text no longer equals the noted text, so the
  // next call of NotedRuleChoices reads it afresh.
  if (auto v = FindStr(folder, "autoselectRules")) v->SetValue_(f.Ctl<Memo>("ProfileRulesMemo").Text());
  ShowRuleCheck(f, folder);
}

// ---------------------------------------------------------------------------------------------
// ProfileTab

void BuildProfileTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "ProfileNameLabel", L"profile name:", 16, 15);
  auto* name = AddEdit(f, &page, "ProfileNameEdit", 130, 12, 150);
  // A rename begins where the user enters the name.
  name->OnEnter = [&f](Control&) { f.FProfileRename = {}; };
  auto* wrong = f.Add<Image>(ControlArgs{"ProfileNameWrongImage", L"", 286, 14, 16, 16, &page, cfHidden});
  wrong->SetIcon(RulePicture(L"RULEWRONG"), true);
  AddButton(f, &page, "CopyProfileButton", L"duplicate", 310, 11, 80, &TFRaveloSettings::CopyProfileButtonClick);
  AddButton(f, &page, "DelProfileButton", L"delete", 396, 11, 80, &TFRaveloSettings::DelProfileButtonClick);
  AddLabel(f, &page, "ProfileKeyLabel", L"shortcut to activate this profile:", 16, 47);
  auto* key = AddEdit(f, &page, "ProfileKeyEdit", 250, 44, 140, cfReadOnly | cfDisabled);
  key->SetFontColor(GetSysColor(COLOR_GRAYTEXT));
  AddButton(f, &page, "EditProfileKeyButton", L"edit", 396, 43, 80, &TFRaveloSettings::EditProfileKeyButtonClick);
  auto* cmd = AddGroup(f, &page, "CmdlineGroup", L"command lines", 16, 80, 460, 84);
  AddLabel(f, cmd, "CmdlineActivateLabel", L"when activated:", 12, 25);
  AddEdit(f, cmd, "CmdlineActivateEdit", 130, 22, 316);
  AddLabel(f, cmd, "CmdlineDeactivateLabel", L"when deactivated:", 12, 53);
  AddEdit(f, cmd, "CmdlineDeactivateEdit", 130, 50, 316);
}

namespace {

// The name edit warns while its name is one that the group's rules would take for another profile.
void ShowNameCheck(TFRaveloSettings& f, IFolder* profile) {
  // Judges the text of the name edit, not the folder's stored name, so LoadProfileTab fills the
  // edit before it calls this. A profile without a parent has nothing to clash with and gets no
  // warning.
  auto& wrong = f.Ctl<Image>("ProfileNameWrongImage");
  const std::wstring name = f.Ctl<Edit>("ProfileNameEdit").Text();
  ZetPtr<IFolder> group = profile->Parent();
  const bool shared = group && NamesAnotherProfile(group.get(), profile, name);
  wrong.SetVisible(shared);
  if (shared) SetHint(wrong, L"Another profile of this group is named \"" + name + L"\": the rules cannot tell them apart.");
}

}  // namespace

void LoadProfileTab(TFRaveloSettings& f, IFolder* folder) {
  // Forgets the rename of the profile shown before, so that the next change of name starts from
  // the rules as they are then.
  f.FProfileRename = {};
  ZetPtr<IFolder> group = folder->Parent();
  // Notes the choices before the name can be edited. After a rename the old name in the rules
  // would no longer lead to this profile.
  if (auto rules = group ? FindStr(group.get(), "autoselectRules") : nullptr)
    NotedRuleChoices(f, group.get(), rules->GetValue());
  f.Ctl<Edit>("ProfileNameEdit").SetText(folder->GetName());
  ShowNameCheck(f, folder);
  // A group's last profile cannot be deleted from this page; the group page offers that as
  // deleting the group.
  f.Ctl<Button>("DelProfileButton").SetEnabled(group && group->FolderCount() > 1);
  f.Ctl<Edit>("ProfileKeyEdit").SetText(StringOf(folder, "keyActivateProfile"));
  f.Ctl<Edit>("CmdlineActivateEdit").SetText(StringOf(folder, "activateCmdline"));
  f.Ctl<Edit>("CmdlineDeactivateEdit").SetText(StringOf(folder, "deactivateCmdline"));
}

namespace {

// The rules of a rename's start with each choice quoting its profile's name of now, wherever the
// rules can tell that name from the other profiles' and quote it; a choice whose profile shares
// its name, has none or left the group keeps its text of the start.
TFRaveloSettings::TRuleChoices Rewritten(const TFRaveloSettings::TRuleChoices& from, IFolder* group) {
  // Builds the text in one pass, copying what lies between the choices, so these must be in
  // ascending order without overlap. Take "HD" else "SD", with choices at 0 and 10, both of length
  // 4. When HD becomes Movies, the first choice grows to length 8, the 6 characters between are
  // copied, and the second choice now starts at 14.
  TFRaveloSettings::TRuleChoices to{from.group, {}, {}};
  size_t at = 0;
  for (const auto& c : from.choices) {
    to.rules.append(from.rules, at, c.start - at);
    std::wstring text = from.rules.substr(c.start, c.length);
    const std::wstring name = c.profile->GetName();
    // The last condition leaves the rules as typed where nothing needs to change: a quoted "hd"
    // for a profile that is still named "HD" keeps its small letters.
    const bool follows = c.profile->Parent().get() == group && !name.empty() &&
                         !NamesAnotherProfile(group, c.profile.get(), name) &&
                         (name != c.name || SystemLower(text.substr(1, text.size() - 2)) != SystemLower(name));
    // A name that holds the rule's quote is quoted with the other kind.
    const wchar_t quote = text[0], other = quote == L'"' ? L'\'' : L'"';
    // Zero means that the name holds both kinds of quote and cannot be quoted at all; the old text
    // then stays. A name such as 5" screen, quoted with double quotes before, gets single ones.
    const wchar_t q = name.find(quote) == std::wstring::npos ? quote : name.find(other) == std::wstring::npos ? other : 0;
    if (follows && q) text = q + name + q;
    // The start is the length of the new text so far, so this has to come before the text is
    // appended.
    to.choices.push_back({to.rules.size(), text.size(), c.profile, name});
    to.rules += text;
    at = c.start + c.length;
  }
  to.rules.append(from.rules, at);
  return to;
}

}  // namespace

void WriteProfileTab(TFRaveloSettings& f, IFolder* folder) {
  const std::wstring name = f.Ctl<Edit>("ProfileNameEdit").Text();
  // The rules are touched only when the name really changed; the other values of the page are
  // written either way.
  if (name != folder->GetName()) {
    ZetPtr<IFolder> group = folder->Parent();
    auto rules = group ? FindStr(group.get(), "autoselectRules") : nullptr;
    TFRaveloSettings::TProfileRename& r = f.FProfileRename;
    // One start serves the whole rename, so each step rewrites the original rules and not the
    // result of the last step. Say SD becomes HD1 in a group that has an HD: at "HD" the rules go
    // back to quoting "SD", and at "HD1" they follow again. Another profile, or rules that differ
    // from what the last step left, begin a new start.
    if (rules && (r.profile.get() != folder || r.written != rules->GetValue()))
      r = {ZetPtr<IFolder>(folder), NotedRuleChoices(f, group.get(), rules->GetValue()), rules->GetValue()};
    // Must stand between the two steps around it: the choices are noted while the old name still
    // leads to this profile, and Rewritten reads the new name from the folder.
    folder->SetName(name);
    if (rules) {
      TFRaveloSettings::TRuleChoices now = Rewritten(r.from, group.get());
      // Fetched with the old text, before the value changes, to get the existing entry. With the
      // new text the entry would be read again from the names.
      TFRaveloSettings::TRuleChoices& noted = NotedRuleChoices(f, group.get(), rules->GetValue());
      if (now.rules != rules->GetValue()) rules->SetValue_(now.rules);
      // The entry takes over the new text and positions only if the value really holds that text,
      // so the noted choices always fit the rules they are noted for.
      if (rules->GetValue() == now.rules) noted = std::move(now);
      // Reads the value back, so the next step can tell its own change from one made elsewhere.
      r.written = rules->GetValue();
    }
    ShowNameCheck(f, folder);
  }
  f.ShowRenamedFolder(name);
  if (auto v = FindStr(folder, "keyActivateProfile")) v->SetValue_(f.Ctl<Edit>("ProfileKeyEdit").Text());
  if (auto v = FindStr(folder, "activateCmdline")) v->SetValue_(f.Ctl<Edit>("CmdlineActivateEdit").Text());
  if (auto v = FindStr(folder, "deactivateCmdline")) v->SetValue_(f.Ctl<Edit>("CmdlineDeactivateEdit").Text());
}

// ---------------------------------------------------------------------------------------------
// Group buttons

void TFRaveloSettings::ActivateProfilesButtonClick(Control*) {
  IFolder* parent = SelectedFolder();
  if (!parent) return;
  // Matters for a device only: there it becomes true just if the device type contains "beamer" in
  // any case, and otherwise "screenConfig" is not offered.
  bool beamer = true;
  if (parent->Type_() == "device") {
    auto* device = dynamic_cast<IDevice*>(parent);
    beamer = device && FindNoCaseA("beamer", device->GetDeviceType()) != 0;
  }
  std::vector<ZetPtr<IFolder>> offered;
  for (int i = 0; i < parent->FolderCount(); ++i) {
    ZetPtr<IFolder> sub = parent->GetFolder(i);
    if (!sub || !sub->Profileable()) continue;
    if (parent->Type_() == "device" && sub->GetID() == "screenConfig" && !beamer) continue;
    offered.push_back(sub);
  }
  // The check-box dialog has room for seven boxes.
  if (offered.size() > 7) offered.resize(7);
  if (offered.empty()) return;
  std::vector<std::wstring> items;
  // A single ampersand in a caption would underline the next letter instead of being shown, so
  // each one is doubled.
  for (const auto& sub : offered) items.push_back(DoubleAmpersands(sub->GetName()));
  const int mask = ShowCheckBoxDialog(Handle(), L"Create profile group...",
                                      L"Please select the settings you want to create a profile group for:", true,
                                      static_cast<int>(items.size()) - 1, items);
  if (mask == 0) return;
  // Bit i of the mask belongs to entry i of the offered folders, so both lists must keep the same
  // order. A mask of 5 picks the first and the third.
  std::vector<std::string> ids;
  for (size_t i = 0; i < offered.size(); ++i)
    if (mask & (1 << i)) ids.push_back(offered[i]->GetID());
  ZetPtr<IProfileRoot> group = parent->CreateProfileGroup(ids, L"", L"Profile 1");
  if (!group) return;
  ShowNewFolder(group.get());
  // A new group shows its first profile beneath it.
  if (SelectedFolder() == group.get()) TreeView1->Expand(TreeView1->Selected());
}

void TFRaveloSettings::AddProfileButtonClick(Control*) {
  // The cast gives null when nothing is selected or the selected folder is no profile group, and
  // the click then does nothing.
  auto group = ZetPtr<IProfileRoot>(dynamic_cast<IProfileRoot*>(SelectedFolder()));
  if (!group) return;
  if (ZetPtr<IProfile> added = group->AddProfile(FreeProfileName(group.get()))) ShowNewFolder(added.get());
}

void TFRaveloSettings::CopyProfileButtonClick(Control*) {
  auto profile = ZetPtr<IProfile>(dynamic_cast<IProfile*>(SelectedFolder()));
  if (!profile) return;
  ZetPtr<IFolder> group = profile->Parent();
  if (!group) return;
  // The copy is not named after its source: it gets the next free "Profile" number, so its name
  // does not repeat that of another folder in the group.
  if (ZetPtr<IProfile> copy = profile->Copy(FreeProfileName(group.get()))) ShowNewFolder(copy.get());
}

void TFRaveloSettings::DelProfileButtonClick(Control*) {
  // Counted while the tree still points at it: deleting takes it out of its group.
  auto profile = ZetPtr<IProfile>(dynamic_cast<IProfile*>(SelectedFolder()));
  // The tree is rebuilt only after a deletion that succeeded; otherwise it still matches the
  // folders.
  if (profile && profile->Delete()) TreeShapeChanged();
}

void TFRaveloSettings::DeactivateProfilesButtonClick(Control*) {
  IFolder* group = SelectedFolder();
  // The type check matters because the code below deletes the first profile it finds in the
  // selected folder.
  if (!group || group->Type_() != "profileRoot") return;
  // The group itself goes when its last profile goes; both stay counted until the rebuild.
  ZetPtr<IFolder> keep(group);
  auto profile = ZetCast<IProfile>(group->GetFolder(0));
  if (profile && profile->Delete()) TreeShapeChanged();
}

void TFRaveloSettings::EditProfileKeyButtonClick(Control* sender) {
  auto& edit = Ctl<Edit>("ProfileKeyEdit");
  std::wstring shortcut = edit.Text();
  // The dialog changes the local string, and the edit gets it only on success, so a false result
  // leaves the shown shortcut as it was. AnyChange then reports the change.
  if (!EditKeyboardShortcut(shortcut)) return;
  edit.SetText(shortcut);
  AnyChange(sender);
}

void TFRaveloSettings::EditProfileRootKeyButtonClick(Control* sender) {
  // Works as for a single profile's shortcut, but on the edit of the group page, which
  // WriteProfileRootTab stores as "keyToggleProfiles".
  auto& edit = Ctl<Edit>("ProfileRootKeyEdit");
  std::wstring shortcut = edit.Text();
  if (!EditKeyboardShortcut(shortcut)) return;
  edit.SetText(shortcut);
  AnyChange(sender);
}

void TFRaveloSettings::ProfileRulesHelpLabelClick(Control*) { Prompts().OpenUrl(Handle(), kRulesHelpUrl); }
