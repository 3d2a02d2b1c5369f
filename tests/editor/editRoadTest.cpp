// The whole road of a settings edit with real processes: a fake renderer instance serves a blob,
// Theatrix opens the settings dialog for an edit word, a control is clicked through window
// messages, Apply sends a blob that the instance records and that imports with the change.
#include <gtest/gtest.h>

#include <functional>

#include "../theatrix/theatrixFixture.h"
#include "treeForm.h"
#include "zetStrings.h"

namespace {

struct Found {
  DWORD pid;
  const std::wstring* text;
  bool prefix;
  HWND wnd = nullptr;
};

std::wstring WindowText(HWND w) {
  wchar_t buf[512] = {};
  GetWindowTextW(w, buf, 512);
  return buf;
}

BOOL CALLBACK TopProc(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == f->pid && IsWindowVisible(w) && WindowText(w).rfind(*f->text, 0) == 0) {
    f->wnd = w;
    return FALSE;
  }
  return TRUE;
}

// The caption as shown, without its access key mark.
std::wstring Shown(std::wstring text) {
  for (size_t i = text.find(L'&'); i != std::wstring::npos; i = text.find(L'&', i + 1)) text.erase(i, 1);
  return text;
}

BOOL CALLBACK ChildProc(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  if (Shown(WindowText(w)) == *f->text) {
    f->wnd = w;
    return FALSE;
  }
  return TRUE;
}

HWND Child(HWND parent, const std::wstring& caption) {
  Found f{0, &caption, false};
  EnumChildWindows(parent, ChildProc, reinterpret_cast<LPARAM>(&f));
  return f.wnd;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The tree of the last settings blob the instance received (null when there is none).
ZetPtr<IFolder> LastSentTree(const thxtest::TFake& fake) {
  std::string hex;
  for (const std::string& line : fake.Lines())
    if (line.rfind("cmd 1 SetSettings ", 0) == 0) hex = line.substr(18);
  const std::string blob = FromHex(hex);
  ZetPtr<IFolder> received;
  if (blob.size() > 16 && blob.substr(0, 16) == BuildSettingsBlob("")) LoadSettings(blob.substr(16), false, received);
  return received;
}

// Waits for the change to enable Apply, clicks it and returns the tree the instance then
// received as delivery number sent + 1 (null when something did not happen in time).
ZetPtr<IFolder> ApplyAndReceive(HWND apply, const thxtest::TFake& fake, size_t& sent) {
  if (!testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000)) return nullptr;
  SendMessageW(apply, BM_CLICK, 0, 0);
  ++sent;
  if (!testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == sent; }, 10000)) return nullptr;
  return LastSentTree(fake);
}

// Serves the tree through a fake renderer instance, remembers lastKey as the last selection,
// starts Theatrix with an edit word and returns its settings dialog (null when none came up).
HWND OpenThroughTheatrix(const wchar_t* dirName, IFolder* served, const wchar_t* lastKey,
                         thxtest::TFake& fake, testsupport::Child& theatrix) {
  thxtest::UseFreePort();
  const std::wstring dir = testsupport::MakeTempDir(dirName);
  thxtest::WriteBytes(dir + L"settings.bin", BuildSettingsBlob(served->Export()));
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey", REG_SZ, lastKey,
                  DWORD((wcslen(lastKey) + 1) * sizeof(wchar_t)));
  if (!fake.Start(dir, L"fake", L"--settings \"" + dir + L"settings.bin\"")) return nullptr;
  if (!theatrix.Start(L"Theatrix.exe", L"editLocalSettings")) return nullptr;
  const std::wstring prefix = L"Ravelo settings - ";
  Found top{theatrix.Pid(), &prefix, true};
  testsupport::WaitFor([&] {
    EnumWindows(TopProc, reinterpret_cast<LPARAM>(&top));
    return top.wnd != nullptr;
  }, 20000);
  return top.wnd;
}

}  // namespace

