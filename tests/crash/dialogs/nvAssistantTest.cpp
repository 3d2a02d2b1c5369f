#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "crashBoxDriver.h"
#include "flAssistants.h"
#include "flBase.h"
#include "flException.h"
#include "flThreads.h"
#include "testSupport.h"
#include "zetMapFile.h"
#include "zetNVAssistant.h"
#include "zetStrings.h"
#include "zetTypes.h"

using namespace testsupport;

namespace {

const std::vector<std::wstring> kAllForms = {L"ContactForm", L"DetailsForm", L"ScrShotForm"};

std::vector<std::wstring> gErrors;
void RecordError(const std::wstring& text) { gErrors.push_back(text); }

std::string FormResource(const std::wstring& name) {
  HRSRC r = FindResourceW(nullptr, (L"TFL" + name).c_str(), MAKEINTRESOURCEW(10));
  if (!r) return {};
  return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r));
}

// The report that the handlers see: a screenshot, the attach choice and the settings.
class TTestReport : public INVAssistantReport {
 public:
  ZetPtr<INVBitmap> shot;
  bool append = true;
  int setShotCalls = 0;
  ZetPtr<IFLModuleSettings> settings = ModuleSettingsOf(nullptr);
  ZetPtr<INVBitmap> GetScreenShot() override { return shot; }
  void SetScreenShot(const ZetPtr<INVBitmap>& b) override {
    shot = b;
    ++setShotCalls;
  }
  bool GetAppendScreenShot() override { return append; }
  void SetAppendScreenShot(bool v) override { append = v; }
  ZetPtr<IFLSettings> ReportSettings() override { return ZetPtr<IFLSettings>(settings.get()); }
};

ZetPtr<INVBitmap> Picture(int w, int h, uint8_t blue, uint8_t green, uint8_t red) {
  ZetPtr<INVBitmap> b = NewBitmap(w, h);
  uint8_t* p = b->Bits();
  for (int i = 0; i < w * h; ++i) {
    p[4 * i] = blue;
    p[4 * i + 1] = green;
    p[4 * i + 2] = red;
  }
  return b;
}

// A page shown on a thread of its own, so that the test can drive it like a user.
class PageRun {
 public:
  explicit PageRun(ZetPtr<INVForm> form) : form_(std::move(form)) {
    thread_ = std::thread([this] {
      tid_ = GetCurrentThreadId();
      result_ = form_->Execute(nullptr);
      MSG m;
      quitSeen_ = PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
      done_ = true;
    });
    shown_ = WaitFor([this] { return done_ || (form_->Handle() && IsWindowVisible(form_->Handle())); });
    WaitFor([] { return false; }, 150);
  }
  ~PageRun() {
    if (!done_ && form_->Handle()) PostMessageW(form_->Handle(), WM_CLOSE, 0, 0);
    thread_.join();
  }
  bool Shown() const { return shown_ && !done_; }
  // The focused window of the page's thread. Tests share one display: when another test's
  // window took the activation, the page is brought back first (it then restores its focus).
  HWND Focus() const {
    for (int attempt = 0; attempt < 40; ++attempt) {
      GUITHREADINFO gi{sizeof(gi)};
      if (GetGUIThreadInfo(tid_, &gi) && gi.hwndFocus) return gi.hwndFocus;
      if (HWND page = form_->Handle()) SetForegroundWindow(page);
      WaitFor([] { return false; }, 50);
    }
    return nullptr;
  }
  bool Finish(DWORD ms = 5000) {
    return WaitFor([this] { return done_.load(); }, ms);
  }
  void Key(HWND w, UINT msg, WPARAM key) { PostMessageW(w, msg, key, 1); }
  void Type(HWND w, const std::wstring& text) {
    for (wchar_t c : text) PostMessageW(w, WM_CHAR, c, 1);
  }
  DWORD Tid() const { return tid_; }
  TNVModalResult result_ = nvmInvalid;
  std::atomic<bool> quitSeen_{false};

 private:
  ZetPtr<INVForm> form_;
  std::thread thread_;
  std::atomic<DWORD> tid_{0};
  std::atomic<bool> done_{false};
  bool shown_ = false;
};

