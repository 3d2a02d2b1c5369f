// Times display discovery over eight simulated displays and CheckProfiles on a tree with 20
// profile groups of realistic rules. Prints one line per step.
#include <windows.h>

#include <cstdio>

#include "../settings/displaysFixture.h"
#include "../settings/edidSamples.h"
#include "benchClock.h"
#include "settingsRules.h"

namespace {

constexpr int kWidth = 52;

// Groups take these texts in rotation, and main also evaluates entry 1 by itself. Besides default,
// they name just the profiles film, uhd and video, which main adds to each group; a new rule
// naming another profile needs that profile added there too.
const wchar_t* const kRules[] = {
    L"if (srcheight > 720) && (srcfps < 30) \"film\" else \"default\"",
    L"// by source\r\nif ((srcwidth > 1920) or (srcheight > 1080)) 'uhd'\r\nelseif (srcinterlaced) 'video' else 'default'",
    L"if (hdr) && (hdrvideopeak > 1000) 'film' elseif (hdr) 'uhd' else 'default'",
    L"if (filename = '*.ts') || (fileext = 'm2ts') 'video' elsif (fps >= 50) 'video' else 'film'",
    L"if (ar >= 2.3) 'film' elseif (ar > 1.8) 'uhd' else 'default'",
    L"if (mediaplayer = 'mpc-hc') && (not3d) && (!battery) 'uhd' else 'default'",
    L"if (srcwidth / targetwidth < 0.5) 'film' elseif (refreshrate # 24) 'video' else 'default'",
    L"if (display = 'Unnamed') 'uhd' elseif (nvidia) 'film' else 'default'",
};

}  // namespace

int main() {
  displaysFixture::TDiscovery d;
  using namespace edidSamples;
  using displaysFixture::kAmd;
  using displaysFixture::kIntel;
  using displaysFixture::kNvidia;
  // The loop below runs to a fixed 8, so this array needs at least eight entries.
  const std::string edids[] = {kDellP2415qDp, kLgOledC9Hdmi, kHpLp2480zxDp, kSonyKd55xdHdmi,
                               kDellE178wfpVga, kAsusVw246Hdmi, kSamsungUe40d8000yuHmdi, kDellUp2718qDp};
  const wchar_t* const adapters[] = {kNvidia, kAmd, kIntel, displaysFixture::kOther};
  for (int i = 0; i < 8; ++i) {
    displaysFixture::TFakeMonitor m;
    // Four adapters over eight displays: displays 0 and 4 both get kNvidia, 3 and 7 both get
    // kOther.
    m.adapterId = adapters[i % 4];
    // 128 bytes is the length of an EDID base block; substr simply copies less if a sample is
    // shorter.
    m.registryEdid = edids[i].substr(0, 128);  // the drivers give the extensions
    m.driverEdid = edids[i];
    m.monitorName = L"Display " + std::to_wstring(i + 1);
    m.monitorString = L"Generic PnP Monitor";
    // The index keeps the ids distinct, for example SIM0003 for i = 3.
    m.monitorId = L"\\\\?\\DISPLAY#SIM000" + std::to_wstring(i) + L"#1";
    d.displays.monitors.push_back(m);
  }

  ZetPtr<IFolder> root;
  // The tree left in root by this step is the one all later steps work on, so it has to come
  // first.
  BenchTime("discovery, 8 new displays (fresh default tree)", 50, [&] { CreateSettingsWithDisplays(root); }, kWidth);
  BenchTime("discovery, 8 known displays", 200, [&] { UpdateDisplayDevices(root.get()); }, kWidth);

  // 12 groups in the processing, scaling and rendering folders, 8 in the displays
  std::vector<ZetPtr<IProfileRoot>> groups;
  const char* const topLevel[] = {"deinterlacing", "artifactRemoval", "enhancements", "zoomControl",
                                  "chromaUp", "lumaUp", "lumaDown", "upRefine",
                                  "basicRendering", "smoothMotion", "dithering", "tradeQuality"};
  for (const char* id : topLevel) {
    ZetPtr<IFolder> f = root->FindFolder(AnsiToWide(id), true);
    // The group is created in the parent of the folder found and covers that one folder. Each id
    // must exist in the tree, as the result of the search is used unchecked.
    groups.push_back(f->Parent()->CreateProfileGroup({id}, L"", L"default"));
  }
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  // One group per device folder, covering two of its subfolders. With eight device folders this
  // makes 12 + 8 = 20 groups, the number the labels below quote; the count printed further down is
  // the real one.
  for (int i = 0; i < devices->FolderCount(); ++i)
    groups.push_back(devices->GetFolder(i)->CreateProfileGroup({"hdr", "colorGamma"}, L"", L"default"));
  for (size_t i = 0; i < groups.size(); ++i) {
    for (const wchar_t* name : {L"film", L"uhd", L"video"}) groups[i]->AddProfile(name);
    // With eight texts, group 9 gets 9 % 8 = 1, the same rule as groups 1 and 17.
    ZetCast<IStringValue>(groups[i]->FindValue("autoselectRules", false))
        ->SetValue(kRules[i % (sizeof(kRules) / sizeof(kRules[0]))]);
  }
  std::printf("%-52s %10zu\n", "profile groups", groups.size());

  TRuleFacts film, video;
  // Names and values are parallel lists matched by position, so srcfps, third here, has the third
  // value, 23.976. Adding a name means adding a value at the same place in both fact sets.
  film.numberNames = {"srcwidth", "srcheight", "srcfps", "targetwidth", "hdrvideopeak", "fps", "ar", "refreshrate"};
  film.numberValues = {3840, 2160, 23.976, 3840, 4000, 23.976, 2.39, 24};
  film.boolNames = {"srcinterlaced", "hdr", "3d", "battery", "nvidia", "blackbarsdetected"};
  film.boolValues = {0, 1, 0, 0, 1, 1};
  film.stringNames = {"mediaplayer", "filename", "fileext"};
  film.stringValues = {L"MPC-HC", L"Movie.mkv", L"mkv"};
  video = film;
  // These values make rules choose differently: the first rule gives film for height 2160 at
  // 23.976 fps, but default for 1080 at 50 fps.
  video.numberValues = {1920, 1080, 50, 3840, 0, 50, 1.78, 50};
  video.boolValues = {1, 0, 0, 1, 0, 1};
  video.stringValues = {L"mpv", L"Recording.ts", L"ts"};
  auto check = [&](const TRuleFacts& f) {
    return root->CheckProfiles(f.numberNames, f.boolNames, f.stringNames, f.numberValues,
                               f.boolValues, f.stringValues);
  };
  bool changed = false;
  BenchTime("CheckProfiles, 20 groups, nothing changes", 2000, [&] { changed = check(film); }, kWidth);
  // Each round makes two calls, so its time covers a switch to the video facts and one back.
  BenchTime("CheckProfiles, 20 groups, switching film/video", 1000, [&] {
    changed = check(video);
    // check stands left of the || so that it runs even when changed is already true; the other way
    // round, short-circuiting would skip the switch back.
    changed = check(film) || changed;
  }, kWidth);
  std::printf("%-52s %10s\n", "profiles switched on the last round", changed ? "yes" : "no");
  const std::wstring longest = PrepareRuleText(kRules[1], false);
  TRuleError error;
  // The text was prepared once outside the timing, so just the evaluation is measured. Group 1 is
  // used because it carries this same rule.
  BenchTime("evaluate one prepared rule text", 20000,
       [&] { EvaluateProfileRules(groups[1].get(), longest, film, error); }, kWidth);
  return 0;
}
