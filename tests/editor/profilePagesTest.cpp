// The profile pages: rule checking against the renderer's evaluator, renaming, the group
// buttons and their enabling, the shortcut buttons and typing in the rule memo.
#include "checkboxForm.h"
#include "editorFixture.h"
#include "settingsRules.h"
#include "testSupport.h"
#include "treeFormPages.h"
#include "zetStrings.h"

namespace {

class ProfilePagesTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    NewDeviceFolder(devices.get(), "dev1", "flatPanel", L"TV", device);
    ASSERT_TRUE(device && devices->AddFolder(device));
    processing = root->FindFolder(L"processing", false);
    group = processing->CreateProfileGroup({"deinterlacing"}, L"", L"Profile 1");
    ASSERT_TRUE(group);
    film = ZetCast<IProfile>(group->GetFolder(0));
    video = group->AddProfile(L"video");
    ASSERT_TRUE(film && video);
    film->SetName(L"Film");
  }
  ZetPtr<IStringValue> Rules() { return ZetCast<IStringValue>(group->FindValue("autoselectRules", false)); }

  ZetPtr<IFolder> device, processing;
  ZetPtr<IProfileRoot> group;
  ZetPtr<IProfile> film, video;
};

}  // namespace

TEST_F(ProfilePagesTest, TheCheckerAcceptsWhatTheEvaluatorMayRejectAndViceVersa) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, group.get()));
  auto& memo = d->Ctl<Memo>("ProfileRulesMemo");
  auto& ok = d->Ctl<Image>("ProfileOkImage");
  auto& wrong = d->Ctl<Image>("ProfileWrongImage");
  EXPECT_FALSE(ok.Visible());
  EXPECT_FALSE(wrong.Visible()) << "an empty memo shows neither image";
  TRuleFacts facts;
  facts.numberNames = {"srcwidth", "srcheight"};
  facts.numberValues = {1920, 0};
  facts.stringNames = {"icmprofile", "display"};
  facts.stringValues = {L"hdtv", L"TV"};
  const std::wstring greek = L"\u03A6\u0399\u039B\u039C";  // ΦΙΛΜ
  ASSERT_TRUE(group->AddProfile(greek));
  struct Case {
    const wchar_t* rules;
    const wchar_t* checker;     // the hint, empty: passed
    TRuleErrorNo evaluation;    // the evaluator's error for the facts above
    const wchar_t* chosen;      // the evaluator's choice, nullptr: none
  } cases[] = {
      {L"if (icmprofile = 'hdtv') \"film\" else \"video\"", L"", reNone, L"Film"},
      // Any number operator passes the check; the evaluator refuses "=<".
      {L"if (srcwidth =< 1920) \"film\" else \"video\"", L"", reNumberOperator, nullptr},
      // Numbers are not computed by the checker.
      {L"if (srcwidth / srcheight > 1) \"film\" else \"video\"", L"", reComputation, nullptr},
      // Every statement is checked, so a later unknown profile fails although the first is chosen.
      {L"if (srcwidth > 1) \"film\" else \"cartoon\"", L"Profile \"cartoon\" not found.", reNone, L"Film"},
      // For the checker "display" is an ordinary string variable of the list; the evaluator takes
      // it from the tree, where no display is active ("?").
      {L"if (display = 'TV') \"video\" else \"film\"", L"", reNone, L"Film"},
      {L"if (srcwidht > 1) \"film\"", L"Unknown number field \"srcwidht\".", reUnknownNumber, nullptr},
      // The text is read to its end: a stray last character or quote fails the check (the
      // evaluator has chosen before it gets there).
      {L"if (srcwidth > 1) \"film\" x", L"Expected some sort of \"if\" or \"else\" statement.", reNone, L"Film"},
      {L"if (srcwidth > 1) \"film\" '", L"Expected some sort of \"if\" or \"else\" statement.", reNone, L"Film"},
      // A name in capitals beyond Latin-1 finds its profile in both.
      {L"if (srcwidth > 1) \"\u03A6\u0399\u039B\u039C\" else \"video\"", L"", reNone, greek.c_str()},
  };
  for (const Case& c : cases) {
    memo.SetText(c.rules);
    EXPECT_EQ(Rules()->GetValue(), c.rules);
    const bool passed = std::wstring(c.checker).empty();
    EXPECT_EQ(ok.Visible(), passed) << c.rules;
    EXPECT_EQ(wrong.Visible(), !passed) << c.rules;
    if (!passed) {
      EXPECT_EQ(ControlHint(wrong), c.checker) << c.rules;
    }
    TRuleError error;
    ZetPtr<IProfile> chosen = EvaluateProfileRules(group.get(), PrepareRuleText(c.rules, false), facts, error);
    EXPECT_EQ(error.number, c.evaluation) << c.rules;
    EXPECT_EQ(chosen ? chosen->GetName() : L"<none>", c.chosen ? c.chosen : L"<none>") << c.rules;
  }
  // The checker does not look at autoselectActive.
  group->ActivateAutoselect(false);
  memo.SetText(L"if (srcwidth > 1) \"video\"");
  EXPECT_TRUE(ok.Visible());
}

