// The binary form: exact records, lossless round trips, and damaged blobs from the network.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "settingsFixture.h"

using settingsFixture::FullTree;

namespace {

// The length comes from the list, so zero bytes are kept, where a string built from a literal
// would end at the first one.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(char(x));
  return s;
}

// The record is written out by hand, so that a change made alike in writer and reader still fails
// here. Four-byte little-endian counts go before each text: 11 bytes for the type, 16 for the
// identifier, 28 for the description, 12 for the help, 4 for an empty text, then 4 + 16 for the
// property record, 91 in all.
TEST(SettingsBinary, BooleanValueRecordIs91Bytes) {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IValue> v = root->FindValue("debandActive", true);
  ASSERT_TRUE(v);
  std::string expected;
  expected += Bytes({7, 0, 0, 0}) + "boolean";
  expected += Bytes({12, 0, 0, 0}) + "debandActive";
  expected += Bytes({24, 0, 0, 0}) + "reduce banding artifacts";
  expected += Bytes({8, 0, 0, 0, 'h', 0, 'e', 0, 'l', 0, 'p', 0});
  expected += Bytes({0, 0, 0, 0});
  expected += Bytes({16, 0, 0, 0});                       // the property record
  // The shown text "-" stands before the version number 1; the six bytes after them are the
  // boolean's own fields.
  expected += Bytes({2, 0, 0, 0, 0x2d, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(expected.size(), 91u);
  EXPECT_EQ(v->Export(), expected);
}

// The property record of every kind, byte for byte, and one whole folder record.
TEST(SettingsBinary, RecordLayoutsOfEveryKind) {
  ZetPtr<IFolder> f;
  int position = 1;
  ParseSettingsText(L"layouts",
                    LR"([folder\\\\0\0\]
                    <string\s\a s\help\ab\ab|c\n\d>
                    <binary\b\a b\help\xy\N\->
                    <integer\i\an i\help\-2\-5..5\-1\3>
                    <boolean\o\an o\help\+\1\->
                    [device\d\D\DeviceTab\1\1\help\beamer][/folder]
                    [id\e\E\EdidTab\1\1\help\edid][/id]
                    [pc\p\P\PcTab\1\1\help\1.2.3.4\Ab][/folder]
                    [zet\z\Z\\0\0\help\4294967297][/folder]
                    [profileRoot\g\G\ProfileRootTab\1\1\help][/profileRoot]
                    [profile\r\R\ProfileTab\1\1\help][/profile]
                    [/folder])",
                    position, f, nullptr);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->FolderCount(), 6);
  ASSERT_EQ(f->ValueCount(), 4);
  ZetCast<IIDFolder>(f->GetFolder(0))->SetActive(true);
  // Each value record opens with the shown text and then the version, while the folder records
  // below open with the version. For the integer that gives "-2" as text, version 1, -2 again as
  // fe ff ff ff, the range "-5..5", then -1 and 3.
  const std::string values[] = {
      Bytes({4, 0, 0, 0, 'a', 0, 'b', 0, 1, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0, 8, 0, 0, 0, 'a', 0,
             'b', 0, '|', 0, 'c', 0, 2, 0, 0, 0, 'n', 0, 2, 0, 0, 0, 'd', 0}),
      Bytes({0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'x', 'y', 1, 0, 0, 0, 'N', 1, 0, 0, 0, '-'}),
      Bytes({4, 0, 0, 0, '-', 0, '2', 0, 1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 5, 0, 0, 0}) +
          "-5..5" + Bytes({0xff, 0xff, 0xff, 0xff, 3, 0, 0, 0}),
      Bytes({2, 0, 0, 0, '+', 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0}),
  };
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(AsValue(f->GetValue(i).get())->ExportProps(), values[i]) << f->GetValue(i)->ID();
  // identifications stand first
  const std::string folders[] = {
      Bytes({2, 0, 0, 0, 4, 0, 0, 0}) + "edid" + Bytes({1, 0}),
      Bytes({1, 0, 0, 0, 6, 0, 0, 0}) + "beamer",
      Bytes({1, 0, 0, 0, 7, 0, 0, 0}) + "1.2.3.4" + Bytes({4, 0, 0, 0, 'A', 0, 'b', 0}),
      Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}),
      Bytes({1, 0, 0, 0}),
      Bytes({1, 0, 0, 0}),
  };
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(AsFolder(f->GetFolder(i).get())->ExportProps(), folders[i]) << f->GetFolder(i)->GetID();

  // The enclosing record: type, identifier, name, tab, two integers, help, an empty text, the
  // property record with its byte count (4 + 4 + 6 = 14 for version and "beamer"), and the folder
  // and value counts, both 0.
  std::string device;
  device += Bytes({6, 0, 0, 0}) + "device" + Bytes({1, 0, 0, 0}) + "d";
  device += Bytes({2, 0, 0, 0, 'D', 0});
  device += Bytes({9, 0, 0, 0}) + "DeviceTab" + Bytes({1, 0, 0, 0, 1, 0, 0, 0});
  device += Bytes({8, 0, 0, 0, 'h', 0, 'e', 0, 'l', 0, 'p', 0, 0, 0, 0, 0});
  device += Bytes({14, 0, 0, 0}) + folders[1];
  device += Bytes({0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(f->GetFolder(1)->Export(), device);
}

// Equal bytes alone would also come from an import that kept all records as unknown ones and wrote
// them back untouched. The casts and field checks after the round trip show that the typed kinds
// were rebuilt.
TEST(SettingsBinary, FullTreeRoundTripsByteForByte) {
  ZetPtr<IFolder> root = FullTree();
  const std::string first = root->Export();
  ZetPtr<IFolder> back = ImportFolder(first, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Export(), first);
  ZetPtr<IFolder> again = ImportFolder(back->Export(), nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Export(), first);

  // the kinds and their fields came back
  ZetPtr<IFolder> devices = back->FindFolder(L"devices", false);
  ASSERT_EQ(devices->FolderCount(), 3);
  auto tv = ZetCast<IDevice>(devices->GetFolder(0));
  ASSERT_TRUE(tv);
  EXPECT_EQ(tv->GetName(), L"Fernseher \u00fcber 65\" [OLED]");
  EXPECT_TRUE(tv->Active());
  EXPECT_TRUE(tv->RenderTarget());
  auto edid = ZetCast<IIDFolder>(tv->GetFolder(0));
  ASSERT_TRUE(edid);
  EXPECT_EQ(edid->IdType(), "edid");
  EXPECT_EQ(ZetCast<IBinaryValue>(edid->FindValue("edid", false))->GetValue(),
            settingsFixture::AllBytes());
  EXPECT_EQ(ZetCast<IIntegerValue>(tv->FindValue("hdrNits", true))->GetValue(), 400);
  auto receiver = ZetCast<IDevice>(devices->GetFolder(2));
  EXPECT_EQ(receiver->GetDeviceType(), "receiver");
  auto pc = ZetCast<IPC>(back->FindFolder(L"pc1", false));
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->IP(), "192.168.0.2");
  EXPECT_EQ(pc->PcName(), L"HTPC \u00f6");
  auto zet = ZetCast<IZet>(back->FindFolder(L"zet1", false));
  ASSERT_TRUE(zet);
  EXPECT_EQ(zet->Version(), -1234567890123LL);
  auto group = ZetCast<IProfileRoot>(back->FindFolder(L"Movies", true));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->GetID(), "ProfileRoot{deinterlacing+zoomControl}");
  EXPECT_EQ(ZetCast<IStringValue>(back->FindValue("contentType", true))->GetValue(), L"video");
  ZetPtr<IValue> future = back->FindValue("futureValue", false);
  ASSERT_TRUE(future);
  EXPECT_FALSE(future->IsKnown());
  EXPECT_EQ(future->Type_(), "colour");
  EXPECT_EQ(future->ValueAsText(), L"shown");
}

