// The window layer: a small retained-mode layer over raw Win32 controls with the semantics the
// programs were designed around (changes made by code fire the events a user change fires,
// modal forms disable their owner, close action "free", key preview, lookup by name).
// This header holds the base class of every control, the form and the application object;
// uiControls.h holds the control kinds. See ui/README.md for a short guide.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zetTypes.h"

class Control;
class Form;
class Button;
class Timer;

// Shift state bits passed with key and mouse events.
enum ShiftState : UINT { ssShift = 1, ssAlt = 2, ssCtrl = 4 };

// Modal results share the values of the message box answers (IDOK, IDCANCEL...).
enum ModalResultValue : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                              mrIgnore = 5, mrYes = 6, mrNo = 7 };

enum class CloseAction { None, Hide, Free, Minimize };

enum class Kind { Form, Panel, GroupBox, Label, Button, CheckBox, RadioButton, Edit, Memo,
                  ComboBox, UpDown, TrackBar, ProgressBar, PaintBox, Image, ListView, TreeView,
                  PageControl, TabSheet };

using NotifyEvent = std::function<void(Control& sender)>;
// key may be changed; setting it to 0 consumes the key.
using KeyEvent = std::function<void(Control& sender, WORD& key, UINT shift)>;
using KeyPressEvent = std::function<void(Control& sender, wchar_t& key)>;
using PaintEvent = std::function<void(Control& sender, HDC dc)>;
// state holds the ODS_* bits of the owner-draw item.
using DrawItemEvent = std::function<void(Control& sender, int index, HDC dc, const RECT& rect, UINT state)>;
using MouseEvent = std::function<void(Control& sender, int button, UINT shift, int x, int y)>;
// pos is in screen coordinates (-1,-1 when opened from the keyboard).
using ContextPopupEvent = std::function<void(Control& sender, POINT pos, bool& handled)>;
// Sees every message of the control first; return true when handled (result is then returned).
using MessageHook = std::function<bool(Control& sender, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)>;

// Creation flags, shared by code and layout tables. Each kind reads the flags that concern it.
enum ControlFlags : unsigned {
  cfDisabled = 1u << 0,
  cfHidden = 1u << 1,
  cfChecked = 1u << 2,     // check box, radio button
  cfDefault = 1u << 3,     // button: Enter clicks it; modal result OK
  cfCancel = 1u << 4,      // button: Escape clicks it; modal result Cancel
  cfReadOnly = 1u << 5,    // edit, memo
  cfNoTabStop = 1u << 6,
  cfBorder = 1u << 7,      // panel, paint box, image: sunken border; label: sunken frame
  cfRight = 1u << 8,       // label, edit: right-aligned text
  cfCenter = 1u << 9,      // label: centred text
  cfWordWrap = 1u << 10,   // label, memo
  cfOwnerDraw = 1u << 11,  // combo box, list view
  cfOwnerData = 1u << 12,  // list view
  cfVertical = 1u << 13,   // track bar
  cfHorizontal = 1u << 14, // up-down
  cfPassword = 1u << 15,   // edit
  cfNumber = 1u << 16,     // edit: digits only
  cfEditable = 1u << 17,   // combo box: drop-down with an edit field
  cfMultiSelect = 1u << 18,// list view
  cfNoHeader = 1u << 19,   // list view
  cfGridLines = 1u << 20,  // list view
  cfCheckBoxes = 1u << 21, // list view
  cfBold = 1u << 22,       // label, check box...: bold dialog font
  cfNoPrefix = 1u << 23,   // label: "&" is shown as is
  cfShowSelAlways = 1u << 24,
  cfLink = 1u << 25,       // label: a link (underlined, hand cursor, tab stop; Return and Space click it)
};

// Arguments shared by every control kind; x, y, w, h in pixels at 96 DPI relative to the parent's
// client area. parent nullptr means the form.
struct ControlArgs {
  std::string name;
  std::wstring caption;
  int x = 0, y = 0, w = 0, h = 0;
  Control* parent = nullptr;
  unsigned flags = 0;
  intptr_t tag = 0;
};

