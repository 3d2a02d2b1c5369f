// The display properties page: levels, bit depth, 3D format, the projector panel and its probes.
#include "editorFixture.h"
#include "fakeProjectorChild.h"
#include "ipControl.h"
#include "pageDisplayProps.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

// Drives the display properties and display modes pages through the shown dialog and compares the
// controls with the stored settings; the address and mode text parsers are also checked directly.
// The fixture adds a projector to the settings and swaps the network probes for two stubs before a
// test opens the dialog. Through these globals a test scripts an answer, clicks, and reads back
// the address the stub was given. An answer keeps its value until it is set again, so it has to be
// set before the click it is meant for. One test returns to the real probes and runs them against
// fake projectors on loopback.
int gTestAnswer = 0, gSearchAnswer = 0;
std::string gProbed;
// The page takes the answer as the make of the projector: 1 ends up as JvcProjector, 2 as
// SonyProjector and 0 as no reply.
int TestProbe(const std::string& address, HWND) {
  gProbed = address;
  return gTestAnswer;
}
// The address is written only when something is found, so a failed search leaves the caller's
// string as it was.
int SearchProbe(std::string& address, HWND) {
  if (gSearchAnswer) address = "127.0.0.7";
  return gSearchAnswer;
}

// The base SetUp has to run first because root is used right after it. The device must be in the
// tree before a test calls Open, and props points at the properties folder that came with the new
// device.
class DisplayPropsTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    SetProjectorProbes(&TestProbe, &SearchProbe);
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    NewDeviceFolder(devices.get(), "beamer1", "beamer", L"Projector", device);
    devices->AddFolder(device);
    props = device->FindFolder(L"properties", false);
  }
  // The probes are shared by the whole program, so the stubs are taken out before the base fixture
  // is torn down; null selects the real probes again.
  void TearDown() override {
    SetProjectorProbes(nullptr, nullptr);
    EditorTest::TearDown();
  }
  ZetPtr<IIntegerValue> Int(const char* id) { return ZetCast<IIntegerValue>(props->FindValue(id, false)); }
  ZetPtr<IStringValue> Str(const char* id) { return ZetCast<IStringValue>(props->FindValue(id, false)); }
  ZetPtr<IFolder> device, props;
};

}  // namespace

TEST(ProjectorAddress, ValidAddresses) {
  // A 255 in one part is fine; only the address with 255 in all four parts is refused, as is the
  // one with four zeros.
  for (const wchar_t* ok : {L"192.168.1.20", L"127.0.0.1", L"10.0.0.255"}) EXPECT_TRUE(IsValidProjectorAddress(ok)) << ok;
  for (const wchar_t* bad : {L"", L"0.0.0.0", L"255.255.255.255", L"1.2.3", L"1.2.3.4.5", L"1.2.3.256", L"a.b.c.d",
                             L"1..2.3", L"-1.2.3.4"})
    EXPECT_FALSE(IsValidProjectorAddress(bad)) << bad;
}

