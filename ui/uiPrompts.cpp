/*
 * Chooses who answers the program's prompts and supplies both answerers. Callers reach the current
 * one through Prompts(), which reads a process-wide pointer at each call, so a replacement takes
 * effect from the next prompt on. The Windows side blocks in a system dialog or a modal Form and
 * changes the caller's string only on success. The scripted side shows nothing: under one mutex it
 * takes an answer from the front of a queue or falls back to a default, then appends a record to
 * its log.
 */
#include "uiPrompts.h"
#include "zetStrings.h"

#include <commdlg.h>
#include <shellapi.h>

#include <atomic>

#include "uiControls.h"

namespace {

WindowsPrompts gWindowsPrompts;
// Null stands for gWindowsPrompts. The pointer owns nothing, so an installed object must outlive
// the calls made through it.
std::atomic<IPrompts*> gPrompts{nullptr};

// "a|b|c|d" to the double-zero-terminated form of the file dialogs.
std::wstring FilterText(const std::wstring& f) {
  std::wstring r = f;
  for (auto& c : r)
    if (c == L'|') c = L'\0';
  // The first zero ends the last string and the second ends the list: "a|b" becomes a, 0, b, 0, 0.
  r.push_back(L'\0');
  r.push_back(L'\0');
  return r;
}

// A non-empty path is the proposal and wins over args.fileName. Cancel and failure both return
// false and leave path as it was.
bool FileDialog(HWND owner, const FileDialogArgs& args, std::wstring& path, bool save) {
  // Kept in a local because ofn holds only a pointer into it while the dialog runs.
  std::wstring filter = FilterText(args.filter);
  std::vector<wchar_t> buf(32768, L'\0');
  std::wstring initial = path.empty() ? args.fileName : path;
  // copy() writes no terminator; stopping at 32767 characters leaves the last zero of the buffer
  // in place.
  initial.copy(buf.data(), std::min(initial.size(), buf.size() - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = args.filter.empty() ? nullptr : filter.c_str();
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.lpstrInitialDir = args.initialDir.empty() ? nullptr : args.initialDir.c_str();
  ofn.lpstrTitle = args.title.empty() ? nullptr : args.title.c_str();
  ofn.lpstrDefExt = args.defaultExt.empty() ? nullptr : args.defaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (save) {
    if (args.overwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
  } else {
    ofn.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  }
  if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn))) return false;
  path = buf.data();
  return true;
}

}  // namespace

IPrompts& Prompts() {
  // Loaded once, so the pointer tested is the one used even if SetPrompts runs in between.
  IPrompts* p = gPrompts.load();
  return p ? *p : gWindowsPrompts;
}

IPrompts* SetPrompts(IPrompts* p) {
  IPrompts* old = gPrompts.exchange(p);
  return old;
}

int MessagePrompt(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  return Prompts().Message(owner, AnsiToWide(text), AnsiToWide(caption), flags);
}

// ---------------------------------------------------------------------------------------------
// Windows

int WindowsPrompts::Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
  return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

bool WindowsPrompts::Input(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring& value) {
  // A small dialog of the layer: the prompt above the edit, OK and Cancel at the bottom right.
  SIZE ts = Application::TextSize(prompt);
  // 12 pixels of margin on each side, held between 320 and 560: a prompt 400 wide gives 424, one
  // 100 wide gives 320, one 700 wide gives 560.
  int w = std::max<int>(320, std::min<int>(ts.cx + 24, 560));
  FormArgs fa;
  fa.name = "InputBox";
  fa.caption = caption;
  fa.clientWidth = w;
  fa.clientHeight = 112;
  fa.owner = owner;
  fa.position = owner ? FormPosition::OwnerCenter : FormPosition::ScreenCenter;
  Form form(fa);
  // Buttons are placed from the right edge: at w = 320, OK spans 146 to 221 and Cancel 233 to 308,
  // leaving 12 between them and 12 beside the edge.
  const ControlDef defs[] = {
      {Kind::Label, "PromptLabel", prompt.c_str(), 12, 12, w - 24, 17},
      {Kind::Edit, "ValueEdit", L"", 12, 34, w - 24, 23},
      {Kind::Button, "OkBtn", L"OK", w - 174, 75, 75, 25, "", cfDefault},
      {Kind::Button, "CancelBtn", L"Cancel", w - 87, 75, 75, 25, "", cfCancel},
  };
  form.Build(defs);
  auto& edit = form.Ctl<Edit>("ValueEdit");
  edit.SetText(value);
  edit.SelectAll();
  // The form is not visible yet, so this only notes the edit; Show() gives it the focus.
  form.SetActiveControl(&edit);
  if (form.ShowModal() != mrOk) return false;
  value = edit.Text();
  return true;
}

bool WindowsPrompts::OpenFile(HWND owner, const FileDialogArgs& args, std::wstring& path) {
  return FileDialog(owner, args, path, false);
}

bool WindowsPrompts::SaveFile(HWND owner, const FileDialogArgs& args, std::wstring& path) {
  return FileDialog(owner, args, path, true);
}