// One line of a layout table: parent names a control defined earlier ("" = the form).
struct ControlDef {
  Kind kind;
  const char* name;
  const wchar_t* caption;
  int x, y, w, h;
  const char* parent = "";
  unsigned flags = 0;
  intptr_t tag = 0;
};

// Base of every control and of the form. Owns its window; the form owns the controls.
class Control {
 public:
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control();

  Kind GetKind() const { return kind_; }
  HWND Handle() const { return hwnd_; }
  const std::string& Name() const { return name_; }
  Control* Parent() const { return parent_; }
  // The controls that have this one as parent, in the order they were made.
  const std::vector<Control*>& Children() const { return children_; }
  Form* OwnerForm() const { return form_; }
  static Control* FromHandle(HWND wnd);

  // Own flags: a control can be enabled while its parent is not (as the VCL keeps them).
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool on);
  bool Visible() const { return visible_; }
  void SetVisible(bool on);
  // Visible and enabled together with all its parents: what a user can reach.
  bool Reachable() const;

  std::wstring Caption() const;
  virtual void SetCaption(const std::wstring& text);
  // CLR_DEFAULT: the system's text colour.
  COLORREF FontColor() const { return fontColor_; }
  void SetFontColor(COLORREF c);
  void SetBold(bool bold);

  RECT Bounds() const;  // in the parent's client coordinates
  void SetBounds(int x, int y, int w, int h);
  int Left() const { return Bounds().left; }
  int Top() const { return Bounds().top; }
  int Width() const;
  int Height() const;
  RECT ClientRect() const;

  void SetFocus();
  bool Focused() const;
  // The window of this control or of one below it that has the focus; nullptr when none has.
  HWND FocusWithin() const;
  void Invalidate();

  intptr_t Tag = 0;

  NotifyEvent OnClick, OnDblClick, OnChange, OnEnter, OnExit;
  KeyEvent OnKeyDown, OnKeyUp;
  KeyPressEvent OnKeyPress;
  MouseEvent OnMouseDown, OnMouseUp;
  ContextPopupEvent OnContextPopup;
  MessageHook OnMessage;
  // Sees the notifications (WM_NOTIFY) this control sends to its parent before the layer does
  // (custom draw, drag starts...); return true when handled.
  std::function<bool(Control& sender, NMHDR* nm, LRESULT& result)> OnNotify;

 protected:
  Control(Form* form, Kind kind, const ControlArgs& a);
  // Creates the window: a system class is subclassed, a class of ours gets our procedure.
  void CreateHandle(const wchar_t* cls, DWORD style, DWORD exStyle, const ControlArgs& a);
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefProc(UINT msg, WPARAM wp, LPARAM lp);
  // Messages a child sent to its parent, reflected to the child's object.
  virtual bool HandleCommand(WORD code) { (void)code; return false; }
  virtual bool HandleNotify(NMHDR* nm, LRESULT& result) { (void)nm; (void)result; return false; }
  virtual bool HandleDrawItem(DRAWITEMSTRUCT* dis);
  virtual bool HandleMeasureItem(MEASUREITEMSTRUCT* mis) { (void)mis; return false; }
  virtual void HandleScroll(WORD code) { (void)code; }
  virtual HBRUSH HandleCtlColor(HDC dc, UINT msg);
  void Fire(const NotifyEvent& e) { if (e) e(*this); }
  HWND ParentHandle() const;
  // The focus within this control when a change of its own flag (on before) may take it away.
  HWND FocusLeaving(bool wasOn) const;
  void FocusMovesOn(HWND from);

 public:
  DrawItemEvent OnDrawItem;
  int ItemHeight = 0;  // owner-draw item height; 0 = from the font

 private:
  friend class Form;
  friend class Application;
  friend LRESULT UiDispatch(Control* c, HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  friend LRESULT CALLBACK UiWndProc(HWND, UINT, WPARAM, LPARAM);
  friend LRESULT CALLBACK UiControlProc(HWND, UINT, WPARAM, LPARAM);

  Form* form_;
  Kind kind_;
  std::string name_;
  Control* parent_;
  std::vector<Control*> children_;
  size_t order_ = 0;  // place in the form's list
  HWND hwnd_ = nullptr;
  WNDPROC baseProc_ = nullptr;  // a system class's procedure, which ours passes messages on to
  bool enabled_ = true;
  bool visible_ = true;
  bool inContextPopup_ = false;  // a context menu request of this control is being handled
  COLORREF fontColor_ = CLR_DEFAULT;
  HFONT boldFont_ = nullptr;
};