// The 10-bit levels are four times the 8-bit ones, and the edits show them as quarters: 65 / 4 is
// 16.25 and 938 / 4 is 234.5. The 8-bit values are whole numbers, here 16 and 235, so 234.5 goes
// up.
TEST_F(DisplayPropsTest, LevelsBitDepthAndFormat) {
  Str("levels")->SetValue(L"Custom");
  Int("black10")->SetValue(65);
  Int("white10")->SetValue(938);
  Int("displayBitdepth")->SetValue(0);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, props.get()));
  // Stores the page without a user's change, so what follows shows how the loaded values come back
  // out.
  d->AnyChange(nullptr);
  EXPECT_EQ(Int("black")->GetValue(), 16);
  EXPECT_EQ(Int("white")->GetValue(), 235);
  EXPECT_EQ(d->Ctl<Edit>("BlackLevelEdit").Text(), L"16.25");
  EXPECT_EQ(d->Ctl<Edit>("WhiteLevelEdit").Text(), L"234.5");
  EXPECT_TRUE(d->Ctl<UpDown>("BlackLevelUpDown").Visible());
  // The item index is not the bit depth: a stored 0 shows as item 10, while choosing item 7
  // further down stores 8.
  EXPECT_EQ(d->Ctl<ComboBox>("BitDepthCombo").ItemIndex(), 10);
  EXPECT_EQ(d->Ctl<ComboBox>("Thr3dCombo").ItemIndex(), 1);
  // One click moves the 10-bit value by one, from 65 to 66, which the edit shows as a quarter
  // more: 66 / 4 = 16.5.
  ASSERT_TRUE(UiDriver::ClickUpDown(d->Ctl<UpDown>("BlackLevelUpDown"), true));
  Application::ProcessMessages();
  EXPECT_EQ(d->Ctl<Edit>("BlackLevelEdit").Text(), L"16.5");
  EXPECT_EQ(Int("black10")->GetValue(), 66);
  // A preset overwrites the custom pair, so the 66 from the click is replaced by 64 (16 * 4) and
  // 938 by 940 (235 * 4). The arrows go away because a preset is not adjustable.
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("LevelsCombo"), 0));
  EXPECT_EQ(Str("levels")->GetValue(), L"TV Levels");
  EXPECT_EQ(Int("black10")->GetValue(), 64);
  EXPECT_EQ(Int("white10")->GetValue(), 940);
  EXPECT_EQ(Int("black")->GetValue(), 16);
  EXPECT_EQ(Int("white")->GetValue(), 235);
  EXPECT_FALSE(d->Ctl<UpDown>("BlackLevelUpDown").Visible());
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("BitDepthCombo"), 7));
  EXPECT_EQ(Int("displayBitdepth")->GetValue(), 8);
  ASSERT_TRUE(UiDriver::Select(d->Ctl<ComboBox>("Thr3dCombo"), 0));
  EXPECT_EQ(Str("3dFormat")->GetValue(), L"none");
  EXPECT_FALSE(d->Ctl<CheckBox>("SwapEyesCheck").Enabled());
}

// Follows one dialog through success, silence and search, so the stored values of one step are the
// starting point of the next.
TEST_F(DisplayPropsTest, ProjectorButtonsAgainstTheProbes) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, props.get()));
  EXPECT_TRUE(d->Ctl<GroupBox>("IpControlPanel").Visible());
  EXPECT_FALSE(d->Ctl<Button>("TestProjectorBtn").Enabled());
  EXPECT_FALSE(d->Ctl<CheckBox>("PauseLensMemCheck").Enabled());
  auto& edit = d->Ctl<Edit>("ProjectorIpEdit");
  // Typing only enables the test button. The address reaches the settings once a projector has
  // answered at it.
  edit.SetText(L"127.0.0.5");
  EXPECT_EQ(Str("ipControlAddr")->GetValue(), L"") << "an address typed without a test is not stored";
  ASSERT_TRUE(d->Ctl<Button>("TestProjectorBtn").Enabled());
  ScriptedPrompts prompts;
  gTestAnswer = 1;
  ASSERT_TRUE(Click<Button>(d, "TestProjectorBtn"));
  EXPECT_EQ(gProbed, "127.0.0.5");
  EXPECT_EQ(d->Ctl<Label>("ProjectorLabel").Caption(), L"(JVC)");
  EXPECT_EQ(Str("ipControlType")->GetValue(), L"JvcProjector");
  EXPECT_EQ(Str("ipControlAddr")->GetValue(), L"127.0.0.5");
  EXPECT_TRUE(d->Ctl<CheckBox>("PauseLensMemCheck").Enabled());
  // The two boxes depend on each other in a chain: a known projector enables the pause box, and
  // ticking that enables the resume box.
  EXPECT_FALSE(d->Ctl<CheckBox>("ResumeLensMemCheck").Enabled());
  ASSERT_TRUE(Click<CheckBox>(d, "PauseLensMemCheck"));
  EXPECT_TRUE(d->Ctl<CheckBox>("ResumeLensMemCheck").Enabled());
  gTestAnswer = 2;
  ASSERT_TRUE(Click<Button>(d, "TestProjectorBtn"));
  EXPECT_EQ(Str("ipControlType")->GetValue(), L"SonyProjector");
  // Neither successful test may have raised a prompt, so the warning read further down belongs to
  // the silent one.
  EXPECT_EQ(prompts.Count(), 0u);
  // Silence: "na", the address stays, a warning.
  gTestAnswer = 0;
  edit.SetText(L"127.0.0.6");
  ASSERT_TRUE(Click<Button>(d, "TestProjectorBtn"));
  EXPECT_EQ(Str("ipControlType")->GetValue(), L"na");
  EXPECT_EQ(Str("ipControlAddr")->GetValue(), L"127.0.0.5");
  EXPECT_EQ(edit.Text(), L"127.0.0.6");
  EXPECT_EQ(prompts.Last().caption, L"Warning...");
  EXPECT_TRUE(StartsWithW(L"The projector didn't reply.", prompts.Last().text));
  EXPECT_EQ(d->Ctl<Label>("ProjectorLabel").FontColor(), RGB(128, 0, 0));
  EXPECT_FALSE(d->Ctl<CheckBox>("PauseLensMemCheck").Enabled());
  // Search: found puts the address in; nothing found clears the edit.
  gSearchAnswer = 1;
  ASSERT_TRUE(Click<Button>(d, "FindProjectorBtn"));
  EXPECT_EQ(edit.Text(), L"127.0.0.7");
  EXPECT_EQ(Str("ipControlAddr")->GetValue(), L"127.0.0.7");
  EXPECT_EQ(Str("ipControlType")->GetValue(), L"JvcProjector");
  gSearchAnswer = 0;
  ASSERT_TRUE(Click<Button>(d, "FindProjectorBtn"));
  // An empty edit also disables the test button, as when the page was first shown without an
  // address.
  EXPECT_EQ(edit.Text(), L"");
  EXPECT_FALSE(d->Ctl<Button>("TestProjectorBtn").Enabled());
  EXPECT_TRUE(StartsWithW(L"No projector found.", prompts.Last().text));
  EXPECT_EQ(Str("ipControlType")->GetValue(), L"na");
}