TEST(SettingsBinary, MarkerIsLookedUpOncePerExportAndDropsTheDevices) {
  static int lookups;
  static bool present;
  SetDontSaveDisplaysLookup([] {
    ++lookups;
    return present;
  });
  ZetPtr<IFolder> root = FullTree();
  // Reset after the tree is built, so that only the lookup of the export itself is counted, one
  // for the whole tree and not one per folder.
  lookups = 0;
  present = false;
  const std::string all = root->Export();
  EXPECT_EQ(lookups, 1);
  present = true;
  const std::string without = root->Export();
  EXPECT_EQ(lookups, 2);
  SetDontSaveDisplaysLookup(nullptr);

  ZetPtr<IFolder> back = ImportFolder(without, nullptr);
  ASSERT_TRUE(back);
  ZetPtr<IFolder> devices = back->FindFolder(L"devices", false);
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->FolderCount(), 0);
  EXPECT_EQ(ImportFolder(all, nullptr)->FindFolder(L"devices", false)->FolderCount(), 3);
  EXPECT_TRUE(back->FindFolder(L"Movies", true));
}

// The fingerprint a tree keeps through edits is the one a fresh import of its export has, and it
// changes exactly when the export does: by every kind of edit, deep in the tree, and back again.
TEST(SettingsBinary, TheKeptFingerprintFollowsTheExportThroughEveryKindOfEdit) {
  ZetPtr<IFolder> root = FullTree();
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> tv = devices->GetFolder(0), beamer = devices->GetFolder(1);
  auto group = ZetCast<IProfileRoot>(root->FindFolder(L"Movies", true));
  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ASSERT_TRUE(tv && beamer && group && processing);
  auto str = [&](IFolder* f, const char* id) { return ZetCast<IStringValue>(f->FindValue(id, true)); };
  ZetPtr<IFolder> moved;
  // The edits run in this order on one tree and build on each other: the identification that gets
  // the identifier "E3" is the one then moved to the other device. A new entry has to change the
  // export at its place in the list, or the ASSERT_NE in the loop ends the test.
  struct Edit {
    const char* what;
    std::function<void()> edit;
  } edits[] = {
      {"a profile's name", [&] { group->GetFolder(1)->SetName(L"Video 2"); }},
      {"the rules", [&] { str(group.get(), "autoselectRules")->SetValue(L"if (hdr) \"Film\""); }},
      {"an integer deep in a profile", [&] { ZetCast<IIntegerValue>(tv->FindValue("hdrNits", true))->SetValue(500); }},
      {"a boolean", [&] {
         auto b = ZetCast<IBooleanValue>(root->FindValue("detectBars", true));
         b->SetValue(!b->GetValue());
       }},
      {"an EDID", [&] { ZetCast<IBinaryValue>(tv->GetFolder(0)->FindValue("edid", false))->SetValue("x"); }},
      {"a value assigned", [&] {
         str(group->GetFolder(0).get(), "activateCmdline")->AssignValue(str(group->GetFolder(1).get(), "contentType").get());
       }},
      {"a device type", [&] { ZetCast<IDevice>(beamer)->SetDeviceType("crtBeamer"); }},
      {"an identification's flags", [&] { ZetCast<IIDFolder>(beamer->GetFolder(0))->SetActive(true); }},
      {"a folder's identifier", [&] { beamer->GetFolder(0)->SetID("E3"); }},
      {"a folder moved to another device", [&] {
         moved = beamer->GetFolder(0);
         beamer->DeleteFolder(moved->GetID());
         tv->AddFolder(moved);
       }},
      {"a folder inserted in front", [&] {
         // The same three devices remain in another order, so a fingerprint that ignored order
         // would miss this edit. The folder is fetched first, since after the deletion the list no
         // longer has it.
         ZetPtr<IFolder> last = devices->GetFolder(2);
         devices->DeleteFolder(last->GetID());
         devices->InsertFolder(0, last);
       }},
      {"a profile added", [&] { group->AddProfile(L"Late"); }},
      {"a profile copied", [&] { ZetCast<IProfile>(group->GetFolder(0))->Copy(L"Copy"); }},
      {"a profile activated", [&] { ZetCast<IProfile>(group->GetFolder(0))->Activate(false, false); }},
      {"a profile deleted", [&] { ZetCast<IProfile>(group->GetFolder(0))->Delete(); }},
      {"a group created", [&] { processing->CreateProfileGroup({"artifactRemoval"}, L"", L"One"); }},
      {"a device added", [&] {
         ZetPtr<IFolder> d;
         NewDeviceFolder(devices.get(), "late", "crt", L"Late", d);
         devices->AddFolder(d);
       }},
  };
  // Fingerprint of a tree that was imported and not edited, as the reference. A failed import
  // gives 0, so the comparison reports it instead of a null pointer being used.
  auto fresh = [](const std::string& exported) {
    ZetPtr<IFolder> back = ImportFolder(exported, nullptr);
    return back ? ExportFingerprint(back.get()) : 0;
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    const std::string before = root->Export();
    // Asked for before the edit, so that a kept fingerprint exists and the edit has to make it
    // stale. Without this call the value after the edit could be computed anew and a missed update
    // would pass.
    const uint64_t print = ExportFingerprint(root.get());
    EXPECT_EQ(print, fresh(before));
    e.edit();
    const std::string after = root->Export();
    ASSERT_NE(after, before) << "the edit changed nothing";
    EXPECT_NE(ExportFingerprint(root.get()), print);
    EXPECT_EQ(ExportFingerprint(root.get()), fresh(after));
  }
  // Back to what it was: the print it had.
  ZetPtr<IFolder> profile = group->GetFolder(0);
  const std::wstring name = profile->GetName();
  const uint64_t print = ExportFingerprint(root.get());
  // The fingerprint depends on content and not on the history of edits: a counter of changes would
  // differ after the name is put back.
  profile->SetName(name + L"x");
  EXPECT_NE(ExportFingerprint(root.get()), print);
  profile->SetName(name);
  EXPECT_EQ(ExportFingerprint(root.get()), print);
  // Without the devices in the export, an edit of a device leaves the print as it is.
  SetDontSaveDisplaysLookup([] { return true; });
  const std::string without = root->Export();
  const uint64_t withoutPrint = ExportFingerprint(root.get());
  EXPECT_EQ(withoutPrint, fresh(without));
  // This edit happens while the devices are left out. Once the lookup is removed again, the last
  // check needs the new name in the fingerprint, so a value kept from before the rename would fail
  // there.
  tv->SetName(L"Elsewhere");
  EXPECT_EQ(root->Export(), without);
  EXPECT_EQ(ExportFingerprint(root.get()), withoutPrint);
  SetDontSaveDisplaysLookup(nullptr);
  EXPECT_EQ(ExportFingerprint(root.get()), fresh(root->Export()));
}