TEST(EditRoad, AnInstancesSettingsAreEditedAndAppliedBack) {
  ZetPtr<IFolder> served;
  CreateDefaultSettings(served);
  thxtest::TFake fake;
  testsupport::Child theatrix;
  const HWND dialog = OpenThroughTheatrix(L"road", served.get(), L"rendering\\smoothMotion", fake, theatrix);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 GetSettings") == 1; }, 5000));
  HWND box = Child(dialog, L"enable smooth motion frame rate conversion");
  HWND apply = Child(dialog, L"Apply");
  ASSERT_TRUE(box && apply);
  EXPECT_FALSE(IsWindowEnabled(apply));

  SendMessageW(box, BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
  SendMessageW(apply, BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == 1; }, 10000));
  EXPECT_FALSE(IsWindowEnabled(apply));

  ZetPtr<IFolder> received = LastSentTree(fake);
  ASSERT_TRUE(received);
  auto enabled = ZetCast<IBooleanValue>(received->FindFolder(L"smoothMotion", true)->FindValue("smoothMotionEnabled", false));
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(enabled->GetValue());
  // Everything else came back as it was served.
  enabled->SetValue(false);
  EXPECT_EQ(received->Export(), served->Export());

  // OK with nothing new to send closes the dialog without another delivery.
  HWND ok = Child(dialog, L"OK");
  ASSERT_TRUE(ok);
  SendMessageW(ok, BM_CLICK, 0, 0);
  EXPECT_TRUE(testsupport::WaitFor([&] { return !IsWindowVisible(dialog); }, 5000));
  EXPECT_EQ(fake.Count("cmd 1 SetSettings"), 1u);
  theatrix.Kill();
}

namespace {

BOOL CALLBACK TreeProc(HWND w, LPARAM lp) {
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if (std::wstring(cls) == L"SysTreeView32") {
    *reinterpret_cast<HWND*>(lp) = w;
    return FALSE;
  }
  return TRUE;
}

struct VisibleCaption {
  const std::wstring* text;
  HWND wnd = nullptr;
};

BOOL CALLBACK VisibleProc(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<VisibleCaption*>(lp);
  if (IsWindowVisible(w) && WindowText(w) == *f->text) {
    f->wnd = w;
    return FALSE;
  }
  return TRUE;
}

// The positions of a folder's node among its siblings, from the top level down (the tree shows
// the default tree's folders in their order).
bool PathOf(IFolder* parent, IFolder* target, std::vector<int>& path) {
  for (int i = 0; i < parent->FolderCount(); ++i) {
    ZetPtr<IFolder> f = parent->GetFolder(i);
    path.push_back(i);
    if (f.get() == target || PathOf(f.get(), target, path)) return true;
    path.pop_back();
  }
  return false;
}

// Selects the node at path in another process's tree view (item handles are plain values).
bool SelectRemoteNode(HWND tree, const std::vector<int>& path) {
  LPARAM item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
  for (size_t level = 0; level < path.size() && item; ++level) {
    if (level > 0) item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, item);
    for (int i = 0; i < path[level] && item; ++i) item = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, item);
  }
  return item && SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, item);
}

}  // namespace

TEST(EditRoad, AChangeOnEachOptionPageReachesTheInstanceAlone) {
  ZetPtr<IFolder> expected;
  CreateDefaultSettings(expected);
  thxtest::TFake fake;
  testsupport::Child theatrix;
  const HWND dialog =
      OpenThroughTheatrix(L"road2", expected.get(), L"scalingParent\\chromaUp", fake, theatrix);
  ASSERT_TRUE(dialog);
  HWND tree = nullptr;
  EnumChildWindows(dialog, TreeProc, reinterpret_cast<LPARAM>(&tree));
  HWND apply = Child(dialog, L"Apply");
  ASSERT_TRUE(tree && apply);

  struct Change {
    const wchar_t* folder;
    const wchar_t* caption;  // a check box of the page
    const char* id;
    bool value;  // what the click makes of it
  } changes[] = {
      {L"chromaUp", L"activate Super&Res filter, strength:", "superChromaRes", true},
      {L"lumaUp", L"&upscale in sigmoidal light", "lumaUpSigmoidal", true},
      {L"lumaDown", L"scale in linear lig&ht", "lumaDownLinear", true},
      {L"upRefine", L"&crispen edges", "upRefCrispenEdges", true},
      {L"enhancements", L"enhance &detail", "enhanceDetail", true},
      {L"artifactRemoval", L"reduce &banding artifacts", "debandActive", true},
      {L"deinterlacing", L"only look at pixels in the frame &center", "scanPartialFrame", false},
      {L"basicRendering", L"enable &windowed overlay", "enableOverlay", true},
      {L"tradeQuality", L"use &half frame rate for DXVA deinterlacing", "halfDxvaDeintFramerate", true},
      {L"windowedTweaks", L"use the &new rendering path", "oldWindowedPath", true},
      {L"exclusiveSettings", L"show seek bar in &exclusive mode", "enableSeekbar", false},
  };
  size_t sent = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.id));
    ZetPtr<IFolder> folder = expected->FindFolder(c.folder, true);
    std::vector<int> path;
    ASSERT_TRUE(folder && PathOf(expected.get(), folder.get(), path));
    ASSERT_TRUE(SelectRemoteNode(tree, path));
    std::wstring caption = c.caption;
    VisibleCaption box{&caption};
    ASSERT_TRUE(testsupport::WaitFor([&] {
      box.wnd = nullptr;
      EnumChildWindows(dialog, VisibleProc, reinterpret_cast<LPARAM>(&box));
      return box.wnd != nullptr;
    }, 5000));
    SendMessageW(box.wnd, BM_CLICK, 0, 0);
    ZetPtr<IFolder> received = ApplyAndReceive(apply, fake, sent);
    ASSERT_TRUE(received);
    auto value = ZetCast<IBooleanValue>(folder->FindValue(c.id, false));
    ASSERT_TRUE(value);
    value->SetValue(c.value);
    // Exactly this change on top of the ones sent before.
    EXPECT_EQ(received->Export(), expected->Export());
  }
  theatrix.Kill();
}

