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

}  // namespace

TEST(EditRoad, AnInstancesSettingsAreEditedAndAppliedBack) {
  SetEnvironmentVariableW(L"LINKWELL_PORT", L"38611");
  const std::wstring dir = testsupport::MakeTempDir(L"road");
  ZetPtr<IFolder> served;
  CreateDefaultSettings(served);
  thxtest::WriteBytes(dir + L"settings.bin", BuildSettingsBlob(served->Export()));
  const wchar_t key[] = L"rendering\\smoothMotion";
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey", REG_SZ, key, sizeof(key));

  thxtest::TFake fake;
  ASSERT_TRUE(fake.Start(dir, L"fake", L"--settings \"" + dir + L"settings.bin\""));
  testsupport::Child theatrix;
  ASSERT_TRUE(theatrix.Start(L"Theatrix.exe", L"editLocalSettings"));

  const std::wstring prefix = L"Ravelo settings - ";
  Found top{theatrix.Pid(), &prefix, true};
  ASSERT_TRUE(testsupport::WaitFor([&] {
    EnumWindows(TopProc, reinterpret_cast<LPARAM>(&top));
    return top.wnd != nullptr;
  }, 20000));
  EXPECT_EQ(fake.Count("cmd 1 GetSettings"), 1u);
  HWND box = Child(top.wnd, L"enable smooth motion frame rate conversion");
  HWND apply = Child(top.wnd, L"Apply");
  ASSERT_TRUE(box && apply);
  EXPECT_FALSE(IsWindowEnabled(apply));

  SendMessageW(box, BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
  SendMessageW(apply, BM_CLICK, 0, 0);
  ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == 1; }, 10000));
  EXPECT_FALSE(IsWindowEnabled(apply));

  std::string hex;
  for (const std::string& line : fake.Lines())
    if (line.rfind("cmd 1 SetSettings ", 0) == 0) hex = line.substr(18);
  const std::string blob = FromHex(hex);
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
  HWND ok = Child(top.wnd, L"OK");
  ASSERT_TRUE(ok);
  SendMessageW(ok, BM_CLICK, 0, 0);
  EXPECT_TRUE(testsupport::WaitFor([&] { return !IsWindowVisible(top.wnd); }, 5000));
  EXPECT_EQ(fake.Count("cmd 1 SetSettings"), 1u);
  theatrix.Kill();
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
    thxtest::WriteBytes(dir + L"settings.bin", BuildSettingsBlob(served->Export()));
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey", REG_SZ, c.key,
                    static_cast<DWORD>((wcslen(c.key) + 1) * sizeof(wchar_t)));

    thxtest::TFake fake;
    ASSERT_TRUE(fake.Start(dir, L"fake", L"--settings \"" + dir + L"settings.bin\""));
    testsupport::Child theatrix;
    ASSERT_TRUE(theatrix.Start(L"Theatrix.exe", L"editLocalSettings"));
    const std::wstring prefix = L"Ravelo settings - ";
    Found top{theatrix.Pid(), &prefix, true};
    ASSERT_TRUE(testsupport::WaitFor([&] {
      EnumWindows(TopProc, reinterpret_cast<LPARAM>(&top));
      return top.wnd != nullptr;
    }, 20000));
    HWND radio = Child(top.wnd, c.caption);
    HWND apply = Child(top.wnd, L"Apply");
    ASSERT_TRUE(radio && apply) << WideToAnsi(c.caption);
    SendMessageW(radio, BM_CLICK, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowEnabled(apply) != FALSE; }, 5000));
    SendMessageW(apply, BM_CLICK, 0, 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return fake.Count("cmd 1 SetSettings") == 1; }, 10000));
    std::string hex;
    for (const std::string& line : fake.Lines())
      if (line.rfind("cmd 1 SetSettings ", 0) == 0) hex = line.substr(18);
    ZetPtr<IFolder> received;
    LoadSettings(FromHex(hex).substr(16), false, received);
    ASSERT_TRUE(received);
    ZetPtr<IFolder> got = received->FindFolder(L"devices", false)->FindFolder(L"ROADDISP", false)->FindFolder(c.folder, false);
    auto value = ZetCast<IStringValue>(got->FindValue(c.id, false));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->GetValue(), c.want);
    theatrix.Kill();
  }
}
