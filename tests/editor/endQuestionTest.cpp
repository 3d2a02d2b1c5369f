// Before the program ends (Exit, a restart, the end of the session) a settings dialog that holds
// changes not applied yet asks whether to save them.
#include "editorFixture.h"

namespace {

// The question names the PC whose settings it asks about, as the dialog's caption does.
const std::wstring kQuestion =
    L"The changes made to the Ravelo settings of \"Cinema\" (127.0.0.1) were not applied yet.\r\n\r\nDo you want "
    L"to save them before Theatrix closes?";

}  // namespace

TEST_F(EditorTest, TheProgramsEndAsksToSaveChangesNotAppliedYet) {
  struct Case {
    const char* what;
    bool change;
    int answer;          // 0: no question expected
    bool delivered;      // what the apply procedure answers
    bool mayEnd;
    size_t applies;
    bool stillOpen;
  } cases[] = {
      {"nothing changed", false, 0, true, true, 0, true},
      {"cancel", true, IDCANCEL, true, false, 0, true},
      {"no", true, IDNO, true, true, 0, true},
      {"yes", true, IDYES, true, true, 1, false},
      // A delivery that fails keeps the dialog with its changes, and the program with it.
      {"yes, not delivered", true, IDYES, false, false, 1, true},
  };
  for (const Case& c : cases) {
    applied.clear();
    applyResult = c.delivered;
    TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
    ASSERT_TRUE(d) << c.what;
    if (c.change) ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck")) << c.what;
    const std::string changed = root->Export();
    // A dialog that saves is freed once the question is over.
    const HWND dialog = d->Handle();
    ScriptedPrompts prompts;
    if (c.answer) prompts.AnswerMessage(c.answer);
    EXPECT_EQ(c.mayEnd, QuerySettingsDialogsEnd()) << c.what;
    Application::ProcessMessages();
    if (c.answer) {
      ASSERT_EQ(prompts.Count(), 1u) << c.what;
      const auto box = prompts.Last();
      EXPECT_EQ(box.text, kQuestion);
      EXPECT_EQ(box.caption, L"Question...");
      EXPECT_EQ(box.flags, UINT(MB_YESNOCANCEL | MB_ICONQUESTION));
      EXPECT_EQ(box.owner, dialog) << "the dialog that holds the changes asks";
    } else {
      EXPECT_EQ(prompts.Count(), 0u) << c.what;
    }
    ASSERT_EQ(applied.size(), c.applies) << c.what;
    if (c.applies) EXPECT_EQ(applied[0].blob, BuildSettingsBlob(changed)) << c.what;
    ASSERT_EQ(SettingsDialogs().size(), c.stillOpen ? 1u : 0u) << c.what;
    if (c.stillOpen) {
      EXPECT_EQ(c.change, d->ApplyBtn->Enabled()) << c.what << ": the changes are kept";
      d->Close();
      Application::ProcessMessages();
    }
    // Start the next case from the default tree.
    CreateDefaultSettings(root);
  }
}

// The end of the Windows session asks each dialog the same question; Cancel refuses the end.
TEST_F(EditorTest, TheSessionsEndAsksTooAndCancelRefusesIt) {
  TFRaveloSettings* d = Open("127.0.0.1", "rendering\\smoothMotion");
  ASSERT_TRUE(d);
  EXPECT_TRUE(SendMessageW(d->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) << "nothing to save";
  ASSERT_TRUE(Click<CheckBox>(d, "SmoothMotionCheck"));
  ScriptedPrompts prompts;
  prompts.AnswerMessage(IDCANCEL);
  EXPECT_FALSE(SendMessageW(d->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
  ASSERT_EQ(prompts.Count(), 1u);
  EXPECT_EQ(prompts.Last().text, kQuestion);
  EXPECT_TRUE(applied.empty());
  prompts.AnswerMessage(IDYES);
  EXPECT_TRUE(SendMessageW(d->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
  Application::ProcessMessages();
  EXPECT_EQ(prompts.Count(), 2u);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].blob, BuildSettingsBlob(root->Export()));
  EXPECT_TRUE(SettingsDialogs().empty());
}