TEST(EditRoad, DisplayPagesChangesReachTheInstance) {
  struct Case {
    const wchar_t* key;
    const wchar_t* caption;
    const wchar_t* folder;
    const char* id;
    const wchar_t* want;
  } cases[] = {
      {L"devices\\ROADDISP\\hdr", L"passthrough HDR content to the display", L"hdr", "hdrMode", L"passthrough"},
      {L"devices\\ROADDISP\\calibration", L"this display is already calibrated", L"calibration", "calibrate",
       L"this display is already calibrated"},
  };
  for (const Case& c : cases) {
    ZetPtr<IFolder> served;
    CreateDefaultSettings(served);
    ZetPtr<IFolder> devices = served->FindFolder(L"devices", false);
    ZetPtr<IFolder> device;
    NewDeviceFolder(devices.get(), "ROADDISP", "flatPanel", L"Road display", device);
    ASSERT_TRUE(device && devices->AddFolder(device));
    thxtest::TFake fake;
    testsupport::Child theatrix;
    const HWND dialog = OpenThroughTheatrix(L"roadPages", served.get(), c.key, fake, theatrix);
    ASSERT_TRUE(dialog);
    HWND radio = Child(dialog, c.caption);
    HWND apply = Child(dialog, L"Apply");
    ASSERT_TRUE(radio && apply) << WideToAnsi(c.caption);
    SendMessageW(radio, BM_CLICK, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
    SendMessageW(apply, BM_CLICK, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == 1; }, 10000));
    ZetPtr<IFolder> received = LastSentTree(fake);
    ASSERT_TRUE(received);
    ZetPtr<IFolder> got = received->FindFolder(L"devices", false)->FindFolder(L"ROADDISP", false)->FindFolder(c.folder, false);
    auto value = ZetCast<IStringValue>(got->FindValue(c.id, false));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->GetValue(), c.want);
    theatrix.Kill();
  }
}

namespace {

// The first child window of the dialog that matches.
HWND FindChild(HWND dialog, const std::function<bool(HWND)>& match) {
  struct Search {
    const std::function<bool(HWND)>* match;
    HWND wnd = nullptr;
  } s{&match};
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        if (!(*s->match)(w)) return TRUE;
        s->wnd = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.wnd;
}

// A visible control of the dialog by its shown caption.
HWND VisibleChild(HWND dialog, const std::wstring& caption) {
  return FindChild(dialog, [&](HWND w) { return IsWindowVisible(w) && Shown(WindowText(w)) == caption; });
}

HWND VisibleOfClass(HWND dialog, const std::wstring& className) {
  return FindChild(dialog, [&](HWND w) {
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    return IsWindowVisible(w) && className == cls;
  });
}

// What a user does to a control of the page.
enum class TAct {
  Click,  // the control with the caption: a button, check box or radio button
  Type,   // the edit made right after the label with the caption: its text becomes arg
  Pick,   // the drop-down list made right after the label: item number arg is chosen
};

bool Act(HWND dialog, TAct act, const std::wstring& caption, const std::wstring& arg) {
  HWND target = VisibleChild(dialog, caption);
  if (!target) return false;
  if (act == TAct::Click) {
    SendMessageW(target, BM_CLICK, 0, 0);
    return true;
  }
  // Controls are made in their tab order: the one after a label is the label's control.
  target = GetWindow(target, GW_HWNDNEXT);
  if (!target) return false;
  if (act == TAct::Type) return SendMessageW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg.c_str())) != 0;
  const int item = std::stoi(arg);
  if (SendMessageW(target, CB_SETCURSEL, item, 0) != item) return false;
  SendMessageW(GetParent(target), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(target), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(target));
  return true;
}