TEST_F(ProfilePagesTest, TypingInTheRuleMemoKeepsFocusAndCaret) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, group.get()));
  auto& memo = d->Ctl<Memo>("ProfileRulesMemo");
  ASSERT_TRUE(UiDriver::Type(memo, L"if (hdr) \"video\""));
  EXPECT_TRUE(memo.Focused());
  DWORD start = 0, end = 0;
  SendMessageW(memo.Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 16u);
  EXPECT_EQ(end, 16u);
  EXPECT_EQ(Rules()->GetValue(), L"if (hdr) \"video\"");
  EXPECT_TRUE(d->Ctl<Image>("ProfileOkImage").Visible());
  EXPECT_EQ(d->SelectedFolder(), group.get());
}

TEST_F(ProfilePagesTest, RenamingAProfileFollowsItsQuotedNameInTheRules) {
  ASSERT_TRUE(Rules()->SetValue(L"if (hdr) \"FILM\" elseif (3d) 'film' else \"video\" // film"));
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, film.get()));
  auto& name = d->Ctl<Edit>("ProfileNameEdit");
  name.SetText(L"Cinema");
  EXPECT_EQ(film->GetName(), L"Cinema");
  EXPECT_EQ(Rules()->GetValue(), L"if (hdr) \"Cinema\" elseif (3d) 'Cinema' else \"video\" // film");
  EXPECT_EQ(d->TreeView1->Text(d->TreeView1->Selected()), L"Cinema");
  EXPECT_EQ(d->SelectedFolder(), film.get());
}

// The rules find a quoted name after the system's lower-casing, so a rename finds it the same
// way: the Greek capitals of a profile's name match the small letters its rule quotes.
TEST_F(ProfilePagesTest, RenamingAProfileBeyondLatin1KeepsItsRulesValid) {
  film->SetName(L"\u03A6\u0399\u039B\u039C");  // ΦΙΛΜ
  ASSERT_TRUE(Rules()->SetValue(L"if (hdr) '\u03C6\u03B9\u03BB\u03BC' else \"\u03A6\u03B9\u03BB\u03BC\""));  // 'φιλμ', "Φιλμ"
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, film.get()));
  auto& name = d->Ctl<Edit>("ProfileNameEdit");
  testsupport::SendClick(name.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return name.Focused(); }));
  name.SelectAll();
  testsupport::SendText(L"Kino");
  ASSERT_TRUE(UiDriver::WaitFor([&] { return film->GetName() == L"Kino"; }));
  EXPECT_EQ(Rules()->GetValue(), L"if (hdr) 'Kino' else \"Kino\"");
  ASSERT_TRUE(Select(d, group.get()));
  EXPECT_TRUE(d->Ctl<Image>("ProfileOkImage").Visible());
  EXPECT_FALSE(d->Ctl<Image>("ProfileWrongImage").Visible()) << WideToAnsi(ControlHint(d->Ctl<Image>("ProfileWrongImage")));
}