// ---------------------------------------------------------------- damaged and newer records

struct FolderRec {
  std::string type = "folder", id = "f";
  std::wstring name = L"f";
  std::string props;
  std::vector<std::string> folders, values;
  int32_t folderCount = -99, valueCount = -99;  // -99: the real counts
  std::string trailing;

  // Nested records go in as counted texts, so a child's trailing bytes lie within the count its
  // parent writes: the parent stays consistent and only the child's reader can notice them. On the
  // outermost record they simply follow the last value.
  std::string Build() const {
    TSettingsWriter w;
    w.AStr(type);
    w.AStr(id);
    w.UStr(name);
    w.AStr("Tab");
    w.Int32(1);
    w.Int32(1);
    w.UStr(L"help");
    w.AStr("");
    w.AStr(props);
    w.Int32(folderCount == -99 ? int32_t(folders.size()) : folderCount);
    w.Int32(valueCount == -99 ? int32_t(values.size()) : valueCount);
    for (auto& f : folders) w.AStr(f);
    for (auto& v : values) w.AStr(v);
    return w.buf + trailing;
  }
};

std::string ValueRec(const std::string& type, const std::string& props,
                     const std::string& trailing = "") {
  TSettingsWriter w;
  w.AStr(type);
  w.AStr("v");
  w.AStr("a value");
  w.UStr(L"help");
  w.AStr("");
  w.AStr(props);
  return w.buf + trailing;
}

