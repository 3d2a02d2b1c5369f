// The profile pages: rule checking against the renderer's evaluator, renaming, the group
// buttons and their enabling, the shortcut buttons and typing in the rule memo.
#include <functional>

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
  // The dialog, opened on the group with its two profiles so named and these rules.
  TFRaveloSettings* OpenWith(const std::wstring& filmName, const std::wstring& videoName, const std::wstring& rules) {
    film->SetName(filmName);
    video->SetName(videoName);
    if (!Rules()->SetValue(rules)) {
      ADD_FAILURE() << "the rules were refused: " << WideToAnsi(rules);
      return nullptr;
    }
    return Open();
  }

  // Renames a profile on its page as a user does: a click into the name edit, Ctrl+A, then the
  // new name key by key. After each key the profile has the name typed so far, and `each` looks.
  void TypeName(TFRaveloSettings* d, IFolder* profile, const std::wstring& to,
                const std::function<void(const std::wstring& typed)>& each = nullptr) {
    ASSERT_TRUE(Select(d, profile));
    auto& name = d->Ctl<Edit>("ProfileNameEdit");
    // Each rename enters the edit anew.
    if (name.Focused()) {
      testsupport::SendKey(VK_TAB);
      ASSERT_TRUE(UiDriver::WaitFor([&] { return !name.Focused(); }));
    }
    testsupport::SendClick(name.Handle(), POINT{5, 5});
    ASSERT_TRUE(UiDriver::WaitFor([&] { return name.Focused(); }));
    testsupport::SendChord({VK_CONTROL, 'A'});
    for (size_t i = 0; i < to.size(); ++i) {
      testsupport::SendText(to.substr(i, 1));
      const std::wstring typed = to.substr(0, i + 1);
      ASSERT_TRUE(UiDriver::WaitFor([&] { return profile->GetName() == typed; })) << WideToAnsi(name.Text());
      if (each) ASSERT_NO_FATAL_FAILURE(each(typed));
    }
  }
  // Apply sends the tree as it is now, once; then the dialog closes.
  void ApplyAndClose(TFRaveloSettings* d) {
    ASSERT_TRUE(UiDriver::Click(*d->ApplyBtn));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].blob, BuildSettingsBlob(root->Export()));
    d->Close();
    Application::ProcessMessages();
  }
  // The group page's verdict on its rules: "ok", or the hint of the failure image.
  std::wstring GroupVerdict(TFRaveloSettings* d) {
    if (!Select(d, group.get())) return L"<group not selected>";
    auto& ok = d->Ctl<Image>("ProfileOkImage");
    auto& wrong = d->Ctl<Image>("ProfileWrongImage");
    if (ok.Visible() == wrong.Visible()) return L"<both images alike>";
    return ok.Visible() ? L"ok" : ControlHint(wrong);
  }
  // The profile the renderer's evaluator takes for these facts, by its name.
  std::wstring Chosen(const TRuleFacts& facts) {
    TRuleError error;
    ZetPtr<IProfile> p = EvaluateProfileRules(group.get(), PrepareRuleText(Rules()->GetValue(), false), facts, error);
    return p ? p->GetName() : L"<none: " + error.message + L">";
  }
  static TRuleFacts Facts(double srcWidth, const wchar_t* fileExt = L"") {
    TRuleFacts f;
    f.numberNames = {"srcwidth"};
    f.numberValues = {srcWidth};
    f.stringNames = {"fileext", "filename"};
    f.stringValues = {fileExt, L""};
    return f;
  }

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
// has, and while the typed name is the other's the rules stay as they were when the rename began
// and the page says so. Once the names differ again, every reference follows its own profile.
TEST_F(ProfilePagesTest, RenamingByTypingNeverTakesOverAnotherProfilesName) {
  film->SetName(L"Cinema night");
  video->SetName(L"Profile 2");
  const std::wstring before = L"if (deintFps < 31) \"Cinema night\" elseif (hdr) 'PROFILE 2' else \"Profile 2\"";
  ASSERT_TRUE(Rules()->SetValue(before));
  // The rules while video's name is this one; at the start of the rename they were `start`.
  std::wstring start = before;
  auto rulesFor = [&](const std::wstring& name) {
    if (SameNoCaseW(name, L"Cinema night")) return start;
    return L"if (deintFps < 31) \"Cinema night\" elseif (hdr) '" + name + L"' else \"" + name + L"\"";
  };
  TFRaveloSettings* d = Open();
  ASSERT_TRUE(d && Select(d, video.get()));
  auto& name = d->Ctl<Edit>("ProfileNameEdit");
  auto& wrong = d->Ctl<Image>("ProfileNameWrongImage");
  EXPECT_FALSE(wrong.Visible());
  // After each key: the name as typed, the rules as above, the warning while the name is film's.
  auto checkKey = [&](const std::wstring& typed) {
    EXPECT_EQ(Rules()->GetValue(), rulesFor(typed)) << WideToAnsi(typed);
    EXPECT_EQ(film->GetName(), L"Cinema night");
    const bool shared = SameNoCaseW(typed, L"Cinema night");
    EXPECT_EQ(wrong.Visible(), shared) << WideToAnsi(typed);
    if (shared) {
      EXPECT_EQ(ControlHint(wrong),
                L"Another profile of this group is named \"" + typed + L"\": the rules cannot tell them apart.");
    }
  };
  ASSERT_NO_FATAL_FAILURE(TypeName(d, video.get(), L"Cinema night 2", checkKey));
  EXPECT_EQ(Rules()->GetValue(), L"if (deintFps < 31) \"Cinema night\" elseif (hdr) 'Cinema night 2' else \"Cinema night 2\"");

  // Back with Backspace through film's name to "Cinema".
  testsupport::SendKey(VK_END);
  std::wstring typed = L"Cinema night 2";
  while (typed != L"Cinema") {
    testsupport::SendKey(VK_BACK);
    typed.pop_back();
    ASSERT_TRUE(UiDriver::WaitFor([&] { return video->GetName() == typed; })) << WideToAnsi(name.Text());
    ASSERT_NO_FATAL_FAILURE(checkKey(typed));
  }
  EXPECT_EQ(Rules()->GetValue(), L"if (deintFps < 31) \"Cinema night\" elseif (hdr) 'Cinema' else \"Cinema\"");
  EXPECT_EQ(GroupVerdict(d), L"ok");

  // Onto film's name in other letters: the rules cannot tell the two apart, and stay as they were
  // when this rename began.
  start = Rules()->GetValue();
  ASSERT_NO_FATAL_FAILURE(TypeName(d, video.get(), L"CINEMA NIGHT", checkKey));
  testsupport::SaveWindowPng(d->Handle(), L"profile-rename-shared-name");
  EXPECT_EQ(GroupVerdict(d), L"Two profiles are named \"Cinema night\": the rules cannot tell them apart.");
  testsupport::SaveWindowPng(d->Handle(), L"profile-group-shared-name");

  // Film's rename makes the names differ again: film's reference follows film, and video's two
  // follow video, whose name they can tell now.
  ASSERT_NO_FATAL_FAILURE(TypeName(d, film.get(), L"Film"));
  EXPECT_EQ(Rules()->GetValue(), L"if (deintFps < 31) \"Film\" elseif (hdr) 'CINEMA NIGHT' else \"CINEMA NIGHT\"");
  EXPECT_EQ(video->GetName(), L"CINEMA NIGHT");
  EXPECT_EQ(GroupVerdict(d), L"ok");
}

