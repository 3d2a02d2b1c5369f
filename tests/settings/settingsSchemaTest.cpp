// The schema text, the default tree, the templates, loading and merging, and profile groups.
#include <gtest/gtest.h>

#include <set>

#include "settingsFixture.h"

namespace {

// Builds a new tree on each call, so a test may change values or merge into its tree without
// touching what another test sees.
ZetPtr<IFolder> Defaults() {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  return root;
}

// Visits a folder, then its own values, then its children, each in stored order. The expected
// table and the indexes into the value list depend on this order: the two values of "processing"
// come before the first of "deinterlacing", which is therefore values[2].
void Walk(const ZetPtr<IFolder>& f, std::vector<ZetPtr<IFolder>>& folders,
          std::vector<ZetPtr<IValue>>& values) {
  folders.push_back(f);
  for (int i = 0; i < f->ValueCount(); ++i) values.push_back(f->GetValue(i));
  for (int i = 0; i < f->FolderCount(); ++i) Walk(f->GetFolder(i), folders, values);
}

// Lists the direct children only, in stored order, so comparing two lists checks the order as well
// as the content.
std::vector<std::string> Ids(const ZetPtr<IFolder>& f) {
  std::vector<std::string> ids;
  for (int i = 0; i < f->FolderCount(); ++i) ids.push_back(f->GetFolder(i)->GetID());
  return ids;
}

// Widens character by character without any decoding, which is right only for plain ASCII such as
// the ids and ranges compared here.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(SettingsSchema, DefaultTreeHas23FoldersAnd311ValuesInOrder) {
  ZetPtr<IFolder> root = Defaults();
  ASSERT_TRUE(root);
  std::vector<ZetPtr<IFolder>> folders;
  std::vector<ZetPtr<IValue>> values;
  Walk(root, folders, values);
  struct Expected {
    const char* id;
    const wchar_t* name;
    const char* tab;
    // The version is expected twice, as the tab's version and as the version it is compatible
    // with. The value count covers the folder's own values and not those of its children.
    int version, values;
  };
  // The rows follow the visiting order of Walk, so children stand directly below their parent. The
  // last column adds up to the 311 values of the whole tree; a value added to the schema changes
  // one row and the totals below.
  const Expected expected[] = {
      {"root", L"root", "", 0, 0},
      {"devices", L"devices", "DevicesTab", 0, 0},
      {"processing", L"processing", "ProfileParentTab", 0, 2},
      {"deinterlacing", L"deinterlacing", "DeinterlacingTab", 1, 6},
      {"artifactRemoval", L"artifact removal", "ArtifactTab", 1, 13},
      {"enhancements", L"image enhancements", "ImageEnhanceTab", 1, 17},
      {"zoomControl", L"zoom control", "ZoomControlTab", 1, 25},
      {"scalingParent", L"scaling algorithms", "ProfileParentTab", 0, 0},
      {"chromaUp", L"chroma upscaling", "ChromaScaleTab", 1, 12},
      {"lumaDown", L"image downscaling", "DownscaleTab", 1, 10},
      {"lumaUp", L"image upscaling", "UpscaleTab", 1, 26},
      {"upRefine", L"upscaling refinement", "UpRefineTab", 1, 28},
      {"rendering", L"rendering", "ProfileParentTab", 0, 0},
      {"basicRendering", L"general settings", "RenderTweakTab", 1, 16},
      {"windowedTweaks", L"windowed mode", "WindowedTweakTab", 1, 7},
      {"exclusiveSettings", L"exclusive mode", "ExclusiveTweakTab", 1, 12},
      {"3dSettings", L"stereo 3d", "Thr3dTab", 1, 6},
      {"smoothMotion", L"smooth motion", "SmoothMotionTab", 1, 2},
      {"dithering", L"dithering", "DitheringTab", 1, 4},
      {"screenshots", L"screenshots", "ScreenshotTab", 1, 11},
      {"tradeQuality", L"trade quality for performance", "TradeQualityTab", 1, 20},
      {"ui", L"user interface", "", 0, 0},
      {"keys", L"keyboard shortcuts", "KeysTab", 1, 94},
  };
  // These two stop the test on a mismatch, because the loop and the fixed indexes below would
  // otherwise read past the end of the lists.
  ASSERT_EQ(folders.size(), 23u);
  ASSERT_EQ(values.size(), 311u);
  for (size_t i = 0; i < 23; ++i) {
    auto& f = folders[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(f->GetID(), expected[i].id);
    EXPECT_EQ(f->GetName(), expected[i].name);
    EXPECT_EQ(f->Type_(), "folder");
    EXPECT_EQ(f->TabName(), expected[i].tab);
    EXPECT_EQ(f->TabVersion(), expected[i].version);
    EXPECT_EQ(f->TabCompatible(), expected[i].version);
    // The root has no help text, unlike the 22 folders below it.
    EXPECT_EQ(f->Help(), i == 0 ? L"" : L"help");
    EXPECT_EQ(f->ValueCount(), expected[i].values);
  }
  EXPECT_EQ(root->FindFolder(L"devices", false)->FolderCount(), 0);
  EXPECT_EQ(Ids(root), (std::vector<std::string>{"devices", "processing", "scalingParent",
                                                  "rendering", "ui"}));
  EXPECT_EQ(values.front()->ID(), "sourceFullRange");
  EXPECT_EQ(values[2]->ID(), "autoActivateDeinterlacing");
  EXPECT_EQ(values.back()->ID(), "key3dlutSplitScreen");

  // display names: readable, with a blank, never an identifier, so find() cannot mix them up
  std::set<std::string> ids;
  for (auto& v : values) ids.insert(v->ID());
  // The ids must be distinct across the whole tree and not just within a folder, since a deep
  // search for a value gets nothing but its id.
  EXPECT_EQ(ids.size(), 311u);
  for (auto& v : values) {
    EXPECT_NE(v->Name().find(' '), std::string::npos) << v->ID();
    EXPECT_EQ(ids.count(v->Name()), 0u) << v->ID();
    EXPECT_EQ(v->Help(), L"help");
    // Compares the objects, not their contents: the search from the root must come back with the
    // very value that the walk met.
    EXPECT_EQ(root->FindValue(v->ID(), true), v) << v->ID();
  }
  EXPECT_EQ(root->FindValue("debandLevel", true)->Name(), "default debanding strength");
}

// One expected value with its properties as text, so that the four kinds of value fit into one
// table.
struct Spot {
  const char* id;
  const char* type;
  const wchar_t* value;
  // Written in the form DefaultText produces: booleans as + or -, integers in decimal, strings and
  // binaries as they are.
  const wchar_t* def;  // default as text
  const wchar_t* neutral;
  // Empty for booleans and binaries, which have no range here, and for strings that take free
  // text.
  const wchar_t* range;
};

// Tries one interface after the other; a cast to an interface the value lacks gives null and falls
// through. A value of none of the four kinds becomes "?", which no row of the tables expects as a
// default.
std::wstring DefaultText(const ZetPtr<IValue>& v) {
  if (auto s = ZetCast<IStringValue>(v)) return s->DefaultValue();
  if (auto i = ZetCast<IIntegerValue>(v)) return std::to_wstring(i->DefaultValue());
  if (auto b = ZetCast<IBooleanValue>(v)) return b->DefaultValue() ? L"+" : L"-";
  if (auto b = ZetCast<IBinaryValue>(v)) return W(b->DefaultValue());
  return L"?";
}
std::wstring NeutralText(const ZetPtr<IValue>& v) {
  if (auto s = ZetCast<IStringValue>(v)) return s->NeutralValue();
  if (auto i = ZetCast<IIntegerValue>(v)) return std::to_wstring(i->NeutralValue());
  // Printed as a number and not as + or -, because a boolean's neutral value can be something
  // other than 0 and 1: the parser test expects a 2.
  if (auto b = ZetCast<IBooleanValue>(v)) return std::to_wstring(b->NeutralValue());
  if (auto b = ZetCast<IBinaryValue>(v)) return W(b->NeutralValue());
  return L"?";
}
std::wstring RangeText(const ZetPtr<IValue>& v) {
  if (auto s = ZetCast<IStringValue>(v)) return s->ValueRange();
  if (auto i = ZetCast<IIntegerValue>(v)) return W(i->ValueRange());
  return L"";
}

// Looks each id up below the given folder, which may be the whole tree or a single device. The
// assertion inside the loop leaves only this helper, so after a missing id the remaining rows are
// skipped while the calling test goes on.
void CheckSpots(const ZetPtr<IFolder>& root, const std::vector<Spot>& spots) {
  for (auto& s : spots) {
    ZetPtr<IValue> v = root->FindValue(s.id, true);
    ASSERT_TRUE(v) << s.id;
    EXPECT_EQ(v->Type_(), s.type) << s.id;
    EXPECT_EQ(v->ValueAsText(), s.value) << s.id;
    EXPECT_EQ(DefaultText(v), s.def) << s.id;
    EXPECT_EQ(NeutralText(v), s.neutral) << s.id;
    EXPECT_EQ(RangeText(v), s.range) << s.id;
  }
}

TEST(SettingsSchema, SpotValuesWithTheirQuirks) {
  // Some rows look like slips but are meant: dontCropSubsValue holds 0 while its default is 45,
  // chromaUpLastVQK holds "low" although its range starts at "med", and the shortcuts with a
  // preset value have an empty default.
  CheckSpots(Defaults(), {
      {"sourceFullRange", "string", L"auto", L"auto", L"", L"auto|yes|no"},
      {"autoActivateDeinterlacing", "boolean", L"+", L"+", L"1", L""},
      {"debandActive", "boolean", L"-", L"-", L"0", L""},
      {"debandLevel", "integer", L"0", L"0", L"-1", L"0..2"},
      {"deblockQuality", "string", L"med", L"med", L"", L"low|med|high|veryHigh"},
      {"lumaSharpenStrength", "integer", L"65", L"65", L"-1", L"10..1000"},
      {"dontCropSubsValue", "integer", L"0", L"45", L"-1", L"0..5400"},
      {"chromaUpLastVQK", "string", L"low", L"low", L"", L"med|high|veryHigh"},
      {"lumaUp", "string", L"Lanczos3", L"Lanczos3", L"",
       L"Nearest Neighbor|Bilinear|Dxva|Mitchell-Netravali|Catmull-Rom|Bicubic50|Bicubic60|"
       L"Bicubic75|Bicubic100|Bicubic125|Bicubic150|SoftCubic50|SoftCubic60|SoftCubic70|"
       L"SoftCubic80|SoftCubic100|Lanczos3|Lanczos4|Spline36|Spline64|Jinc3|SuperXbr|NNEDI3|"
       L"VQKAntiAlias|VQKSoft|VQKStandard|VQKSharp"},
      {"disableAeroCfg", "string", L"while media player is in fullscreen mode",
       L"while media player is in fullscreen mode", L"",
       L"during exclusive - windowed mode switch|while Ravelo is in exclusive mode|"
       L"while media player is in fullscreen mode|always"},
      {"flushAfterLastStepExcl", "string", L"flush & wait (sleep)", L"flush & wait (sleep)", L"",
       L"don't flush|flush|flush & wait (sleep)|flush & wait (loop)"},
      {"3d", "boolean", L"+", L"+", L"1", L""},
      {"3dlutBitdepth", "integer", L"7", L"7", L"-1", L"6..7"},
      {"10bitLuma", "boolean", L"-", L"-", L"0", L""},
      {"keyFreezeReport", "string", L"Ctrl+Alt+Shift+Break", L"", L"", L""},
      {"key3dlutSplitScreen", "string", L"Ctrl+Alt+Shift+3", L"", L"", L""},
      {"keySeekbarToggle", "string", L"", L"", L"", L""},
  });
}

TEST(SettingsSchema, ShortcutsWithAValueHaveAnEmptyDefault) {
  ZetPtr<IFolder> keys = Defaults()->FindFolder(L"keys", true);
  int withValue = 0;
  for (int i = 0; i < keys->ValueCount(); ++i) {
    auto s = ZetCast<IStringValue>(keys->GetValue(i));
    // Passes over anything in the folder that is not a string; the count below concerns shortcut
    // texts alone.
    if (!s) continue;
    EXPECT_EQ(s->DefaultValue(), L"") << s->ID();
    withValue += !s->GetValue().empty();
  }
  // Only 15 of the 94 entries in the folder come with a preset shortcut; the others start empty.
  EXPECT_EQ(withValue, 15);
}

TEST(SettingsSchema, RangeChecksOfSchemaValues) {
  ZetPtr<IFolder> root = Defaults();
  auto integer = [&](const char* id) { return ZetCast<IIntegerValue>(root->FindValue(id, true)); };
  auto str = [&](const char* id) { return ZetCast<IStringValue>(root->FindValue(id, true)); };
  // The range is 0..2, so 3 is the first refused number above it and 2 the last accepted one.
  EXPECT_FALSE(integer("debandLevel")->SetValue(3));
  EXPECT_TRUE(integer("debandLevel")->SetValue(2));
  EXPECT_FALSE(integer("brightness"));  // a display value: not in the schema folders
  // The schema may start a value outside its range, but SetValue never lets one in: "low" is
  // refused even while it is the current value, and once "med" is set there is no way back to it.
  EXPECT_FALSE(str("chromaUpLastVQK")->SetValue(L"low"));
  EXPECT_EQ(str("chromaUpLastVQK")->GetValue(), L"low");
  EXPECT_TRUE(str("chromaUpLastVQK")->SetValue(L"med"));
  EXPECT_FALSE(str("chromaUpLastVQK")->SetValue(L"low"));
  EXPECT_FALSE(str("screenshotZoom")->SetValue(L"150"));
  EXPECT_TRUE(str("screenshotZoom")->SetValue(L"encoded"));
  EXPECT_TRUE(str("keyDeband")->SetValue(L"Ctrl+B"));
  EXPECT_FALSE(integer("dontCropSubsValue")->SetValue(5401));
  // IsValidValue only asks and does not store. A continuous range has a lower and an upper end
  // instead of a list of choices, and 3 lies outside it.
  EXPECT_FALSE(integer("cpuQueueSize")->IsValidValue(3));
  EXPECT_TRUE(integer("cpuQueueSize")->IsContinuousRange());
}

TEST(SettingsSchema, DeviceTemplates) {
  ZetPtr<IFolder> receiver, display;
  // Without a parent folder there are no other devices whose names could collide, so the given
  // name is taken as it is.
  NewDeviceFolder(nullptr, "R", "receiver", L"AVR", receiver);
  NewDeviceFolder(nullptr, "D", "unknown", L"TV", display);
  ASSERT_TRUE(receiver && display);
  // A receiver gets no settings folders of its own, whereas the other types made in this test get
  // the six display folders.
  EXPECT_EQ(receiver->FolderCount(), 0);
  EXPECT_EQ(receiver->TabName(), "DeviceTab");
  EXPECT_EQ(ZetCast<IDevice>(receiver)->GetDeviceType(), "receiver");
  EXPECT_EQ(Ids(display), (std::vector<std::string>{"properties", "calibration", "displayModes",
                                                     "colorGamma", "hdr", "screenConfig"}));
  EXPECT_EQ(display->GetFolder(3)->GetName(), L"color & gamma");
  EXPECT_EQ(display->GetFolder(3)->TabName(), "ColorGammaTab");
  EXPECT_TRUE(display->GetFolder(0)->Profileable());
  std::vector<ZetPtr<IFolder>> folders;
  std::vector<ZetPtr<IValue>> values;
  Walk(display, folders, values);
  // Counts the values of the six display folders together; the device folder that Walk starts with
  // is included too.
  EXPECT_EQ(values.size(), 67u);
  // Strings and binaries show their own pattern here: "3dFormat" has "auto" as its neutral text
  // with an empty default, and the binaries have the default "-" while their current value is
  // empty.
  CheckSpots(display, {
      {"levels", "string", L"PC Levels", L"PC Levels", L"", L"TV Levels|PC Levels|Custom"},
      {"white10", "integer", L"1020", L"1020", L"-1", L"200..1020"},
      {"3dFormat", "string", L"auto", L"", L"auto",
       L"none|auto|side-by-side|top-and-bottom|line alternative|column alternative"},
      {"ipControlType", "string", L"na", L"", L"na", L"na|JvcProjector|SonyProjector"},
      {"displayModesData", "binary", L"", L"-", L"", L""},
      {"hdrToneMapCustomCurveData", "binary", L"", L"-", L"", L""},
      {"hdr3dlutGamut", "string", L"DCI-P3", L"", L"", L""},
      {"brightness", "integer", L"0", L"0", L"-1", L"-100..100"},
      {"hue", "integer", L"0", L"0", L"-1", L"-180..180"},
      {"anamorphStretch", "string", L"4 / 3", L"4 / 3", L"", L""},
      {"enableDisplayModeChanger", "boolean", L"+", L"+", L"1", L""},
  });
  auto brightness = ZetCast<IIntegerValue>(display->FindValue("brightness", true));
  EXPECT_TRUE(brightness->SetValue(-100));
  // 101 is one above the range of -100..100. The refusal must leave the value set just before,
  // which the next line confirms.
  EXPECT_FALSE(brightness->SetValue(101));
  EXPECT_EQ(brightness->GetValue(), -100);

  // a fresh id when none is given, and names with tag characters kept whole
  ZetPtr<IFolder> odd;
  // The brackets and the backslash are the characters that mark tags and separate fields in the
  // settings text. If the name were pasted in as it stands, it would be cut or would open tags;
  // the folder count of 6 at the end shows that the rest of the template was still read properly.
  NewDeviceFolder(nullptr, "", "beamer", L"Sony [VPL] <4K> \\ \u00e9", odd);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->GetName(), L"Sony [VPL] <4K> \\ \u00e9");
  EXPECT_GE(odd->GetID().size(), 9u);
  EXPECT_EQ(odd->FolderCount(), 6);
}