// Renaming by typing, key by key, through the name of another profile of the group, one way and
// back, and onto it in other letters: the rules never take over the other profile's references,
// the renamed profile's own (in any letter case) follow its name to every name no other profile
// has, and while the typed name is the other's the rules wait and the page says so.
TEST_F(ProfilePagesTest, RenamingByTypingNeverTakesOverAnotherProfilesName) {
  film->SetName(L"Cinema night");
  video->SetName(L"Profile 2");
  const std::wstring before = L"if (deintFps < 31) \"Cinema night\" elseif (hdr) 'PROFILE 2' else \"Profile 2\"";
  ASSERT_TRUE(Rules()->SetValue(before));
  // The rules while video's name is this one.
  auto rulesFor = [&](const std::wstring& name) {
    if (SameNoCaseW(name, L"Cinema night")) return before;
    return L"if (deintFps < 31) \"Cinema night\" elseif (hdr) '" + name + L"' else \"" + name + L"\"";
  };
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, video.get()));
  auto& name = d->Ctl<Edit>("ProfileNameEdit");
  auto& wrong = d->Ctl<Image>("ProfileNameWrongImage");
  EXPECT_FALSE(wrong.Visible());
  // After each key: the name as typed, the rules as above, the warning while the name is film's.
  auto checkKey = [&](const std::wstring& typed) {
    ASSERT_TRUE(UiDriver::WaitFor([&] { return video->GetName() == typed; })) << WideToAnsi(name.Text());
    EXPECT_EQ(Rules()->GetValue(), rulesFor(typed)) << WideToAnsi(typed);
    EXPECT_EQ(film->GetName(), L"Cinema night");
    const bool shared = SameNoCaseW(typed, L"Cinema night");
    EXPECT_EQ(wrong.Visible(), shared) << WideToAnsi(typed);
    if (shared) {
      EXPECT_EQ(ControlHint(wrong),
                L"Another profile of this group is named \"" + typed + L"\": the rules cannot tell them apart.");
    }
  };
  auto typeKeyByKey = [&](const std::wstring& text) {
    testsupport::SendClick(name.Handle(), POINT{5, 5});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return name.Focused(); }));
    testsupport::SendChord({VK_CONTROL, 'A'});
    for (size_t i = 0; i < text.size(); ++i) {
      testsupport::SendText(text.substr(i, 1));
      ASSERT_NO_FATAL_FAILURE(checkKey(text.substr(0, i + 1)));
    }
  };
  ASSERT_NO_FATAL_FAILURE(typeKeyByKey(L"Cinema night 2"));
  EXPECT_EQ(Rules()->GetValue(), L"if (deintFps < 31) \"Cinema night\" elseif (hdr) 'Cinema night 2' else \"Cinema night 2\"");

  // Back with Backspace through film's name to "Cinema".
  testsupport::SendKey(VK_END);
  std::wstring typed = L"Cinema night 2";
  while (typed != L"Cinema") {
    testsupport::SendKey(VK_BACK);
    typed.pop_back();
    ASSERT_NO_FATAL_FAILURE(checkKey(typed));
  }
  EXPECT_EQ(Rules()->GetValue(), L"if (deintFps < 31) \"Cinema night\" elseif (hdr) 'Cinema' else \"Cinema\"");
  ASSERT_TRUE(Select(d, group.get()));
  EXPECT_TRUE(d->Ctl<Image>("ProfileOkImage").Visible()) << WideToAnsi(ControlHint(d->Ctl<Image>("ProfileWrongImage")));

  // Onto film's name in other letters: the rules cannot tell the two apart, and stay as they were.
  ASSERT_TRUE(Select(d, video.get()));
  ASSERT_NO_FATAL_FAILURE(typeKeyByKey(L"CINEMA NIGHT"));
  testsupport::SaveWindowPng(d->Handle(), L"profile-rename-shared-name");
  ASSERT_TRUE(Select(d, group.get()));
  auto& ruleWrong = d->Ctl<Image>("ProfileWrongImage");
  EXPECT_TRUE(ruleWrong.Visible());
  EXPECT_EQ(ControlHint(ruleWrong), L"Two profiles are named \"Cinema night\": the rules cannot tell them apart.");
  testsupport::SaveWindowPng(d->Handle(), L"profile-group-shared-name");

  // Film comes first in the group, so the rules take its name for film: its rename still takes
  // them along, and video's stay.
  ASSERT_TRUE(Select(d, film.get()));
  testsupport::SendClick(name.Handle(), POINT{5, 5});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return name.Focused(); }));
  testsupport::SendChord({VK_CONTROL, 'A'});
  testsupport::SendText(L"Film");
  ASSERT_TRUE(UiDriver::WaitFor([&] { return film->GetName() == L"Film"; }));
  EXPECT_EQ(Rules()->GetValue(), L"if (deintFps < 31) \"Film\" elseif (hdr) 'PROFILE 2' else \"Profile 2\"");
  EXPECT_EQ(video->GetName(), L"CINEMA NIGHT");
}

