/*
 * Builds and runs a series of modal wizard pages with plain Win32 windows. Binary form streams,
 * from memory or from resources, are read into page objects, and each page holds a list of items
 * whose first three entries are the Continue, Skip and Cancel buttons. Running the assistant runs
 * its pages in order: a page creates its windows, lays them out, loops over messages and returns a
 * modal result. User actions reach handler functions first through the page, then through the
 * assistant. Item state lives in the objects, so it can be set before a window exists and read
 * after it has gone.
 */
#include "zetNVAssistant.h"

#include <algorithm>
#include <mutex>

#include "flBase.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

constexpr wchar_t kPageClass[] = L"zetNVAssistantWnd";
constexpr UINT_PTR kPageTimer = 777;
// Bounds the recursion of the form reader, so that a stream with endless nesting ends in an error
// and not in a stack overflow. The outermost object has depth 0, so 17 levels are accepted.
constexpr int kMaxFormDepth = 16;

// Unknown text and empty text count as false. The form reader delivers the stream's boolean values
// as "0" and "1", so both spellings end up here.
bool BoolText(const std::wstring& v) {
  return v == L"1" || SameNoCaseW(v, L"yes") || SameNoCaseW(v, L"true");
}
int IntText(const std::wstring& v) { return StrToIntDefW(v, 0); }

// Gives the colour halfway between the button face and white. The mask clears the lowest bit of
// each channel, so that the shift cannot push it into the channel below. A face of F0F0F0 leaves
// 0F0F0F, masked 0E0E0E, halved 070707, and the result is F8F8F8.
COLORREF FrameColor() {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  return 0xFFFFFF - (((0xFFFFFF - face) & 0xFEFEFE) >> 1);
}

// An opaque text output without any text fills the rectangle with the background colour, so no
// brush has to be created or deleted. The background colour of the device context stays changed
// afterwards.
void FillSolid(HDC dc, const RECT& r, COLORREF c) {
  SetBkColor(dc, c);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}
void FillSolid(HDC dc, int l, int t, int r, int b, COLORREF c) {
  const RECT rc{l, t, r, b};
  FillSolid(dc, rc, c);
}
// The four bars lie inside the rectangle, whose right and bottom edges are exclusive, so a frame
// never grows past r.
void FrameSolid(HDC dc, const RECT& r, int width, COLORREF c) {
  FillSolid(dc, r.left, r.top, r.right, r.top + width, c);
  FillSolid(dc, r.left, r.bottom - width, r.right, r.bottom, c);
  FillSolid(dc, r.left, r.top, r.left + width, r.bottom, c);
  FillSolid(dc, r.right - width, r.top, r.right, r.bottom, c);
}

// The negative height asks for a character height, not a cell height. The caller owns the returned
// font and has to delete it, after selecting it out of any device context.
HFONT MakeFont(const wchar_t* name, int height, bool bold) {
  HFONT f = CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, name);
  if (!f) f = CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                          L"MS Sans Serif");
  return f;
}

SIZE TextSize(HDC dc, const std::wstring& text, SIZE fallback) {
  SIZE s{};
  if (!GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &s)) return fallback;
  return s;
}

SIZE FontTextSize(const wchar_t* font, int height, bool bold, const std::wstring& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT f = MakeFont(font, height, bold);
  // The old font goes back in before the new one is deleted, because GDI objects must not be
  // deleted while selected.
  HGDIOBJ old = SelectObject(dc, f);
  const SIZE s = TextSize(dc, text, SIZE{0, 13});
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  return s;
}

// With a boxWidth of zero, x and y are the top left corner of the text. Otherwise they are the
// corner of a box in which the text is centred: a text of 45 by 15 in a box of 85 by 32 moves by
// 20 and 8.
void PaintText(HDC dc, int x, int y, const std::wstring& text, const wchar_t* font, int height, bool bold, bool halo,
               COLORREF colour, int boxWidth, int boxHeight) {
  HFONT f = MakeFont(font, height, bold);
  HGDIOBJ old = SelectObject(dc, f);
  if (boxWidth) {
    const SIZE s = TextSize(dc, text, SIZE{0, 0});
    x += (boxWidth - s.cx) / 2;
    y += (boxHeight - s.cy) / 2;
  }
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  // The halo is the same text in white, drawn at the eight neighbouring pixel positions. It has to
  // come before the coloured text, which would otherwise be covered.
  if (halo) {
    SetTextColor(dc, RGB(255, 255, 255));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) TextOutW(dc, x + dx, y + dy, text.c_str(), int(text.size()));
  }
  SetTextColor(dc, colour);
  TextOutW(dc, x, y, text.c_str(), int(text.size()));
  SetBkMode(dc, oldMode);
  SelectObject(dc, old);
  DeleteObject(f);
}

// Being called at all proves that the face exists, so the first hit sets the flag and the zero
// return ends the enumeration.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// Enumerates the fonts once for each face and keeps the answer for the life of the process, as the
// check box asks on every repaint of a tick. A font installed later is therefore not noticed. The
// lock covers both the lookup and the enumeration.
bool FontInstalled(const wchar_t* face) {
  static TFLMutex lock;
  static std::vector<std::pair<std::wstring, bool>> known;
  std::lock_guard<TFLMutex> guard(lock);
  for (auto& k : known)
    if (k.first == face) return k.second;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  // The structure starts zeroed and the last character is never written, so even a face name that
  // is too long stays terminated.
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  HDC dc = GetDC(nullptr);
  bool found = false;
  EnumFontFamiliesExW(dc, &lf, FontFound, LPARAM(&found), 0);
  ReleaseDC(nullptr, dc);
  known.emplace_back(face, found);
  return found;
}

// The reported length is only an upper bound, so the buffer gets room for it plus the terminator
// and is then cut to the number of characters really copied. A window without text gives an empty
// string.
std::wstring WindowText(HWND w) {
  const int n = GetWindowTextLengthW(w);
  std::wstring s(size_t(std::max(n, 0)) + 1, L'\0');
  s.resize(size_t(GetWindowTextW(w, s.data(), n + 1)));
  return s;
}

// Null selects the plain message box, so resetting the hook to null brings that back.
TAssistantErrorBox gErrorBox = nullptr;
void ShowErrorBox(const std::wstring& text) {
  if (gErrorBox)
    gErrorBox(text);
  else
    MessageBoxW(nullptr, text.c_str(), L"Faultline", MB_OK);
}

}  // namespace