TEST(SettingsSchema, DeviceNamesAreMadeUnique) {
  ZetPtr<IFolder> root = Defaults();
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  std::vector<std::wstring> names;
  // Names are compared without case but keep their spelling. The second "Unnamed" becomes "Unnamed
  // (1)"; for "UNNAMED" both the plain name and number 1 are taken, so it gets " (2)".
  for (const wchar_t* wanted : {L"Unnamed", L"Unnamed", L"UNNAMED", L"Other"}) {
    ZetPtr<IFolder> d;
    NewDeviceFolder(devices.get(), "", "unknown", wanted, d);
    // Has to follow each creation, because the next name is checked against the devices already in
    // the folder.
    devices->AddFolder(d);
    names.push_back(d->GetName());
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Unnamed", L"Unnamed (1)", L"UNNAMED (2)", L"Other"}));
}

TEST(SettingsSchema, IdentificationAndProfileTemplates) {
  ZetPtr<IFolder> edid, other, group, profile;
  // The type "edid" gives its own form with two values. Any other type, here "monitor", ends up as
  // the general "id" form with three.
  NewIdFolder("A", "edid", L"x", edid);
  NewIdFolder("B", "monitor", L"y", other);
  auto e = ZetCast<IIDFolder>(edid), o = ZetCast<IIDFolder>(other);
  ASSERT_TRUE(e && o);
  EXPECT_EQ(e->IdType(), "edid");
  EXPECT_EQ(e->TabName(), "EdidTab");
  EXPECT_FALSE(e->GetActive());
  ASSERT_EQ(e->ValueCount(), 2);
  EXPECT_EQ(e->GetValue(0)->ID(), "edid");
  EXPECT_EQ(e->GetValue(0)->Type_(), "binary");
  EXPECT_EQ(e->GetValue(1)->ID(), "outputDevice");
  EXPECT_EQ(o->IdType(), "id");
  EXPECT_EQ(o->TabName(), "IdTab");
  ASSERT_EQ(o->ValueCount(), 3);
  EXPECT_EQ(o->GetValue(0)->ID(), "monitorName");
  EXPECT_EQ(o->GetValue(1)->ID(), "deviceId");

  NewProfileRootFolder("G", L"group", group);
  NewProfileFolder("P", L"profile", profile);
  // A new group starts with automatic selection on, whereas a new profile starts inactive.
  EXPECT_TRUE(ZetCast<IProfileRoot>(group)->IsAutoselectActive());
  EXPECT_EQ(group->TabName(), "ProfileRootTab");
  EXPECT_EQ(group->ValueCount(), 3);
  EXPECT_TRUE(ZetCast<IProfileRoot>(group)->ActivateAutoselect(false));
  EXPECT_FALSE(ZetCast<IProfileRoot>(group)->IsAutoselectActive());
  EXPECT_FALSE(ZetCast<IProfile>(profile)->IsActive());
  EXPECT_EQ(profile->TabName(), "ProfileTab");
  EXPECT_EQ(profile->ValueCount(), 4);
  EXPECT_EQ(profile->GetValue(3)->ID(), "deactivateCmdline");
}

TEST(SettingsSchema, ParserConversions) {
  ZetPtr<IFolder> f;
  // Counts from 1 and is both input and output: the parser starts there and leaves it one behind
  // the last character it consumed, so a fully read text ends at its size plus 1.
  int position = 1;
  // Nearly each part is odd on purpose: text before the first tag, an unknown folder type, a
  // version that is no number, an unknown value type and a string with too few fields. The parser
  // has to skip or replace these without losing the parts that follow.
  const std::wstring text =
      L"junk [weird\\w\\W\\T\\x\\\\h] <boolean\\b\\a b\\h\\+\\n\\+> <integer\\i\\an i\\h\\q\\1|2\\z> "
      L"<mystery\\m\\an m\\h\\ignored> <string\\s\\an s\\h> [id\\i1\\I\\IdTab\\1\\1\\help\\edid][/id]"
      L"[/weird]";
  ParseSettingsText(L"test", text, position, f, nullptr);
  ASSERT_TRUE(f);
  // The unknown type "weird" becomes an ordinary folder, and the version "x" becomes 0.
  EXPECT_EQ(f->Type_(), "folder");
  EXPECT_EQ(f->TabVersion(), 0);
  ASSERT_EQ(f->FolderCount(), 1);
  EXPECT_EQ(f->GetFolder(0)->GetID(), "i1");
  EXPECT_EQ(position, int(text.size()) + 1);
  auto b = ZetCast<IBooleanValue>(f->GetValue(0));
  ASSERT_TRUE(b);
  // Neither 0 nor 1, the two neutral values that the schema's own booleans show in the spot
  // tables.
  EXPECT_EQ(b->NeutralValue(), 2);
  EXPECT_TRUE(b->GetValue());
  auto i = ZetCast<IIntegerValue>(f->GetValue(1));
  // "q" and "z" are no numbers and turn into 0, even though the range "1|2" does not contain 0:
  // parsing does not apply the range check that SetValue makes.
  EXPECT_EQ(i->GetValue(), 0);
  EXPECT_EQ(i->ValueRange(), "1|2");
  EXPECT_EQ(i->DefaultValue(), 0);
  // A value of an unknown type is kept under its own type name and marked as not known, rather
  // than dropped, so the values behind it keep their index.
  EXPECT_FALSE(f->GetValue(2)->IsKnown());
  EXPECT_EQ(f->GetValue(2)->Type_(), "mystery");
  // The tag ends after the help text; the fields that are left out are read as empty.
  EXPECT_EQ(ZetCast<IStringValue>(f->GetValue(3))->GetValue(), L"");
  EXPECT_EQ(f->ValueCount(), 4);

  // an unterminated tag ends the text
  ZetPtr<IFolder> g;
  position = 1;
  ParseSettingsText(L"test", L"[folder\\a\\a]<boolean\\b", position, g, nullptr);
  ASSERT_TRUE(g);
  // The folder read so far is still handed back, but the value whose tag never closes is left out.
  EXPECT_EQ(g->ValueCount(), 0);
}

TEST(SettingsSchema, NewSettingsIdsAreHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id;
    NewSettingsId(id);
    // An id has 9 to 16 digits in capitals. Anything that matches ids by pattern or reserves space
    // for them can rely on these bounds.
    EXPECT_GE(id.size(), 9u);
    EXPECT_LE(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SettingsSchema, IdentificationFoldersAreNamed) {
  ZetPtr<IFolder> root = Defaults();
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  // A device with one identification and one with two, because the names differ: a single folder
  // is called plain "identification", several are numbered from 1 in their order.
  ZetPtr<IFolder> one = settingsFixture::AddDevice(devices, "unknown", L"one");
  ZetPtr<IFolder> two = settingsFixture::AddDevice(devices, "unknown", L"two");
  settingsFixture::AddId(one, "A", "edid", false, false);
  settingsFixture::AddId(two, "B", "edid", false, false);
  settingsFixture::AddId(two, "C", "id", false, false);
  NameIdentificationFolders(root.get());
  EXPECT_EQ(one->GetFolder(0)->GetName(), L"identification");
  // The identification folders stand in front of the device's own folders, whose names the call
  // must not touch.
  EXPECT_EQ(one->GetFolder(1)->GetName(), L"properties");
  EXPECT_EQ(two->GetFolder(0)->GetName(), L"identification 1");
  EXPECT_EQ(two->GetFolder(1)->GetName(), L"identification 2");
  // There is nothing to compare here; the call only has to return when it is given no tree.
  NameIdentificationFolders(nullptr);
}

TEST(SettingsSchema, LoadSettingsTakesTheExportOrNothing) {
  ZetPtr<IFolder> full = settingsFixture::FullTree();
  ZetPtr<IFolder> root;
  // The flag chooses between taking the text as it is (false) and merging it into the current
  // defaults (true).
  LoadSettings(full->Export(), false, root);
  ASSERT_TRUE(root);
  ZetPtr<IFolder> tv = root->FindFolder(L"devices", false)->GetFolder(0);
  EXPECT_EQ(tv->GetFolder(0)->GetName(), L"identification 1");
  EXPECT_EQ(tv->GetFolder(1)->GetName(), L"identification 2");

  std::string damaged = full->Export();
  // One missing byte at the end is enough to make the whole text unusable; no partly read tree may
  // come out.
  damaged.pop_back();
  LoadSettings(damaged, false, root);
  // The pointer held the tree of the first load. A failed load must reset it, so a caller never
  // goes on with the old tree in the belief that it was just loaded.
  EXPECT_FALSE(root);
  LoadSettings(damaged, true, root);
  EXPECT_FALSE(root);
  LoadSettings("", true, root);
  EXPECT_FALSE(root);
}

TEST(SettingsSchema, MergeCarriesDevicesProfilesAndValidValues) {
  ZetPtr<IFolder> full = settingsFixture::FullTree();
  // values of an older renderer: one now out of range, one the schema no longer has
  ZetCast<IIntegerValue>(full->FindValue("debandFadeLevel", true))->SetValue(1);
  // Goes through AsFolder to reach AddValue, which puts a value into the folder directly and so
  // allows ids and numbers that the schema would not have there.
  AsFolder(full->FindFolder(L"artifactRemoval", true).get())
      ->AddValue(MakeZet<TIIntegerValue>("debandLevel", "a duplicate", L"help", "", 0, "", 0, 0));
  // The number 5 lies below the schema's range of 10..1000 for this id, so the merge has to reject
  // it.
  AsFolder(full->FindFolder(L"enhancements", true).get())
      ->AddValue(MakeZet<TIIntegerValue>("lumaSharpenStrength", "older", L"help", "", 5, "", 0, 0));
  AsFolder(full->FindFolder(L"enhancements", true).get())
      ->AddValue(MakeZet<TIIntegerValue>("goneValue", "a gone value", L"help", "", 5, "", 0, 0));

  ZetPtr<IFolder> merged;
  LoadSettings(full->Export(), true, merged);
  ASSERT_TRUE(merged);
  EXPECT_FALSE(merged->FindValue("goneValue", true));
  // Still the default: the imported 5 is out of range and was not taken over. The next line shows
  // the opposite case, a valid 1 that replaces the default.
  EXPECT_EQ(ZetCast<IIntegerValue>(merged->FindValue("lumaSharpenStrength", true))->GetValue(), 65);
  EXPECT_EQ(ZetCast<IIntegerValue>(merged->FindValue("debandFadeLevel", true))->GetValue(), 1);

  ZetPtr<IFolder> devices = merged->FindFolder(L"devices", false);
  ZetPtr<IFolder> fullDevices = full->FindFolder(L"devices", false);
  // Asserted, since the loop and the lookups below go straight to the first three devices.
  ASSERT_EQ(devices->FolderCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(devices->GetFolder(i)->GetID(), fullDevices->GetFolder(i)->GetID());
    EXPECT_EQ(devices->GetFolder(i)->GetName(), fullDevices->GetFolder(i)->GetName());
  }
  ZetPtr<IFolder> tv = devices->GetFolder(0);
  EXPECT_EQ(ZetCast<IDevice>(tv)->GetDeviceType(), "unknown");
  EXPECT_FALSE(ZetCast<IDevice>(tv)->Active());  // the flags are not carried
  // Holds a full set of byte values, so a byte lost or changed on the way through export, import
  // and merge would show.
  EXPECT_EQ(ZetCast<IBinaryValue>(tv->GetFolder(0)->FindValue("edid", false))->GetValue(),
            settingsFixture::AllBytes());
  EXPECT_EQ(ZetCast<IStringValue>(tv->GetFolder(1)->FindValue("monitorName", false))->GetValue(),
            L"Monitor \u20ac\u4e2d");
  EXPECT_EQ(devices->GetFolder(2)->FolderCount(), 1);
  EXPECT_EQ(ZetCast<IIntegerValue>(tv->FindValue("hdrNits", true))->GetValue(), 400);
  // Found by its id, which is built from the ids of the folders it wraps; the group around
  // "properties" and "hdr" must have been made again inside the merged device.
  EXPECT_TRUE(tv->FindFolder(L"ProfileRoot{properties+hdr}", false));

  auto group = ZetCast<IProfileRoot>(merged->FindFolder(L"Movies", true));
  ASSERT_TRUE(group);
  ASSERT_EQ(group->FolderCount(), 2);
  EXPECT_EQ(group->GetFolder(0)->GetName(), L"Film");
  EXPECT_EQ(group->GetFolder(1)->GetName(), L"Video");
  // The active profile is carried over, and the content type two lines down is "video"
  // accordingly.
  EXPECT_TRUE(ZetCast<IProfile>(group->GetFolder(1))->IsActive());
  EXPECT_EQ(ZetCast<IStringValue>(merged->FindValue("contentType", true))->GetValue(), L"video");
  // The rule keeps its capitals and blanks: preparation happens for an evaluation and is not
  // written back into the stored text.
  EXPECT_EQ(ZetCast<IStringValue>(group->FindValue("autoselectRules", false))->GetValue(),
            L"if (srcWidth > 1920) \"Video\" else \"Film\"");
  // a merged tree exports the same again after a round trip
  EXPECT_EQ(ImportFolder(merged->Export(), nullptr)->Export(), merged->Export());
}

TEST(SettingsSchema, MergeSkipsAProfileGroupItCannotMake) {
  ZetPtr<IFolder> source = Defaults();
  ZetPtr<IFolder> processing = source->FindFolder(L"processing", false);
  processing->CreateProfileGroup({"deinterlacing"}, L"Kept", L"Film");
  // The shared id is the trap: the folder below uses "contentType" as well, with "video", and a
  // merge that went by the id alone would overwrite this "film".
  ZetCast<IStringValue>(source->FindValue("contentType", true))->SetValue(L"film");
  // a group around a folder the current schema no longer has, whose values share ids
  ZetPtr<IFolder> old = ZetPtr<IFolder>(
      MakeZet<TISimpleFolder>("oldThing", L"old thing", "", 0, 0, L"help", "", nullptr));
  AsFolder(old.get())->AddValue(MakeZet<TIStringValue>("contentType", "content type", L"help", "",
                                                       L"video", L"", L"", L""));
  processing->AddFolder(old);
  ASSERT_TRUE(processing->CreateProfileGroup({"oldThing"}, L"Gone", L"Old"));

  ZetPtr<IFolder> target = Defaults();
  // Leaving out a group is not a failure, so the merge still reports success.
  EXPECT_TRUE(MergeSettings(source.get(), target.get()));
  EXPECT_FALSE(target->FindFolder(L"Gone", true));
  ZetPtr<IFolder> kept = target->FindFolder(L"Kept", true);
  ASSERT_TRUE(kept);
  // The value from the skipped group must not have found its way here through the shared id.
  EXPECT_EQ(ZetCast<IStringValue>(kept->FindValue("contentType", true))->GetValue(), L"film");
}

TEST(SettingsSchema, MergeKeepsUnreadableIdentificationsOutOfOthers) {
  ZetPtr<IFolder> source = Defaults();
  ZetPtr<IFolder> devices = source->FindFolder(L"devices", false);
  ZetPtr<IFolder> receiver = settingsFixture::AddDevice(devices, "receiver", L"AVR");
  ZetPtr<IFolder> rid = settingsFixture::AddId(receiver, "R1", "id", true, false);
  // The marker of the readable identification. The unreadable one below holds "ZZZZ" under the
  // same id, so the text found after the merge tells which of them was used.
  ZetCast<IStringValue>(rid->FindValue("outputDevice", false))->SetValue(L"AAAA");
  // an identification in a newer form, holding its own output device
  TSettingsWriter props;
  props.Int32(3);
  ZetPtr<IFolder> newer = ZetPtr<IFolder>(
      MakeZet<TISimpleFolder>("R2", L"newer", "IdTab", 2, 2, L"help", "", nullptr, "folder", "id"));
  // Gives the plain folder the property record built above, which the export then writes out under
  // the type "id".
  AsFolder(newer.get())->ImportProps(props.buf);
  AsFolder(newer.get())->AddValue(MakeZet<TIStringValue>("outputDevice", "output device", L"help",
                                                         "", L"ZZZZ", L"", L"", L""));
  receiver->AddFolder(newer);
  // a display, and a device in a newer form whose display folders hold their own values
  ZetPtr<IFolder> display = settingsFixture::AddDevice(devices, "unknown", L"TV");
  ZetPtr<IFolder> broken = ZetPtr<IFolder>(MakeZet<TISimpleFolder>(
      "B1", L"broken", "DeviceTab", 2, 2, L"help", "", nullptr, "folder", "device"));
  AsFolder(broken.get())->ImportProps(props.buf);
  ZetPtr<IFolder> donor;
  NewDeviceFolder(nullptr, "X", "unknown", L"x", donor);
  ZetPtr<IFolder> brokenProps = donor->GetFolder(0);
  // The folder is taken out of its first parent before it is added to the other device; the local
  // pointer keeps it alive in between.
  donor->DeleteFolder(brokenProps->GetID());
  // Differs from the 0 that a new display has, so the last check can tell whether this value was
  // poured into the TV.
  ZetCast<IIntegerValue>(brokenProps->FindValue("black", false))->SetValue(16);
  broken->AddFolder(brokenProps);
  devices->AddFolder(broken);
  // Goes through an export and an import, so that the merge gets the newer records in the way the
  // reader presents them and not as the objects built here.
  ZetPtr<IFolder> imported = ImportFolder(source->Export(), nullptr);
  ASSERT_TRUE(imported);

  ZetPtr<IFolder> target = Defaults();
  MergeSettings(imported.get(), target.get());
  ZetPtr<IFolder> mergedDevices = target->FindFolder(L"devices", false);
  // Three devices went in, but the one in the newer form is left out, so only the receiver and the
  // TV arrive, in their old order.
  ASSERT_EQ(mergedDevices->FolderCount(), 2);
  ZetPtr<IFolder> merged = mergedDevices->GetFolder(0);
  // The receiver keeps just its readable identification; the newer one is dropped without a
  // replacement.
  ASSERT_EQ(merged->FolderCount(), 1);
  EXPECT_EQ(ZetCast<IStringValue>(merged->GetFolder(0)->FindValue("outputDevice", false))->GetValue(),
            L"AAAA");
  EXPECT_EQ(mergedDevices->GetFolder(1)->GetName(), L"TV");
  EXPECT_EQ(ZetCast<IIntegerValue>(mergedDevices->GetFolder(1)->FindValue("black", true))->GetValue(),
            0);
}

// A device's group gets its further profiles only while the device is attached; a profile the
// merge could not add must not pour its values into the group's first profile.
TEST(SettingsSchema, MergeNeverWritesAProfileIntoAnother) {
  // Static because the lambda below captures nothing and a local class cannot use an automatic
  // variable of the function around it. It must be filled before the hook can run.
  static std::string tvId;
  // Installs the hook for the length of a scope. Its destructor also runs when an assertion leaves
  // the test early, so the hook cannot stay behind for later tests.
  struct Attached {
    Attached() {
      SetUpdateDisplayDevices([](IFolder* root) {
        ZetPtr<IFolder> devices = root->FindFolder(L"devices", false), d;
        // Creates the device under the id of the source's TV, which is what makes the two count as
        // the same device.
        NewDeviceFolder(devices.get(), tvId, "unknown", L"TV", d);
        devices->AddFolder(d);
      });
    }
    ~Attached() { SetUpdateDisplayDevices(nullptr); }
  };
  ZetPtr<IFolder> source = Defaults();
  ZetPtr<IFolder> tv =
      settingsFixture::AddDevice(source->FindFolder(L"devices", false), "unknown", L"TV");
  tvId = tv->GetID();
  ZetPtr<IProfileRoot> group = tv->CreateProfileGroup({"hdr"}, L"G", L"Day");
  ASSERT_TRUE(group);
  // Only "Day" exists at this point, so the search below the group can reach no other profile's
  // value.
  ZetCast<IIntegerValue>(group->FindValue("hdrNits", true))->SetValue(400);
  {
    // The second profile can be added only while this object lives. The merge further down runs
    // after the scope has ended, so there it cannot add "Night".
    Attached attached;
    ZetPtr<IProfile> night = group->AddProfile(L"Night");
    ASSERT_TRUE(night);
    ZetCast<IIntegerValue>(night->FindValue("hdrNits", true))->SetValue(1000);
  }
  ZetPtr<IFolder> imported = ImportFolder(source->Export(), nullptr);
  ASSERT_TRUE(imported);

  ZetPtr<IFolder> target = Defaults();
  MergeSettings(imported.get(), target.get());
  ZetPtr<IFolder> mergedGroup = target->FindFolder(L"G", true);
  ASSERT_TRUE(mergedGroup);
  ASSERT_EQ(mergedGroup->FolderCount(), 1);
  EXPECT_EQ(mergedGroup->GetFolder(0)->GetName(), L"Day");
  // Finding 1000 here would mean that the values of the missing "Night" had been written into
  // "Day".
  EXPECT_EQ(ZetCast<IIntegerValue>(mergedGroup->FindValue("hdrNits", true))->GetValue(), 400);
}

TEST(SettingsSchema, MergeLeavesAnUnreadableProfileGroupOut) {
  ZetPtr<IFolder> source = Defaults();
  ZetPtr<IFolder> processing = source->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group = processing->CreateProfileGroup({"deinterlacing"}, L"G", L"A");
  ZetPtr<IProfile> second = group->AddProfile(L"B");
  // Set in the second profile only, and different from the default, so it serves as the marker for
  // values that leak out of the group.
  ZetCast<IBooleanValue>(second->FindValue("ifInDoubtDeinterlace", true))->SetValue(true);
  // the group's record in a newer form: its profiles stay readable inside it
  ZetPtr<IFolder> standIn = ZetPtr<IFolder>(MakeZet<TISimpleFolder>(
      group->GetID(), L"G", "ProfileRootTab", 1, 1, L"help", "", nullptr, "folder", "profileRoot"));
  // The length is given because the record contains zero bytes; built from the plain literal, the
  // string would end at the first of them.
  AsFolder(standIn.get())->ImportProps(std::string("\x02\0\0\0", 4));
  // Takes the first profile each time until none is left, since each deletion moves the others up.
  // The pointer p keeps the profile alive between its removal here and its new place.
  while (group->FolderCount() > 0) {
    ZetPtr<IFolder> p = group->GetFolder(0);
    group->DeleteFolder(p->GetID());
    standIn->AddFolder(p);
  }
  // The old group has to go before the new folder comes in, as both carry the same id.
  processing->DeleteFolder(group->GetID());
  processing->AddFolder(standIn);
  ZetPtr<IFolder> imported = ImportFolder(source->Export(), nullptr);
  ASSERT_TRUE(imported);
  // The reader presents the newer record as an ordinary folder. The merge therefore meets
  // something that is called a group and holds profiles, but cannot be used as a group.
  EXPECT_EQ(imported->FindFolder(L"G", true)->Type_(), "folder");

  ZetPtr<IFolder> target = Defaults();
  MergeSettings(imported.get(), target.get());
  EXPECT_FALSE(target->FindFolder(L"G", true));
  EXPECT_FALSE(target->FindFolder(L"B", true));
  // The default is still in place. A merge that searched through the unreadable group for known
  // ids would have set this to true.
  EXPECT_FALSE(
      ZetCast<IBooleanValue>(target->FindValue("ifInDoubtDeinterlace", true))->GetValue());
}

// ---------------------------------------------------------------- profile groups

TEST(SettingsSchema, ProfileGroupsWrapAndDissolve) {
  ZetPtr<IFolder> root = Defaults();
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  // None of the ids exists below "processing", so there is nothing to wrap and no group is made.
  EXPECT_FALSE(processing->CreateProfileGroup({"nothing", "here"}, L"", L"p"));
  // An empty name asks for a generated one: the first group becomes "Profile Group 1" and the next
  // one "Profile Group 2".
  ZetPtr<IProfileRoot> group =
      processing->CreateProfileGroup({"deinterlacing", "zoomControl"}, L"", L"first");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->GetID(), "ProfileRoot{deinterlacing+zoomControl}");
  EXPECT_EQ(group->GetName(), L"Profile Group 1");
  // The wrapped folders move into the group and are not copied, so they vanish from the list here,
  // and the group stands at the end.
  EXPECT_EQ(Ids(processing), (std::vector<std::string>{"artifactRemoval", "enhancements",
                                                        group->GetID()}));
  ZetPtr<IFolder> first = group->GetFolder(0);
  EXPECT_EQ(first->GetID(), "Profile1{deinterlacing+zoomControl}");
  EXPECT_EQ(Ids(first), (std::vector<std::string>{"deinterlacing", "zoomControl"}));
  EXPECT_TRUE(first->GetFolder(0)->IsInAProfile());
  // Changed in the first profile only. The later checks use this 50 to tell a new profile, which
  // shows 0, from a copied one.
  ZetCast<IIntegerValue>(first->FindValue("arChangeValue", true))->SetValue(50);

  ZetPtr<IProfileRoot> second = processing->CreateProfileGroup({"enhancements"}, L"", L"x");
  EXPECT_EQ(second->GetName(), L"Profile Group 2");

  ZetPtr<IProfile> p2 = group->AddProfile(L"second");
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->GetID(), "Profile2{deinterlacing+zoomControl}");
  EXPECT_FALSE(p2->IsActive());
  // A new profile starts from the default values and takes nothing over from the profiles already
  // there.
  EXPECT_EQ(ZetCast<IIntegerValue>(p2->FindValue("arChangeValue", true))->GetValue(), 0);

  // Profile names are unique without regard to case, so "SECOND" collides with "second" and no
  // copy is made. The refused attempt uses up no number either: the next copy becomes Profile3.
  EXPECT_FALSE(ZetCast<IProfile>(first)->Copy(L"SECOND"));
  ZetPtr<IProfile> copy = ZetCast<IProfile>(first)->Copy(L"copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetID(), "Profile3{deinterlacing+zoomControl}");
  EXPECT_EQ(ZetCast<IIntegerValue>(copy->FindValue("arChangeValue", true))->GetValue(), 50);
  EXPECT_EQ(group->FolderCount(), 3);

  EXPECT_TRUE(p2->Delete());
  EXPECT_TRUE(copy->Delete());
  // The local pointer still holds the deleted profile, but the link to its former group must be
  // cut.
  EXPECT_FALSE(p2->Parent());
  EXPECT_EQ(group->FolderCount(), 1);
  // Deleting the last profile dissolves the group, and the wrapped folders go back to where they
  // came from.
  EXPECT_TRUE(ZetCast<IProfile>(first)->Delete());
  std::vector<std::string> ids = Ids(processing);
  ASSERT_EQ(ids.size(), 4u);
  // The order follows the schema again: "deinterlacing" returns to the front and "zoomControl"
  // goes behind "artifactRemoval", not to the end. "enhancements" is absent because it is still
  // wrapped in the second group, which stays last.
  EXPECT_EQ(ids[0], "deinterlacing");
  EXPECT_EQ(ids[1], "artifactRemoval");
  EXPECT_EQ(ids[2], "zoomControl");
  EXPECT_EQ(ids[3], second->GetID());
  EXPECT_FALSE(group->Parent());
  // The folders return with the values of the profile deleted last, so the user's 50 survives the
  // end of the group.
  EXPECT_EQ(ZetCast<IIntegerValue>(root->FindValue("arChangeValue", true))->GetValue(), 50);
}

}  // namespace
