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

BOOL CALLBACK ChildProc(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  if (WindowText(w) == *f->text) {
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

// A fake instance serving a tree and Theatrix editing it, the dialog opened on a folder.
struct Road {
  thxtest::TFake fake;
  testsupport::Child theatrix;
  HWND top = nullptr;

  bool Open(const std::wstring& dir, IFolder* served, const std::wstring& key) {
    thxtest::WriteBytes(dir + L"settings.bin", BuildSettingsBlob(served->Export()));
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey", REG_SZ, key.c_str(),
                    static_cast<DWORD>((key.size() + 1) * sizeof(wchar_t)));
    if (!fake.Start(dir, L"fake", L"--settings \"" + dir + L"settings.bin\"")) return false;
    if (!theatrix.Start(L"Theatrix.exe", L"editLocalSettings")) return false;
    const std::wstring prefix = L"Ravelo settings - ";
    Found found{theatrix.Pid(), &prefix, true};
    if (!testsupport::WaitFor([&] {
          EnumWindows(TopProc, reinterpret_cast<LPARAM>(&found));
          return found.wnd != nullptr;
        }, 20000))
      return false;
    top = found.wnd;
    return true;
  }

  // The blob of the last SetSettings the instance received.
  std::string Applied() {
    std::string hex;
    for (const std::string& line : fake.Lines())
      if (line.rfind("cmd 1 SetSettings ", 0) == 0) hex = line.substr(18);
    return FromHex(hex);
  }
};

}  // namespace

TEST(EditRoad, AnInstancesSettingsAreEditedAndAppliedBack) {
  SetEnvironmentVariableW(L"LINKWELL_PORT", L"38611");
  const std::wstring dir = testsupport::MakeTempDir(L"road");
  ZetPtr<IFolder> served;
  CreateDefaultSettings(served);
  Road road;
  ASSERT_TRUE(road.Open(dir, served.get(), L"rendering\\smoothMotion"));
  thxtest::TFake& fake = road.fake;
  HWND top = road.top;
  EXPECT_EQ(fake.Count("cmd 1 GetSettings"), 1u);
  HWND box = Child(top, L"enable smooth motion frame rate conversion");
  HWND apply = Child(top, L"Apply");
  ASSERT_TRUE(box && apply);
  EXPECT_FALSE(IsWindowEnabled(apply));

  SendMessageW(box, BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
  SendMessageW(apply, BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == 1; }, 10000));
  EXPECT_FALSE(IsWindowEnabled(apply));

  const std::string blob = road.Applied();
  ASSERT_GT(blob.size(), 16u);
  EXPECT_EQ(blob.substr(0, 16), BuildSettingsBlob(""));
  ZetPtr<IFolder> received;
  LoadSettings(blob.substr(16), false, received);
  ASSERT_TRUE(received);
  auto enabled = ZetCast<IBooleanValue>(received->FindFolder(L"smoothMotion", true)->FindValue("smoothMotionEnabled", false));
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(enabled->GetValue());
  // Everything else came back as it was served.
  enabled->SetValue(false);
  EXPECT_EQ(received->Export(), served->Export());

  // OK with nothing new to send closes the dialog without another delivery.
  HWND ok = Child(top, L"OK");
  ASSERT_TRUE(ok);
  SendMessageW(ok, BM_CLICK, 0, 0);
  EXPECT_TRUE(testsupport::WaitFor([&] { return !IsWindowVisible(top); }, 5000));
  EXPECT_EQ(fake.Count("cmd 1 SetSettings"), 1u);
  road.theatrix.Kill();
}

// The HDR and calibration pages of a display: one click each, applied to the instance.
TEST(EditRoad, DisplayPagesChangesReachTheInstance) {
  SetEnvironmentVariableW(L"LINKWELL_PORT", L"38611");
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
    const std::wstring dir = testsupport::MakeTempDir(L"roadPages");
    ZetPtr<IFolder> served;
    CreateDefaultSettings(served);
    ZetPtr<IFolder> devices = served->FindFolder(L"devices", false);
    ZetPtr<IFolder> device;
    NewDeviceFolder(devices.get(), "ROADDISP", "flatPanel", L"Road display", device);
    ASSERT_TRUE(device && devices->AddFolder(device));
    Road road;
    ASSERT_TRUE(road.Open(dir, served.get(), c.key));
    HWND radio = Child(road.top, c.caption);
    HWND apply = Child(road.top, L"Apply");
    ASSERT_TRUE(radio && apply) << WideToAnsi(c.caption);
    SendMessageW(radio, BM_CLICK, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
    SendMessageW(apply, BM_CLICK, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return road.fake.Count("cmd 1 SetSettings") == 1; }, 10000));
    ZetPtr<IFolder> received;
    LoadSettings(road.Applied().substr(16), false, received);
    ASSERT_TRUE(received);
    ZetPtr<IFolder> got = received->FindFolder(L"devices", false)->FindFolder(L"ROADDISP", false)->FindFolder(c.folder, false);
    auto value = ZetCast<IStringValue>(got->FindValue(c.id, false));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->GetValue(), c.want);
    road.theatrix.Kill();
  }
}
