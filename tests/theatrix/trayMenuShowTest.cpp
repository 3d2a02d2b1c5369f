#include <gtest/gtest.h>

#include <cstring>

#include "theatrixFixture.h"
#include "theatrixState.h"
#include "trayIcon.h"
#include "uiPrompts.h"

using namespace testsupport;
using namespace thxtest;

namespace {

// A timer callback gets no argument for the test's own data, so these carry the picture's name in
// and the picture count and menu lines out.
std::wstring gShot;
int gShots = 0;
std::vector<std::vector<std::wstring>> gItems;

// Runs inside the menu's own loop: reads and pictures the open menu windows, then closes the menu.
// The tray takes its pending messages before the menu's loop starts, and on a loaded machine
// the menu's build can outlast the first tick: a tick with no menu open looks again at the next.
void CALLBACK TakeMenuPicture(HWND, UINT, UINT_PTR id, DWORD) {
  const std::vector<HWND> open = OpenMenuWindows();
  if (open.empty()) return;
  // The timer repeats until killed, and a second run would add a second set of items where the
  // test expects one.
  KillTimer(nullptr, id);
  for (HWND m : open) {
    gItems.push_back(MenuWindowItems(m));
    if (!SaveWindowPng(m, gShot + std::to_wstring(gShots)).empty()) ++gShots;
  }
  EndMenu();
}

// Fields are grouped by kind: the count, then all times as doubles, all name lengths in UTF-16
// units, and the names without terminators. These three chapters take 4 + 24 + 12 + 44 = 84 bytes.
std::string ChaptersBlob() {
  std::string s;
  auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  const std::pair<double, std::wstring> chapters[] = {{0, L"Opening"}, {754.5, L"The Heist"}, {3600, L"Finale"}};
  u32(3);
  for (const auto& c : chapters) s.append(reinterpret_cast<const char*>(&c.first), 8);
  for (const auto& c : chapters) u32(uint32_t(c.second.size()));
  for (const auto& c : chapters) s.append(reinterpret_cast<const char*>(c.second.data()), c.second.size() * 2);
  return s;
}

// Also grouped by kind: count, 72-byte media types with the major type in the first 16 bytes,
// flags, lcids, groups, format sizes, name lengths, names. The format sizes are zero, so the names
// follow the lengths directly.
std::string StreamsBlob() {
  struct S {
    GUID major;
    uint32_t flags, lcid, group;
    std::wstring name;
  };
  const GUID video = {0x73646976, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
  const GUID audio = {0x73647561, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
  const GUID subs = {0xE487EB08, 0x6B26, 0x4BE9, {0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD}};
  const S streams[] = {{video, 1, 0, 0, L"V: 1080p24 HEVC"},       {audio, 1, 0x0409, 1, L"A: English 5.1"},
                       {audio, 0, 0x0407, 1, L"A: Deutsch 2.0"},        {subs, 0, 0, 2, L"S: No subtitles"},
                       {subs, 1, 0x040C, 2, L"S: Français"}};
  std::string s;
  auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  u32(5);
  for (const auto& t : streams) {
    std::string mt(72, '\0');
    memcpy(mt.data(), &t.major, 16);
    s += mt;
  }
  for (const auto& t : streams) u32(t.flags);
  for (const auto& t : streams) u32(t.lcid);
  for (const auto& t : streams) u32(t.group);
  for (int i = 0; i < 5; ++i) u32(0);
  for (const auto& t : streams) u32(uint32_t(t.name.size()));
  for (const auto& t : streams) s.append(reinterpret_cast<const char*>(t.name.data()), t.name.size() * 2);
  return s;
}

}  // namespace

TEST(TrayMenuShow, TheMenuOpensWithItsIconsAndCloses) {
  Listen();
  ASSERT_TRUE(CreateTrayWindow());
  const std::wstring dir = MakeTempDir(L"menushow");
  WriteBytes(dir + L"chapters.bin", ChaptersBlob());
  WriteBytes(dir + L"streams.bin", StreamsBlob());
  TFake local, den;
  ASSERT_TRUE(local.Start(dir, L"local", L"--computer HOME --descr \"Home Cinema Player\" --graphstate Running "
                                         L"--storage \"Chapters=" + dir + L"chapters.bin\" --storage \"Streams=" +
                                         dir + L"streams.bin\""));
  // The description contains menu markup; the expected menu still has one plain DEN line and a
  // single Exit.
  ASSERT_TRUE(den.Start(dir, L"den", L"--bind 127.0.0.2 --computer DEN --descr \"Den|(EXIT)Player{3}\""));
  ASSERT_TRUE(WaitFor([] { return InstancesReady(2); }, 20000));

  ScriptedPrompts prompts;
  // The menu texts put separators first, last and side by side; the open menu shows each line
  // once and only between items.
  const std::vector<std::wstring> full = {L"&Edit Ravelo Settings...", L"&Home Cinema Player", L"-", L"&DEN", L"-",
                                          L"E&nable LAN Access", L"Ed&it Tray Icon Settings...", L"-", L"E&xit"};
  // Hotkeys go to the first letter or digit still free in the menu: H is taken by HOME, so Home
  // Cinema Player gets o. The chapter at 754.5 seconds shows as 00:12:34.
  const std::vector<std::wstring> compact = {
      L"&HOME", L"-", L"&Edit Ravelo Settings...", L"-", L"H&ome Cinema Player", L"-", L"&Pause", L"&Stop", L"-",
      L"&Jump", L"-", L"&Close Media Player", L"-", L"&Video Tracks", L"&1080p24 HEVC", L"&Audio Tracks",
      L"E&nglish 5.1", L"&Deutsch 2.0", L"S&ubtitle Tracks", L"No su&btitles", L"&Fran\u00e7ais", L"Chap&ters",
      L"[&00:00:00] Opening", L"[00:1&2:34] The Heist", L"[01:00:00] F&inale"};
  for (bool left : {false, true}) {
    gShot = left ? L"tray-menu-compact-" : L"tray-menu-full-";
    gShots = 0;
    gItems.clear();
    // Has to be set before the menu opens, since the next call blocks until the callback ends the
    // menu.
    SetTimer(nullptr, 0, 700, TakeMenuPicture);
    ShowTrayMenuNow(left);
    EXPECT_EQ(1, gShots) << left;
    ASSERT_EQ(1u, gItems.size()) << left;
    EXPECT_EQ(left ? compact : full, gItems[0]) << left;
  }
  // Nothing was chosen: no command went out.
  EXPECT_EQ(0u, local.Count("cmd"));
  EXPECT_EQ(0u, den.Count("cmd"));
  EXPECT_EQ(0u, prompts.Count());
}