RECT ClientRectOf(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void ClearContact() {
  RemoveRegValue(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberName");
  RemoveRegValue(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberEmail");
}

class Assistant : public testing::Test {
 protected:
  void SetUp() override {
    gErrors.clear();
    SetAssistantErrorBox(RecordError);
    ClearContact();
  }
  void TearDown() override {
    SetAssistantErrorBox(nullptr);
    ClearContact();
  }
};

// ---------------------------------------------------------------- the forms and their reader

TEST_F(Assistant, TheProgramsFormsReadAsDescribed) {
  ZetPtr<TTestReport> report = MakeZet<TTestReport>();
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"Send Assistant", kAllForms, ZetPtr<IZetRef>(report.get()));
  ASSERT_EQ(a->FormCount(), 3);
  EXPECT_TRUE(gErrors.empty());
  ZetPtr<INVForm> contact = a->Forms(0), details = a->Forms(1), shot = a->Forms(2);
  EXPECT_EQ(contact->Name(), L"ContactForm");
  EXPECT_EQ(contact->ReadMessage(), L"Contact Information");
  EXPECT_EQ(contact->ReadTitle(), L"Send Assistant");
  EXPECT_EQ(contact->GetOnAction(), &HandleContactForm);
  EXPECT_EQ(details->GetOnAction(), nullptr);
  EXPECT_EQ(shot->GetOnAction(), &HandleScreenshotForm);
  EXPECT_EQ(shot->Timer(), 250u);
  EXPECT_EQ(shot->ReadActiveControl(), L"ContinueBtn");
  // Three standard buttons changed in place, then the page's own items.
  ASSERT_EQ(contact->ItemCount(), 8);
  EXPECT_EQ(contact->ContinueButton()->ReadCaption(), L"Continue");
  EXPECT_FALSE(contact->SkipButton()->Enabled());
  EXPECT_TRUE(details->SkipButton()->Enabled());
  EXPECT_EQ(contact->Items(3)->Name(), L"Label1");
  EXPECT_EQ(contact->LabelByName(L"Label2")->ReadCaption(), L"your email:");
  ZetPtr<INVEdit> email = contact->EditByName(L"EmailEdit");
  ASSERT_TRUE(email);
  EXPECT_FALSE(email->ReadOptional());
  EXPECT_EQ(email->ReadOutputName(), L"contact email");
  EXPECT_EQ(email->ReadOutputType(), otHeader);
  EXPECT_FALSE(contact->EditByName(L"Label1"));  // a name of another class
  ZetPtr<INVEdit> memo = details->EditByName(L"ReproMemo");
  EXPECT_EQ(memo->Lines(), 5);
  EXPECT_EQ(memo->ReadOutputType(), otOwnSection);
  EXPECT_TRUE(shot->CheckBoxByName(L"AttachCheck")->ReadChecked());
  EXPECT_TRUE(shot->ImageByName(L"ScrShotImg")->Clickable());
  EXPECT_EQ(a->FormByName(L"scrshotform"), shot);
  EXPECT_FALSE(a->Forms(3));
  EXPECT_FALSE(contact->Items(8));
}

// A form stream written by hand, as the resource generator writes it.
struct TStream {
  std::string s = "TPF0";
  TStream& Short(const std::string& t) {
    s += char(t.size());
    s += t;
    return *this;
  }
  TStream& Obj(const std::string& cls, const std::string& name) { return Short(cls).Short(name); }
  TStream& Text(const std::string& prop, const std::string& v) {
    Short(prop);
    s += char(6);
    return Short(v);
  }
  TStream& Int(const std::string& prop, int v) {
    Short(prop);
    s += char(2);
    s += char(v);
    return *this;
  }
  TStream& Bool(const std::string& prop, bool v) {
    Short(prop);
    s += char(v ? 9 : 8);
    return *this;
  }
  TStream& Raw(const std::string& r) {
    s += r;
    return *this;
  }
  TStream& End() {
    s += '\0';
    return *this;
  }
};

TEST_F(Assistant, ReaderCases) {
  struct Case {
    const char* what;
    std::string stream;
    std::function<void(const ZetPtr<INVForm>&)> check;
    bool ok;
    const wchar_t* error;
  };
  const Case cases[] = {
      {"AbortBtn changes the Cancel button",
       TStream().Obj("TMyForm", "MyForm").End().Obj("INVButton", "AbortBtn").Text("Caption", "Stop").End().End().End().s,
       [](const ZetPtr<INVForm>& f) {
         EXPECT_EQ(f->ItemCount(), 3);
         EXPECT_EQ(f->CancelButton()->ReadCaption(), L"Stop");
       },
       true, nullptr},
      {"ContinueBtn changes the standard button, another name adds one",
       TStream().Obj("TMyForm", "MyForm").End().Obj("INVButton", "ContinueBtn").Int("MinWidth", 99).End().End()
           .Obj("INVButton", "Extra").End().End().End().s,
       [](const ZetPtr<INVForm>& f) {
         EXPECT_EQ(f->ItemCount(), 4);
         EXPECT_EQ(f->ContinueButton()->MinWidth(), 99);
         EXPECT_EQ(f->ButtonByName(L"Extra")->ReadCaption(), L"Extra");
       },
       true, nullptr},
      {"a floating-point value stops the reading",
       TStream().Obj("TMyForm", "MyForm").Text("Message", "Hi").End().Obj("INVLabel", "L1").End().End()
           .Obj("INVLabel", "L2").Short("Caption").Raw(std::string("\x05", 1) + std::string(10, '\x01')).End().End()
           .Obj("INVLabel", "L3").End().End().End().s,
       [](const ZetPtr<INVForm>& f) {
         EXPECT_EQ(f->ReadMessage(), L"Hi");
         EXPECT_TRUE(f->LabelByName(L"L1"));
         EXPECT_TRUE(f->LabelByName(L"L2"));
         EXPECT_FALSE(f->LabelByName(L"L3"));
       },
       false, L"Internal error: Invalid assistant resource ($5)."},
      {"a text running past the end stops like an invalid type",
       TStream().Obj("TMyForm", "MyForm").Short("Message").Raw(std::string("\x0c\xff\xff\xff\x7f" "abc", 8)).s,
       [](const ZetPtr<INVForm>& f) { EXPECT_EQ(f->ReadMessage(), L""); }, false,
       L"Internal error: Invalid assistant resource (truncated)."},
      {"a known OnAction in any case selects its handler",
       TStream().Obj("TMyForm", "MyForm").Text("OnAction", "faultline.handlecontactform").End().End().s,
       [](const ZetPtr<INVForm>& f) { EXPECT_EQ(f->GetOnAction(), &HandleContactForm); }, true, nullptr},
      {"any other OnAction text selects nothing (no symbol lookup)",
       TStream().Obj("TMyForm", "MyForm").Text("OnAction", "System.ExitProcess").End().End().s,
       [](const ZetPtr<INVForm>& f) { EXPECT_EQ(f->GetOnAction(), nullptr); }, true, nullptr},
      {"item properties of every value kind",
       TStream().Obj("TMyForm", "MyForm").End().Obj("INVEdit", "E").Text("Text", "a%LF%b").Int("Lines", 1)
           .Text("OutputType", "nvoOwnSection").Text("Optional", "YES").Text("Valid", "no").End().End()
           .Obj("INVCheckBox", "C").Text("Text", "cap").Raw(std::string("\x07""Checked\x09", 9)).End().End().End().s,
       [](const ZetPtr<INVForm>& f) {
         ZetPtr<INVEdit> e = f->EditByName(L"E");
         EXPECT_EQ(e->ReadText(), L"a\r\nb");
         EXPECT_EQ(e->ReadOutputType(), otOwnSection);  // read as the resource says...
         e->WriteOutputType(otHeader);
         e->WriteOutputType(otOwnSection);  // ...but a one-line edit refuses it when set
         EXPECT_EQ(e->ReadOutputType(), otHeader);
         EXPECT_TRUE(e->ReadOptional());
         EXPECT_FALSE(e->ReadValid());
         EXPECT_EQ(f->CheckBoxByName(L"C")->ReadCaption(), L"cap");
         EXPECT_TRUE(f->CheckBoxByName(L"C")->ReadChecked());
       },
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gErrors.clear();
    ZetPtr<INVAssistant> a = BuildAssistant(L"T", {c.stream}, nullptr);
    c.check(a->Forms(0));
    EXPECT_EQ(gErrors.size(), c.ok ? 0u : 1u);
    if (c.error && !gErrors.empty()) {
      EXPECT_EQ(gErrors[0], c.error);
    }
  }
  // A program registers a handler of its own by name.
  RegisterAssistantHandler(L"MyUnit.MyHandler", HandleScreenshotForm);
  EXPECT_EQ(FindAssistantHandler(L"myunit.myhandler"), &HandleScreenshotForm);
  EXPECT_EQ(FindAssistantHandler(L"MyUnit.Other"), nullptr);
}

TEST_F(Assistant, MissingResourcesAndDeepNesting) {
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"ContactForm", L"NoSuchForm"}, nullptr);
  ASSERT_EQ(a->FormCount(), 2);
  EXPECT_EQ(a->Forms(1)->ItemCount(), 3);
  EXPECT_TRUE(gErrors.empty());

  TStream deep;
  deep.Obj("TMyForm", "MyForm").End();
  for (int i = 0; i < 200; ++i) deep.Obj("INVLabel", "L" + std::to_string(i)).End();
  a = BuildAssistant(L"T", {deep.s}, nullptr);
  ASSERT_EQ(gErrors.size(), 1u);
  EXPECT_EQ(gErrors[0], L"Internal error: Invalid assistant resource (nesting).");
  EXPECT_LE(a->Forms(0)->ItemCount(), 3 + 17);
}

// Every prefix and many mutations of the real streams, each ending right at a no-access page:
// the reader never reads past the stream.
TEST_F(Assistant, MutatedStreamsNeverReadPastTheirEnd) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  auto* block = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_TRUE(block);
  DWORD old;
  VirtualProtect(block + page, page, PAGE_NOACCESS, &old);
  std::mt19937 rng(22);
  int runs = 0;
  for (const std::wstring& name : kAllForms) {
    const std::string real = FormResource(name);
    ASSERT_GT(real.size(), 100u);
    ASSERT_LE(real.size(), page);
    auto run = [&](const std::string& s) {
      char* at = block + page - s.size();
      memcpy(at, s.data(), s.size());
      ZetPtr<INVAssistant> a = BuildAssistant(L"T", {std::string()}, nullptr);
      // The reader works on the stream where it lies, against the no-access page.
      ReadAssistantForm(a->Forms(0), std::string(at, s.size()));
      ++runs;
    };
    for (size_t n = 4; n <= real.size(); ++n) run(real.substr(0, n));
    for (int m = 0; m < 300; ++m) {
      std::string s = real;
      for (int k = 0; k < 3; ++k) s[rng() % s.size()] = char(rng());
      s.resize(4 + rng() % (s.size() - 4));
      s.replace(0, 4, "TPF0");
      run(s);
    }
  }
  EXPECT_GT(runs, 900);
  VirtualFree(block, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------- pages

TEST_F(Assistant, ContactPageLayoutKeysAndContinue) {
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"Send Assistant", kAllForms, nullptr);
  ZetPtr<INVForm> f = a->Forms(0);
  PageRun run(f);
  ASSERT_TRUE(run.Shown());
  HWND wnd = f->Handle();
  SaveWindowPng(wnd, L"assistantContactPage");
  ZetPtr<INVEdit> name = f->EditByName(L"NameEdit"), email = f->EditByName(L"EmailEdit");
  HWND cont = f->ContinueButton()->Handle(), cancel = f->CancelButton()->Handle();

  // Layout: a heading label is followed by 4 pixels, the edit by 12 before the next label; the
  // buttons sit at the bottom, Continue left, Cancel right.
  const RECT l1 = ClientRectOf(f->LabelByName(L"Label1")->Handle()), e1 = ClientRectOf(name->Handle());
  const RECT l2 = ClientRectOf(f->LabelByName(L"Label2")->Handle());
  EXPECT_EQ(l1.top, 38);
  EXPECT_EQ(e1.top - 2, l1.bottom + 4);
  EXPECT_EQ(l2.top + 2, e1.bottom + 2 + 12);
  RECT client;
  GetClientRect(wnd, &client);
  const RECT c = ClientRectOf(cont), x = ClientRectOf(cancel);
  EXPECT_EQ(c.left, 8);
  EXPECT_EQ(x.right, client.right - 8);
  EXPECT_EQ(c.bottom, client.bottom - 9);
  EXPECT_EQ(c.bottom - c.top, 32);
  EXPECT_GE(client.right, 315);

  // The required, empty address keeps Continue disabled; a valid address enables it at once.
  EXPECT_FALSE(IsWindowEnabled(cont));
  EXPECT_EQ(run.Focus(), name->Handle());  // the first focusable item after Cancel
  run.Key(name->Handle(), WM_KEYDOWN, VK_RETURN);  // Enter in a one-line edit moves on
  ASSERT_TRUE(WaitFor([&] { return run.Focus() == email->Handle(); }, 30000));
  run.Type(email->Handle(), L"a@b");
  WaitFor([] { return false; }, 200);
  EXPECT_FALSE(IsWindowEnabled(cont));  // typed, but not a valid address
  run.Type(email->Handle(), L".org");
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(cont) != FALSE; }, 30000));
  EXPECT_TRUE(email->ReadValid());
  SaveWindowPng(wnd, L"assistantContactPageFilled");

  // Tab runs the ring: email, remember box, Continue, Cancel (Skip is disabled), name.
  const HWND mem = f->CheckBoxByName(L"MemCheck")->Handle();
  const HWND ring[] = {mem, cont, cancel, name->Handle(), email->Handle()};
  // (Tab goes to the item that has the focus; other tests' windows may take the activation away
  // from the page meanwhile, so the test names that item itself.)
  HWND current = email->Handle();
  for (HWND want : ring) {
    run.Key(current, WM_CHAR, L'\t');
    EXPECT_TRUE(WaitFor([&] { return run.Focus() == want; }, 30000));
    current = want;
  }
  // Escape with Cancel enabled cancels.
  run.Key(email->Handle(), WM_KEYDOWN, VK_ESCAPE);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.result_, nvmCancel);
  EXPECT_EQ(f->ModalResult(), nvmCancel);
}