// Shifts each channel by its delta and counts the channels that hit 0 or 255. When two or more do,
// the shift would hardly show, so it is done in the other direction. F0F0F0 made lighter by 101010
// overflows in all three channels and becomes E0E0E0, while 080808 fits and gives F8F8F8.
COLORREF ShadeColor(COLORREF colour, COLORREF delta, bool lighter) {
  const int c[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
  const int d[3] = {GetRValue(delta), GetGValue(delta), GetBValue(delta)};
  auto shade = [&](bool up, int out[3]) {
    int limits = 0;
    for (int i = 0; i < 3; ++i) {
      const int v = up ? c[i] + d[i] : c[i] - d[i];
      out[i] = std::clamp(v, 0, 255);
      if (v != out[i]) ++limits;
    }
    return limits;
  };
  int out[3];
  if (shade(lighter, out) >= 2) shade(!lighter, out);
  return RGB(out[0], out[1], out[2]);
}

void SetAssistantErrorBox(TAssistantErrorBox box) { gErrorBox = box; }

// ======================================================================== items

class TNVForm;

// Common base of everything that stands on a page. The page's item list holds the references;
// FParent, FPrev and FNext are raw pointers that TNVForm::AddItem sets. Most writers change the
// field first and touch the window only if there is one, so they work before, during and after the
// run of the page.
class TNVItem : public virtual INVItem {
 public:
  TNVForm* FParent = nullptr;
  std::wstring FName;
  HWND FHandle = nullptr;
  bool FTabStop = false;
  bool FEnabled = true;
  // The page's own veto, kept apart from FEnabled so that lifting it does not enable a button that
  // a handler has disabled. The window is enabled only when FEnabled is set and this is not.
  bool FForceDisabled = false;
  int FSpacing = 0;
  // Neighbours in a ring through all items of the page. The order of the ring is the order in
  // which the focus moves.
  TNVItem* FPrev = nullptr;
  TNVItem* FNext = nullptr;
  // Position in the page's item list. Values 0 to 2 are the standard buttons, which the page's
  // command handling relies on to choose the modal result.
  int FIndex = 0;
  // Before placement this holds only a size, with left and top at zero. Placement turns it into
  // the position in the client area of the page.
  RECT FRect{};
  TOutputType FOutputType = otHeader;
  std::wstring FOutputName;

  std::wstring Name() const override { return FName; }
  HWND Handle() const override { return FHandle; }
  bool TabStop() const override { return FTabStop; }
  int Spacing() const override { return FSpacing; }
  bool Enabled() const override { return FEnabled; }
  void WriteEnabled(bool value) override {
    FEnabled = value;
    ApplyEnabled();
  }
  void WriteForceDisabled(bool value) {
    FForceDisabled = value;
    ApplyEnabled();
  }
  void FocusItem() override {
    if (FHandle) SetFocus(FHandle);
  }

  virtual void ApplyProperty(const std::wstring& name, const std::wstring& value);
  // On entry y is the top for this item, and on return it is the top for the next one. The device
  // context must have the page font selected, since texts are measured with it.
  virtual void PlaceOnForm(int x, int& y, HDC measureDc) = 0;
  virtual void PaintOnForm(HDC) {}
  virtual void DrawOwnerItem(HDC, UINT, const RECT&) {}
  virtual bool AllowsContinue() { return true; }
  // Called when the page window goes away with Continue: keep what the window shows.
  virtual void ForgetWindow() { FHandle = nullptr; }

 protected:
  void ApplyEnabled() {
    if (FHandle) EnableWindow(FHandle, FEnabled && !FForceDisabled);
  }
  void CreateItemWindow(const wchar_t* cls, DWORD style, const std::wstring& text, bool tabStop, int x, int y);
  void PlaceTail(int& y);
  // A heading is kept close to the item below it when PlaceTail chooses the gap.
  virtual bool IsHeading() const { return false; }
};

class TNVButton : public TNVItem, public INVButton {
 public:
  int FMinWidth = 0;
  std::wstring FCaption;
  // This flag and FInvisible are read only where the page lays out its three standard buttons.
  // Buttons added by a stream are created as plain, visible ones.
  bool FNoOwnerDraw = false;
  bool FInvisible = false;
  int FRole = 3;  // 0 Continue, 1 Skip, 2 Cancel, 3 any other

  // An empty caption falls back to the name. Measuring, creating and drawing all go through this
  // method, so the width always fits the text that is shown.
  std::wstring ReadCaption() const override { return FCaption.empty() ? FName : FCaption; }
  void WriteCaption(const std::wstring& value) override {
    FCaption = value;
    if (FHandle) SetWindowTextW(FHandle, ReadCaption().c_str());
  }
  int MinWidth() const override { return FMinWidth; }
  void ApplyProperty(const std::wstring& name, const std::wstring& value) override {
    if (name == L"MinWidth")
      FMinWidth = IntText(value);
    else if (name == L"Caption")
      FCaption = value;
    else if (name == L"NoOwnerDraw")
      FNoOwnerDraw = BoolText(value);
    else if (name == L"Visible")
      FInvisible = !BoolText(value);
    else
      TNVItem::ApplyProperty(name, value);
  }
  void PlaceOnForm(int x, int& y, HDC dc) override {
    const SIZE s = TextSize(dc, ReadCaption(), SIZE{0, 13});
    // Text plus 32 pixels, but at least 70 and at least the requested minimum. A text 50 pixels
    // wide gives 82, one of 20 pixels gives 70.
    FRect = RECT{0, 0, std::max({LONG(s.cx + 32), 70L, LONG(FMinWidth)}), s.cy + 10};
    // BS_NOTIFY makes the button report focus changes, which the page needs in order to give the
    // focused push button its default look.
    CreateItemWindow(L"Button", BS_NOTIFY, ReadCaption(), true, x, y);
    PlaceTail(y);
  }
  void DrawOwnerItem(HDC dc, UINT state, const RECT& r) override;
};

class TNVLabel : public TNVItem, public INVLabel {
 public:
  std::wstring FCaption;
  bool FHeading = false;

  std::wstring ReadCaption() const override { return FCaption.empty() ? FName : FCaption; }
  void WriteCaption(const std::wstring& value) override {
    FCaption = value;
    if (FHandle) SetWindowTextW(FHandle, ReadCaption().c_str());
  }
  void ApplyProperty(const std::wstring& name, const std::wstring& value) override {
    if (name == L"Caption")
      FCaption = value;
    else
      TNVItem::ApplyProperty(name, value);
  }
  void PlaceOnForm(int x, int& y, HDC dc) override;
  bool IsHeading() const override { return FHeading; }
};

class TNVEdit : public TNVItem, public INVEdit {
 public:
  int FLines = 0;
  bool FOptional = false;
  std::wstring FText;
  // Stored as the negation of the public property, like FNValid, so that false stands for the
  // usual state: coloured and valid.
  bool FNColored = false;
  bool FNValid = false;

  int Lines() const override { return FLines; }
  bool ReadOptional() const override { return FOptional; }
  void WriteOptional(bool value) override;
  // Reads the window while there is one and keeps a copy, so that the text can still be read once
  // the window is gone.
  std::wstring ReadText() override {
    if (FHandle) FText = WindowText(FHandle);
    return FText;
  }
  void WriteText(const std::wstring& value) override;
  // Text that stands there already (remembered, or typed before) is selected, so that typing
  // replaces it, as a dialog's Tab does.
  void FocusItem() override {
    if (!FHandle) return;
    SetFocus(FHandle);
    SendMessageW(FHandle, EM_SETSEL, 0, -1);
  }
  bool ReadColored() const override { return !FNColored; }
  void WriteColored(bool value) override {
    FNColored = !value;
    if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
  }
  bool ReadValid() const override { return !FNValid; }
  void WriteValid(bool value) override;
  TOutputType ReadOutputType() const override { return FOutputType; }
  // A section of its own is accepted only for an edit with more than one line; for a single line
  // the request is ignored and the old value stays. Lines therefore has to be known before this is
  // called.
  void WriteOutputType(TOutputType value) override {
    if (value == otHeader || FLines > 1) FOutputType = value;
  }
  std::wstring ReadOutputName() const override { return FOutputName; }
  void WriteOutputName(const std::wstring& value) override { FOutputName = value; }
  void ApplyProperty(const std::wstring& name, const std::wstring& value) override {
    if (name == L"Text") {
      FText = value;
      // Stream texts mark a line break as %lf%, while a multi-line edit control needs carriage
      // return and line feed.
      ReplaceAllNoCaseW(FText, L"%lf%", L"\r\n", false);
    } else if (name == L"Lines") {
      FLines = IntText(value);
    } else if (name == L"Optional") {
      FOptional = BoolText(value);
    } else if (name == L"Colored") {
      FNColored = !BoolText(value);
    } else if (name == L"Valid") {
      FNValid = !BoolText(value);
    } else {
      TNVItem::ApplyProperty(name, value);
    }
  }
  void PlaceOnForm(int x, int& y, HDC dc) override;
  // Draws the frame around the edit on the page itself, as the control has no border. FRect
  // reaches two pixels beyond the control, and the focused look one more, so three pixels around
  // it have to be repainted when the focus changes.
  void PaintOnForm(HDC dc) override {
    const RECT& r = FRect;
    if (FHandle && GetFocus() == FHandle) {
      FillSolid(dc, r.left - 1, r.top - 1, r.right + 1, r.bottom + 1, GetSysColor(COLOR_BTNSHADOW));
      FillSolid(dc, r.left - 1, r.bottom, r.right, r.bottom + 1, GetSysColor(COLOR_WINDOW));
      FillSolid(dc, r.right, r.top - 1, r.right + 1, r.bottom, GetSysColor(COLOR_WINDOW));
      FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
      FillSolid(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, GetSysColor(COLOR_WINDOW));
    } else {
      FillSolid(dc, r, FrameColor());
    }
  }
  // An optional edit never blocks Continue, not even with invalid text. Any other edit must be
  // valid and hold some text.
  bool AllowsContinue() override { return FOptional || (!FNValid && !ReadText().empty()); }
  void ForgetWindow() override {
    ReadText();
    FHandle = nullptr;
  }
};

// The tick lives in FChecked, because an owner-drawn button keeps no check state of its own. The
// page flips the field on a click, and drawing reads it.
class TNVCheckBox : public TNVItem, public INVCheckBox {
 public:
  std::wstring FCaption;
  bool FChecked = false;

  std::wstring ReadCaption() const override { return FCaption; }
  void WriteCaption(const std::wstring& value) override {
    FCaption = value;
    if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
  }
  bool ReadChecked() const override { return FChecked; }
  void WriteChecked(bool value) override {
    FChecked = value;
    if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
  }
  std::wstring ReadOutputName() const override { return FOutputName; }
  void WriteOutputName(const std::wstring& value) override { FOutputName = value; }
  void ApplyProperty(const std::wstring& name, const std::wstring& value) override {
    if (name == L"Caption" || name == L"Text")
      FCaption = value;
    else if (name == L"Checked")
      FChecked = BoolText(value);
    else
      TNVItem::ApplyProperty(name, value);
  }
  void PlaceOnForm(int x, int& y, HDC dc) override {
    const SIZE s = TextSize(dc, FCaption, SIZE{0, 13});
    FRect = RECT{0, 0, s.cx + GetSystemMetrics(SM_CXMENUCHECK) + 8,
                 std::max(LONG(s.cy), LONG(GetSystemMetrics(SM_CYMENUCHECK)))};
    CreateItemWindow(L"Button", BS_OWNERDRAW | BS_NOTIFY, FCaption, true, x, y);
    if (FHandle && FChecked) SendMessageW(FHandle, BM_SETCHECK, BST_CHECKED, 0);
    PlaceTail(y);
  }
  void DrawOwnerItem(HDC dc, UINT state, const RECT& r) override;
};

// Has no window: it is painted by the page, and clicks are found by position. FHandle stays null,
// so the focus never stops here.
class TNVImage : public TNVItem, public INVImage {
 public:
  std::wstring FFile;
  ZetPtr<INVBitmap> FBitmap;
  bool FClickable = false;
  bool FBorder = false;

  std::wstring File() const override { return FFile; }
  ZetPtr<INVBitmap> ReadBitmap() const override { return FBitmap; }
  void WriteBitmap(const ZetPtr<INVBitmap>& bitmap) override;
  bool Clickable() const override { return FClickable; }
  bool Border() const override { return FBorder; }
  int Width() const override { return FRect.right - FRect.left; }
  int Height() const override { return FRect.bottom - FRect.top; }
  // Pixels that the frame adds to the width and to the height, counting both sides: three on each
  // side when clickable and one for the border, so eight for both. It must match the insets used
  // in PaintOnForm.
  int Frame() const { return (FClickable ? 6 : 0) + (FBorder ? 2 : 0); }
  void ApplyProperty(const std::wstring& name, const std::wstring& value) override {
    // Left and top are still zero while the stream is read, so the right and bottom edges can
    // carry the requested size until placement.
    if (name == L"Width")
      FRect.right = IntText(value);
    else if (name == L"Height")
      FRect.bottom = IntText(value);
    else if (name == L"File")
      FFile = value;
    else if (name == L"Clickable")
      FClickable = BoolText(value);
    else if (name == L"Border")
      FBorder = BoolText(value);
    else
      TNVItem::ApplyProperty(name, value);
  }
  void PlaceOnForm(int x, int& y, HDC dc) override;
  void PaintOnForm(HDC dc) override;
};

// ======================================================================== the page

class TNVAssistant;

// One page. The constructor puts the three standard buttons into FItems first and nothing here
// removes items, so indexes 0 to 2 are always those buttons and the contents start at 3. The
// window exists only during Execute.
class TNVForm : public INVForm {
 public:
  TNVAssistant* FParent = nullptr;
  std::wstring FName, FTitle, FMessage;
  int FStep = 1, FSteps = 1;
  std::vector<ZetPtr<TNVItem>> FItems;
  TNVActionHandler FOnAction = nullptr;
  // Set once the window has been created and cleared when it is destroyed. The message loop ends
  // on that, and other methods use it as the sign that the page is running.
  HWND FHandle = nullptr;
  int FWidth = 0, FHeight = 0;
  // Created in the first run and used for measuring and for the controls, then kept for later
  // runs. It is deleted only with the page, when no control can still be using it.
  HFONT FFont = nullptr;
  int FMinWidth = 0;
  HWND FLastFocus = nullptr;
  std::wstring FActiveControl;
  // Interval in milliseconds, where zero means no timer.
  uint32_t FTimer = 0;
  TNVItem* FCap = nullptr;
  TNVModalResult FModalResult = nvmInvalid;
  ZetPtr<IZetRef> FException;
  void* FData = nullptr;
  // Looked at when Execute starts and again after the show event, so a handler can drop the page
  // before its window is created or just before it would appear.
  bool FSkip = false;
  // The owner window that the running page disabled (none when it did not).
  HWND FDisabledOwner = nullptr;
  // Must run before the page window is destroyed and after FModalResult is set, as the second step
  // decides by that result. Each step clears what it has given back, so a second call does
  // nothing.
  void EnableOwner() {
    if (FDisabledOwner) EnableWindow(FDisabledOwner, TRUE);
    FDisabledOwner = nullptr;
    HandOverToAssistantOwner();
  }
  void HandOverToAssistantOwner();

  TNVForm(TNVAssistant* parent, const std::wstring& title, const std::string& stream, const ZetPtr<IZetRef>& exception,
          int step, int steps);
  ~TNVForm() override {
    if (FFont) DeleteObject(FFont);
    // An item may be held by somebody else for longer than the page lives, so the links to
    // neighbours that may be freed are cut.
    for (auto& i : FItems) i->FPrev = i->FNext = nullptr;
  }

  INVAssistant* Assistant() const override;
  std::wstring Name() const override { return FName; }
  std::wstring ReadTitle() const override { return FTitle; }
  void WriteTitle(const std::wstring& value) override {
    FTitle = value;
    if (FHandle) SetWindowTextW(FHandle, value.c_str());
  }
  std::wstring ReadMessage() const override { return FMessage; }
  void WriteMessage(const std::wstring& value) override { FMessage = value; }
  int ItemCount() const override { return int(FItems.size()); }
  ZetPtr<INVItem> Items(int index) const override {
    if (index < 0 || index >= int(FItems.size())) return nullptr;
    return ZetPtr<INVItem>(static_cast<INVItem*>(FItems[size_t(index)].get()));
  }
  ZetPtr<INVButton> StandardButton(int i) const { return ZetPtr<INVButton>(Button(i)); }
  // The cast relies on the constructor having put buttons at these indexes, so i must be 0, 1 or
  // 2.
  TNVButton* Button(int i) const { return static_cast<TNVButton*>(FItems[size_t(i)].get()); }
  ZetPtr<INVButton> ContinueButton() const override { return StandardButton(0); }
  ZetPtr<INVButton> SkipButton() const override { return StandardButton(1); }
  ZetPtr<INVButton> CancelButton() const override { return StandardButton(2); }
  std::wstring ReadActiveControl() const override { return FActiveControl; }
  void WriteActiveControl(const std::wstring& value) override { FActiveControl = value; }
  uint32_t Timer() const override { return FTimer; }
  HWND Handle() const override { return FHandle; }
  TNVModalResult ModalResult() const override { return FModalResult; }
  TNVActionHandler GetOnAction() const override { return FOnAction; }
  void SetOnAction(TNVActionHandler handler) override { FOnAction = handler; }
  // Compares names with exact case. An item that has the name but not the wanted interface is
  // passed over, so the search goes on to a later one, and null means that nothing fits.
  template <class I>
  ZetPtr<I> ByName(const std::wstring& name) const {
    for (auto& i : FItems)
      if (i->FName == name)
        if (I* p = dynamic_cast<I*>(i.get())) return ZetPtr<I>(p);
    return nullptr;
  }
  ZetPtr<INVEdit> EditByName(const std::wstring& n) const override { return ByName<INVEdit>(n); }
  ZetPtr<INVLabel> LabelByName(const std::wstring& n) const override { return ByName<INVLabel>(n); }
  ZetPtr<INVButton> ButtonByName(const std::wstring& n) const override { return ByName<INVButton>(n); }
  ZetPtr<INVCheckBox> CheckBoxByName(const std::wstring& n) const override { return ByName<INVCheckBox>(n); }
  ZetPtr<INVImage> ImageByName(const std::wstring& n) const override { return ByName<INVImage>(n); }
  void MarkSkipped() override { FSkip = true; }
  TNVModalResult Execute(HWND parentWindow) override;
  ZetPtr<IZetRef> ReadException() const override { return FException; }
  void WriteException(const ZetPtr<IZetRef>& value) override { FException = value; }
  void* GetData() const override { return FData; }
  void SetData(void* value) override { FData = value; }

  // Inserts the item between the last and the first one of the ring. An edit added right after the
  // constructor gets Cancel as its predecessor and Continue as its successor, and a single item
  // points to itself.
  void AddItem(const ZetPtr<TNVItem>& item) {
    item->FParent = this;
    item->FIndex = int(FItems.size());
    if (!FItems.empty()) {
      TNVItem* first = FItems.front().get();
      TNVItem* last = first->FPrev;
      last->FNext = item.get();
      item->FPrev = last;
      item->FNext = first;
      first->FPrev = item.get();
    } else {
      item->FPrev = item->FNext = item.get();
    }
    FItems.push_back(item);
  }
  void Fire(TNVAction action, TNVItem* item);
  // Any item that refuses is enough to disable Continue. The result goes through the force flag,
  // so an Enabled setting made by a handler survives.
  void CheckContinue() {
    bool allow = true;
    for (size_t i = 3; i < FItems.size(); ++i)
      if (!FItems[i]->AllowsContinue()) allow = false;
    Button(0)->WriteForceDisabled(!allow);
  }
  TNVItem* ItemOfWindow(HWND w) const {
    // Items without a window hold a null handle, so without this test a null window would match an
    // image.
    if (!w) return nullptr;
    for (auto& i : FItems)
      if (i->FHandle == w) return i.get();
    return nullptr;
  }
  // Walks the ring from the neighbour of the given item to the first one that can take the focus,
  // and gives up after one full round. Null or an item of another page is ignored.
  void MoveFocus(TNVItem* from, bool backwards) {
    if (!from || from->FParent != this) return;
    for (TNVItem* i = backwards ? from->FPrev : from->FNext; i && i != from; i = backwards ? i->FPrev : i->FNext)
      if (i->FEnabled && i->FTabStop && i->FHandle && IsWindowEnabled(i->FHandle)) {
        i->FocusItem();
        return;
      }
  }
  // Finds clickable images only. The left and top edges are outside and the right and bottom ones
  // inside: an image from 21 to 61 is hit from 22 to 61.
  TNVImage* ImageAt(int x, int y) const {
    for (auto& i : FItems)
      if (auto* img = dynamic_cast<TNVImage*>(i.get()))
        if (img->FClickable && img->FRect.left < x && x <= img->FRect.right && img->FRect.top < y &&
            y <= img->FRect.bottom)
          return img;
    return nullptr;
  }
  // Needs the page window, so it has to run before the window is destroyed. Clearing the field
  // turns a repeated call into nothing.
  void StopTimer() {
    if (FTimer) {
      KillTimer(FHandle, kPageTimer);
      FTimer = 0;
    }
  }
  LRESULT WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  void PaintBackground(HDC dc);
  static LRESULT CALLBACK PageProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
};

// ======================================================================== the assistant

class TNVAssistant : public INVAssistant {
 public:
  std::wstring FTitle;
  std::vector<ZetPtr<TNVForm>> FForms;
  TNVModalResult FModalResult = nvmInvalid;
  TNVActionHandler FOnAction = nullptr;
  ZetPtr<IZetRef> FException;
  void* FData = nullptr;

  std::wstring ReadTitle() const override { return FTitle; }
  void WriteTitle(const std::wstring& value) override {
    FTitle = value;
    for (auto& f : FForms) f->WriteTitle(value);
  }
  int FormCount() const override { return int(FForms.size()); }
  ZetPtr<INVForm> Forms(int index) const override {
    if (index < 0 || index >= int(FForms.size())) return nullptr;
    return ZetPtr<INVForm>(FForms[size_t(index)].get());
  }
  // Searches from the last page to the first and ignores case, so of two pages with the same name
  // the later one is found.
  ZetPtr<INVForm> FormByName(const std::wstring& name) const override {
    for (size_t i = FForms.size(); i-- > 0;)
      if (SameNoCaseW(FForms[i]->FName, name)) return ZetPtr<INVForm>(FForms[i].get());
    return nullptr;
  }
  TNVModalResult ModalResult() const override { return FModalResult; }
  TNVActionHandler GetOnAction() const override { return FOnAction; }
  void SetOnAction(TNVActionHandler handler) override { FOnAction = handler; }
  // The window that Execute holds disabled across the pages (none outside Execute).
  HWND FDisabledOwner = nullptr;
  // Only a cancelled page stops the run; a skipped one just leads to the next. The result is
  // therefore nvmOk or nvmCancel, never nvmSkip. Without a parent window nothing is disabled.
  TNVModalResult Execute(HWND parentWindow) override {
    // The parent stays disabled between the pages, and is enabled again also when a fault
    // lands past them.
    struct TDisabledParent {
      TNVAssistant* assistant;
      HWND window;
      TDisabledParent(TNVAssistant* a, HWND w) : assistant(a), window(w) {
        if (!window) return;
        EnableWindow(window, FALSE);
        assistant->FDisabledOwner = window;
        NoteScope(this);
      }
      ~TDisabledParent() {
        if (!window) return;
        NoteReleased(this);
        // The page that ended the assistant may have enabled the owner already. Clearing the field
        // and enabling it once more does no harm then.
        assistant->FDisabledOwner = nullptr;
        EnableWindow(window, TRUE);
      }
    } disabled(this, parentWindow);
    TNVModalResult result = nvmOk;
    for (auto& f : FForms)
      if (f->Execute(parentWindow) == nvmCancel) {
        result = nvmCancel;
        break;
      }
    FModalResult = result;
    return result;
  }
  ZetPtr<IZetRef> ReadException() const override { return FException; }
  void WriteException(const ZetPtr<IZetRef>& value) override { FException = value; }
  void* GetData() const override { return FData; }
  void SetData(void* value) override { FData = value; }
};

INVAssistant* TNVForm::Assistant() const { return FParent; }

// The page that ends the assistant (the last one, or any cancelled one) gives its owner back
// before its window goes, as a dialog does: enabled, and active when the page was. A disabled
// owner would let the system activate whatever window comes next, another program's too, and
// a program whose only window is the crash box would lose the keyboard.
void TNVForm::HandOverToAssistantOwner() {
  if (!FParent || !FParent->FDisabledOwner) return;
  // Continue on page one of two leaves the owner disabled, as another page follows, while Cancel
  // there gives it back at once. FModalResult therefore has to be set before this is called.
  if (FModalResult != nvmCancel && (FParent->FForms.empty() || FParent->FForms.back().get() != this)) return;
  HWND owner = FParent->FDisabledOwner;
  FParent->FDisabledOwner = nullptr;
  EnableWindow(owner, TRUE);
  // The owner becomes active only if the page was in the foreground, so that a closing page does
  // not take the focus from another program.
  if (FHandle && GetForegroundWindow() == FHandle) SetActiveWindow(owner);
}

// Calls the page's handler with the page's exception and then the assistant's with its own; both
// run if both are set. The two local references keep page and item alive while handlers run. A
// null item means that the event concerns the page itself.
void TNVForm::Fire(TNVAction action, TNVItem* item) {
  ZetPtr<INVForm> self(this);
  ZetPtr<INVItem> it(item ? static_cast<INVItem*>(item) : nullptr);
  if (FOnAction) FOnAction(self, action, it, FException);
  if (FParent && FParent->FOnAction) FParent->FOnAction(self, action, it, FParent->FException);
}

// ======================================================================== item placement

void TNVItem::ApplyProperty(const std::wstring& name, const std::wstring& value) {
  // The derived classes pass on what they do not know, and a name that is unknown here too is
  // ignored. A stream may thus hold properties that the page has no use for.
  if (name == L"Spacing")
    FSpacing = IntText(value);
  else if (name == L"Enabled")
    FEnabled = BoolText(value);
  else if (name == L"OutputType")
    FOutputType = FindNoCaseW(L"ownSection", value) > 0 ? otOwnSection : otHeader;
  else if (name == L"OutputName")
    FOutputName = value;
}

// Moves FRect from the origin to x and y before creating the control. The control starts hidden,
// and PlaceTail shows it once it has its font.
void TNVItem::CreateItemWindow(const wchar_t* cls, DWORD style, const std::wstring& text, bool tabStop, int x, int y) {
  FTabStop = tabStop;
  OffsetRect(&FRect, x, y);
  style |= WS_CHILD | (tabStop ? WS_TABSTOP : 0);
  FHandle = CreateWindowExW(0, cls, text.c_str(), style, FRect.left, FRect.top, FRect.right - FRect.left,
                            FRect.bottom - FRect.top, FParent->FHandle, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (FHandle && !FEnabled) EnableWindow(FHandle, FALSE);
}

// Moves y below the item and adds the gap to the next one. A Spacing other than zero wins, so zero
// means the default and not "no gap". With its bottom at 100, an edit followed by another edit
// continues at 106, and one followed by a check box at 112.
void TNVItem::PlaceTail(int& y) {
  y = FRect.bottom;
  if (FHandle) {
    SendMessageW(FHandle, WM_SETFONT, WPARAM(FParent->FFont), 0);
    ShowWindow(FHandle, SW_SHOWNA);
  }
  if (FSpacing != 0) {
    y += FSpacing;
    return;
  }
  const auto& items = FParent->FItems;
  const size_t i = size_t(FIndex);
  // The last item gets no gap, because the page adds its own margin above the buttons.
  if (i + 1 >= items.size()) return;
  if (IsHeading()) {
    y += 4;
    return;
  }
  const TNVItem* next = items[i + 1].get();
  // Dereferencing makes typeid compare the real classes and not the common base.
  auto sameClass = [](const TNVItem* a, const TNVItem* b) { return typeid(*a) == typeid(*b); };
  if (sameClass(next, this)) {
    if (dynamic_cast<const TNVButton*>(this))
      y += 4;
    else if (dynamic_cast<const TNVEdit*>(this))
      y += 6;
    else
      y += 8;
    return;
  }
  const TNVItem* prev = i > 0 ? items[i - 1].get() : nullptr;
  if (next->IsHeading() && prev && prev->IsHeading())
    y += (i + 2 < items.size() && sameClass(items[i + 2].get(), this)) ? 8 : 12;
  else
    y += 12;
}

void TNVLabel::PlaceOnForm(int x, int& y, HDC dc) {
  y -= 2;
  const std::wstring caption = ReadCaption();
  // DT_CALCRECT draws nothing and only extends the bottom to the height of the wrapped text.
  RECT r{0, 0, FParent->FWidth - 46, 0};
  DrawTextW(dc, caption.c_str(), int(caption.size()), &r, DT_CALCRECT | DT_WORDBREAK);
  const SIZE line = TextSize(dc, caption, SIZE{0, 13});
  // A caption ending in a colon or a question mark is a heading if it fits on one line. With lines
  // of 13 pixels, a bottom of 13 qualifies, while a wrapped caption measures 26 and does not.
  FHeading = !caption.empty() && (caption.back() == L':' || caption.back() == L'?') && r.bottom == line.cy;
  FRect = RECT{0, 0, r.right, r.bottom};
  CreateItemWindow(L"Static", 0, caption, false, x, y);
  PlaceTail(y);
}

void TNVEdit::PlaceOnForm(int x, int& y, HDC dc) {
  const int lineHeight = TextSize(dc, L"Gg", SIZE{0, 13}).cy;
  FRect = RECT{0, 0, FParent->FWidth - 46, (FLines > 1 ? lineHeight * FLines : lineHeight) + 2};
  // ES_WANTRETURN lets Enter start a new line. The message loop of the page makes the matching
  // exception and does not treat Enter as "next item" there.
  const DWORD style = FLines > 1 ? (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL) : ES_AUTOHSCROLL;
  CreateItemWindow(L"Edit", style, FText, true, x + 2, y + 2);
  // FRect grows to include the frame that PaintOnForm draws. On a page 315 wide the control runs
  // from 23 to 292 and FRect from 21 to 294, which leaves 21 pixels on either side.
  InflateRect(&FRect, 2, 2);
  PlaceTail(y);
}

void TNVEdit::WriteOptional(bool value) {
  FOptional = value;
  if (FParent && FParent->FHandle) FParent->CheckContinue();
}

void TNVEdit::WriteValid(bool value) {
  FNValid = !value;
  // The repaint makes the control ask the page for its text colour again, which depends on the
  // valid flag.
  if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
  if (FParent && FParent->FHandle) FParent->CheckContinue();
}

void TNVEdit::WriteText(const std::wstring& value) {
  FText = value;
  // An equal text is not written again, as that would move the caret and could raise a change
  // notification while the user is typing.
  if (FHandle && WindowText(FHandle) != value) SetWindowTextW(FHandle, value.c_str());
  // Raised on every call, with or without a window and even if the text is the same. A handler
  // that writes the text in reply to this event must first check that a change is needed, or it
  // calls itself without end.
  if (FParent) FParent->Fire(nvaItemEvent, this);
}

// The size comes from the properties, else from the bitmap, else it is 32 by 32. It is then
// limited to the page width and a third of the screen height: on a page 315 wide with a frame of
// 8, a bitmap 800 wide is reduced to 265.
void TNVImage::PlaceOnForm(int x, int& y, HDC) {
  const int frame = Frame();
  if (!FBitmap && !FFile.empty()) FBitmap = LoadBitmapFromFile(FFile);
  int w = FRect.right, h = FRect.bottom;
  if (w == 0) w = FBitmap ? FBitmap->GetWidth() : 32;
  if (h == 0) h = FBitmap ? FBitmap->GetHeight() : 32;
  w = std::max(1, std::min(w, FParent->FWidth - frame - 42));
  h = std::max(1, std::min(h, GetSystemMetrics(SM_CYSCREEN) / 3));
  if (FBitmap && (FBitmap->GetWidth() != w || FBitmap->GetHeight() != h)) {
    FBitmap = FBitmap->Zoom(w, h);
    // The frame is built around the size that the scaled bitmap really has, which need not be the
    // one asked for.
    if (FBitmap) {
      w = FBitmap->GetWidth();
      h = FBitmap->GetHeight();
    }
  }
  FRect = RECT{x, y, x + w + frame, y + h + frame};
  PlaceTail(y);
}

void TNVImage::WriteBitmap(const ZetPtr<INVBitmap>& bitmap) {
  // Items are placed at x 21, so a left edge below 1 means that there is no layout yet. The bitmap
  // is only stored then, and PlaceOnForm will fit it.
  if (FRect.left < 1) {
    FBitmap = bitmap;
    return;
  }
  if (!bitmap) {
    FBitmap = nullptr;
  } else {
    // Once the page is laid out, the image has to live with the space it got. A larger bitmap is
    // scaled down and a smaller one keeps its size, with PaintOnForm filling the rest.
    const int roomW = Width() - Frame(), roomH = Height() - Frame();
    if (bitmap->GetWidth() <= roomW && bitmap->GetHeight() <= roomH)
      FBitmap = bitmap;
    else
      FBitmap = bitmap->Zoom(roomW, roomH);
  }
  if (FParent && FParent->FHandle) InvalidateRect(FParent->FHandle, &FRect, FALSE);
}

void TNVImage::PaintOnForm(HDC dc) {
  RECT in = FRect;
  if (FClickable) {
    FrameSolid(dc, in, 2, FrameColor());
    // The frame is two pixels wide but the inset is three, which leaves a gap of one pixel around
    // the content.
    InflateRect(&in, -3, -3);
  }
  if (!FBitmap) FillSolid(dc, in, GetSysColor(COLOR_BTNFACE));
  if (FBorder) {
    FrameSolid(dc, in, 1, GetSysColor(COLOR_WINDOWTEXT));
    InflateRect(&in, -1, -1);
  }
  if (FBitmap) {
    const int bw = FBitmap->GetWidth(), bh = FBitmap->GetHeight();
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Two strips cover what a small bitmap leaves free. With room for 100 by 80 and a bitmap of 60
    // by 50, the right strip runs from 60 to 100 over the full height and the lower one from 0 to
    // 60 below 50, so they do not overlap.
    if (in.left + bw < in.right) FillSolid(dc, in.left + bw, in.top, in.right, in.bottom, face);
    if (in.top + bh < in.bottom) FillSolid(dc, in.left, in.top + bh, std::min(in.right, LONG(in.left + bw)), in.bottom, face);
    // The clipping keeps the bitmap off the frame, and restoring the saved state removes it again
    // for the items painted next.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, in.left, in.top, in.right, in.bottom);
    FBitmap->Draw(dc, in.left, in.top);
    RestoreDC(dc, saved);
  }
}

// ======================================================================== owner drawing

void TNVButton::DrawOwnerItem(HDC dc, UINT state, const RECT& r) {
  // Both tables are indexed by FRole, so they need an entry for every role from 0 to 3.
  static const COLORREF kAccent[4] = {0x80A080, 0xA08080, 0x8080A0, 0x8080A0};
  static const COLORREF kStep[4] = {0x020102, 0x010202, 0x020201, 0x020201};
  const COLORREF accent = kAccent[FRole], step = kStep[FRole];
  const int w = r.right - r.left, h = r.bottom - r.top;
  const std::wstring caption = ReadCaption();
  // Tested before the focus, so a disabled button looks disabled even while it has the focus.
  if (state & ODS_DISABLED) {
    FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
    FillSolid(dc, r.left + 2, r.top + 2, r.right - 2, r.bottom - 2, ShadeColor(GetSysColor(COLOR_BTNFACE), 0x101010, true));
    PaintText(dc, r.left, r.top, caption, L"Arial", 15, false, false, RGB(255, 255, 255), w, h);
  } else if (state & ODS_FOCUS) {
    FillSolid(dc, r, GetSysColor(COLOR_WINDOWTEXT));
    // Each row upwards gets three times what the step lacks to an even grey. A step of 0x020102
    // gives 0x000300, so on a button 32 high the lowest inner row, 29, is black and row 3, 26 rows
    // further up, is 0x004E00.
    const COLORREF add = 3 * (0x020202 - step);
    COLORREF c = 0, top = 0;
    for (int row = h - 3; row >= 2; --row) {
      if (row == 2) c = top;  // the top row repeats the row below it
      FillSolid(dc, r.left + 2, r.top + row, r.left + w - 2, r.top + row + 1, c);
      top = c;
      c += add;
    }
    // Accent pixels alternate with pixels in the topmost gradient colour, which makes a dotted
    // rectangle that marks the focus.
    for (int i = 3; i < w - 3; i += 2) {
      SetPixel(dc, r.left + i, r.top + 3, accent);
      SetPixel(dc, r.left + i, r.top + h - 4, accent);
      SetPixel(dc, r.left + i + 1, r.top + 3, top);
      SetPixel(dc, r.left + i + 1, r.top + h - 4, top);
    }
    for (int j = 3; j < h - 3; j += 2) {
      SetPixel(dc, r.left + 3, r.top + j, accent);
      SetPixel(dc, r.left + w - 4, r.top + j, accent);
      SetPixel(dc, r.left + 3, r.top + j + 1, top);
      SetPixel(dc, r.left + w - 4, r.top + j + 1, top);
    }
    PaintText(dc, r.left, r.top, caption, L"Arial", 15, false, false, GetSysColor(COLOR_WINDOW), w, h);
  } else {
    FillSolid(dc, r, GetSysColor(COLOR_BTNSHADOW));
    FillSolid(dc, r.left + 2, r.top + 2, r.right - 2, r.bottom - 2, GetSysColor(COLOR_BTNFACE));
    COLORREF c = 0xFFFFFF, prev = c;
    for (int row = 3; row < h - 3; ++row) {
      // The last row repeats the one before it. Otherwise the colour drops by one step after each
      // odd row, so rows 4 and 5 share a colour.
      const COLORREF use = row == h - 4 ? prev : c;
      FillSolid(dc, r.left + 3, r.top + row, r.left + w - 3, r.top + row + 1, use);
      prev = use;
      if (row & 1) c -= step;
    }
    PaintText(dc, r.left, r.top, caption, L"Arial", 15, false, true, GetSysColor(COLOR_WINDOWTEXT), w, h);
  }
}

void TNVCheckBox::DrawOwnerItem(HDC dc, UINT state, const RECT& r) {
  FillSolid(dc, r, GetSysColor(COLOR_BTNFACE));
  const int side = r.bottom - r.top;
  // The box is a square as high as the control, and the caption starts four pixels to its right.
  const RECT box{r.left, r.top, r.left + side, r.top + side};
  const bool disabled = (state & ODS_DISABLED) != 0;
  FillSolid(dc, box, FrameColor());
  FillSolid(dc, box.left + 2, box.top + 2, box.right - 2, box.bottom - 2,
            GetSysColor((state & ODS_SELECTED) || disabled ? COLOR_BTNFACE : COLOR_WINDOW));
  const COLORREF mark = GetSysColor(disabled ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT);
  if (FChecked) {
    if (FontInstalled(L"Marlett")) {
      PaintText(dc, box.left, box.top - 1, L"a", L"Marlett", 13, false, false, mark, side, side);
    } else {
      // Without the symbol font the tick is drawn with lines of the same size.
      HPEN pen = CreatePen(PS_SOLID, 2, mark);
      HGDIOBJ old = SelectObject(dc, pen);
      const int s = side, x = box.left, y = box.top - 1;
      // The corners are fractions of the box side, so the tick grows with the box. A side of 20
      // gives offsets of (6,10), (9,13) and (15,6).
      const POINT tick[3] = {{x + s * 3 / 10, y + s / 2}, {x + s * 9 / 20, y + s * 13 / 20}, {x + s * 3 / 4, y + s * 3 / 10}};
      Polyline(dc, tick, 3);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
  }
  RECT cap{box.right + 4, r.top, r.right - 2, r.bottom};
  // A copy in the window colour, one pixel right and down, lies under the grey text and gives the
  // embossed look of a disabled control.
  if (disabled) PaintText(dc, cap.left + 2, cap.top + 1, FCaption, L"Tahoma", 11, false, false, GetSysColor(COLOR_WINDOW), 0, 0);
  PaintText(dc, cap.left + 1, cap.top, FCaption, L"Tahoma", 11, false, false, mark, 0, 0);
  if (state & ODS_FOCUS) DrawFocusRect(dc, &cap);
}

// ======================================================================== the page window

TNVForm::TNVForm(TNVAssistant* parent, const std::wstring& title, const std::string& stream,
                 const ZetPtr<IZetRef>& exception, int step, int steps)
    : FParent(parent), FTitle(title), FStep(step), FSteps(steps), FException(exception) {
  static const wchar_t* const kNames[3] = {L"ContinueBtn", L"SkipBtn", L"CancelBtn"};
  static const wchar_t* const kCaptions[3] = {L"Next >", L"Skip", L"Cancel"};
  // The order is fixed: the index serves as the role for drawing and selects the modal result.
  // Streams find these buttons by name later and change them, so they must exist before a stream
  // is read.
  for (int i = 0; i < 3; ++i) {
    ZetPtr<TNVButton> b = MakeZet<TNVButton>();
    b->FName = kNames[i];
    b->FCaption = kCaptions[i];
    b->FRole = i;
    AddItem(ZetPtr<TNVItem>(b.get()));
  }
}

LRESULT CALLBACK TNVForm::PageProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The creation message carries the page pointer that Execute passed in. Messages that arrive
  // before it find no page and get the default handling.
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(wnd, GWLP_USERDATA, LONG_PTR(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  auto* form = reinterpret_cast<TNVForm*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!form) return DefWindowProcW(wnd, msg, wp, lp);
  // A C++ exception must not travel through the system code that called this procedure, so it ends
  // here and the message counts as handled.
  try {
    return form->WndProc(wnd, msg, wp, lp);
  } catch (...) {
    return 0;
  }
}

void TNVForm::PaintBackground(HDC dc) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  FillSolid(dc, 0, 0, FWidth, FHeight, ShadeColor(face, 0x080808, true));
  RECT cont{};
  GetWindowRect(Button(0)->FHandle, &cont);
  MapWindowPoints(nullptr, FHandle, reinterpret_cast<POINT*>(&cont), 2);
  // The panel ends ten pixels above the buttons. If the Continue window does not exist yet, its
  // place is computed from the page height with a 32-pixel button and a 9-pixel margin.
  const int bottom = (Button(0)->FHandle ? cont.top : FHeight - 41) - 10;
  const RECT panel{8, 25, FWidth - 9 + 1, bottom + 1};
  FillSolid(dc, panel, face);
  HPEN pen = CreatePen(PS_DOT, 1, ShadeColor(face, 0x101010, false));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, face);
  Rectangle(dc, panel.left, panel.top, panel.right, panel.bottom);
  Rectangle(dc, panel.left + 1, panel.top + 1, panel.right - 1, panel.bottom - 1);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  PaintText(dc, 11, 6, FMessage, L"Arial", 15, true, true, GetSysColor(COLOR_3DDKSHADOW), 0, 0);
  if (FSteps > 1) {
    // Each step takes 19 pixels, counted from the right edge. On a page 315 wide at step 2 of 3
    // the numbers stand at 255, 274 and 293, and the box from 267 to 288 surrounds the second one.
    // This formula and the one for x below have to change together.
    const int b = FWidth - (FSteps - FStep) * 19 - 29;
    FillSolid(dc, b, 2, b + 21, 23, GetSysColor(COLOR_BTNSHADOW));
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    FillSolid(dc, b + 2, 4, b + 19, 8, window);
    for (int row = 7; row <= 20; ++row)
      FillSolid(dc, b + 2, row, b + 19, row + 1, window - COLORREF(std::min(row, 19) - 7) * 0x020202);
    for (int n = 1; n <= FSteps; ++n) {
      const int x = FWidth - FSteps * 19 - 3 + (n - 1) * 19;
      const std::wstring text = std::to_wstring(n);
      const bool current = n == FStep;
      PaintText(dc, x, 4, text, L"Arial", 15, true, current,
                GetSysColor(current ? COLOR_WINDOWTEXT : COLOR_BTNSHADOW), 0, 0);
    }
  }
}

LRESULT TNVForm::WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        // The remembered control may have been destroyed in the meantime, hence the IsWindow test.
        if (FLastFocus && IsWindow(FLastFocus)) SetFocus(FLastFocus);
      } else {
        FLastFocus = GetFocus();
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      for (auto& i : FItems) i->PaintOnForm(dc);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      PaintBackground(HDC(wp));
      return 1;
    case WM_CLOSE:
      // The close box and Escape both come through here. The result is set before the event and
      // before the owner is released, since both may look at it. Leaving the switch lets the
      // default procedure destroy the window.
      StopTimer();
      FModalResult = nvmCancel;
      Fire(nvaFormClose, nullptr);
      // As a dialog ends: the owner is enabled before the page goes, so that it is the window
      // the system activates (a disabled one would leave no window active, no key working).
      EnableOwner();
      break;
    case WM_DESTROY:
      // This ends the message loop in Execute.
      FHandle = nullptr;
      break;
    case WM_SETCURSOR: {
      POINT pt;
      GetCursorPos(&pt);
      ScreenToClient(wnd, &pt);
      if (IsWindowEnabled(wnd) && ImageAt(pt.x, pt.y)) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
        return 1;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (TNVItem* i = ItemOfWindow(d->hwndItem)) {
        RECT r;
        GetClientRect(d->hwndItem, &r);
        i->DrawOwnerItem(d->hDC, d->itemState, r);
      }
      return 1;
    }
    case WM_COMMAND: {
      // The default handling runs first, while the window still exists, because a button further
      // down may destroy it.
      const LRESULT res = DefWindowProcW(wnd, msg, wp, lp);
      const UINT code = HIWORD(wp);
      HWND ctl = HWND(lp);
      if (ctl && (code == EN_SETFOCUS || code == EN_KILLFOCUS)) {
        RECT r;
        GetWindowRect(ctl, &r);
        MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&r), 2);
        InflateRect(&r, 3, 3);
        // Only the three-pixel border around the edit is invalidated, as four strips, so the text
        // inside is not repainted and does not flicker.
        const RECT strips[4] = {{r.left, r.top, r.right, r.top + 3},
                                {r.left, r.top, r.left + 3, r.bottom},
                                {r.right - 3, r.top, r.right, r.bottom},
                                {r.left, r.bottom - 3, r.right, r.bottom}};
        for (const RECT& s : strips) InvalidateRect(wnd, &s, TRUE);
      } else if (ctl && code == BN_SETFOCUS) {
        // Only a plain push button: the style would turn an owner-drawn one into a plain one.
        if ((GetWindowLongPtrW(ctl, GWL_STYLE) & BS_TYPEMASK) != BS_OWNERDRAW)
          PostMessageW(ctl, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      } else if (ctl && code == EN_CHANGE) {
        // The event comes before the check, so a handler that judges the new text has its verdict
        // counted when Continue is enabled or disabled.
        if (TNVItem* i = ItemOfWindow(ctl)) Fire(nvaItemEvent, i);
        CheckContinue();
      } else if ((code == BN_CLICKED && ctl) || (wp == IDOK && !ctl)) {
        // Serves clicks and also the Enter key, which the dialog handling reports as IDOK without
        // a control. In that case the focused item counts, but only if it is one of the standard
        // buttons.
        TNVItem* item = ItemOfWindow(ctl ? ctl : GetFocus());
        if (!ctl && item && item->FIndex > 2) item = nullptr;
        if (!item) return res;
        ZetPtr<TNVItem> hold(item);
        // The tick is flipped before the event, so the handler reads the new state.
        if (auto* cb = dynamic_cast<TNVCheckBox*>(item)) cb->WriteChecked(!cb->FChecked);
        Fire(nvaItemEvent, item);
        // The handler may have closed the page, so the window is tested again before the page is
        // ended.
        if (item->FIndex <= 2 && FHandle) {
          StopTimer();
          FModalResult = item->FIndex == 0 ? nvmOk : item->FIndex == 1 ? nvmSkip : nvmCancel;
          // Edits store their text and drop their handles before the close event, so handlers read
          // the stored text. This happens only for Continue.
          if (FModalResult == nvmOk)
            for (auto& i : FItems)
              if (dynamic_cast<TNVEdit*>(i.get())) i->ForgetWindow();
          Fire(nvaFormClose, nullptr);
          EnableOwner();
          DestroyWindow(wnd);
        }
      }
      return res;
    }
    case WM_TIMER:
      if (wp == kPageTimer) {
        // A timer tick reaches the handlers as an item event without an item, which tells it apart
        // from a user action.
        Fire(nvaItemEvent, nullptr);
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT: {
      HDC dc = HDC(wp);
      COLORREF c = 0x008000;
      if (auto* e = dynamic_cast<TNVEdit*>(ItemOfWindow(HWND(lp))))
        c = e->FNColored ? 0 : e->FNValid ? 0x000080 : 0x008000;
      SetTextColor(dc, c);
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return LRESULT(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_LBUTTONDOWN:
      // The coordinates are cast to short because a captured mouse can be left of or above the
      // page, where they are negative. The capture brings the release here even if the pointer has
      // left the window.
      if ((FCap = ImageAt(short(LOWORD(lp)), short(HIWORD(lp))))) SetCapture(wnd);
      return 0;
    case WM_LBUTTONUP:
      if (FCap) {
        ReleaseCapture();
        TNVItem* cap = FCap;
        FCap = nullptr;
        // A click counts only if the button is released over the image where it was pressed, so
        // the user can still pull away.
        if (ImageAt(short(LOWORD(lp)), short(HIWORD(lp))) == cap) Fire(nvaItemEvent, cap);
      }
      return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// Builds the window, runs a message loop of its own and returns when the page has ended. If the
// window cannot be created, the result is nvmInvalid.
TNVModalResult TNVForm::Execute(HWND parentWindow) {
  if (FSkip) return nvmSkip;
  // Declared before the modal guard and so released after it, which keeps the page alive while the
  // guard cleans up.
  ZetPtr<INVForm> hold(this);
  // The page is modal over its parent until it ends, also when a fault lands past it: then its
  // window goes too.
  struct TModalPage {
    TNVForm* form;
    HWND parent;
    bool disabledParent;
    // A parent that is disabled already is left alone. Within a running assistant the parent is
    // disabled before the first page, so no page enables it on its own between two pages; a page
    // that runs by itself disables and enables it here.
    TModalPage(TNVForm* f, HWND p)
        : form(f), parent(p), disabledParent(p && IsWindow(p) && IsWindowEnabled(p)) {
      if (disabledParent) EnableWindow(parent, FALSE);
      form->FDisabledOwner = disabledParent ? parent : nullptr;
      NoteScope(this);
    }
    ~TModalPage() {
      NoteReleased(this);
      // The window is still there only when Execute was left early, such as by a skip in the show
      // event. The owner comes back before the window goes, the same order as in a normal close.
      if (form->FHandle && IsWindow(form->FHandle)) {
        form->EnableOwner();
        DestroyWindow(form->FHandle);
      }
      form->FHandle = nullptr;
      // The child windows died with the page, and a stale handle would send later property writes
      // to a window that no longer exists.
      for (auto& i : form->FItems) i->FHandle = nullptr;
      form->FDisabledOwner = nullptr;
      if (disabledParent) {
        EnableWindow(parent, TRUE);
        SetActiveWindow(parent);
      }
    }
  } modal(this, parentWindow);

  WNDCLASSW wc{};
  wc.lpfnWndProc = PageProc;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kPageClass;
  wc.style = CS_CLASSDC | CS_PARENTDC;
  RegisterClassW(&wc);
  FModalResult = nvmInvalid;
  FLastFocus = nullptr;
  // The size is provisional, because the real one depends on the items, which need this window as
  // their parent. The page stays hidden until all is laid out.
  HWND wnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kPageClass, FTitle.c_str(), WS_CAPTION | WS_SYSMENU, 0, 0, 200,
                             200, parentWindow, nullptr, wc.hInstance, this);
  if (!wnd) return FModalResult;
  FHandle = wnd;
  HMENU sys = GetSystemMenu(wnd, FALSE);
  for (UINT cmd : {SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE, SC_SIZE}) DeleteMenu(sys, cmd, MF_BYCOMMAND);

  // Standard buttons: their sizes set the page width.
  int buttonsWidth = 0, buttonHeight = 23;
  for (int i = 0; i < 3; ++i) {
    TNVButton* b = Button(i);
    const SIZE s = b->FNoOwnerDraw ? FontTextSize(L"Tahoma", 11, false, b->ReadCaption())
                                   : FontTextSize(L"Arial", 15, false, b->ReadCaption());
    // The width of -8 for an invisible button cancels the gap that belongs to it. With Continue
    // and Cancel at 85 each, the sum is 85 - 8 + 85 + 32 = 194, which is exactly two buttons and
    // three gaps of 8.
    const int w = b->FInvisible ? -8 : std::max(int(s.cx) + 20, b->FNoOwnerDraw ? 75 : 85);
    const int h = b->FNoOwnerDraw ? 23 : 32;
    b->FRect = RECT{0, 0, w, h};
    buttonsWidth += w;
    if (i == 0) buttonHeight = h;
  }
  const SIZE msgSize = FontTextSize(L"Arial", 15, true, FMessage);
  // The width must be final before any item is placed, since labels, edits and images fit
  // themselves to it. The message gets extra room for the step numbers at its right.
  FWidth = std::max({buttonsWidth + 32, 315, FMinWidth, int(msgSize.cx) + FSteps * 19 + 36});

  HDC measure = CreateCompatibleDC(nullptr);
  if (!FFont) FFont = MakeFont(L"Tahoma", 11, false);
  HGDIOBJ oldFont = SelectObject(measure, FFont);
  int y = 40;
  // The first three items are left out, as their row can be placed only when the height of the
  // contents is known.
  for (size_t i = 3; i < FItems.size(); ++i) FItems[i]->PlaceOnForm(21, y, measure);
  FHeight = y + buttonHeight + 33;
  SelectObject(measure, oldFont);
  DeleteDC(measure);

  TNVButton *cont = Button(0), *skip = Button(1), *cancel = Button(2);
  const int by = FHeight - buttonHeight - 9;
  // Until the loop below, right still holds the plain width while left is already a position. The
  // width must therefore be read before the rectangle is rebuilt.
  auto width = [](TNVButton* b) { return int(b->FRect.right); };
  // Plain buttons without Skip stand together at the right, as in a system dialog: with widths of
  // 75 on a page of 315, Cancel is at 232 and Continue at 149. Otherwise Continue and Skip stand
  // at the left and Cancel at the right.
  if (cont->FNoOwnerDraw && cancel->FNoOwnerDraw && skip->FInvisible) {
    cancel->FRect.left = FWidth - width(cancel) - 8;
    cont->FRect.left = cancel->FRect.left - 8 - width(cont);
    skip->FRect.left = 8;
  } else {
    cont->FRect.left = 8;
    skip->FRect.left = 8 + width(cont) + 8;
    cancel->FRect.left = FWidth - width(cancel) - 8;
  }
  for (int i = 0; i < 3; ++i) {
    TNVButton* b = Button(i);
    const int w = std::max(0, width(b)), h = int(b->FRect.bottom);
    b->FRect = RECT{b->FRect.left, by, b->FRect.left + w, by + h};
    b->FTabStop = true;
    DWORD style = WS_CHILD | WS_TABSTOP | BS_NOTIFY | (b->FNoOwnerDraw ? 0 : BS_OWNERDRAW) |
                  (b->FInvisible ? 0 : WS_VISIBLE);
    b->FHandle = CreateWindowExW(0, L"Button", b->ReadCaption().c_str(), style, b->FRect.left, by, w, h, wnd, nullptr,
                                 wc.hInstance, nullptr);
    SendMessageW(b->FHandle, WM_SETFONT, WPARAM(FFont), 0);
    // Writes the unchanged flag back, because this also applies the enabled state to the new
    // window.
    b->WriteForceDisabled(b->FForceDisabled);
  }
  CheckContinue();

  // The pointer outlives the temporary reference, because the page's own list keeps the item. If
  // the name is missing or unknown, the search starts after Cancel, so the first usable content
  // item gets the focus.
  if (TNVItem* first = FActiveControl.empty() ? nullptr : ByName<TNVItem>(FActiveControl).get())
    first->FocusItem();
  else
    MoveFocus(Button(2), false);

  RECT r{0, 0, FWidth, FHeight};
  // Adds the caption and the frame, so that the client area gets the computed size.
  AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(wnd, GWL_STYLE)), FALSE, DWORD(GetWindowLongPtrW(wnd, GWL_EXSTYLE)));
  const int ww = r.right - r.left, wh = r.bottom - r.top;
  SetWindowPos(wnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - ww) / 2, (GetSystemMetrics(SM_CYSCREEN) - wh) / 2, ww,
               wh, SWP_NOZORDER | SWP_NOACTIVATE);

  // All controls exist but the page is not visible yet, so a handler can fill them unseen. If it
  // marks the page as skipped, the return below leaves the cleanup to the modal guard.
  Fire(nvaFormShow, nullptr);
  if (FSkip) return nvmSkip;
  ShowWindow(wnd, IsIconic(wnd) ? SW_RESTORE : SW_SHOWNORMAL);
  BringWindowToTop(wnd);
  SetForegroundWindow(wnd);
  if (FTimer > 0) SetTimer(wnd, kPageTimer, FTimer, nullptr);

  MSG m;
  while (FHandle && IsWindow(wnd)) {
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // A quit message ends the page: the window goes and the quit is left for the loop above.
      if (IsWindow(wnd)) {
        StopTimer();
        EnableOwner();
        DestroyWindow(wnd);
      }
      // Only a real quit is posted again; a failed read of the queue just ends the page.
      if (got == 0) PostQuitMessage(int(m.wParam));
      break;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      // Dropped while Cancel is disabled: a multi-line edit would close its parent on Escape.
      if (!cancel->FHandle || !IsWindowEnabled(cancel->FHandle)) continue;
      FModalResult = nvmCancel;
      // The key message is turned into a close message for the page, whichever control had the
      // focus, so Escape takes the same path as the close box.
      m.hwnd = wnd;
      m.message = WM_CLOSE;
      m.wParam = m.lParam = 0;
    } else if (m.message == WM_CHAR && m.wParam == L'\t') {
      MoveFocus(ItemOfWindow(m.hwnd), (GetKeyState(VK_SHIFT) & 0x8000) != 0);
      continue;
    } else if (m.message == WM_KEYDOWN && m.wParam == VK_RETURN) {
      TNVItem* item = ItemOfWindow(m.hwnd);
      // Enter moves on from single-line edits and check boxes. On a button it passes through to
      // the dialog handling, and a multi-line edit keeps it for a new line.
      if (item && !dynamic_cast<TNVButton*>(item)) {
        auto* e = dynamic_cast<TNVEdit*>(item);
        if (!(e && e->FLines > 1)) {
          MoveFocus(item, false);
          continue;
        }
      }
    }
    if (!IsDialogMessageW(wnd, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return FModalResult;
}

// ======================================================================== the form reader

namespace {

TFLMutex gHandlersLock;
// The list is built on first use with the two built-in handlers. Callers must hold gHandlersLock,
// also while they work with the returned reference.
std::vector<std::pair<std::wstring, TNVActionHandler>>& Handlers() {
  static std::vector<std::pair<std::wstring, TNVActionHandler>> handlers{
      {L"Faultline.HandleContactForm", HandleContactForm},
      {L"Faultline.HandleScreenshotForm", HandleScreenshotForm}};
  return handlers;
}

// Reads a form stream with a cursor that never passes the end. Each helper returns false when data
// runs out, and that ends the whole read. The bytes are not copied, so the string must outlive the
// reader.
class TFormReader {
 public:
  TFormReader(TNVForm* page, const std::string& s) : page_(page), p_(reinterpret_cast<const uint8_t*>(s.data())), n_(s.size()) {}

  bool Run() {
    // Skips the four signature bytes, which the caller has checked.
    pos_ = 4;
    if (!ReadObject(0)) {
      ShowErrorBox(L"Internal error: Invalid assistant resource (" + reason_ + L").");
      return false;
    }
    return true;
  }

 private:
  TNVForm* page_;
  const uint8_t* p_;
  size_t n_, pos_ = 0;
  // Running out of data is the default reason; an unknown value type or too deep nesting replaces
  // it.
  std::wstring reason_ = L"truncated";

  bool Byte(uint8_t& b) {
    if (pos_ >= n_) return false;
    b = p_[pos_++];
    return true;
  }
  bool Bytes(size_t count, std::string& out) {
    // Compares with what is left, without adding to the position, so a huge count cannot wrap
    // around and pass.
    if (count > n_ - pos_) return false;
    out.assign(reinterpret_cast<const char*>(p_ + pos_), count);
    pos_ += count;
    return true;
  }
  // Reads the low byte first and extends the sign by shifting up and back down. The single byte FE
  // becomes FE000000 and then -2, and the bytes 10 27 give 10000.
  bool Int(int bytes, int32_t& v) {
    std::string b;
    if (!Bytes(size_t(bytes), b)) return false;
    uint32_t u = 0;
    for (int i = bytes; i-- > 0;) u = u << 8 | uint8_t(b[size_t(i)]);
    const int shift = 32 - 8 * bytes;
    v = shift ? int32_t(u << shift) >> shift : int32_t(u);
    return true;
  }
  bool ShortText(std::wstring& out) {
    uint8_t len = 0;
    std::string b;
    if (!Byte(len) || !Bytes(len, b)) return false;
    out = Utf8ToUtf16(b);
    return true;
  }
  // Turns every supported value into text, so that items need only one way to take a property and
  // convert it back themselves. The length of an unknown type is not known, so it cannot be
  // stepped over and the read fails.
  bool Value(std::wstring& text) {
    uint8_t type;
    if (!Byte(type)) return false;
    int32_t i = 0;
    std::string b;
    uint8_t len8 = 0;
    switch (type) {
      case 2: case 3: case 4:
        if (!Int(type == 2 ? 1 : type == 3 ? 2 : 4, i)) return false;
        text = std::to_wstring(i);
        return true;
      case 6: case 7:
        if (!Byte(len8) || !Bytes(len8, b)) return false;
        text = type == 6 ? AnsiToWide(b) : Utf8ToUtf16(b);
        return true;
      case 8: text = L"0"; return true;
      case 9: text = L"1"; return true;
      case 12: case 20:
        // A negative length is refused before the cast, which would turn it into an enormous one.
        if (!Int(4, i) || i < 0 || !Bytes(size_t(i), b)) return false;
        text = type == 12 ? AnsiToWide(b) : Utf8ToUtf16(b);
        return true;
      case 18: {
        // The count is compared with half of the remaining bytes, so that doubling it cannot
        // overflow. The characters are put together from two bytes, the low one first.
        if (!Int(4, i) || i < 0 || size_t(i) > (n_ - pos_) / 2 || !Bytes(size_t(i) * 2, b)) return false;
        text.assign(size_t(i), L'\0');
        for (size_t k = 0; k < size_t(i); ++k) text[k] = wchar_t(uint8_t(b[2 * k]) | uint8_t(b[2 * k + 1]) << 8);
        return true;
      }
      default:
        reason_ = HexId(type);
        return false;
    }
  }
  // A zero byte ends a list, while any other value is the length of the next name. The byte must
  // therefore stay unread until that is known.
  bool Peek(uint8_t& b) const {
    if (pos_ >= n_) return false;
    b = p_[pos_];
    return true;
  }
  void ApplyToPage(const std::wstring& name, const std::wstring& value) {
    if (name == L"MinWidth")
      page_->FMinWidth = IntText(value);
    else if (name == L"Message")
      page_->FMessage = value;
    else if (name == L"ActiveControl")
      page_->FActiveControl = value;
    else if (name == L"Timer")
      page_->FTimer = uint32_t(std::max(0, IntText(value)));
    else if (name == L"OnAction")
      page_->FOnAction = value.empty() ? nullptr : FindAssistantHandler(value);
  }
  // An object is a class name, a name, its properties up to a zero byte and then its children up
  // to another. Children are read by recursion, but all items go into the one flat list of the
  // page, in stream order.
  bool ReadObject(int depth) {
    if (depth > kMaxFormDepth) {
      reason_ = L"nesting";
      return false;
    }
    std::wstring cls, name;
    if (!ShortText(cls) || !ShortText(name)) return false;
    // The first letter is not compared, as it is replaced by T before the class names are checked.
    if (!cls.empty()) cls[0] = L'T';
    if (name == L"AbortBtn") name = L"CancelBtn";
    ZetPtr<TNVItem> target;
    if (cls == L"TNVButton") {
      // A button named like a standard one changes that button instead of adding another. Any
      // other button becomes a content item.
      for (int i = 0; i < 3 && !target; ++i)
        if (page_->FItems[size_t(i)]->FName == name) target = page_->FItems[size_t(i)];
      if (!target) {
        ZetPtr<TNVButton> b = MakeZet<TNVButton>();
        b->FName = name;
        target = ZetPtr<TNVItem>(b.get());
        page_->AddItem(target);
      }
    } else if (cls == L"TNVLabel" || cls == L"TNVEdit" || cls == L"TNVCheckBox" || cls == L"TNVImage") {
      TNVItem* item = cls == L"TNVLabel" ? static_cast<TNVItem*>(new TNVLabel)
                      : cls == L"TNVEdit" ? static_cast<TNVItem*>(new TNVEdit)
                      : cls == L"TNVCheckBox" ? static_cast<TNVItem*>(new TNVCheckBox)
                                              : static_cast<TNVItem*>(new TNVImage);
      target = ZetPtr<TNVItem>(item);
      item->FName = name;
      page_->AddItem(target);
    } else if (page_->FName.empty()) {
      // The first named object that is not an item gives the page its name; later ones leave it as
      // it is. Properties of such objects go to the page.
      page_->FName = name;
    }
    uint8_t b;
    for (;;) {
      if (!Peek(b)) return false;
      if (b == 0) break;
      std::wstring prop, value;
      if (!ShortText(prop) || !Value(value)) return false;
      if (target)
        target->ApplyProperty(prop, value);
      else
        ApplyToPage(prop, value);
    }
    ++pos_;
    for (;;) {
      if (!Peek(b)) return false;
      if (b == 0) break;
      if (!ReadObject(depth + 1)) return false;
    }
    ++pos_;
    return true;
  }
};

}  // namespace

// Replaces the handler if the name is known already, ignoring case, so each name has one entry and
// built-in handlers can be exchanged. Pages read earlier keep the pointer that they looked up.
void RegisterAssistantHandler(const std::wstring& name, TNVActionHandler handler) {
  std::lock_guard<TFLMutex> lock(gHandlersLock);
  for (auto& h : Handlers())
    if (SameNoCaseW(h.first, name)) {
      h.second = handler;
      return;
    }
  Handlers().emplace_back(name, handler);
}

// Gives null for an unknown name. A page with a null handler still runs, it just raises no events
// of its own.
TNVActionHandler FindAssistantHandler(const std::wstring& name) {
  std::lock_guard<TFLMutex> lock(gHandlersLock);
  for (auto& h : Handlers())
    if (SameNoCaseW(h.first, name)) return h.second;
  return nullptr;
}

bool ReadAssistantForm(const ZetPtr<INVForm>& page, const std::string& stream) {
  auto* form = dynamic_cast<TNVForm*>(page.get());
  // A page of another implementation or a stream without the signature is refused without a
  // message. An error box appears only when a stream that starts correctly cannot be read to its
  // end.
  if (!form || stream.size() < 4 || stream.compare(0, 4, "TPF0") != 0) return false;
  return TFormReader(form, stream).Run();
}

// Makes one page for each stream, in order. A stream without the signature still gives a page,
// with only the standard buttons, and is counted in the steps.
ZetPtr<INVAssistant> BuildAssistant(const std::wstring& title, const std::vector<std::string>& streams,
                                    const ZetPtr<IZetRef>& exception) {
  ZetPtr<TNVAssistant> a = MakeZet<TNVAssistant>();
  a->FTitle = title;
  a->FException = exception;
  const int n = int(streams.size());
  for (int i = 0; i < n; ++i) {
    ZetPtr<TNVForm> f(new TNVForm(a.get(), title, streams[size_t(i)], exception, i + 1, n));
    a->FForms.push_back(f);
    const std::string& s = streams[size_t(i)];
    if (s.size() >= 4 && s.compare(0, 4, "TPF0") == 0) ReadAssistantForm(ZetPtr<INVForm>(f.get()), s);
    // Raised after the stream has been read, so that a handler named in it already receives the
    // event. The caller gets the assistant only later, so a handler it sets there misses this one.
    f->Fire(nvaFormCreate, nullptr);
  }
  return ZetPtr<INVAssistant>(a.get());
}

ZetPtr<INVAssistant> AssistantFromResources(HMODULE module, const std::wstring& title,
                                            const std::vector<std::wstring>& formNames,
                                            const ZetPtr<IZetRef>& exception) {
  std::vector<std::string> streams;
  for (const std::wstring& name : formNames) {
    // The resource name is the prefix plus the form name in capitals, so a form called Contact is
    // looked up as TFLCONTACT.
    const std::wstring res = L"TFL" + UpperTextW(name);
    streams.push_back(LoadResourceBytes(module, MAKEINTRESOURCEW(10), res.c_str()));
  }
  return BuildAssistant(title, streams, exception);
}
