// The whole road of a settings edit with real processes: a fake renderer instance serves a blob,
// Theatrix opens the settings dialog for an edit word, a control is clicked through window
// messages, Apply sends a blob that the instance records and that imports with the change.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
    SendMessageW(apply, BM_CLICK, 0, 0);
    ++sent;
    ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == sent; }, 10000));

    ZetPtr<IFolder> received = LastSentTree(fake);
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