TEST_F(Assistant, DetailsPageEnterEscapeAndText) {
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"Send Assistant", kAllForms, nullptr);
  ZetPtr<INVForm> f = a->Forms(1);
  f->CancelButton()->WriteEnabled(false);
  PageRun run(f);
  ASSERT_TRUE(run.Shown());
  SaveWindowPng(f->Handle(), L"assistantDetailsPage");
  ZetPtr<INVEdit> memo = f->EditByName(L"DetailsMemo"), repro = f->EditByName(L"ReproMemo");
  EXPECT_EQ(run.Focus(), memo->Handle());
  // Escape does nothing while Cancel is disabled.
  run.Key(memo->Handle(), WM_KEYDOWN, VK_ESCAPE);
  WaitFor([] { return false; }, 300);
  EXPECT_TRUE(run.Shown());
  // Enter in a five-line edit starts a new line and keeps the focus there.
  run.Type(memo->Handle(), L"one");
  run.Key(memo->Handle(), WM_KEYDOWN, VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return memo->ReadText() == L"one\r\n"; }, 30000)) << Utf16ToUtf8(memo->ReadText());
  run.Type(memo->Handle(), L"two");
  ASSERT_TRUE(WaitFor([&] { return memo->ReadText() == L"one\r\ntwo"; }, 30000)) << Utf16ToUtf8(memo->ReadText());
  EXPECT_EQ(run.Focus(), memo->Handle());
  run.Type(repro->Handle(), L"always");
  HWND cont = f->ContinueButton()->Handle();
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(cont) != FALSE; }, 30000));
  PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(cont));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.result_, nvmOk);
  // The entered texts outlive the window.
  EXPECT_EQ(memo->ReadText(), L"one\r\ntwo");
  EXPECT_EQ(repro->ReadText(), L"always");
}