// The same buttons with the real probes, against fake projectors on loopback: what the probes
// find on the wire is what the page stores. A wait that a fake answers runs at its real length,
// far above the few milliseconds an answer takes on a loaded machine; only the projector that
// never greets is waited out at a quarter (a greeting still has over a second).
TEST_F(DisplayPropsTest, ProjectorButtonsAgainstFakeProjectors) {
  // Replaces the stubs that SetUp installed, so from here a click goes over the network code.
  SetProjectorProbes(nullptr, nullptr);
  const TProjectorNetwork saved = ProjectorNetwork();
  ProjectorNetwork().localAddress = [] { return std::string("127.0.0.1"); };
  ProjectorNetwork().searchAddresses = [](const std::string&) {
    std::vector<std::string> list;
    for (int i = 2; i <= 12; ++i) list.push_back("127.0.0." + std::to_string(i));
    return list;
  };
  FakeProjector jvc, sony, mute;
  ASSERT_TRUE(jvc.Start("jvc", "127.0.0.5"));
  ASSERT_TRUE(sony.Start("sony", "127.0.0.9"));
  // This fake accepts connections but sends no greeting, which is a different failure from a port
  // where nobody listens.
  ASSERT_TRUE(mute.Start("jvc", "127.0.0.3", L"--greet -"));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, props.get()));
  ScriptedPrompts prompts;
  auto& edit = d->Ctl<Edit>("ProjectorIpEdit");
  auto& label = d->Ctl<Label>("ProjectorLabel");
  struct Case {
    const char* what;
    uint16_t jvcPort, sonyPort;  // where the probes knock (1: nobody listens)
    const wchar_t* typed;        // null: the search button
    const wchar_t* caption;
    const wchar_t* type;
    // The address expected in the settings, which differs from the edit whenever no projector was
    // found.
    const wchar_t* addr;
    const wchar_t* edit;
    const wchar_t* warning;  // the start of the warning, null for none
    double timeScale = 1.0;  // below 1 only where a silent fake is waited out
  } cases[] = {
      {"JVC answers the test", jvc.Port(), 1, L"127.0.0.5", L"(JVC)", L"JvcProjector", L"127.0.0.5", L"127.0.0.5", nullptr},
      {"Sony answers the test", 1, sony.Port(), L"127.0.0.9", L"(Sony)", L"SonyProjector", L"127.0.0.9", L"127.0.0.9",
       nullptr},
      {"a projector that never greets", mute.Port(), 1, L"127.0.0.3", L"(n/a)", L"na", L"127.0.0.9", L"127.0.0.3",
       L"The projector didn't reply.", 0.25},
      {"the search finds the Sony", 1, sony.Port(), nullptr, L"(Sony)", L"SonyProjector", L"127.0.0.9", L"127.0.0.9",
       nullptr},
      {"the search finds the JVC", jvc.Port(), 1, nullptr, L"(JVC)", L"JvcProjector", L"127.0.0.5", L"127.0.0.5",
       nullptr},
      {"the search finds nobody", 1, 1, nullptr, L"(n/a)", L"na", L"127.0.0.5", L"", L"No projector found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ports and time scale are set for every row, so the quarter wait of the silent projector does
    // not carry over into the searches after it.
    ProjectorNetwork().jvcPort = c.jvcPort;
    ProjectorNetwork().sonyPort = c.sonyPort;
    ProjectorNetwork().timeScale = c.timeScale;
    const size_t warnings = prompts.Count();
    if (c.typed) {
      edit.SetText(c.typed);
      ASSERT_TRUE(Click<Button>(d, "TestProjectorBtn"));
    } else {
      ASSERT_TRUE(Click<Button>(d, "FindProjectorBtn"));
    }
    EXPECT_EQ(label.Caption(), c.caption);
    // The expected type is a plain pointer, so one side is made a std::wstring to compare the
    // text. Dark red goes with "na", dark green with a found projector.
    EXPECT_EQ(label.FontColor(), c.type == std::wstring(L"na") ? RGB(128, 0, 0) : RGB(0, 128, 0));
    EXPECT_EQ(Str("ipControlType")->GetValue(), c.type);
    EXPECT_EQ(Str("ipControlAddr")->GetValue(), c.addr);
    EXPECT_EQ(edit.Text(), c.edit);
    EXPECT_EQ(d->Ctl<Button>("TestProjectorBtn").Enabled(), *c.edit != 0);
    EXPECT_EQ(d->Ctl<CheckBox>("PauseLensMemCheck").Enabled(), c.type != std::wstring(L"na"));
    // An assertion that stops the test, because the last prompt belongs to this row only if the
    // count has just grown.
    ASSERT_EQ(prompts.Count(), warnings + (c.warning ? 1 : 0));
    if (c.warning) {
      EXPECT_TRUE(StartsWithW(c.warning, prompts.Last().text));
      EXPECT_EQ(prompts.Last().caption, L"Warning...");
    }
  }
  // The fakes saw the probes: the JVC greeted the test and each search, the mute one was asked once.
  EXPECT_GE(jvc.Connections(), 2);
  // One connection from the row that tests the Sony and one from the row that searches for it. The
  // counts are lower bounds, so a probe may connect more often.
  EXPECT_GE(sony.Connections(), 2);
  EXPECT_GE(mute.Connections(), 1);
  ProjectorNetwork() = saved;
}