TEST_F(ProfilePagesTest, GroupButtonsAndTheirEnabling) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, film.get()));
  EXPECT_TRUE(d->Ctl<Button>("DelProfileButton").Enabled());
  ASSERT_TRUE(Select(d, group.get()));
  EXPECT_FALSE(d->Ctl<Button>("DeactivateProfilesButton").Enabled());
  // Names compare ignoring case: "profile 2" takes the number 2.
  video->SetName(L"profile 2");
  ASSERT_TRUE(Click<Button>(d, "AddProfileButton"));
  ASSERT_EQ(group->FolderCount(), 3);
  EXPECT_EQ(group->GetFolder(2)->GetName(), L"Profile 3");
  ASSERT_TRUE(Select(d, group->GetFolder(2).get()));
  ASSERT_TRUE(Click<Button>(d, "CopyProfileButton"));
  ASSERT_EQ(group->FolderCount(), 4);
  EXPECT_EQ(group->GetFolder(3)->GetName(), L"Profile 4");
  EXPECT_TRUE(d->ApplyBtn->Enabled()) << "the new profiles are there to apply";
  // Delete down to one profile: the buttons swap.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Select(d, group->GetFolder(0).get()));
    ASSERT_TRUE(Click<Button>(d, "DelProfileButton"));
  }
  ASSERT_EQ(group->FolderCount(), 1);
  ASSERT_TRUE(Select(d, group->GetFolder(0).get()));
  EXPECT_FALSE(d->Ctl<Button>("DelProfileButton").Enabled());
  ASSERT_TRUE(Select(d, group.get()));
  EXPECT_TRUE(d->Ctl<Button>("DeactivateProfilesButton").Enabled());
  ASSERT_TRUE(Click<Button>(d, "DeactivateProfilesButton"));
  EXPECT_TRUE(processing->FindFolder(L"deinterlacing", false)) << "the settings are back in place of the group";
  for (int i = 0; i < processing->FolderCount(); ++i) EXPECT_NE(processing->GetFolder(i)->Type_(), "profileRoot");
}