std::string IntProps(int32_t version, const std::string& trailing = "") {
  TSettingsWriter w;
  w.UStr(L"12");
  w.Int32(version);
  w.Int32(12);
  w.AStr("0..20");
  w.Int32(-1);
  w.Int32(3);
  return w.buf + trailing;
}

// Puts a folder record into the given number of enclosing folders, from the inside out; 0 levels
// give it back as it is. The enclosing counts are taken from the real content, so they fit even
// around a damaged record.
std::string Wrap(const std::string& inner, int levels) {
  std::string rec = inner;
  for (int i = 0; i < levels; ++i) {
    FolderRec f;
    f.folders = {rec};
    rec = f.Build();
  }
  return rec;
}

TEST(SettingsBinary, DamagedBlobsGiveNoTree) {
  const std::string goodValue = ValueRec("integer", IntProps(1));
  FolderRec good;
  good.values = {goodValue};
  ASSERT_TRUE(ImportFolder(good.Build(), nullptr));

  struct Case {
    const char* what;
    std::string blob;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    FolderRec f = good;
    change(f);
    cases.push_back({what, f.Build()});
  };
  with("negative folder count", [](FolderRec& f) { f.folderCount = -1; });
  with("negative value count", [](FolderRec& f) { f.valueCount = -1; });
  with("huge folder count", [](FolderRec& f) { f.folderCount = 0x7fffffff; });
  with("huge value count", [](FolderRec& f) { f.valueCount = 0x7fffffff; });
  // Added as 32-bit integers, the two counts give 0x80000000, which wraps to a negative number, so
  // a limit checked on that sum would let them through.
  with("both counts near the limit", [](FolderRec& f) {
    f.folderCount = 0x40000000;
    f.valueCount = 0x40000000;
  });
  with("more values than records", [](FolderRec& f) { f.valueCount = 2; });
  with("trailing byte", [](FolderRec& f) { f.trailing = "x"; });
  with("value with trailing byte", [&](FolderRec& f) { f.values = {goodValue + "x"}; });
  with("value record cut short", [&](FolderRec& f) { f.values = {goodValue.substr(0, 20)}; });
  with("unknown value without text", [](FolderRec& f) { f.values = {ValueRec("future", "")}; });
  // The damage is two levels down and the lengths around it fit. One unreadable grandchild has to
  // refuse the whole tree, not just drop out of it.
  with("nested damage", [&](FolderRec& f) {
    FolderRec bad;
    bad.trailing = "x";
    FolderRec mid;
    mid.folders = {bad.Build()};
    f.folders = {mid.Build()};
  });
  std::string name = good.Build();
  // The type takes 10 bytes and the identifier 5, so the cut at 17 keeps two bytes of the name's
  // count. With the bytes added, the count reads 02 00 7f 00, or 0x7f0002, while two bytes are
  // left.
  cases.push_back({"U-string longer than the record", name.substr(0, 17) + Bytes({0x7f, 0, 0, 0})});
  cases.push_back({"too deep", Wrap(good.Build(), kMaxImportDepth + 1)});
  cases.push_back({"empty", ""});
  cases.push_back({"three bytes", "abc"});

  for (auto& c : cases) EXPECT_FALSE(ImportFolder(c.blob, nullptr)) << c.what;
  EXPECT_TRUE(ImportFolder(Wrap(good.Build(), kMaxImportDepth), nullptr));
}