// Two profiles swap their names, typed key by key, in either order: the first rename gives both
// one name and leaves the rules as they are, the second makes the names differ again, and each
// rule chooses the profile it chose before, now under its new name; so does the renderer.
TEST_F(ProfilePagesTest, SwappingTwoNamesKeepsEachRuleOnItsProfile) {
  for (bool filmFirst : {false, true}) {
    SCOPED_TRACE(filmFirst ? "\"Film\" renamed first" : "\"Film 24p\" renamed first");
    ASSERT_NO_FATAL_FAILURE(SetUp());
    TFRaveloSettings* d = OpenWith(L"Film", L"Film 24p", L"if (srcWidth > 1920) \"Film\" else \"Film 24p\"");
    ASSERT_TRUE(d);
    ZetPtr<IProfile> wide = film, narrow = video;
    EXPECT_EQ(Chosen(Facts(3840)), L"Film");
    EXPECT_EQ(Chosen(Facts(1280)), L"Film 24p");
    if (filmFirst) ASSERT_NO_FATAL_FAILURE(TypeName(d, wide.get(), L"Film 24p"));
    else ASSERT_NO_FATAL_FAILURE(TypeName(d, narrow.get(), L"Film"));
    EXPECT_EQ(Rules()->GetValue(), L"if (srcWidth > 1920) \"Film\" else \"Film 24p\"") << "the shared name moved the rules";
    EXPECT_TRUE(d->Ctl<Image>("ProfileNameWrongImage").Visible());
    EXPECT_NE(GroupVerdict(d), L"ok");
    if (filmFirst) ASSERT_NO_FATAL_FAILURE(TypeName(d, narrow.get(), L"Film"));
    else ASSERT_NO_FATAL_FAILURE(TypeName(d, wide.get(), L"Film 24p"));
    EXPECT_EQ(wide->GetName(), L"Film 24p");
    EXPECT_EQ(narrow->GetName(), L"Film");
    EXPECT_EQ(Rules()->GetValue(), L"if (srcWidth > 1920) \"Film 24p\" else \"Film\"");
    EXPECT_EQ(Chosen(Facts(3840)), L"Film 24p") << "the wide branch left its profile";
    EXPECT_EQ(Chosen(Facts(1280)), L"Film");
    EXPECT_EQ(GroupVerdict(d), L"ok");
    ASSERT_NO_FATAL_FAILURE(ApplyAndClose(d));
  }
}