TEST_F(ProfilePagesTest, CreatingAGroupOffersTheProfileableFoldersWithAmpersandsShown) {
  ZetPtr<IFolder> hdr = device->FindFolder(L"hdr", false);
  ASSERT_TRUE(hdr);
  hdr->SetName(L"HDR & tone mapping");
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, processing.get()));
  EXPECT_TRUE(d->Ctl<Button>("ActivateProfilesButton").Enabled());
  ASSERT_TRUE(Select(d, device.get()));
  std::vector<std::wstring> offered;
  UiDriver::OnNextModal([&](Form& form) {
    for (int i = 1; i <= 7; ++i)
      if (auto* c = form.Find<CheckBox>("Check" + std::to_string(i)); c && c->Visible()) offered.push_back(c->Caption());
    form.Ctl<CheckBox>("Check1").SetChecked(true);
    form.Ctl<Button>("OkBtn").Click();
  });
  ASSERT_TRUE(Click<Button>(d, "ActivateProfilesButton2"));
  ASSERT_FALSE(offered.empty());
  for (const auto& o : offered) EXPECT_NE(o, L"screen config") << "a flat panel has no screen configuration";
  EXPECT_NE(std::find(offered.begin(), offered.end(), L"HDR && tone mapping"), offered.end());
  int groups = 0;
  for (int i = 0; i < device->FolderCount(); ++i) groups += device->GetFolder(i)->Type_() == "profileRoot";
  EXPECT_EQ(groups, 1);
}

TEST_F(ProfilePagesTest, ShortcutButtonsStoreOnlyAConfirmedChange) {
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, film.get()));
  ScriptedPrompts prompts;
  prompts.AnswerInput(false);
  ASSERT_TRUE(Click<Button>(d, "EditProfileKeyButton"));
  EXPECT_FALSE(d->ApplyBtn->Enabled());
  prompts.AnswerInput(true, L"strg f7");
  ASSERT_TRUE(Click<Button>(d, "EditProfileKeyButton"));
  EXPECT_EQ(d->Ctl<Edit>("ProfileKeyEdit").Text(), L"Ctrl+F7");
  EXPECT_EQ(Text(film.get(), "keyActivateProfile"), L"Ctrl+F7");
  EXPECT_TRUE(d->ApplyBtn->Enabled());
  ASSERT_TRUE(Select(d, group.get()));
  prompts.AnswerInput(true, L"alt+p");
  ASSERT_TRUE(Click<Button>(d, "EditProfileRootKeyButton"));
  EXPECT_EQ(Text(group.get(), "keyToggleProfiles"), L"Alt+P");
  ASSERT_TRUE(UiDriver::Click(d->Ctl<Label>("ProfileRulesHelpLabel")));
  EXPECT_EQ(prompts.Last().kind, ScriptedPrompts::Kind::OpenUrl);
}

// A click on a page's button that takes its folder away shows another folder's page in its place:
// the keys go on at that page's first stop, as after any page that goes while it has them, and
// not on OK, where the next Space would close the dialog and apply what it holds.
TEST_F(ProfilePagesTest, TheKeysGoOnInThePageThatComesAfterAButtonTookTheFolderAway) {
  ASSERT_TRUE(video->Delete());
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, group.get()));
  auto& deleteGroup = d->Ctl<Button>("DeactivateProfilesButton");
  ASSERT_TRUE(deleteGroup.Enabled());
  testsupport::SendClick(deleteGroup.Handle(), POINT{deleteGroup.Width() / 2, deleteGroup.Height() / 2});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return d->SelectedFolder() == processing.get(); }));
  ASSERT_EQ(ShownPage(d), "ProfileParentTab");
  auto focusName = [] {
    Control* c = Control::FromHandle(GetFocus());
    return c ? c->Name() : std::string("<none>");
  };
  EXPECT_EQ(focusName(), "ActivateProfilesButton");
  testsupport::SaveWindowPng(d->Handle(), L"profile-group-deleted-keys-on-page");
  // Space there offers a new group, and the dialog stays.
  std::wstring offered;
  UiDriver::OnNextModal([&](Form& form) {
    offered = form.Caption();
    form.Ctl<Button>("Button2").Click();
  });
  testsupport::SendKey(VK_SPACE);
  EXPECT_TRUE(UiDriver::WaitFor([&] { return !offered.empty() || SettingsDialogs().empty(); }));
  Application::OnModalShown = nullptr;
  EXPECT_EQ(offered, L"Create profile group...");
  ASSERT_EQ(SettingsDialogs().size(), 1u) << "Space after the group's deletion closed the dialog";
  EXPECT_TRUE(applied.empty());
}