ZetPtr<IFolder> At(IFolder* root, std::initializer_list<const wchar_t*> ids) {
  ZetPtr<IFolder> f(root);
  for (const wchar_t* id : ids) f = f ? f->FindFolder(id, false) : nullptr;
  return f;
}

void Flip(IFolder* folder, const char* id) {
  auto v = ZetCast<IBooleanValue>(folder->FindValue(id, false));
  ASSERT_TRUE(v) << id;
  v->SetValue(!v->GetValue());
}

void SetText(IFolder* folder, const char* id, const std::wstring& text) {
  auto v = ZetCast<IStringValue>(folder->FindValue(id, false));
  ASSERT_TRUE(v) << id;
  v->SetValue(text);
}

}  // namespace

// One session, one change on every page of the hardware half of the dialog: each Apply sends
// exactly that change on top of the ones before. A tree edit at the end goes out through OK.
TEST(EditRoad, AChangeOnEachHardwarePageReachesTheInstance) {
  ZetPtr<IFolder> expected;
  CreateDefaultSettings(expected);
  ZetPtr<IFolder> devices = expected->FindFolder(L"devices", false);
  ZetPtr<IFolder> projector, receiver, plainId, edidId;
  NewDeviceFolder(devices.get(), "ROADDEV", "beamer", L"Road projector", projector);
  NewDeviceFolder(devices.get(), "ROADRCV", "receiver", L"Road receiver", receiver);
  NewIdFolder("RCVID", "id", L"identification", plainId);
  NewIdFolder("RCVEDID", "edid", L"identification", edidId);
  ASSERT_TRUE(projector && receiver && plainId && edidId);
  // A base block: header, "THX", one 1080p60 timing.
  std::string edid(128, '\0');
  const uint8_t head[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x52, 0x18};
  const uint8_t dtd[] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00};
  std::copy(std::begin(head), std::end(head), edid.begin());
  std::copy(std::begin(dtd), std::end(dtd), edid.begin() + 54);
  edid[18] = 1;
  edid[19] = 3;
  ZetCast<IBinaryValue>(edidId->FindValue("edid", false))->SetValue(edid);
  receiver->AddFolder(plainId);
  receiver->AddFolder(edidId);
  ASSERT_TRUE(devices->AddFolder(projector) && devices->AddFolder(receiver));
  ZetPtr<IFolder> processing = expected->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"film");
  ASSERT_TRUE(group && group->AddProfile(L"video"));
  NameIdentificationFolders(expected.get());  // as loading the blob does

  thxtest::TFake fake;
  testsupport::Child theatrix;
  const HWND dialog = OpenThroughTheatrix(L"roadHardware", expected.get(), L"devices\\ROADDEV", fake, theatrix);
  ASSERT_TRUE(dialog);
  HWND tree = VisibleOfClass(dialog, L"SysTreeView32"), tabs = VisibleOfClass(dialog, L"SysTabControl32");
  HWND apply = Child(dialog, L"Apply");
  ASSERT_TRUE(tree && tabs && apply);

  IFolder* root = expected.get();
  struct Case {
    const char* page;
    ZetPtr<IFolder> folder;
    int tab;  // the folder's tab that holds the control, counted from the first one shown
    TAct act;
    const wchar_t* caption;
    std::wstring arg;
    std::function<void(IFolder* received)> expect;  // makes the change in the expected tree
  } cases[] = {
      {"device", projector, 0, TAct::Type, L"device name:", L"Road projector 2",
       [&](IFolder*) { projector->SetName(L"Road projector 2"); }},
      {"identification and its output device", plainId, 1, TAct::Pick,
       L"which display device is connected to the output of this receiver?", L"0",
       [&](IFolder*) { SetText(plainId.get(), "outputDevice", L"ROADDEV"); }},
      {"EDID with a new output device", edidId, 2, TAct::Pick,
       L"which display device is connected to the output of this receiver?", L"1",
       [&](IFolder* received) {
         auto link = ZetCast<IStringValue>(At(received, {L"devices", L"ROADRCV", L"RCVEDID"})->FindValue("outputDevice", false));
         ASSERT_TRUE(link && !link->GetValue().empty());
         ZetPtr<IFolder> created;
         NewDeviceFolder(devices.get(), WideToAnsi(link->GetValue()), "unknown", L"display connected to Road receiver",
                         created);
         ASSERT_TRUE(created && devices->AddFolder(created));
         SetText(edidId.get(), "outputDevice", link->GetValue());
       }},
      {"display properties", At(projector.get(), {L"properties"}), 0, TAct::Pick, L"stereo 3d format:", L"2",
       [&](IFolder*) { SetText(At(projector.get(), {L"properties"}).get(), "3dFormat", L"side-by-side"); }},
      {"colour and gamma", At(projector.get(), {L"colorGamma"}), 0, TAct::Click, L"enable gamma processing", L"",
       [&](IFolder*) { Flip(At(projector.get(), {L"colorGamma"}).get(), "enableGammaProcessing"); }},
      {"screen", At(projector.get(), {L"screenConfig"}), 0, TAct::Click, L"an anamorphic lens is used", L"",
       [&](IFolder*) { Flip(At(projector.get(), {L"screenConfig"}).get(), "anamorphLens"); }},
      {"display modes", At(projector.get(), {L"displayModes"}), 0, TAct::Click, L"enable automatic display mode changer",
       L"", [&](IFolder*) { Flip(At(projector.get(), {L"displayModes"}).get(), "enableDisplayModeChanger"); }},
      {"zoom control", root->FindFolder(L"zoomControl", true), 0, TAct::Click, L"move subtitles", L"",
       [&](IFolder*) { Flip(root->FindFolder(L"zoomControl", true).get(), "moveSubs"); }},
      {"keys", root->FindFolder(L"keys", true), 0, TAct::Click,
       L"use keyboard shortcuts only if media player has keyboard focus", L"",
       [&](IFolder*) { Flip(root->FindFolder(L"keys", true).get(), "keysOnlyIfFocused"); }},
      {"profile group", group, 0, TAct::Type, L"group name:", L"Road group", [&](IFolder*) { group->SetName(L"Road group"); }},
      {"profile", group->GetFolder(1), 0, TAct::Type, L"when activated:", L"notepad.exe",
       [&](IFolder*) { SetText(group->GetFolder(1).get(), "activateCmdline", L"notepad.exe"); }},
  };
  size_t sent = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::vector<int> path;
    ASSERT_TRUE(c.folder && PathOf(expected.get(), c.folder.get(), path));
    ASSERT_TRUE(SelectRemoteNode(tree, path));
    if (c.folder == edidId) {
      // The decoded EDID is listed on the first tab.
      HWND list = nullptr;
      ASSERT_TRUE(testsupport::WaitFor([&] { return (list = VisibleOfClass(dialog, L"SysListView32")) != nullptr; }, 5000));
      EXPECT_GE(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 10);
    }
    // Moving the tab control's focus selects the tab and tells the dialog, as the arrow keys do.
    if (c.tab) SendMessageW(tabs, TCM_SETCURFOCUS, c.tab, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return VisibleChild(dialog, c.caption) != nullptr; }, 5000));
    ASSERT_TRUE(Act(dialog, c.act, c.caption, c.arg));
    ZetPtr<IFolder> received = ApplyAndReceive(apply, fake, sent);
    ASSERT_TRUE(received);
    c.expect(received.get());
    EXPECT_EQ(received->Export(), expected->Export());
  }

  // The tree edit: a new profile group over the first offered folder of "processing" enables
  // Apply, which sends it; OK then has nothing more to send.
  std::vector<int> path;
  ASSERT_TRUE(PathOf(expected.get(), processing.get(), path));
  ASSERT_TRUE(SelectRemoteNode(tree, path));
  ASSERT_TRUE(testsupport::WaitFor([&] { return VisibleChild(dialog, L"create profile group") != nullptr; }, 5000));
  PostMessageW(VisibleChild(dialog, L"create profile group"), BM_CLICK, 0, 0);
  const std::wstring caption = L"Create profile group...";
  Found box{theatrix.Pid(), &caption, true};
  ASSERT_TRUE(testsupport::WaitFor([&] {
    box.wnd = nullptr;
    EnumWindows(TopProc, reinterpret_cast<LPARAM>(&box));
    return box.wnd != nullptr;
  }, 5000));
  // Exactly the first box ticked.
  std::vector<HWND> checks;
  EnumChildWindows(
      box.wnd,
      [](HWND w, LPARAM lp) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        if (IsWindowVisible(w) && std::wstring(cls) == L"Button" &&
            (GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX)
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&checks));
  ASSERT_FALSE(checks.empty());
  for (size_t i = 0; i < checks.size(); ++i)
    if ((SendMessageW(checks[i], BM_GETCHECK, 0, 0) == BST_CHECKED) != (i == 0)) SendMessageW(checks[i], BM_CLICK, 0, 0);
  SendMessageW(Child(box.wnd, L"OK"), BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return !IsWindow(box.wnd) || !IsWindowVisible(box.wnd); }, 5000));
  std::string first;
  for (int i = 0; i < processing->FolderCount() && first.empty(); ++i)
    if (ZetPtr<IFolder> sub = processing->GetFolder(i); sub && sub->Profileable()) first = sub->GetID();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(processing->CreateProfileGroup({first}, L"", L"Profile 1"));
  ZetPtr<IFolder> received = ApplyAndReceive(apply, fake, sent);
  ASSERT_TRUE(received) << "the new group left Apply grey";
  EXPECT_EQ(received->Export(), expected->Export());
  EXPECT_FALSE(IsWindowEnabled(apply));
  SendMessageW(Child(dialog, L"OK"), BM_CLICK, 0, 0);
  EXPECT_TRUE(testsupport::WaitFor([&] { return !IsWindowVisible(dialog); }, 5000));
  EXPECT_EQ(fake.Count("cmd 1 SetSettings"), sent);
  theatrix.Kill();
}