TEST_F(Assistant, AQuitMessageEndsThePageAndIsPostedAgain) {
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"DetailsForm"}, nullptr);
  ZetPtr<INVForm> f = a->Forms(0);
  PageRun run(f);
  ASSERT_TRUE(run.Shown());
  HWND wnd = f->Handle();
  PostThreadMessageW(run.Tid(), WM_QUIT, 3, 0);
  ASSERT_TRUE(run.Finish());
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_TRUE(run.quitSeen_);
  EXPECT_EQ(run.result_, nvmInvalid);
}

// The assistant runs in the engine's fault guard: a fault in a page's window procedure ends the
// page and the assistant, and the window they were modal over is enabled again.
TEST_F(Assistant, AFaultInAPageEndsItsModalState) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"DetailsForm", L"DetailsForm"}, nullptr);
  static HWND page;
  static bool ownerDisabled;
  page = nullptr;
  ownerDisabled = false;
  a->SetOnAction([](const ZetPtr<INVForm>& f, TNVAction action, const ZetPtr<INVItem>&, const ZetPtr<IZetRef>&) {
    if (action == nvaFormShow) {
      page = f->Handle();
      ownerDisabled = !IsWindowEnabled(GetWindow(page, GW_OWNER));
      PostMessageW(page, WM_CLOSE, 0, 0);
    } else if (action == nvaFormClose) {
      *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1;
    }
  });
  EXPECT_FALSE(RunGuarded([&] { a->Execute(owner); }));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(ownerDisabled) << "modal while it ran";
  EXPECT_FALSE(IsWindow(page));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(a->Forms(1)->ModalResult(), nvmInvalid) << "the next page never showed";
  DestroyWindow(owner);
}