// A rename rewrites only the quoted texts that choose a profile: a comparison that asks for the
// old name keeps asking for it (files ending in "mkv" still choose the renamed profile).
TEST_F(ProfilePagesTest, ARenameLeavesTheTextsThatRulesCompareAlone) {
  TFRaveloSettings* d =
      OpenWith(L"mkv", L"Film 24p", L"if (fileExt = \"mkv\") \"mkv\" elseif (fileName = 'mkv') 'MKV' else \"Film 24p\"");
  ASSERT_TRUE(d);
  ASSERT_NO_FATAL_FAILURE(TypeName(d, film.get(), L"Matroska", [&](const std::wstring& typed) {
    EXPECT_EQ(Rules()->GetValue(), L"if (fileExt = \"mkv\") \"" + typed + L"\" elseif (fileName = 'mkv') '" + typed +
                                       L"' else \"Film 24p\"");
  }));
  EXPECT_EQ(GroupVerdict(d), L"ok");
  EXPECT_EQ(Chosen(Facts(0, L"mkv")), L"Matroska");
  EXPECT_EQ(Chosen(Facts(0, L"avi")), L"Film 24p");
}

// Renames in a row, an undo and a name another profile has: the rules name the profile they chose
// whenever its name is its own, keep the text of the rename's start while it is not (never a
// name typed on the way), and follow again once the names differ; the group page never shows
// its success image while a rule names no profile. Apply and a new dialog keep the result.
TEST_F(ProfilePagesTest, ThreeRenamesInARowAndAnUndoKeepTheRulesOnTheirProfile) {
  TFRaveloSettings* d = OpenWith(L"Film", L"Film 24p", L"if (srcWidth > 1920) \"Film\" else \"Film 24p\"");
  ASSERT_TRUE(d);
  auto rules = [](const std::wstring& wide, const std::wstring& narrow) {
    return L"if (srcWidth > 1920) \"" + wide + L"\" else \"" + narrow + L"\"";
  };
  ASSERT_NO_FATAL_FAILURE(TypeName(d, video.get(), L"Fil"));
  EXPECT_EQ(Rules()->GetValue(), rules(L"Film", L"Fil"));
  EXPECT_EQ(GroupVerdict(d), L"ok");
  ASSERT_NO_FATAL_FAILURE(TypeName(d, video.get(), L"Film 24p"));
  EXPECT_EQ(Rules()->GetValue(), rules(L"Film", L"Film 24p"));
  // Onto film's name: the rules keep what they read when this rename began, not "Fil" or
  // another name typed on the way; Ctrl+Z in the name then takes the rename back.
  ASSERT_NO_FATAL_FAILURE(TypeName(d, video.get(), L"Film", [&](const std::wstring& typed) {
    EXPECT_EQ(Rules()->GetValue(), typed == L"Film" ? rules(L"Film", L"Film 24p") : rules(L"Film", typed));
  }));
  testsupport::SendChord({VK_CONTROL, 'Z'});
  ASSERT_TRUE(UiDriver::WaitFor([&] { return video->GetName() != L"Film"; })) << "Ctrl+Z undid nothing";
  EXPECT_EQ(video->GetName(), L"Film 24p");
  EXPECT_EQ(Rules()->GetValue(), rules(L"Film", L"Film 24p"));
  EXPECT_EQ(GroupVerdict(d), L"ok");
  // Onto film's name again, then film renamed: each rule follows its own profile.
  ASSERT_NO_FATAL_FAILURE(TypeName(d, video.get(), L"Film"));
  EXPECT_EQ(Rules()->GetValue(), rules(L"Film", L"Film 24p"));
  EXPECT_EQ(GroupVerdict(d), L"Two profiles are named \"Film\": the rules cannot tell them apart.");
  ASSERT_NO_FATAL_FAILURE(TypeName(d, film.get(), L"Cinema"));
  EXPECT_EQ(Rules()->GetValue(), rules(L"Cinema", L"Film"));
  EXPECT_EQ(Chosen(Facts(3840)), L"Cinema");
  EXPECT_EQ(Chosen(Facts(1280)), L"Film");
  EXPECT_EQ(GroupVerdict(d), L"ok");
  ASSERT_NO_FATAL_FAILURE(ApplyAndClose(d));
  d = Open();
  ASSERT_TRUE(d);
  EXPECT_EQ(Rules()->GetValue(), rules(L"Cinema", L"Film"));
  EXPECT_EQ(GroupVerdict(d), L"ok");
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