namespace {

// The window that has the keyboard focus in the thread of another process's window.
HWND FocusOf(HWND wnd) {
  GUITHREADINFO info{sizeof info};
  return GetGUIThreadInfo(GetWindowThreadProcessId(wnd, nullptr), &info) ? info.hwndFocus : nullptr;
}

// A right click on the tray icon, then "Exit", the menu's last item, chosen with the keys.
bool ChooseExit(DWORD pid) {
  const HWND handler = testsupport::FindProcessWindowOfClass(pid, L"zetToolsMsgHandlerWindow", false);
  if (!handler) return false;
  PostMessageW(handler, 1067, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  if (!testsupport::WaitFor([&] { return (menu = testsupport::FindProcessWindowOfClass(pid, L"#32768", true)) != nullptr; }, 10000))
    return false;
  testsupport::SendKey(VK_UP);
  testsupport::SendKey(VK_RETURN);
  return true;
}

// The question box of the program, its text and a click on one of its buttons.
HWND QuestionBox(DWORD pid, std::wstring& text) {
  const HWND box = testsupport::FindProcessWindow(pid, L"Question...", 15000);
  wchar_t buf[512] = {};
  if (box) GetDlgItemTextW(box, 0xFFFF, buf, 512);
  text = buf;
  return box;
}

void Answer(HWND box, const wchar_t* button) {
  const HWND b = FindWindowExW(box, nullptr, L"Button", button);
  ASSERT_TRUE(b) << WideToAnsi(button);
  RECT r{};
  GetClientRect(b, &r);
  // The box shows above the topmost dialog that owns it, where a user can click it.
  POINT at{r.right / 2, r.bottom / 2};
  ClientToScreen(b, &at);
  HWND there = nullptr;
  ASSERT_TRUE(testsupport::WaitFor([&] { return (there = WindowFromPoint(at)) == b; }, 5000))
      << "under the button: " << WideToAnsi(WindowText(there));
  testsupport::SendClick(b, POINT{r.right / 2, r.bottom / 2});
}

}  // namespace

// The user's road of the report: a filter switched on and its strength raised with the keys, then
// "Exit" in the tray menu. The dialog asks first: Cancel keeps everything, No ends without a
// delivery, Yes delivers the changes, then the program ends.
TEST(EditRoad, ExitAsksBeforeUnappliedChangesAreLost) {
  struct Run {
    std::vector<const wchar_t*> answers;
    size_t delivered;
  } runs[] = {{{L"Cancel", L"&No"}, 0}, {{L"&Yes"}, 1}};
  for (const Run& run : runs) {
    SCOPED_TRACE(WideToAnsi(run.answers.back()));
    ZetPtr<IFolder> served;
    CreateDefaultSettings(served);
    thxtest::TFake fake;
    testsupport::Child theatrix;
    const HWND dialog = OpenThroughTheatrix(L"roadExit", served.get(), L"processing\\artifactRemoval", fake, theatrix);
    ASSERT_TRUE(dialog);
    const HWND check = VisibleChild(dialog, L"reduce compression artifacts");
    const HWND apply = VisibleChild(dialog, L"Apply");
    ASSERT_TRUE(check && apply);
    SetForegroundWindow(dialog);
    RECT r{};
    GetClientRect(check, &r);
    testsupport::SendClick(check, POINT{8, r.bottom / 2});
    ASSERT_TRUE(testsupport::WaitFor([&] { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5000));
    ASSERT_TRUE(testsupport::WaitFor([&] { return FocusOf(dialog) == check; }, 5000)) << WindowText(FocusOf(dialog));
    // The strength is the next stop after the box.
    testsupport::SendKey(VK_TAB);
    ASSERT_TRUE(testsupport::WaitFor([&] { return FocusOf(dialog) != check; }, 5000));
    testsupport::SendKey(VK_UP);
    HWND strength = nullptr;
    ASSERT_TRUE(testsupport::WaitFor([&] {
      strength = FindChild(dialog, [](HWND w) {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        // Another process's edit keeps its text to itself: GetWindowText would not ask it.
        wchar_t text[16] = {};
        SendMessageW(w, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(text));
        return IsWindowVisible(w) && IsWindowEnabled(w) && wcscmp(cls, L"Edit") == 0 && wcscmp(text, L"2") == 0;
      });
      return strength != nullptr;
    }, 5000));
    ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));

    for (const wchar_t* answer : run.answers) {
      ASSERT_TRUE(ChooseExit(theatrix.Pid()));
      std::wstring text;
      const HWND box = QuestionBox(theatrix.Pid(), text);
      ASSERT_TRUE(box);
      // It names the PC as the dialog's caption does.
      EXPECT_EQ(text, L"The changes made to the Ravelo settings of " + WindowText(dialog).substr(18) +
                          L" were not applied yet.\r\n\r\nDo you want to save them before Theatrix closes?");
      if (answer == run.answers.front()) testsupport::SaveWindowPng(box, L"theatrix-exit-question");
      Answer(box, answer);
      ASSERT_TRUE(testsupport::WaitFor([&] { return !IsWindow(box); }, 10000)) << "the box is still open";
      if (wcscmp(answer, L"Cancel") == 0) {
        Sleep(1000);
        EXPECT_FALSE(theatrix.Wait(0)) << "Cancel keeps the program";
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_TRUE(IsWindowEnabled(apply)) << "and the changes";
      }
    }
    DWORD code = 99;
    const bool ended = theatrix.Wait(30000, &code);
    DWORD_PTR answered = 0;
    EXPECT_TRUE(ended) << "dialog " << (IsWindow(dialog) ? "still there" : "gone") << ", its thread "
                       << (SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answered) ? "answers"
                                                                                                      : "does not answer");
    EXPECT_EQ(0u, code);
    EXPECT_EQ(fake.Count("cmd 1 SetSettings"), run.delivered);
    if (run.delivered) {
      ZetPtr<IFolder> received = LastSentTree(fake);
      ASSERT_TRUE(received);
      ZetPtr<IFolder> artifacts = received->FindFolder(L"artifactRemoval", true);
      EXPECT_TRUE(ZetCast<IBooleanValue>(artifacts->FindValue("deblockLumaActive", false))->GetValue());
      EXPECT_EQ(ZetCast<IIntegerValue>(artifacts->FindValue("deblockStrength", false))->GetValue(), 2);
    }
  }
}