// When the last page goes, continued or cancelled, the window the assistant was modal over is
// the active window again, also with another top-level window lying between them: a program
// whose only window is the crash box keeps the keyboard.
TEST_F(Assistant, TheOwnerIsActiveAgainWhenTheLastPageGoes) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled on its first page" : "continued on its last page");
    // Another top-level window, on a thread of its own that serves its messages.
    std::atomic<HWND> other{nullptr};
    std::atomic<DWORD> otherTid{0};
    std::thread otherThread([&] {
      otherTid = GetCurrentThreadId();
      HWND w = CreateWindowExW(0, L"STATIC", L"another window", WS_OVERLAPPEDWINDOW, 300, 300, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
      other = w;
      while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      DestroyWindow(w);
    });
    ASSERT_TRUE(WaitFor([&] { return other.load() != nullptr; }));
    // The owner and its assistant on one thread, as the crash box and its assistants are.
    std::atomic<HWND> owner{nullptr}, page{nullptr};
    std::atomic<bool> goOn{false}, done{false}, ownerActive{false};
    std::thread run([&] {
      HWND o = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
      SetForegroundWindow(o);
      owner = o;
      WaitFor([&] { return goOn.load(); });
      ZetPtr<INVAssistant> a = AssistantFromResources(
          nullptr, L"T", cancel ? std::vector<std::wstring>{L"DetailsForm", L"DetailsForm"} : std::vector<std::wstring>{L"DetailsForm"},
          nullptr);
      static std::atomic<HWND>* shown;
      shown = &page;
      a->SetOnAction([](const ZetPtr<INVForm>& f, TNVAction action, const ZetPtr<INVItem>&, const ZetPtr<IZetRef>&) {
        if (action == nvaFormShow) *shown = f->Handle();
      });
      a->Execute(o);
      ownerActive = WaitFor([&] { return GetForegroundWindow() == o && GetActiveWindow() == o; }, 30000);
      done = true;
      DestroyWindow(o);
    });
    ASSERT_TRUE(WaitFor([&] { return owner.load() != nullptr; }));
    // The other window comes between the owner and the page.
    ShowWindow(other, SW_SHOWNOACTIVATE);
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    goOn = true;
    ASSERT_TRUE(WaitFor([&] { return page.load() && IsWindowVisible(page) && GetForegroundWindow() == page; }));
    HWND p = page;
    if (cancel) {
      PostMessageW(p, WM_CLOSE, 0, 0);
    } else {
      std::vector<HWND> memos = ChildrenOfClass(p, L"Edit");
      ASSERT_EQ(memos.size(), 2u);
      for (HWND m : memos) ASSERT_TRUE(TypeText(m, L"x"));
      ASSERT_TRUE(ClickPageButton(p, L"Continue"));
    }
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 60000));
    EXPECT_TRUE(ownerActive) << "the owner is active, not the window that came next";
    run.join();
    PostThreadMessageW(otherTid, WM_QUIT, 0, 0);
    otherThread.join();
  }
}

// An item layout fixture: heading and wrapped labels, check boxes, an empty image, an inner button.
TEST_F(Assistant, ItemPlacementRules) {
  TStream s;
  s.Obj("TMyForm", "MyForm").Text("Message", "A rather long headline for a small page").End();
  s.Obj("INVLabel", "Head").Text("Caption", "your name:").End().End();
  s.Obj("INVCheckBox", "C1").Text("Caption", "i").End().End();
  s.Obj("INVCheckBox", "C2").Text("Caption", "second").End().End();
  s.Obj("INVLabel", "Wrapped").Text("Caption", std::string(30, 'w') + " " + std::string(30, 'w') + " " +
                                                   std::string(30, 'w') + ":").End().End();
  s.Obj("INVImage", "Img").End().End();
  s.Obj("INVButton", "OK").End().End();
  s.End();
  ZetPtr<INVAssistant> a = BuildAssistant(L"T", {s.s, s.s}, nullptr);
  ZetPtr<INVForm> f = a->Forms(1);
  PageRun run(f);
  ASSERT_TRUE(run.Shown());
  SaveWindowPng(f->Handle(), L"assistantItemsPage");
  const RECT head = ClientRectOf(f->LabelByName(L"Head")->Handle());
  const RECT c1 = ClientRectOf(f->CheckBoxByName(L"C1")->Handle());
  const RECT c2 = ClientRectOf(f->CheckBoxByName(L"C2")->Handle());
  const RECT wrapped = ClientRectOf(f->LabelByName(L"Wrapped")->Handle());
  const RECT ok = ClientRectOf(f->ButtonByName(L"OK")->Handle());
  EXPECT_EQ(c1.top, head.bottom + 4);           // after a heading label
  EXPECT_EQ(c2.top, c1.bottom + 8);             // two check boxes
  EXPECT_EQ(c1.bottom - c1.top, GetSystemMetrics(SM_CYMENUCHECK) > 13 ? GetSystemMetrics(SM_CYMENUCHECK) : c1.bottom - c1.top);
  EXPECT_EQ(wrapped.top + 2, c2.bottom + 12);   // a check box before a label
  EXPECT_GT(wrapped.bottom - wrapped.top, 20);  // wrapped: not a heading, 12 to the image
  ZetPtr<INVImage> img = f->ImageByName(L"Img");
  EXPECT_EQ(img->Width(), 32);
  EXPECT_EQ(img->Height(), 32);
  EXPECT_EQ(ok.right - ok.left, 70);            // a short caption gives the smallest button
  RECT client;
  GetClientRect(f->Handle(), &client);
  const SIZE msg = [] {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
    SelectObject(dc, font);
    SIZE sz{};
    const wchar_t t[] = L"A rather long headline for a small page";
    GetTextExtentPoint32W(dc, t, int(wcslen(t)), &sz);
    DeleteDC(dc);
    DeleteObject(font);
    return sz;
  }();
  EXPECT_EQ(client.right, std::max(315, int(msg.cx) + 2 * 19 + 36));
}

