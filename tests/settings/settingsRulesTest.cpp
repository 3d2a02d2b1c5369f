// The profile auto-select rules: which profile a rule text chooses for given playback facts, the
// exact message and place of every error, hostile texts, the editor's checker and CheckProfiles.
#include <gtest/gtest.h>

#include "settingsClasses.h"
#include "settingsRules.h"

#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the virtual bases

namespace {

// Capitals beyond Latin-1: the rule text is lower-cased, the names and values are not.
const wchar_t* const kGreekName = L"\u03A6\u0399\u039B\u039C";               // ΦΙΛΜ
// Defined ahead of kCyrillic, whose initialiser passes it to Facts. Objects at namespace scope in
// one source file are initialised in the order they are written, so moving this below kCyrillic
// would hand over a string that is not yet constructed.
const std::wstring kCyrillicFile = L"\u0424\u0438\u043B\u044C\u043C.mkv";  // Фильм.mkv

// A group below "processing" with the profiles the cases name.
struct TGroupFixture {
  // Kept beside the group because the tests call CheckProfiles on the root and add devices below
  // it, while the rules are evaluated for the group.
  ZetPtr<IFolder> root;
  ZetPtr<IProfileRoot> group;

  // The ids in wrapped name children of "processing" that move into the group. The group is called
  // "Rules" and starts with the profile "4K", so with the loop below it has seven profiles. The
  // table relies on both names: '4K' must be found, while 'rules' must not, since it names the
  // group and not a profile.
  explicit TGroupFixture(std::vector<std::string> wrapped = {"deinterlacing"}) {
    CreateDefaultSettings(root);
    ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
    group = processing->CreateProfileGroup(wrapped, L"Rules", L"4K");
    for (const wchar_t* name : {L"HD", L"a", L"b", L"film", L"default", kGreekName}) group->AddProfile(name);
  }
  // Stores the raw text as a user would type it. Only the tests that go through CheckProfiles need
  // this; the others pass their text straight to the evaluator or the checker.
  void SetRules(const std::wstring& rules) {
    ZetCast<IStringValue>(group->FindValue("autoselectRules", false))->SetValue(rules);
  }
  // Joins the names of the active profiles with commas in group order, so a state with two active
  // profiles shows up as "a,b" instead of hiding the second one. No active profile gives an empty
  // text.
  std::wstring ActiveProfile() const {
    std::wstring active;
    for (int i = 0; i < group->FolderCount(); ++i)
      if (auto p = ZetCast<IProfile>(group->GetFolder(i)); p && p->IsActive())
        active += (active.empty() ? L"" : L",") + p->GetName();
    return active;
  }
};

// Builds parallel lists: the value at an index belongs to the name at the same index, so a new
// fact needs an entry in both. The names are lower case because the prepared rule text they are
// compared with is lower case too.
TRuleFacts Facts(double width, double fps, bool hdr, const std::wstring& file = L"Movie.MKV") {
  TRuleFacts f;
  f.numberNames = {"srcwidth", "srcheight", "fps", "uncroppedsrcwidth", "croppedsrcwidth", "ar"};
  // The uncropped and cropped widths stay 1920 and 1440 whatever width is passed. With a width of
  // 3840 the three sizes differ, which lets the zoom control test see which one a rule has read.
  f.numberValues = {width, width * 9 / 16, fps, 1920, 1440, 2.35};
  f.boolNames = {"hdr", "3d", "blackbarsdetected"};
  // The black bar test switches index 2, "blackbarsdetected", by its number, so the order of these
  // three entries matters.
  f.boolValues = {hdr ? 1 : 0, 0, 0};
  f.stringNames = {"mediaplayer", "filename", "filepath", "icmprofile"};
  f.stringValues = {L"MPC-HC", file, L"C://Movies/" + file, L"sRGB"};
  return f;
}

const TRuleFacts kUhd = Facts(3840, 24, true);
const TRuleFacts kHdSdr = Facts(1920, 25, false);
// HDR at 25 fps meets neither branch of "if ((hdr) and (fps = 24)) 'a' elseif (!hdr) 'b'", which
// gives the case where no profile is chosen and yet no error is reported.
const TRuleFacts kHdrAt25 = Facts(1920, 25, true);
// Starts from the UHD facts and replaces only the file name and, at index 0, the media player, so
// that both text fields hold letters beyond Latin-1.
const TRuleFacts kCyrillic = [] {
  TRuleFacts f = Facts(3840, 24, true, kCyrillicFile);
  f.stringValues[0] = L"\u041F\u043B\u0435\u0435\u0440";  // Плеер
  return f;
}();

struct TRuleCase {
  const wchar_t* rules;
  const TRuleFacts* facts;
  const wchar_t* chosen;   // display name of the chosen profile, empty for none
  // A null pointer means that the wording is not compared, only that there is an error at the
  // given place.
  const wchar_t* message;  // the error, empty for none
  // Counted from 1 in the prepared text, where blanks outside quotes are gone; 0 means no error.
  // In "if (hdr) 'a' bogus" the prepared text is "if(hdr)'a'bogus", so the stray word begins at
  // 11.
  int position;
};

// Wraps the condition in the given number of bracket pairs: a depth of 2 gives "if ((hdr)) 'a'".
std::wstring Nested(int depth) {
  return L"if " + std::wstring(size_t(depth), L'(') + L"hdr" + std::wstring(size_t(depth), L')') + L" 'a'";
}

TEST(SettingsRules, ChoosesTheProfileOrGivesTheExactError) {
  // In the prepared text bracket n stands at place n + 2, behind "if", so the expected error at 68
  // points to the 66th bracket. The second text uses the limit constant itself and must still
  // choose a profile, which pins the limit from the accepted side.
  const std::wstring deep = Nested(10000), deepest = Nested(kMaxRuleNesting);
  // The repeated part holds no blanks, so preparation cannot shorten the text below the limit
  // again: it only drops the one blank before 'a', and the loop has already passed the limit by
  // then.
  const std::wstring longRule = [] {
    std::wstring s = L"if(hdr)";
    while (s.size() <= kMaxRuleTextLength) s += L"and(hdr)";
    return s + L" 'a'";
  }();
  // A 1 with 400 zeros is far beyond the largest double, about 1.8e308, so it cannot be read as a
  // number. The message would have to quote the whole digit string, hence the null message in its
  // table row.
  const std::wstring hugeNumber = L"if (srcwidth > 1" + std::wstring(400, L'0') + L") 'a'";
  // The facts in a row decide how far the text is read. The misspelt "elsif" goes unnoticed with
  // kUhd, because 'a' is chosen before it, while "bogus" needs kHdSdr so that the false first
  // branch makes the evaluator read on. Arithmetic runs from left to right: 3840 / 2 : 2 is 1920 :
  // 2 = 960, where dividing 2 by 2 first would give 3840.
  const TRuleCase cases[] = {
      {L"if (srcwidth > 1920) '4K' else 'HD'", &kUhd, L"4K", L"", 0},
      {L"if (srcwidth > 1920) '4K' else 'HD'", &kHdSdr, L"HD", L"", 0},
      {L"if ((hdr) and (fps = 24)) 'a' elseif (!hdr) 'b'", &kHdSdr, L"b", L"", 0},
      {L"if ((hdr) and (fps = 24)) 'a' elseif (!hdr) 'b'", &kHdrAt25, L"", L"", 0},
      {L"if ((hdr) and (fps = 24)) 'a' elsif (!hdr) 'b'", &kUhd, L"a", L"", 0},
      {L"IF (HDR) && (3D) \"A\" ELSE \"B\"", &kUhd, L"b", L"", 0},
      {L"if (hdr) || (3d) 'a'", &kUhd, L"a", L"", 0},
      {L"if (hdr) & (3d) 'a' else 'film'", &kUhd, L"film", L"", 0},
      {L"if ((hdr) and ((3d) or (fps = 24))) 'a'", &kUhd, L"a", L"", 0},
      {L"if (srcwidth * 2 = 7680) 'a'", &kUhd, L"a", L"", 0},
      {L"if (srcwidth / 2 : 2 = 960) 'a'", &kUhd, L"a", L"", 0},
      {L"if (srcwidth - 1920 + 0.5 = 1920.5) 'a'", &kUhd, L"a", L"", 0},
      {L"if (srcwidth >= 3840) && (fps <= 24) && (fps <> 23) && (fps # 25) && (fps != 30) 'a'", &kUhd, L"a", L"", 0},
      {L"if (filename = '*.mkv') 'a'", &kUhd, L"a", L"", 0},
      {L"if (filename <> '*.mkv') 'a' else 'b'", &kUhd, L"b", L"", 0},
      {L"if (mediaplayer == 'mpc-hc') 'a'", &kUhd, L"a", L"", 0},
      {L"if (nothdr) 'a' else 'b'", &kUhd, L"b", L"", 0},
      {L"if (nothdr) 'a' else 'b'", &kHdSdr, L"a", L"", 0},
      {L"if (hdr = false) 'a' else 'b'", &kHdSdr, L"a", L"", 0},
      {L"if (hdr != true) 'a' else 'b'", &kUhd, L"b", L"", 0},
      {L"if (srcwidth > ) 'a'", &kUhd, L"a", L"", 0},  // an empty side is 0
      {L"else 'default'", &kUhd, L"default", L"", 0},
      {L"if (srcwidth > 1920) 'a' // wide\r\nelse 'b' // the rest", &kHdSdr, L"b", L"", 0},
      {L"if (filepath = 'c://movies/*') 'a' else 'b'", &kUhd, L"a", L"", 0},
      {L"if (filename = 'movie(1).mkv') 'a' else 'b'", &kUhd, L"b", L"", 0},
      // names and values compare without case beyond Latin-1 as well
      {L"if (hdr) '\u03A6\u0399\u039B\u039C'", &kUhd, kGreekName, L"", 0},
      {L"if (hdr) '\u03C6\u03B9\u03BB\u03BC'", &kUhd, kGreekName, L"", 0},
      {L"if (filename = '\u0424\u0438\u043B\u044C\u043C.*') 'a' else 'b'", &kCyrillic, L"a", L"", 0},
      {L"if (filename = '\u0444\u0418\u041B\u042C\u041C.MKV') 'a' else 'b'", &kCyrillic, L"a", L"", 0},
      {L"if (mediaplayer = '\u041F\u041B\u0415\u0415\u0420') 'a' else 'b'", &kCyrillic, L"a", L"", 0},
      {L"if (mediaplayer = '\u041F\u041B\u0415\u0415') 'a' else 'b'", &kCyrillic, L"b", L"", 0},
      // the messages, in the order of the table they come from
      {L"when (hdr) 'a'", &kUhd, L"", L"Expected some sort of \"if\" or \"else\" statement.", 1},
      {L"if (hdr) 'a' bogus", &kHdSdr, L"", L"Expected some sort of \"if\" or \"else\" statement.", 11},
      {L"if (hdr) 'a", &kUhd, L"", L"Expected some sort of \"if\" or \"else\" statement.", 8},
      // the text is read to its end: a stray last character or a lone last quote is no statement
      {L"if (hdr) 'a' x", &kHdSdr, L"", L"Expected some sort of \"if\" or \"else\" statement.", 11},
      {L"if (hdr) 'a' '", &kHdSdr, L"", L"Expected some sort of \"if\" or \"else\" statement.", 11},
      {L"if (hdr) 'a' elseif (3d) 'b')", &kHdSdr, L"", L"Expected some sort of \"if\" or \"else\" statement.", 24},
      {L"if (hdr) and (3d) or (hdr) 'a'", &kUhd, L"", L"Don't mix \"and\" and \"or\" in the same bracket level.", 15},
      {L"if ((hdr) and (3d) or (hdr)) 'a'", &kUhd, L"", L"Don't mix \"and\" and \"or\" in the same bracket level.", 16},
      {L"if (hdr) xor (3d) 'a'", &kUhd, L"", L"Expected some sort of \"and\" or \"or\" statement.", 8},
      {L"if (hdr 'a'", &kUhd, L"", L"Expected some sort of \"and\" or \"or\" statement.", 3},
      {L"if (hdr)", &kUhd, L"", L"Expected some sort of \"and\" or \"or\" statement.", 8},
      {L"if (notxyz) 'a'", &kUhd, L"", L"Unknown boolean field \"notxyz\".", 4},
      {L"if () 'a'", &kUhd, L"", L"Unknown boolean field \"\".", 4},
      {L"if (hdr < true) 'a'", &kUhd, L"", L"Invalid boolean operator \"<\".", 4},
      {L"if (player = 'mpc') 'a'", &kUhd, L"", L"Unknown string field \"player\".", 4},
      {L"if (mediaplayer = 'mpc) 'a'", &kUhd, L"", L"Invalid value for field \"mediaplayer\".", 4},
      {L"if (mediaplayer = ') 'a'", &kUhd, L"", L"Invalid value for field \"mediaplayer\".", 4},
      {L"if (hdr) 'nope' else 'a'", &kUhd, L"", L"Profile \"nope\" not found.", 9},
      {L"if (hdr) 'rules' else 'a'", &kUhd, L"", L"Profile \"rules\" not found.", 9},  // no profile
      {L"if (mediaplayer < 'mpc') 'a'", &kUhd, L"", L"Invalid string operator \"<\".", 4},
      {L"if (srcwidth =< 1920) 'a'", &kUhd, L"", L"Invalid operator \"=<\".", 4},
      {L"if (srcwidht > 1920) 'a'", &kUhd, L"", L"Unknown number field \"srcwidht\".", 4},
      {L"if (srcwidth > -1) 'a'", &kUhd, L"", L"Unknown number field \"\".", 13},
      {L"if (srcwidth > 1e999) 'a'", &kUhd, L"", L"Unknown number field \"1e999\".", 13},
      {hugeNumber.c_str(), &kUhd, L"", nullptr, 13},
      {L"if (srcwidth * 2 + 1 = 3) 'a'", &kUhd, L"", L"Don't mix add/sub and mul/div operators in the same bracket.", 4},
      // the computing error quotes what is not yet read, behind the operand that failed
      {L"if (srcwidth / 0 > 1) 'a'", &kUhd, L"", L"Don't know how to interpet \"\"", 14},
      {L"if (0 : 0 = 0) 'a'", &kUhd, L"", L"Don't know how to interpet \"\"", 7},
      {L"if (srcwidth / 0 * 2 > 1) 'a'", &kUhd, L"", L"Don't know how to interpet \"*2\"", 14},
      {L"if (fps > 1e300 * 1e300 * 2) 'a'", &kUhd, L"", L"Don't know how to interpet \"*2\"", 19},
      // hostile texts end in an error, never in a crash or a stack overflow
      {deep.c_str(), &kUhd, L"", L"Too many nested brackets.", 68},
      {deepest.c_str(), &kUhd, L"a", L"", 0},
      {longRule.c_str(), &kUhd, L"", L"The rules are too long.", 1},
  };
  // One group serves the whole table, since the rule text is handed to the evaluator directly and
  // never stored in the group.
  TGroupFixture g;
  for (const TRuleCase& c : cases) {
    // Cut to 120 characters because the nested and the overlong rules would flood the output of a
    // failing case.
    SCOPED_TRACE(testing::Message() << "rules: " << WideToAnsi(std::wstring(c.rules).substr(0, 120)));
    // Created anew for each row, so a message or place left by one rule cannot pass for the result
    // of the next.
    TRuleError error;
    ZetPtr<IProfile> chosen =
        EvaluateProfileRules(g.group.get(), PrepareRuleText(c.rules, false), *c.facts, error);
    // A null result stands for no chosen profile and is compared as an empty name.
    EXPECT_EQ(chosen ? chosen->GetName() : L"", c.chosen);
    if (c.message) {
      EXPECT_EQ(error.message, c.message);
    }
    // Ties the two halves of an error together: a message without a place, or a place without a
    // message, fails. For the row with the null message this is the check that some text was
    // given, as its place is 13.
    EXPECT_EQ(error.message.empty(), c.position == 0);
    EXPECT_EQ(error.position, c.position);
  }
}

TEST(SettingsRules, PreparationKeepsQuotedTextsWhole) {
  // Lower-casing reaches into quoted texts, but the removal of blanks and comments does not: the
  // "//" inside 'X //Y' stays, while "// gone" is cut up to the line end and the tab before ELSE
  // disappears.
  EXPECT_EQ(PrepareRuleText(L"If (A = 'X //Y') \"Z Z\" // gone\r\n\tELSE 'w\u20ac'", false),
            L"if(a='x //y')\"z z\"else'w\u20ac'");
  // Outside quotes the euro sign is dropped, whereas the case above keeps it inside them. The
  // comment has no line end behind it and simply runs to the end of the text.
  EXPECT_EQ(PrepareRuleText(L"(a\u20ac b) // final comment", false), L"(ab)");
  // The rename has to work on whole names: srcwidth turns into uncroppedsrcwidth, but
  // croppedsrcwidth, which ends in the same letters, must come through unchanged.
  EXPECT_EQ(PrepareRuleText(L"if (srcWidth = croppedSrcWidth) && (targetheight > 0) 'a'", true),
            L"if(uncroppedsrcwidth=croppedsrcwidth)&&(uncroppedtargetheight>0)'a'");
  // The zoom renames leave quoted texts alone: profile names and file masks mean what they say.
  EXPECT_EQ(PrepareRuleText(L"if (filename = 'srcWidth *.mkv') && (targetwidth > 0) \"Targetwidth fix\"", true),
            L"if(filename='srcwidth *.mkv')&&(uncroppedtargetwidth>0)\"targetwidth fix\"");
}

TEST(SettingsRules, ZoomControlMakesThePlainSizesTheUncroppedOnes) {
  // Wrapping "zoomControl" instead of the usual folder is what makes the plain size names in this
  // group's rules mean the uncropped sizes.
  TGroupFixture g({"zoomControl"});
  g.group->AddProfile(L"Targetwidth fix");
  auto check = [&] {
    return g.root->CheckProfiles(kUhd.numberNames, kUhd.boolNames, kUhd.stringNames, kUhd.numberValues,
                                 kUhd.boolValues, kUhd.stringValues);
  };
  // The facts say srcwidth 3840, uncropped 1920 and cropped 1440. Reading the plain width would
  // give 'b'; 'a' comes out only if srcwidth is taken as 1920 while croppedsrcwidth keeps its own
  // value.
  g.SetRules(L"if (srcwidth = 1920) && (croppedsrcwidth = 1440) 'a' else 'b'");
  EXPECT_TRUE(check());
  EXPECT_EQ(g.ActiveProfile(), L"a");
  // A profile whose name holds a size name is still found; the checker agrees.
  const std::wstring rules = L"if (srcwidth = 1920) \"Targetwidth fix\" else 'b'";
  g.SetRules(rules);
  EXPECT_TRUE(check());
  EXPECT_EQ(g.ActiveProfile(), L"Targetwidth fix");
  // The checker gets the raw text and the names alone, without values, and answers with an empty
  // message when it finds nothing wrong.
  EXPECT_EQ(CheckProfileRules(rules, g.group.get(), kUhd.numberNames, kUhd.boolNames, kUhd.stringNames), L"");
}

TEST(SettingsRules, DisplayIsTheRenderTargetOrActiveDevice) {
  TGroupFixture g;
  ZetPtr<IFolder> devices = g.root->FindFolder(L"devices", false);
  // Both flags are set on the identification folder, not on the device, so each device here gets
  // exactly one such folder to carry them.
  auto addDevice = [&](const std::string& type, const std::wstring& name, bool active, bool target) {
    ZetPtr<IFolder> device, id;
    NewDeviceFolder(devices.get(), "", type, name, device);
    NewIdFolder("", "edid", L"", id);
    ZetCast<IIDFolder>(id)->SetActive(active);
    ZetCast<IIDFolder>(id)->SetRenderTarget(target);
    device->AddFolder(id);
    devices->AddFolder(device);
  };
  TRuleError error;
  // Tells three states apart: 'a' while no device counts as the display, 'b' when it is the
  // beamer, and 'film' when neither text matches, as for "Monitor".
  const std::wstring rules = PrepareRuleText(L"if (display = '?') 'a' elseif (display = 'Beamer') 'b' else 'film'", false);
  EXPECT_EQ(EvaluateProfileRules(g.group.get(), rules, kUhd, error)->GetName(), L"a");
  addDevice("receiver", L"AVR", true, true);  // a receiver is never the display
  addDevice("unknown", L"TV", false, false);
  // The TV is neither active nor a render target, so adding it changes nothing and the rule still
  // sees no display.
  EXPECT_EQ(EvaluateProfileRules(g.group.get(), rules, kUhd, error)->GetName(), L"a");
  addDevice("beamer", L"Beamer", true, false);
  EXPECT_EQ(EvaluateProfileRules(g.group.get(), rules, kUhd, error)->GetName(), L"b");
  addDevice("unknown", L"Monitor", false, true);  // render target wins over active
  EXPECT_EQ(EvaluateProfileRules(g.group.get(), rules, kUhd, error)->GetName(), L"film");
}

// The editor's checker accepts exactly the evaluator's grammar, with its own few differences.
TEST(SettingsRules, CheckerReportsTheFirstErrorOfAnyStatement) {
  const std::vector<std::string> numbers = {
      "srcwidth", "srcheight", "srcfps", "srcbits", "srcar", "targetwidth", "targetheight",
      "scalingfactor.x", "scalingfactor.y", "deintfps", "displaymode.x", "displaymode.y",
      "refreshrate", "empty123", "croppedsrcwidth", "croppedsrcheight", "uncroppedsrcwidth",
      "uncroppedsrcheight", "encodedar", "uncroppedar", "croppedtargetwidth",
      "croppedtargetheight", "uncroppedtargetwidth", "uncroppedtargetheight", "fps", "bitdepth",
      "ar", "runtime", "hdrvideopeak"};
  // Names such as "4:2:0" contain the colon that also divides numbers. A case below makes sure
  // that they are still read as boolean fields, even with an operator behind them as in "4:4:4 #
  // false".
  const std::vector<std::string> bools = {
      "4:2:0", "4:2:2", "4:4:4", "rgb", "srcinterlaced", "filmmode", "mpeg2", "vc-1", "h264",
      "fsemode", "overlay", "windowed", "amd", "nvidia", "intel", "smoothmotion",
      "blackbarsdetected", "variablear", "hdr", "3d", "fullscreen", "exclusive", "battery"};
  const std::vector<std::string> strings = {"mediaplayer", "filepath", "filename",
                                            "fileext", "display", "icmprofile"};
  // There are no facts here, so no branch is ever taken and the statements behind the first one
  // are checked as well: 'nope' in an else branch is reported even though the first statement is
  // fine.
  struct {
    const wchar_t* rules;
    const wchar_t* message;
  } cases[] = {
      {L"if (icmprofile = 'x') 'a' else 'b'", L""},
      {L"if (srcwidth =< 1920) 'a'", L""},           // any operator for numbers
      {L"if (srcwidth / 0 > 1) 'a'", L""},          // not computed
      {L"if (display = 'TV') 'a'", L""},
      {L"if (hdr) 'a' else 'nope'", L"Profile \"nope\" not found."},
      {L"if (hdr) 'rules'", L"Profile \"rules\" not found."},
      {L"if (hdr) 'a' elseif (srcwidth * 2 + 1 = 3) 'b'", L"Don't mix add/sub and mul/div operators in the same bracket."},
      {L"if (hdr) 'a' elseif (srcwidht > 1) 'b'", L"Unknown number field \"srcwidht\"."},
      {L"if (hdr) 'a' elseif (4:2:0) and (4:4:4 # false) 'b'", L""},
      {L"if (hdr < true) 'a'", L"Invalid boolean operator \"<\"."},
      {L"if (hdr) 'a' else 'b' // a final comment", L""},
      {L"if (hdr) 'a' else 'b' x", L"Expected some sort of \"if\" or \"else\" statement."},
      {L"if (hdr) 'a' else 'b' \"", L"Expected some sort of \"if\" or \"else\" statement."},
      {L"if (hdr) '\u03A6\u0399\u039B\u039C' else '\u03C6\u03B9\u03BB\u03BC'", L""},
  };
  TGroupFixture g;
  for (auto& c : cases)
    EXPECT_EQ(CheckProfileRules(c.rules, g.group.get(), numbers, bools, strings), c.message)
        << WideToAnsi(c.rules);
  TRuleError error;
  // The error record is an optional last argument. The check goes by the error number because only
  // the kind of error matters here; the evaluator's table already pins the wording.
  CheckProfileRules(Nested(10000), g.group.get(), numbers, bools, strings, &error);
  EXPECT_EQ(error.number, reTooDeep);
}

TEST(SettingsRules, CheckProfilesActivatesTheChosenProfileOnce) {
  TGroupFixture g;
  g.SetRules(L"if (srcwidth > 1920) 'a' else 'b'");
  // The result tells whether another profile became active, not whether a rule matched: the second
  // call with kUhd chooses 'a' again and returns false.
  auto check = [&](const TRuleFacts& f) {
    return g.root->CheckProfiles(f.numberNames, f.boolNames, f.stringNames, f.numberValues,
                                 f.boolValues, f.stringValues);
  };
  EXPECT_TRUE(check(kUhd));
  EXPECT_EQ(g.ActiveProfile(), L"a");
  EXPECT_FALSE(check(kUhd));  // already active
  EXPECT_TRUE(check(kHdSdr));
  EXPECT_EQ(g.ActiveProfile(), L"b");

  // At a width of 1920 the else branch is taken and names a missing profile. An error must leave
  // the active profile as it was, so "b" stays.
  g.SetRules(L"if (srcwidth > 1920) 'a' else 'nope'");
  EXPECT_FALSE(check(kHdSdr));
  EXPECT_EQ(g.ActiveProfile(), L"b");

  g.SetRules(L"if (srcwidth > 1920) 'a'");
  // With kUhd the new rule would choose 'a', so the false result and the unchanged "b" can only
  // come from the switched-off automatic selection. It is switched on again before the empty text
  // is tried, so that the empty text alone explains the last result.
  g.group->ActivateAutoselect(false);
  EXPECT_FALSE(check(kUhd));
  EXPECT_EQ(g.ActiveProfile(), L"b");
  g.group->ActivateAutoselect(true);
  g.SetRules(L"");
  EXPECT_FALSE(check(kUhd));
}

// Rules about the aspect ratio wait for black bar detection; the evaluation after it completed
// activates the chosen profile again even when it is already active.
TEST(SettingsRules, BlackBarDetectionReactivatesOnce) {
  TGroupFixture g;
  // The facts hold an aspect ratio of 2.35, so 'a' is chosen in each evaluation of this test and
  // only the activation differs.
  g.SetRules(L"if (ar > 2) 'a' else 'b'");
  // Writes the flag straight into the profile's value, past the group, which is the way to get two
  // active profiles at once. The extra "b" then works as a probe: it vanishes exactly when "a" is
  // really activated again.
  auto setActive = [&](const wchar_t* name, bool on) {
    ZetCast<IBooleanValue>(g.group->FindFolder(name, false)->FindValue("activeProfile", false))->SetValue(on);
  };
  setActive(L"a", true);
  setActive(L"b", true);
  // An own copy, since kUhd is constant. The lambda below captures it by reference and so sees the
  // detection flag change between calls.
  TRuleFacts f = kUhd;
  auto check = [&] {
    return g.root->CheckProfiles(f.numberNames, f.boolNames, f.stringNames, f.numberValues,
                                 f.boolValues, f.stringValues);
  };
  EXPECT_FALSE(check());
  EXPECT_EQ(g.ActiveProfile(), L"a,b");  // "a" is active already and not activated again
  f.boolValues[2] = 1;                   // blackbarsdetected
  // Still false although "a" is activated again: it was active before, so the selection itself has
  // not changed.
  EXPECT_FALSE(check());
  EXPECT_EQ(g.ActiveProfile(), L"a");    // activated again: "b" is no longer active
  // Sets the probe again. If the next evaluation activated "a" once more, "b" would be cleared and
  // the last line would fail.
  setActive(L"b", true);
  EXPECT_FALSE(check());
  EXPECT_EQ(g.ActiveProfile(), L"a,b");  // only the first evaluation after detection
}

}  // namespace
