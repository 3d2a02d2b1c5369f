// Keyboard shortcut page (folder "keys"): every action with its shortcut, and whether shortcuts
// work only while the media player has the keyboard focus.
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

// "keySettings" and "key3dlut" are shortcuts; "keysOnlyIfFocused" is not.
bool IsShortcutId(const std::string& id) {
  if (id.size() < 4 || id.compare(0, 3, "key") != 0) return false;
  const char c = id[3];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void BuildKeysTab(TFRaveloSettings& f, TabSheet& page) {
  // Wide enough for both columns beside the vertical scroll bar, inside the sunken edge: the
  // rows outnumber the list's height, and a few pixels short would add a horizontal bar too.
  // So wide a list takes nearly the whole page: its margins are narrower than other pages' to
  // stay even on both sides.
  constexpr int kAction = 300, kShortcut = 150, kLeft = 8;
  const int width = kAction + kShortcut + GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE);
  auto* list = f.Add<ListView>(ControlArgs{"KeysList", L"", kLeft, 12, width, 300, &page, cfShowSelAlways});
  list->AddColumn(L"action", kAction);
  list->AddColumn(L"shortcut", kShortcut);
  list->OnSelectItem = [&f](ListView&, int, bool) { f.KeysListSelectItem(); };
  list->OnDblClick = [&f](Control& s) { f.EditKeysBtnClick(&s); };
  list->OnKeyDown = [&f](Control&, WORD& key, UINT) { f.KeysListKeyDown(key); };
  auto* edit = f.Add<Button>(ControlArgs{"EditKeysBtn", L"edit", kLeft + width - 75, 318, 75, 23, &page, cfDisabled});
  edit->OnClick = [&f](Control& s) { f.EditKeysBtnClick(&s); };
  AddCheck(f, &page, "KeysFocusedCheck", L"use keyboard shortcuts only if media player has keyboard focus", kLeft, 350,
           460);
}

void LoadKeysTab(TFRaveloSettings& f, IFolder* folder) {
  LoadCheck(f.Ctl<CheckBox>("KeysFocusedCheck"), folder, "keysOnlyIfFocused", true);
  auto& list = f.Ctl<ListView>("KeysList");
  // The rows are set in place rather than made again, so that showing the page again for the
  // same shortcuts changes no row; as after a fresh fill, no row is selected and the first row
  // is on top.
  int row = 0;
  for (int i = 0; folder && i < folder->ValueCount(); ++i) {
    ZetPtr<IValue> v = folder->GetValue(i);
    if (!v || !IsShortcutId(v->ID())) continue;
    const std::wstring name = AnsiToWide(v->Name()), text = v->ValueAsText();
    if (row == list.Count()) list.AddItem(name);
    else if (list.ItemText(row, 0) != name) list.SetSubItem(row, 0, name);
    if (list.ItemText(row, 1) != text) list.SetSubItem(row, 1, text);
    ++row;
  }
  while (list.Count() > row) SendMessageW(list.Handle(), LVM_DELETEITEM, list.Count() - 1, 0);
  if (list.ItemIndex() >= 0) list.SetItemIndex(-1);
  if (row > 0) list.ScrollIntoView(0);
  f.KeysListSelectItem();
}

void WriteKeysTab(TFRaveloSettings& f, IFolder* folder) {
  WriteCheck(f.Ctl<CheckBox>("KeysFocusedCheck"), folder, "keysOnlyIfFocused");
  auto& list = f.Ctl<ListView>("KeysList");
  for (int row = 0; row < list.Count(); ++row)
    if (auto v = ZetCast<IStringValue>(folder->FindValue(WideToAnsi(list.ItemText(row, 0)), false)))
      v->SetValue_(list.ItemText(row, 1));
}

void TFRaveloSettings::KeysListSelectItem() {
  Ctl<Button>("EditKeysBtn").SetEnabled(Ctl<ListView>("KeysList").ItemIndex() >= 0);
}

void TFRaveloSettings::KeysListKeyDown(WORD& key) {
  auto& list = Ctl<ListView>("KeysList");
  // Return edits the selected row as a double click does, instead of pressing OK.
  if (key == VK_RETURN && list.ItemIndex() >= 0) {
    key = 0;
    EditKeysBtnClick(&list);
    return;
  }
  if (key != VK_DELETE) return;
  const int row = list.ItemIndex();
  if (row < 0 || list.ItemText(row, 1).empty()) return;
  if (Prompts().Message(Handle(), L"Do you really want to delete this keyboard shortcut?", L"Question...",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  list.SetSubItem(row, 1, L"");
  AnyChange(&list);
}

void TFRaveloSettings::EditKeysBtnClick(Control* sender) {
  auto& list = Ctl<ListView>("KeysList");
  const int row = list.ItemIndex();
  if (row < 0) return;
  std::wstring shortcut = list.ItemText(row, 1);
  if (!EditKeyboardShortcut(shortcut)) return;
  // One shortcut belongs to one action only.
  if (!shortcut.empty())
    for (int i = 0; i < list.Count(); ++i)
      if (SameNoCaseW(list.ItemText(i, 1), shortcut)) list.SetSubItem(i, 1, L"");
  list.SetSubItem(row, 1, shortcut);
  AnyChange(sender);
}