enum class FormBorder { Dialog, Sizeable, Single, ToolWindow, None };
enum class FormPosition { Designed, ScreenCenter, OwnerCenter, Default };

struct FormArgs {
  std::string name;
  std::wstring caption;
  int clientWidth = 400, clientHeight = 300;
  int x = 0, y = 0;  // FormPosition::Designed only
  HWND owner = nullptr;
  FormBorder border = FormBorder::Dialog;
  FormPosition position = FormPosition::ScreenCenter;
  bool topmost = false;
  bool keyPreview = false;
  bool systemMenu = true;
  bool minimizeBox = false, maximizeBox = false;
};

// A top-level window that owns its controls and timers. Create with new; it is freed by its
// caller or, with close action Free, by itself after the event that closed it.
class Form : public Control {
 public:
  explicit Form(const FormArgs& a);
  ~Form() override;

  template <class T>
  T* Add(const ControlArgs& a) {
    auto p = std::unique_ptr<T>(new T(this, a));
    T* r = p.get();
    Adopt(std::move(p));
    return r;
  }
  Control* Add(Kind kind, const ControlArgs& a);
  // Creates the controls of a layout table in order (which is also the tab order).
  void Build(std::span<const ControlDef> defs);

  Control* Find(std::string_view name) const;
  template <class T>
  T* Find(std::string_view name) const { return dynamic_cast<T*>(Find(name)); }
  // As Find, but a missing control or a wrong kind is a programming error.
  template <class T>
  T& Ctl(std::string_view name) const {
    T* p = Find<T>(name);
    if (!p) throw std::logic_error("no control " + std::string(name) + " of that kind");
    return *p;
  }
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
  // The controls below root (the form when null), not root itself, in the order they were made.
  std::vector<Control*> Descendants(const Control* root) const;

  Timer* AddTimer(const std::string& name, UINT interval, bool enabled = true);
  Timer* FindTimer(std::string_view name) const;

  void Show();
  void Hide();
  int ShowModal();
  bool Modal() const { return modal_; }
  // Asks OnCloseQuery, then OnClose decides: hide (default), free, minimise or nothing.
  void Close();
  // Frees the form once the current message has been handled.
  void Release();

  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  HWND Owner() const { return owner_; }
  void SetTopmost(bool on);
  void SetClientSize(int w, int h);
  void SetActiveControl(Control* c);
  Control* ActiveControl() const;
  // The tab stop after (or before) `from`, round the form, in the order Tab takes: the windows
  // with the tab stop style that a user can reach, and the tab strip of a page control that
  // shows more than one tab, before its page. `from` is a window of the form (nullptr or the
  // form: from the start) and need not be reachable itself. nullptr when the form has none.
  HWND NextTabStop(HWND from, bool backward) const;
  // Focuses a tab stop as Tab does: an edit's text is marked.
  static void FocusTabStop(HWND stop);

  bool KeyPreview = false;
  Button* DefaultButton = nullptr;
  Button* CancelButton = nullptr;

  NotifyEvent OnShow, OnActivate, OnResize, OnDestroy;
  std::function<void(Form& sender, CloseAction& action)> OnClose;
  std::function<void(Form& sender, bool& canClose)> OnCloseQuery;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  friend class Control;
  friend class Application;
  void Adopt(std::unique_ptr<Control> c);
  bool CloseQuery();
  void PlaceOnFirstShow();
  void FocusFirst();

  HWND owner_;
  FormPosition position_;
  bool placed_ = false;
  bool modal_ = false;
  bool released_ = false;
  int modalResult_ = 0;
  int nextId_ = 100;
  Control* creating_ = nullptr;
  Control* activeControl_ = nullptr;
  std::vector<std::unique_ptr<Control>> controls_;
  // Lookup by name, so that code finding a control by its name does not walk every control of
  // the form; the first control of a name wins, as in the list.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, Control*, NameHash, std::equal_to<>> byName_;
  std::vector<std::unique_ptr<Timer>> timers_;
};