TEST_F(Assistant, RunsPagesInOrderUntilCancelled) {
  static std::vector<std::wstring> shown;
  shown.clear();
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"DetailsForm", L"DetailsForm", L"DetailsForm"}, nullptr);
  a->Forms(0)->MarkSkipped();
  a->SetOnAction([](const ZetPtr<INVForm>& f, TNVAction action, const ZetPtr<INVItem>&, const ZetPtr<IZetRef>&) {
    if (action != nvaFormShow) return;
    shown.push_back(std::to_wstring(f->Assistant()->FormCount()));
    PostMessageW(nullptr, 0, 0, 0);
    // The second page is cancelled as soon as it shows.
    PostMessageW(f->Handle(), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(a->FormByName(L"DetailsForm"), a->Forms(2));
  EXPECT_EQ(a->Execute(nullptr), nvmCancel);
  EXPECT_EQ(shown.size(), 1u);  // the skipped first page fires nothing, the third never shows
  EXPECT_EQ(a->Forms(1)->ModalResult(), nvmCancel);
  EXPECT_EQ(a->Forms(2)->ModalResult(), nvmInvalid);
}

// ---------------------------------------------------------------- the handlers

TEST(AssistantMail, AddressTable) {
  const struct {
    const wchar_t* text;
    bool valid;
  } cases[] = {
      {L"jo.doe@example.org", true}, {L"o'neil+x_y-z@mail.example.com", true}, {L"a@b.c", true},
      {L"@example.org", false},      {L"jo@.example.org", false},            {L"jo@example", false},
      {L".jo@example.org", false},   {L"jo@example.org.", false},            {L"jo@ex@ample.org", false},
      {L"jo doe@example.org", false}, {L" jo@example.org", false},           {L"jo@example.org ", false},
      {L"j\u00fcrgen@example.org", false}, {L"", false},                     {L"joexample.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidMailAddress(c.text), c.valid) << Utf16ToUtf8(c.text);
}

TEST_F(Assistant, ContactDataRememberedAndForgotten) {
  ZetPtr<TTestReport> report = MakeZet<TTestReport>();
  report->settings->SetMailFrom(L"");
  {
    ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"ContactForm"}, ZetPtr<IZetRef>(report.get()));
    ZetPtr<INVForm> f = a->Forms(0);
    PageRun run(f);
    ASSERT_TRUE(run.Shown());
    run.Type(f->EditByName(L"NameEdit")->Handle(), L"Jo Doe");
    run.Type(f->EditByName(L"EmailEdit")->Handle(), L"jo@example.org");
    HWND mem = f->CheckBoxByName(L"MemCheck")->Handle();
    PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(mem));
    HWND cont = f->ContinueButton()->Handle();
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(cont) && f->CheckBoxByName(L"MemCheck")->ReadChecked(); }, 30000));
    PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(cont));
    ASSERT_TRUE(run.Finish());
  }
  EXPECT_EQ(QueryRegText(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberName"), L"Jo Doe");
  EXPECT_EQ(QueryRegText(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberEmail"), L"jo@example.org");
  EXPECT_EQ(report->settings->GetMailFrom(), L"Jo Doe <jo@example.org>");

  // The next page starts filled in, with the focus in the name and the name selected: another
  // user who types a name replaces it (a blank in it presses nothing). Cancel writes nothing.
  {
    ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"ContactForm"}, ZetPtr<IZetRef>(report.get()));
    ZetPtr<INVForm> f = a->Forms(0);
    EXPECT_TRUE(f->CheckBoxByName(L"MemCheck")->ReadChecked());
    PageRun run(f);
    ASSERT_TRUE(run.Shown());
    SaveWindowPng(f->Handle(), L"assistantContactRemembered");
    HWND name = f->EditByName(L"NameEdit")->Handle();
    EXPECT_EQ(run.Focus(), name) << "the focus is in the name, not on " << run.Focus() << " (Continue is "
                                 << f->ContinueButton()->Handle() << ")";
    DWORD from = 1, to = 0;
    SendMessageW(name, EM_GETSEL, WPARAM(&from), LPARAM(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 6u) << "the whole name is selected";
    run.Type(run.Focus(), L"Al Bo");
    EXPECT_TRUE(WaitFor([&] { return f->EditByName(L"NameEdit")->ReadText() == L"Al Bo"; }, 30000))
        << Utf16ToUtf8(f->EditByName(L"NameEdit")->ReadText());
    EXPECT_TRUE(IsWindow(f->Handle())) << "the blank pressed no button";
    EXPECT_TRUE(f->EditByName(L"EmailEdit")->ReadValid());
    HWND mem = f->CheckBoxByName(L"MemCheck")->Handle();
    PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(mem));
    PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(f->CancelButton()->Handle()));
    ASSERT_TRUE(run.Finish());
  }
  EXPECT_EQ(QueryRegText(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberName"), L"Jo Doe");

  // Unchecked and continued: both values go.
  {
    ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"T", {L"ContactForm"}, ZetPtr<IZetRef>(report.get()));
    ZetPtr<INVForm> f = a->Forms(0);
    PageRun run(f);
    ASSERT_TRUE(run.Shown());
    PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(f->CheckBoxByName(L"MemCheck")->Handle()));
    PostMessageW(f->Handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(f->ContinueButton()->Handle()));
    ASSERT_TRUE(run.Finish());
  }
  EXPECT_EQ(QueryRegText(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberName"), L"");
  EXPECT_EQ(QueryRegText(HKEY_CURRENT_USER, L"Software\\pelmor\\ContactForm", L"RememberEmail"), L"");
  report->settings->Reload();
}

// The "edit" verb of .bmp files in the test prefix (Wine reads the verbs from the machine's
// classes only): verbRecorder logs its command line, waits for the
// event, then saves the picture with a green mark in its top left corner.
class EditVerb {
 public:
  EditVerb() {
    log_ = MakeTempDir(L"editverb") + L"verbs.log";
    const std::wstring cmd = L"\"" + ExeDir() + L"verbRecorder.exe\" \"" + log_ + L"\" nvAssistantEditorGo \"%1\"";
    SetDefault(L".bmp", L"nvTestBmp");
    SetDefault(L"nvTestBmp\\shell\\edit\\command", cmd);
    go_ = CreateEventW(nullptr, TRUE, FALSE, L"nvAssistantEditorGo");
  }
  ~EditVerb() {
    SetEvent(go_);
    CloseHandle(go_);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"nvTestBmp");
    RegDeleteKeyW(HKEY_CLASSES_ROOT, L".bmp");
  }
  void Go() { SetEvent(go_); }
  static void SetDefault(const std::wstring& key, const std::wstring& value) {
    HKEY k;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1) * 2);
    RegCloseKey(k);
  }
  std::string Log() const {
    HANDLE f = CreateFileW(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    char buf[8192];
    DWORD n = 0;
    ReadFile(f, buf, sizeof(buf), &n, nullptr);
    CloseHandle(f);
    return std::string(buf, n);
  }
  int Runs() const {
    const std::string log = Log();
    return int(std::count(log.begin(), log.end(), '\n'));
  }
  // No editor process is left: it saved its copy and ended (a busy machine may take seconds).
  static bool Ended() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe{sizeof(pe)};
    bool running = false;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
      running = running || _wcsicmp(pe.szExeFile, L"verbRecorder.exe") == 0;
    CloseHandle(snap);
    return !running;
  }
  std::wstring log_;

 private:
  HANDLE go_;
};