TEST(SettingsBinary, EveryTruncationOfARealExportFails) {
  ZetPtr<IFolder> root = FullTree();
  const std::string blob = root->FindFolder(L"devices", false)->Export();
  // No shorter prefix may import, not even one that ends exactly between two records, since the
  // counts announce what must still follow. Length 0 is included.
  for (size_t n = 0; n < blob.size(); ++n)
    ASSERT_FALSE(ImportFolder(blob.substr(0, n), nullptr)) << n;

  // a cut inside a nested record, with every enclosing count made to fit
  ZetPtr<IValue> v = root->FindValue("hdrNits", true);
  const std::string rec = v->Export();
  // Here the outer counts are computed for the cut record, so they agree with the data and only
  // the reader of the value itself can find the end missing.
  for (size_t n = 0; n < rec.size(); ++n) {
    FolderRec f;
    f.values = {rec.substr(0, n)};
    EXPECT_FALSE(ImportFolder(Wrap(f.Build(), 3), nullptr)) << n;
  }
}

TEST(SettingsBinary, RandomDamageIsRefusedOrGivesATreeThatExportsCleanly) {
  const std::string blob = FullTree()->Export();
  // A fixed seed gives the same sequence on each run, so the round number in a failure is enough
  // to repeat it. One to eight bytes are overwritten; a random value may equal the old byte, so a
  // round need not change anything.
  std::mt19937 rng(12345);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::string b = blob;
    int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = char(rng());
    ZetPtr<IFolder> t = ImportFolder(b, nullptr);
    if (!t) {
      ++refused;
      continue;
    }
    // Whatever a damaged blob still gave must be a sound tree: its export imports again, unchanged.
    ZetPtr<IFolder> again = ImportFolder(t->Export(), nullptr);
    ASSERT_TRUE(again) << "round " << round;
    EXPECT_EQ(again->Export(), t->Export()) << "round " << round;
  }
  // Damage to lengths, counts and kinds is noticed, not read past.
  EXPECT_GT(refused, 0);
}