// Both kinds are selected in the same dialog, so the panel has to be hidden for the flat panel and
// brought back for the projector.
TEST_F(DisplayPropsTest, TheProjectorPanelBelongsToProjectorsOnly) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> tv;
  NewDeviceFolder(devices.get(), "tv1", "flatPanel", L"TV", tv);
  devices->AddFolder(tv);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, tv->FindFolder(L"properties", false).get()));
  EXPECT_FALSE(d->Ctl<GroupBox>("IpControlPanel").Visible());
  ASSERT_TRUE(Select(d, props.get()));
  EXPECT_TRUE(d->Ctl<GroupBox>("IpControlPanel").Visible());
}

TEST(DisplayModesText, ParseAndPrint) {
  // Builds the stored form of one mode: four 32-bit numbers, lowest byte first, 16 bytes in all. A
  // width of 1920 is 0x780 and becomes the bytes 80 07 00 00. The last number is 1 for an
  // interlaced mode and 0 for a progressive one.
  auto record = [](uint32_t w, uint32_t h, uint32_t hz, uint32_t flags) {
    std::string s;
    for (uint32_t v : {w, h, hz, flags})
      for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
  };
  std::string data;
  // A height alone implies its width, 1080 giving 1920 and 720 giving 1280; a size such as
  // 1366x768 is spelled out.
  ASSERT_TRUE(ParseDisplayModesText(L"1080p23, 720p50, 1366x768p59, 1080i29", data));
  EXPECT_EQ(data, record(1920, 1080, 23, 0) + record(1280, 720, 50, 0) + record(1366, 768, 59, 0) +
                      record(1920, 1080, 29, 1));
  EXPECT_EQ(DisplayModesText(data), L"1080p23, 720p50, 1366x768p59, 1080i29");
  EXPECT_EQ(DisplayModesText(record(3840, 2160, 60, 0)), L"2160p60");
  // Blanks and empty entries between commas are skipped, and the result replaces what data held
  // before.
  ASSERT_TRUE(ParseDisplayModesText(L" , 2160p60 ,, ", data));
  EXPECT_EQ(data, record(3840, 2160, 60, 0));
  // An empty text is valid and means no modes, so the record left from the previous parse must be
  // gone.
  ASSERT_TRUE(ParseDisplayModesText(L"", data));
  EXPECT_TRUE(data.empty());
  // 1440 has no implied width and so needs one written out. The others have a capital P, a zero or
  // negative number, or a missing part.
  for (const wchar_t* bad : {L"1440p60", L"1080P60", L"1080p0", L"1080p-24", L"-1280x720p50", L"1920x1080", L"abc",
                             L"1080p", L"x1080p24"})
    EXPECT_FALSE(ParseDisplayModesText(bad, data)) << bad;
}