bool WindowsPrompts::OpenUrl(HWND owner, const std::wstring& url) {
  // ShellExecuteW returns a status dressed as a handle, and values above 32 mean success.
  return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

// ---------------------------------------------------------------------------------------------
// Scripted

ScriptedPrompts::ScriptedPrompts() : previous_(SetPrompts(this)) {}

// Nested instances must go in reverse order of creation, or this puts back a pointer to one
// already destroyed.
ScriptedPrompts::~ScriptedPrompts() { SetPrompts(previous_); }

void ScriptedPrompts::AnswerMessage(int id) {
  std::lock_guard<std::mutex> g(lock_);
  script_.push_back({Kind::Message, true, id, {}});
}

void ScriptedPrompts::AnswerInput(bool ok, const std::wstring& value) {
  std::lock_guard<std::mutex> g(lock_);
  script_.push_back({Kind::Input, ok, 0, value});
}

void ScriptedPrompts::AnswerFile(bool ok, const std::wstring& path) {
  std::lock_guard<std::mutex> g(lock_);
  script_.push_back({Kind::OpenFile, ok, 0, path});
}

std::vector<ScriptedPrompts::Record> ScriptedPrompts::Log() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_;
}

size_t ScriptedPrompts::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return log_.size();
}

ScriptedPrompts::Record ScriptedPrompts::Last() const {
  std::lock_guard<std::mutex> g(lock_);
  // The empty record's kind is Message, the first enumerator, so only Count() tells it from a real
  // one.
  return log_.empty() ? Record{} : log_.back();
}

// Drops unused answers along with the log; the object stays installed.
void ScriptedPrompts::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  log_.clear();
  script_.clear();
}

int ScriptedPrompts::DefaultAnswer(UINT flags) {
  // Rows are indexed by box type, columns by default button. Types with fewer than three buttons
  // repeat their last one.
  static const int buttons[][3] = {
      {IDOK, IDOK, IDOK},             // MB_OK
      {IDOK, IDCANCEL, IDCANCEL},     // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},   // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},        // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},            // MB_YESNO
      {IDRETRY, IDCANCEL, IDCANCEL},  // MB_RETRYCANCEL
      {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
  };
  UINT type = flags & MB_TYPEMASK;
  if (type > 6) type = 0;
  // MB_YESNOCANCEL | MB_DEFBUTTON2 gives type 3 and def 1, hence IDNO.
  UINT def = (flags & MB_DEFMASK) >> 8;
  if (def > 2) def = 0;
  return buttons[type][def];
}

// The caller must hold lock_. Only the front answer is considered: one of another kind stays
// queued and holds back those behind it until a matching prompt comes.
bool ScriptedPrompts::Take(Kind kind, Answer& a) {
  // File answers serve open and save dialogs alike.
  auto same = [](Kind x, Kind y) {
    auto norm = [](Kind k) { return k == Kind::SaveFile ? Kind::OpenFile : k; };
    return norm(x) == norm(y);
  };
  if (script_.empty() || !same(script_.front().kind, kind)) return false;
  a = script_.front();
  script_.pop_front();
  return true;
}

int ScriptedPrompts::Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
  std::lock_guard<std::mutex> g(lock_);
  Answer a;
  int r = Take(Kind::Message, a) ? a.id : DefaultAnswer(flags);
  log_.push_back({Kind::Message, caption, text, flags, {}, r, owner});
  return r;
}

bool ScriptedPrompts::Input(HWND, const std::wstring& caption, const std::wstring& prompt, std::wstring& value) {
  std::lock_guard<std::mutex> g(lock_);
  Answer a;
  // Take must come first, since a.ok is unset when it returns false. A scripted cancel is still
  // used up.
  bool ok = Take(Kind::Input, a) && a.ok;
  if (ok) value = a.value;
  log_.push_back({Kind::Input, caption, prompt, 0, ok ? value : std::wstring(), ok ? 1 : 0});
  return ok;
}

bool ScriptedPrompts::File(Kind kind, const FileDialogArgs& args, std::wstring& path) {
  std::lock_guard<std::mutex> g(lock_);
  Answer a;
  bool ok = Take(kind, a) && a.ok;
  if (ok) path = a.value;
  // Logs the kind really asked for, so open and save stay distinct although they share answers.
  log_.push_back({kind, args.title, args.fileName, 0, ok ? path : std::wstring(), ok ? 1 : 0});
  return ok;
}

bool ScriptedPrompts::OpenFile(HWND, const FileDialogArgs& args, std::wstring& path) {
  return File(Kind::OpenFile, args, path);
}

bool ScriptedPrompts::SaveFile(HWND, const FileDialogArgs& args, std::wstring& path) {
  return File(Kind::SaveFile, args, path);
}

bool ScriptedPrompts::OpenUrl(HWND, const std::wstring& url) {
  std::lock_guard<std::mutex> g(lock_);
  log_.push_back({Kind::OpenUrl, {}, url, 0, {}, 1});
  return true;
}
