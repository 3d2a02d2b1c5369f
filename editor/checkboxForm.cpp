/*
 * Builds a modal dialog with seven check boxes from a fixed layout table, then trims it to the
 * items passed in. ShowCheckBoxDialog works in a fixed order: it clamps the item count, reads the
 * markers, sizes or hides the controls, and turns on the needs-one rule just before the modal
 * loop. While the dialog is open, a click on a box recomputes whether OK is enabled. After OK the
 * boxes are read back into bits, so the form object has to outlive the modal call.
 */
#include "checkboxForm.h"

#include <algorithm>
#include <memory>

namespace {

const ControlDef kLayout[] = {
    {Kind::Label, "MainLabel", L"", 10, 12, 200, 17, "", cfNoPrefix},
    {Kind::CheckBox, "Check1", L"", 20, 40, 160, 19},
    {Kind::CheckBox, "Check2", L"", 20, 60, 160, 19},
    {Kind::CheckBox, "Check3", L"", 20, 80, 160, 19},
    {Kind::CheckBox, "Check4", L"", 20, 100, 160, 19},
    {Kind::CheckBox, "Check5", L"", 20, 120, 160, 19},
    {Kind::CheckBox, "Check6", L"", 20, 140, 160, 19},
    {Kind::CheckBox, "Check7", L"", 20, 160, 160, 19},
    {Kind::Button, "OkBtn", L"OK", 44, 193, 75, 25, "", cfDefault},
    {Kind::Button, "Button2", L"Cancel", 125, 193, 75, 25, "", cfCancel},
};

int TextWidth(const std::wstring& s) { return Application::TextSize(s).cx; }

}  // namespace

TFCheckBoxForm* TFCheckBoxForm::CreateOwned(HWND ownerWindow) { return new TFCheckBoxForm(ownerWindow); }

TFCheckBoxForm::TFCheckBoxForm(HWND ownerWindow)
    : Form(FormArgs{.name = "FCheckBoxForm", .clientWidth = 210, .clientHeight = kDesignedHeight,
                    .owner = ownerWindow, .topmost = true, .keyPreview = true}),
      FOwnerWindow(ownerWindow) {
  Build(kLayout);
  for (int i = 1; i <= kChecks; ++i) Check(i).OnClick = [this](Control&) { Check1Click(); };
  OnShow = [this](Control&) { FormShow(); };
}

CheckBox& TFCheckBoxForm::Check(int i) const { return Ctl<CheckBox>("Check" + std::to_string(i)); }

// WS_CHILD and WS_POPUP exclude each other, so one is cleared as the other is set. The topmost
// order applies to top-level windows, hence the style change comes first.
void TFCheckBoxForm::FormShow() {
  SetWindowLongW(Handle(), GWL_STYLE, (GetWindowLongW(Handle(), GWL_STYLE) & ~WS_CHILD) | WS_POPUP);
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Looks at all boxes, not just the clicked one, so a pre-checked disabled box also keeps OK
// enabled.
void TFCheckBoxForm::Check1Click() {
  if (!FNeedOne) return;
  bool any = false;
  for (int i = 1; i <= kChecks; ++i) any = any || Check(i).Checked();
  Ctl<Button>("OkBtn").SetEnabled(any);
}

int ShowCheckBoxDialog(HWND owner, const std::wstring& caption, const std::wstring& text, bool needOne,
                       int highIndex, const std::vector<std::wstring>& items) {
  // The size is cast before the subtraction, so an empty list gives -1: no box is filled and all
  // seven are hidden.
  highIndex = std::min({highIndex, TFCheckBoxForm::kChecks - 1, static_cast<int>(items.size()) - 1});
  std::unique_ptr<TFCheckBoxForm> f(TFCheckBoxForm::CreateOwned(owner));
  f->SetCaption(caption);
  auto& label = f->Ctl<Label>("MainLabel");
  label.SetCaption(text);
  auto& ok = f->Ctl<Button>("OkBtn");
  const int tw = TextWidth(text);
  int content = tw >= 180 ? tw + 20 : 200;
  ok.SetEnabled(!needOne);
  bool focused = false;
  for (int i = 0; i <= highIndex; ++i) {
    CheckBox& box = f->Check(i + 1);
    std::wstring s = items[static_cast<size_t>(i)];
    const std::wstring whole = s;
    // Two passes, each "#" then "!", so that both orders of the markers work.
    for (int pass = 0; pass < 2; ++pass) {
      if (!s.empty() && s[0] == L'#') {
        box.SetEnabled(false);
        s.erase(0, 1);
      }
      if (!s.empty() && s[0] == L'!') {
        box.SetChecked(true);
        ok.SetEnabled(true);
        s.erase(0, 1);
      }
    }
    box.SetCaption(s);
    // Measured with the markers still in the text, so a marked item gets a slightly wider box than
    // its caption needs.
    const int w = TextWidth(whole) + 32;
    RECT r = box.Bounds();
    box.SetBounds(r.left, r.top, w, r.bottom - r.top);
    content = std::max(content, w + 40);
    if (!focused && box.Enabled()) {
      f->SetActiveControl(&box);
      focused = true;
    }
  }
  int shrink = 0;
  // With three items highIndex is 2: boxes 4 to 7 are hidden, shrink is 80, the client height
  // becomes 148 and the buttons move from 193 up to 113.
  for (int i = highIndex + 2; i <= TFCheckBoxForm::kChecks; ++i) {
    f->Check(i).SetVisible(false);
    shrink += TFCheckBoxForm::kCheckDistance;
  }
  const int width = content + 20;
  f->SetClientSize(width, TFCheckBoxForm::kDesignedHeight - shrink);
  RECT lr = label.Bounds();
  label.SetBounds(lr.left, lr.top, content, lr.bottom - lr.top);
  // The buttons keep to the bottom-right corner as the form shrinks.
  auto& cancel = f->Ctl<Button>("Button2");
  const int by = 193 - shrink;
  cancel.SetBounds(width - 10 - 75, by, 75, 25);
  ok.SetBounds(width - 10 - 75 - 6 - 75, by, 75, 25);
  // Set after the boxes are filled, so until here Check1Click returns at once and leaves OK as the
  // loop set it.
  f->FNeedOne = needOne;
  if (f->ShowModal() != mrOk) return 0;
  int mask = 0;
  // Bit i stands for item i: the first and third boxes checked give 5. OK with nothing checked
  // gives 0, the same as Cancel.
  for (int i = 0; i <= highIndex; ++i)
    if (f->Check(i + 1).Checked()) mask |= 1 << i;
  return mask;
}