TEST(SettingsBinary, NewerAndUnknownRecordsComeBackUnchanged) {
  // an integer in a newer form: an unknown value with the type text and the leading text
  const std::string newerInt = ValueRec("integer", IntProps(2));
  ZetPtr<IValue> v = ImportValue(newerInt);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->IsKnown());
  EXPECT_EQ(v->Type_(), "integer");
  EXPECT_FALSE(ZetCast<IIntegerValue>(v));
  EXPECT_EQ(v->ValueAsText(), L"12");
  EXPECT_EQ(v->Export(), newerInt);
  // One byte more decides differently by place: after the value record's last field nothing
  // accounts for it and the import fails, while inside the property record the count covers it, so
  // the value is kept as an unknown one.
  EXPECT_FALSE(ImportValue(ValueRec("integer", IntProps(1), "x")));
  ZetPtr<IValue> extra = ImportValue(ValueRec("integer", IntProps(1, "x")));
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->IsKnown());

  // a newer profile inside a group: the group keeps it in place
  FolderRec profile;
  profile.type = "profile";
  profile.props = Bytes({2, 0, 0, 0});
  FolderRec group;
  group.type = "profileRoot";
  group.props = Bytes({1, 0, 0, 0});
  group.folders = {profile.Build()};
  ZetPtr<IFolder> gr = ImportFolder(group.Build(), nullptr);
  ASSERT_TRUE(gr);
  EXPECT_TRUE(ZetCast<IProfileRoot>(gr));
  EXPECT_EQ(gr->GetFolder(0)->Type_(), "folder");
  EXPECT_EQ(gr->Export(), group.Build());

  // unknown folder and value kinds
  FolderRec odd;
  odd.type = "hologram";
  odd.props = "anything at all";
  // For an unknown value only the leading text is read, here count 2 and "x"; the two bytes 9 9
  // behind it are carried along as they are.
  odd.values = {ValueRec("colour", Bytes({2, 0, 0, 0, 'x', 0, 9, 9}))};
  ZetPtr<IFolder> h = ImportFolder(odd.Build(), nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Type_(), "hologram");
  EXPECT_EQ(h->GetValue(0)->ValueAsText(), L"x");
  EXPECT_EQ(h->Export(), odd.Build());
}