TEST_F(Assistant, ScreenshotPageEditsAndReloadsThePicture) {
  EditVerb verb;
  ZetPtr<TTestReport> report = MakeZet<TTestReport>();
  report->shot = Picture(800, 500, 200, 120, 40);
  ZetPtr<INVAssistant> a = AssistantFromResources(nullptr, L"Send Assistant", kAllForms, ZetPtr<IZetRef>(report.get()));
  ZetPtr<INVForm> f = a->Forms(2);
  ZetPtr<INVImage> img = f->ImageByName(L"ScrShotImg");
  PageRun run(f);
  ASSERT_TRUE(run.Shown());
  SaveWindowPng(f->Handle(), L"assistantScreenshotPage");
  EXPECT_EQ(run.Focus(), f->ContinueButton()->Handle());
  ASSERT_TRUE(img->ReadBitmap());
  EXPECT_LT(img->ReadBitmap()->GetWidth(), 800);

  // A click on the picture saves it and starts the editor; a second click while it runs does not.
  const std::wstring file = GetReportTempFolder() + L"screenShot.bmp";
  HWND wnd = f->Handle();
  const RECT ar = ClientRectOf(f->CheckBoxByName(L"AttachCheck")->Handle());
  const LPARAM at = MAKELPARAM(40, ar.bottom + 20);
  auto click = [&] {
    PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(wnd, WM_LBUTTONUP, 0, at);
  };
  click();
  ASSERT_TRUE(WaitFor([&] { return verb.Runs() == 1; }, 10000));
  EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(verb.Log().find("screenShot.bmp"), std::string::npos);
  click();
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(verb.Runs(), 1);

  // The editor saves the marked picture: it shows and becomes the report's screenshot.
  int calls = report->setShotCalls;
  verb.Go();
  ASSERT_TRUE(WaitFor([&] { return report->setShotCalls > calls; }, 10000));
  const uint8_t* topLeft = report->shot->Bits() + size_t(report->shot->GetHeight() - 1) * report->shot->GetWidth() * 4;
  EXPECT_EQ(topLeft[0], 0);
  EXPECT_EQ(topLeft[1], 255);
  EXPECT_EQ(topLeft[2], 0);
  SaveWindowPng(wnd, L"assistantScreenshotEdited");

  // Two saves of the same size within a second: each picture reaches the page within a tick.
  for (uint8_t red : {250, 10}) {
    WaitFor([] { return false; }, 100);
    calls = report->setShotCalls;
    ASSERT_TRUE(Picture(400, 250, 0, 0, red)->SaveBmp(file));
    // A save the watch misses never reaches the page: no time to measure, only an arrival.
    ASSERT_TRUE(WaitFor([&] { return report->setShotCalls > calls; }, 10000)) << int(red);
    EXPECT_EQ(report->shot->GetWidth(), 400);
    EXPECT_EQ(report->shot->Bits()[2], red);
  }
  // The editor has ended: the next click starts it again.
  ASSERT_TRUE(WaitFor(&EditVerb::Ended, 30000));
  click();
  ASSERT_TRUE(WaitFor([&] { return verb.Runs() == 2; }, 10000));

  // Unticking the attach box and cancelling still stores the choice; the picture file goes.
  PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(f->CheckBoxByName(L"AttachCheck")->Handle()));
  PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), LPARAM(f->CancelButton()->Handle()));
  ASSERT_TRUE(run.Finish());
  EXPECT_FALSE(report->append);
  EXPECT_TRUE(WaitFor(&EditVerb::Ended, 30000));  // the second editor writes its copy before it ends
  DeleteFileW(file.c_str());
  EXPECT_EQ(f->GetData(), nullptr);
}