TEST_F(DisplayPropsTest, DisplayModesPageKeepsAnInvalidTextOutOfTheSettings) {
  ZetPtr<IFolder> modes = device->FindFolder(L"displayModes", false);
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, modes.get()));
  const std::string before = root->Export();
  // Storing an untouched page must leave the whole exported settings text the same.
  d->AnyChange(nullptr);
  EXPECT_EQ(root->Export(), before);
  auto data = ZetCast<IBinaryValue>(modes->FindValue("displayModesData", false));
  d->Ctl<Edit>("DisplayModesEdit").SetText(L"1080p24");
  EXPECT_EQ(data->GetValue().size(), 16u);
  // One bad entry rejects the whole text: the good 1080p24 in front of it is not stored anew, and
  // the 16 bytes of the single earlier record stay.
  d->Ctl<Edit>("DisplayModesEdit").SetText(L"1080p24, 1440p60");
  EXPECT_EQ(d->Ctl<Label>("DisplayModesLabel").Caption(), L"(invalid)");
  EXPECT_EQ(data->GetValue().size(), 16u);
  // Enabling of the mode changer options.
  ASSERT_TRUE(Click<RadioButton>(d, "SwitchOnFullscreenRadio"));
  EXPECT_TRUE(d->Ctl<RadioButton>("RestoreOnWindowedRadio").Enabled());
  // The box was ticked, so this click clears it; with nothing to restore, both restore radios turn
  // grey.
  ASSERT_TRUE(Click<CheckBox>(d, "RestoreDisplayModeCheck"));
  EXPECT_FALSE(d->Ctl<RadioButton>("RestoreOnCloseRadio").Enabled());
  EXPECT_FALSE(d->Ctl<RadioButton>("RestoreOnWindowedRadio").Enabled());
  // This click clears the main switch, which greys the radios for switching and the mode list as
  // well.
  ASSERT_TRUE(Click<CheckBox>(d, "EnableDisplayModeChangerCheck"));
  for (const char* name : {"SwitchOnPlayRadio", "SwitchOnFullscreenRadio"})
    EXPECT_FALSE(d->Ctl<RadioButton>(name).Enabled()) << name;
  EXPECT_FALSE(d->Ctl<Edit>("DisplayModesEdit").Enabled());
  EXPECT_EQ(Bool(modes.get(), "enableDisplayModeChanger"), 0);
  EXPECT_EQ(Bool(modes.get(), "changeDisplayModeOnPlay"), 0);
}