// A thread timer without a window, fired from the message loop.
class Timer {
 public:
  explicit Timer(std::string name = {}, UINT interval = 1000) : name_(std::move(name)), interval_(interval) {}
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  const std::string& Name() const { return name_; }
  bool Enabled() const { return id_ != 0; }
  void SetEnabled(bool on);
  UINT Interval() const { return interval_; }
  void SetInterval(UINT ms);
  std::function<void(Timer& sender)> OnTimer;

 private:
  static void CALLBACK Proc(HWND, UINT, UINT_PTR id, DWORD);
  std::string name_;
  UINT interval_;
  UINT_PTR id_ = 0;
};

// The process-wide part: message loop, dialog font, exception boundary.
class Application {
 public:
  // Runs the message loop until Terminate or WM_QUIT; returns the exit code.
  static int Run();
  static void Terminate(int exitCode = 0);
  // Handles every waiting message of this thread (as the loop would) and returns.
  static void ProcessMessages();
  // What the loop does with one message: key preview, control keys, dialog keys, dispatch.
  static void HandleMessage(MSG& msg);
  static HFONT DialogFont();
  static HFONT BoldDialogFont();
  static int DialogFontHeight();
  // Measures a text in the dialog font (single line).
  static SIZE TextSize(const std::wstring& text, bool bold = false);
  // The same in another font; prefix: "&" marks an access key, as controls show it.
  static SIZE TextSize(const std::wstring& text, HFONT font, bool prefix);
  // Exceptions caught at a window procedure's boundary go here (default: debug output).
  static void SetExceptionHandler(std::function<void(std::exception_ptr)> h);
  static void HandleException(std::exception_ptr e);
  // Test hook: called from inside ShowModal once the modal form is showing.
  static std::function<void(Form&)> OnModalShown;
  // A question that must be answered first (the program asks it before it ends) runs a loop in
  // which other windows may open, be raised and close. While find is set and gives a shown
  // window, a form shown opens below it without taking the keys, a form hidden leaves it
  // active, and code that would raise a window brings the question forward instead
  // (KeepQuestionInFront, true when a question shows). nullptr: no such question.
  static void SetQuestionInFront(std::function<HWND()> find);
  static HWND QuestionShowing();
  static bool KeepQuestionInFront();
  static void EnsureStarted();

  // While one lives, a form closed with action Free keeps its object (its window is hidden)
  // until the last hold ends outside every handler. Code that runs a message loop (a question)
  // while it holds pointers to forms can then still ask whether one of them was closed
  // meanwhile, and never meets a freed one.
  class FreeHold {
   public:
    FreeHold();
    ~FreeHold();
    FreeHold(const FreeHold&) = delete;
    FreeHold& operator=(const FreeHold&) = delete;
  };
};

// ---- Access keys ("&" in a caption) ----

// The key of a caption's "&" (upper case); 0 when it has none ("&&" is a plain "&").
wchar_t AccessKeyOf(std::wstring_view caption);
// Puts "&" before the caption's first letter or digit that `used` does not hold and adds that
// key to `used`; a caption that has a key keeps it. False when no character was free.
bool InsertAccessKey(std::wstring& caption, std::wstring& used);
// Gives the buttons, check boxes and radio buttons under `within` (the whole form when null)
// access keys that clash with no other there nor with `used`, which collects them. Keys the
// captions carry already are kept, unless `reserved` holds them or an earlier control there
// carries the same one. Alt and the key then click the control (Application).
void AssignAccessKeys(Form& form, const Control* within, std::wstring& used, std::wstring_view reserved = {});
// The keys that the other buttons, check boxes and radio buttons beside c carry: those of its
// page (tab sheet) and those of the controls on no page. A caption set by code on a control
// that had a key gets the first letter free of these (SetCaption), unless it brings its own.
std::wstring AccessKeysBeside(const Control& c);