// A known kind whose property record cannot be read is a plain "folder" to its readers (no
// caller may take it for the typed kind it names), yet it writes back the record it came from.
TEST(SettingsBinary, UnreadableKnownKindsArePlainFoldersThatExportAsRead) {
  TSettingsWriter newerDevice, shortDevice, newerId, newerPc, newerZet;
  newerDevice.Int32(2);
  newerDevice.AStr("beamer");
  newerDevice.Int32(42);
  shortDevice.Int32(1);  // the device type is missing
  newerId.Int32(3);
  newerId.AStr("edid");
  newerId.Byte(1);
  newerPc.Int32(1);
  newerPc.AStr("10.0.0.1");  // the PC name is missing
  newerZet.Int32(1);
  newerZet.Int32(5);  // a 32-bit version where 64 bits belong
  const struct {
    const char* type;
    std::string props;
  } cases[] = {
      {"device", newerDevice.buf}, {"device", shortDevice.buf},        {"id", newerId.buf},
      {"pc", newerPc.buf},         {"zet", newerZet.buf},              {"profileRoot", Bytes({2, 0, 0, 0})},
      {"profile", ""},             {"profileRoot", Bytes({1, 0, 0, 0, 0})},
  };
  for (auto& c : cases) {
    FolderRec rec;
    rec.type = c.type;
    rec.props = c.props;
    rec.values = {ValueRec("integer", IntProps(1))};
    ZetPtr<IFolder> f = ImportFolder(rec.Build(), nullptr);
    ASSERT_TRUE(f) << c.type;
    EXPECT_EQ(f->Type_(), "folder") << c.type;
    EXPECT_FALSE(ZetCast<IDevice>(f) || ZetCast<IIDFolder>(f) || ZetCast<IPC>(f) ||
                 ZetCast<IZet>(f) || ZetCast<IProfileRoot>(f) || ZetCast<IProfile>(f))
        << c.type;
    EXPECT_EQ(f->Export(), rec.Build()) << c.type;
    // The same record one level down: the parent has to write the child's original type and
    // properties too, not those of the plain folder it passes for.
    FolderRec outer;
    outer.folders = {rec.Build()};
    EXPECT_EQ(ImportFolder(outer.Build(), nullptr)->Export(), outer.Build()) << c.type;
  }
}

TEST(SettingsBinary, IdentificationVersionsAndOddTexts) {
  TSettingsWriter v1;
  v1.Int32(1);
  v1.AStr("edid");
  v1.Byte(7);  // any non-zero byte is true
  FolderRec id;
  id.type = "id";
  id.props = v1.buf;
  ZetPtr<IFolder> f = ImportFolder(id.Build(), nullptr);
  auto idf = ZetCast<IIDFolder>(f);
  ASSERT_TRUE(idf);
  EXPECT_TRUE(idf->GetActive());
  EXPECT_FALSE(idf->GetRenderTarget());
  // This record is not written back as read: version 1 becomes version 2, the byte 7 becomes 1 and
  // a render-target byte 0 is added.
  EXPECT_EQ(AsFolder(f.get())->ExportProps(), Bytes({2, 0, 0, 0, 4, 0, 0, 0}) + "edid" + Bytes({1, 0}));
  id.props = v1.buf + Bytes({0, 0});  // version 1 with a render-target byte: too long
  EXPECT_FALSE(ZetCast<IIDFolder>(ImportFolder(id.Build(), nullptr)));

  // a U-string with an odd byte count loses its last byte; a negative A-string count is empty
  FolderRec odd;
  std::string rec = odd.Build();
  // the name field: type (4+6), id (4+1), then the U-string count of the name
  size_t at = 4 + 6 + 4 + 1;
  // Six bytes, the count 2 and "f", give way to seven: count 3, one whole character and a single
  // byte. That byte must still be skipped, or the tab text after it would be read one byte early.
  // The outermost record has no count of its own to adjust.
  rec.replace(at, 6, Bytes({3, 0, 0, 0, 'a', 0}) + "b");
  ZetPtr<IFolder> o = ImportFolder(rec, nullptr);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->GetName(), L"a");
  std::string negative = odd.Build();
  // Offset 10 lies behind the type, 4 + 6 bytes. The count and the one letter of the identifier
  // are replaced by the count alone, so the name has to be read directly after it.
  negative.replace(10, 5, Bytes({0xff, 0xff, 0xff, 0xff}));  // id count -1, no bytes
  ZetPtr<IFolder> n = ImportFolder(negative, nullptr);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->GetID(), "");
}

}  // namespace