// ---------------------------------------------------------------- the answers

// The pages that ended with OK give header fields ("yes"/"no" for check boxes, edits with a text)
// and sections (multi-line edits that ask for one), and fill the form cache, which fills the
// next assistant; a cancelled page gives nothing.
TEST_F(Assistant, AnswersGoIntoTheReportAndTheFormCache) {
  InitLibraryModule();
  OpenThreadNameBuffer();
  MapFileInitialization();
  TFLExceptionInit init;
  init.exceptObject = new ZetException(L"The playlist is empty.");
  init.canContinue = true;
  init.dontCompleteYet = true;
  ZetPtr<IFLException> e = NewFLException(init);
  const std::string answered = TStream()
                                   .Obj("TMyForm", "Answered").End()
                                   .Obj("INVCheckBox", "Agree").Text("OutputName", "agreed").End().End()
                                   .Obj("INVCheckBox", "Loud").Text("OutputName", "loud").Bool("Checked", true).End().End()
                                   .Obj("INVEdit", "Note").Text("OutputName", "note").Text("Text", "short").Bool("Optional", true).End().End()
                                   .Obj("INVEdit", "Story").Int("Lines", 3).Text("OutputType", "nvoOwnSection")
                                   .Text("OutputName", "story").Text("Text", "a longer story").Bool("Optional", true).End().End()
                                   .Obj("INVEdit", "Quiet").Text("OutputName", "quiet").Bool("Optional", true).End().End()
                                   .Obj("INVEdit", "Anon").Text("Text", "kept for later").Bool("Optional", true).End().End()
                                   .End().s;
  const std::string cancelled = TStream()
                                    .Obj("TMyForm", "Cancelled").End()
                                    .Obj("INVEdit", "Late").Text("OutputName", "late").Text("Text", "too late").Bool("Optional", true).End().End()
                                    .End().s;
  ZetPtr<INVAssistant> a = BuildAssistant(L"Questions", {answered, cancelled}, ZetPtr<IZetRef>(e.get()));
  ASSERT_EQ(a->FormCount(), 2);
  std::atomic<TNVModalResult> result{nvmInvalid};
  std::thread run([&] { result = a->Execute(nullptr); });
  auto click = [&](int page, const ZetPtr<INVButton>& button) {
    HWND wnd = WaitForClassWindow(GetCurrentProcessId(), kPageClass, 5000);
    EXPECT_EQ(wnd, a->Forms(page)->Handle());
    EXPECT_TRUE(IsWindowEnabled(button->Handle()));
    PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(button->Handle()));
    WaitFor([&] { return !IsWindow(wnd); }, 5000);
  };
  click(0, a->Forms(0)->ContinueButton());
  click(1, a->Forms(1)->CancelButton());
  run.join();
  EXPECT_EQ(result.load(), nvmCancel);

  StoreAssistantInput(a.get(), e.get());
  ZetPtr<IFLFields> header = e->GetBugReportHeader(), sections = e->GetBugReportSections();
  EXPECT_EQ(header->GetContent(L"agreed"), L"no");
  EXPECT_EQ(header->GetContent(L"loud"), L"yes");
  EXPECT_EQ(header->GetContent(L"note"), L"short");
  EXPECT_EQ(header->FindItem(L"story"), -1);
  EXPECT_EQ(sections->GetContent(L"story"), L"a longer story");
  EXPECT_EQ(header->FindItem(L"quiet"), -1) << "an empty answer";
  EXPECT_EQ(header->FindItem(L"late"), -1) << "a cancelled page";

  FillFormCache(e.get(), a.get());
  ZetPtr<INVAssistant> next = BuildAssistant(L"Questions", {answered, cancelled}, ZetPtr<IZetRef>(e.get()));
  next->Forms(0)->EditByName(L"Anon")->WriteText(L"");
  next->Forms(0)->CheckBoxByName(L"Loud")->WriteChecked(false);
  next->Forms(1)->EditByName(L"Late")->WriteText(L"");
  ReadFormCache(e.get(), next.get());
  EXPECT_EQ(next->Forms(0)->EditByName(L"Anon")->ReadText(), L"kept for later");
  EXPECT_TRUE(next->Forms(0)->CheckBoxByName(L"Loud")->ReadChecked());
  EXPECT_FALSE(next->Forms(0)->CheckBoxByName(L"Agree")->ReadChecked());
  EXPECT_EQ(next->Forms(0)->ReadActiveControl(), L"") << "the empty answer is not in the cache";
  EXPECT_EQ(next->Forms(1)->EditByName(L"Late")->ReadText(), L"") << "a cancelled page is not cached";
  EXPECT_EQ(next->Forms(1)->ReadActiveControl(), L"");

  // With every item of the page in the cache, the next page starts on its continue button.
  a->Forms(0)->EditByName(L"Quiet")->WriteText(L"answered after all");
  FillFormCache(e.get(), a.get());
  next = BuildAssistant(L"Questions", {answered, cancelled}, ZetPtr<IZetRef>(e.get()));
  ReadFormCache(e.get(), next.get());
  EXPECT_EQ(next->Forms(0)->ReadActiveControl(), L"ContinueBtn");
}

}  // namespace
