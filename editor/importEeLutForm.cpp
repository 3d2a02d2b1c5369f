/*
 * Shows a modal question with five radio buttons and lets the caller read the choice back as an
 * index. The layout checks BT.709 at the start, so an answer exists even if the user just
 * confirms.
 */
#include "importEeLutForm.h"

namespace {

// The position in this array is the number CheckedPrimaries returns, so the order must stay in
// step with the values callers expect.
const char* const kRadios[] = {"Bt709Radio", "SmpteCRadio", "EbuRadio", "Bt2020Radio", "DciRadio"};

const ControlDef kLayout[] = {
    {Kind::Label, "QuestionLabel", L"For which primaries was this eeColor 3DLUT created?", 12, 12, 336, 17},
    {Kind::RadioButton, "Bt709Radio", L"BT.709", 24, 38, 120, 19, "", cfChecked},
    {Kind::RadioButton, "SmpteCRadio", L"SMPTE C", 24, 60, 120, 19},
    {Kind::RadioButton, "EbuRadio", L"EBU/PAL", 24, 82, 120, 19},
    {Kind::RadioButton, "Bt2020Radio", L"BT.2020", 24, 104, 120, 19},
    {Kind::RadioButton, "DciRadio", L"DCI-P3", 24, 126, 120, 19},
    {Kind::Label, "NoteLabel",
     L"Please note: the eeColor 3DLUT must have been created for video levels (16-235).", 12, 156, 336, 32, "",
     cfWordWrap},
    {Kind::Button, "OkBtn", L"OK", 192, 198, 75, 25, "", cfDefault},
    {Kind::Button, "CancelBtn", L"Cancel", 273, 198, 75, 25, "", cfCancel},
};

}  // namespace

TFImportEeLut* TFImportEeLut::CreateOwned(HWND ownerWindow) { return new TFImportEeLut(ownerWindow); }

TFImportEeLut::TFImportEeLut(HWND ownerWindow)
    : Form(FormArgs{.name = "FImportEeLut", .caption = L"Import eeColor 3DLUT", .clientWidth = 360,
                    .clientHeight = 235, .owner = ownerWindow, .position = FormPosition::OwnerCenter,
                    .topmost = true, .keyPreview = true, .systemMenu = false}),
      FOwnerWindow(ownerWindow) {
  Build(kLayout);
  OnKeyPress = [this](Control&, wchar_t& key) { FormKeyPress(key); };
}

// Should no button be checked, the result is 0, the same as for BT.709.
int TFImportEeLut::CheckedPrimaries() const {
  for (int i = 0; i < 5; ++i)
    if (Ctl<RadioButton>(kRadios[i]).Checked()) return i;
  return 0;
}

void TFImportEeLut::FormKeyPress(wchar_t& key) {
  // 27 is the Escape character. It is zeroed to mark it as handled before the dialog ends with the
  // cancel result.
  if (key != 27) return;
  key = 0;
  SetModalResult(mrCancel);
}
