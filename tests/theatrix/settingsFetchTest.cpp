/*
 * Checks how settings are fetched for the editor and saved back, against fake renderer processes
 * and against the local files. EditSettings ends either in the dialog entry, replaced here by a
 * recorder that fills gOpened, or in a message box that prompts_ logs, so the tests read both to
 * see which way a call went. SendSettings is judged by its result, by the command lines in the
 * fakes' logs and by the files. A test starts its fakes first and calls these functions only once
 * WaitForInstances has seen the expected number listed.
 */
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"  // a false alarm of GCC 12 on the tree's virtual bases
#include <gtest/gtest.h>

#include "settingsDialogEntry.h"
#include "settingsFetch.h"
#include "settingsIntf.h"
#include "theatrixFixture.h"
#include "theatrixState.h"
#include "uiPrompts.h"

using namespace testsupport;
using namespace thxtest;

namespace {

struct TOpened {
  std::string ip, lastKey, exported;
  std::wstring pcName;
  bool showActive = false;
  TApplySettingsProc apply = nullptr;
};
// Shared by the whole file and cleared in SetUp, so the sizes and indexes in a test count only its
// own opens.
std::vector<TOpened> gOpened;

// Stands in for the real dialog. The tree is kept as its export text, taken during the call, so a
// test can compare it with a string later; a null tree is recorded as an empty string.
void RecordOpen(const ZetPtr<IFolder>& tree, const std::string& ip, const std::wstring& pcName,
                TApplySettingsProc apply, const std::string& lastKey, bool showActive) {
  gOpened.push_back({ip, lastKey, tree ? tree->Export() : std::string(), pcName, showActive, apply});
}

std::string DefaultExport() {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  return root->Export();
}

// Builds 16 bytes of header and then the export text: 4 letters, the bytes 1, 0, 0, 0, and 8
// reserved bytes. The explicit length 8 is needed because a string built from the bare literal
// would stop at the first zero, after 5 bytes.
std::string Blob(const std::string& exported, char reserved = 0) {
  std::string b("zcfg\x01\0\0\0", 8);
  b.append(8, reserved);
  return b + exported;
}

class SettingsFetch : public testing::Test {
 protected:
  static void SetUpTestSuite() { Listen(); }
  void SetUp() override {
    gOpened.clear();
    TSettingsDialogEntry e;
    e.open = RecordOpen;
    // The call hands back the entry it replaces; TearDown needs that to undo the swap.
    oldEntry_ = SetSettingsDialogEntry(e);
    // Both files lie at one fixed place for all tests, so leftovers of an aborted run would
    // otherwise be loaded where a test expects the defaults.
    RemoveFiles();
    dir_ = MakeTempDir(L"fetch");
  }
  // The test's fakes are gone by now (their destructors end them, also after a failed
  // assertion): the next test starts only once the list has dropped them, so that a failure
  // stays with the test it happened in.
  void TearDown() override {
    SetSettingsDialogEntry(oldEntry_);
    RemoveFiles();
    EXPECT_NO_FATAL_FAILURE(WaitForInstances(0));
  }
  static void RemoveFiles() {
    DeleteFileW(SettingsFilePath(L"settings.bin").c_str());
    DeleteFileW(SettingsFilePath(L"settings.ini").c_str());
  }
  // Waits until exactly n instances are listed, each with its hello. On a time-out it tells how
  // the list changed meanwhile (which process each entry is of) and what the fakes logged.
  static void WaitForInstances(size_t n, std::initializer_list<const TFake*> fakes = {}) {
    std::string timeline, last;
    const DWORD start = GetTickCount();
    const bool ready = WaitFor(
        [&] {
          std::string now;
          for (const auto& x : SnapshotInstances())
            now += " [" + x.ip + " #" + std::to_string(x.instance) + " of process " + std::to_string(x.processId) +
                   (x.hello.empty() ? ", no hello]" : "]");
          // Only changes are noted. As last starts empty, a list that is empty from the start
          // leaves no entry, and "none" appears only after something was listed.
          if (now != last)
            timeline += "\n  after " + std::to_string(GetTickCount() - start) + " ms:" + (now.empty() ? " none" : now);
          last = now;
          // This takes a second snapshot, so on a time-out the decision can be a moment newer than
          // the last timeline entry.
          return InstancesReady(n);
        },
        20000);
    std::string logs;
    for (const TFake* f : fakes) {
      logs += "\n  the log of process " + std::to_string(f->child->Pid()) + ":";
      for (const auto& l : f->Lines()) logs += " | " + l;
    }
    // A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(ready) << "wanted " << n << " listed with their hellos; the list:" << timeline << logs;
  }

  ScriptedPrompts prompts_;
  TSettingsDialogEntry oldEntry_;
  std::wstring dir_;
};

}  // namespace

TEST_F(SettingsFetch, AnInstanceServesItsSettingsToTheEditor) {
  const std::string exported = DefaultExport();
  WriteBytes(dir_ + L"blob.bin", Blob(exported, 'x'));  // reserved bytes are not checked
  TFake local, den;
  ASSERT_TRUE(local.Start(dir_, L"local", L"--settings \"" + dir_ + L"blob.bin\""));
  // A second loopback address lets one machine play two PCs: the list tells them apart by ip.
  ASSERT_TRUE(den.Start(dir_, L"den", L"--bind 127.0.0.2 --computer DEN --settings \"" + dir_ + L"blob.bin\""));
  ASSERT_NO_FATAL_FAILURE(WaitForInstances(2));

  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // The size is in bytes and includes the terminator: 7 letters and a zero, 2 bytes each, make 16.
  RegSetValueExW(key, L"LastSettingsKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"devices"), 16);
  RegCloseKey(key);

  EditSettings("127.0.0.1", L"");
  EditSettings("127.0.0.2", L"DEN");
  // Read without waiting, so EditSettings must have finished its fetch when it returns. ASSERT,
  // because the lines below index both entries.
  ASSERT_EQ(2u, gOpened.size());
  EXPECT_EQ("127.0.0.1", gOpened[0].ip);
  EXPECT_TRUE(gOpened[0].showActive);
  EXPECT_EQ("devices", gOpened[0].lastKey);
  EXPECT_EQ(exported, gOpened[0].exported);
  EXPECT_EQ(L"DEN", gOpened[1].pcName);
  EXPECT_EQ(&SendSettings, gOpened[1].apply);
  EXPECT_EQ(1u, local.Count("cmd 1 GetSettings"));
  EXPECT_EQ(1u, den.Count("cmd 1 GetSettings"));
  EXPECT_EQ(0u, prompts_.Count());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\pelmor\\Ravelo", L"LastSettingsKey");
}

TEST_F(SettingsFetch, BadAnswersAreReportedAndOpenNothing) {
  // The header is well formed here; only the text behind it is bad, so the refusal has to come
  // from reading the export.
  WriteBytes(dir_ + L"garbage.bin", Blob("not an export"));
  struct {
    std::wstring args;
    const wchar_t* box;
    // The least time EditSettings must take. An answer delayed by 4000 ms has to be reported like
    // none at all, while an empty one gets the same text with no minimum wait.
    DWORD minMs;
  } cases[] = {
      {L"--get-mode damaged", L"zet home cinema control...: Ravelo instance didn't reply properly.", 0},
      {L"--settings \"" + dir_ + L"garbage.bin\"", L"zet home cinema control...: Ravelo instance didn't reply properly.", 0},
      {L"--get-mode silent", L"zet home cinema control...: Ravelo instance didn't reply.", 2900},
      {L"--get-delay 4000", L"zet home cinema control...: Ravelo instance didn't reply.", 2900},
      {L"--get-mode empty", L"zet home cinema control...: Ravelo instance didn't reply.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.begin(), c.args.end()));
    prompts_.Clear();
    TFake fake;
    ASSERT_TRUE(fake.Start(dir_, L"bad", c.args));
    ASSERT_NO_FATAL_FAILURE(WaitForInstances(1, {&fake}));
    const DWORD start = GetTickCount();
    EditSettings("127.0.0.1", L"");
    // Unsigned subtraction stays right even if the tick count wraps between the two reads.
    EXPECT_GE(GetTickCount() - start, c.minMs);
    EXPECT_TRUE(gOpened.empty());
    EXPECT_EQ(std::vector<std::wstring>{c.box}, Boxes(prompts_));
    EXPECT_EQ(nullptr, prompts_.Last().owner);
    EXPECT_EQ(UINT(MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND), prompts_.Last().flags);
    // The old entry must leave the list before the next round, or its WaitForInstances(1) could be
    // met by the dead fake.
    fake.child->Kill();
    ASSERT_NO_FATAL_FAILURE(WaitForInstances(0));
  }
}

TEST_F(SettingsFetch, SavingReachesEveryInstanceOfThePc) {
  TFake a, b, other;
  ASSERT_TRUE(a.Start(dir_, L"a", L"--instances 2"));
  ASSERT_TRUE(b.Start(dir_, L"b", L"--set-mode silent"));
  ASSERT_TRUE(other.Start(dir_, L"other", L"--bind 127.0.0.2"));
  // Two instances from a, one from b and one from other make 4.
  ASSERT_NO_FATAL_FAILURE(WaitForInstances(4, {&a, &b, &other}));
  const std::string blob = Blob(DefaultExport());
  // Succeeds although b never confirms: an answer from a is enough.
  EXPECT_TRUE(SendSettings(nullptr, "127.0.0.1", blob));
  EXPECT_EQ(1u, a.Count("cmd 1 SetSettings " + Hex(blob)));
  EXPECT_EQ(1u, a.Count("cmd 2 SetSettings " + Hex(blob)));
  EXPECT_EQ(1u, b.Count("cmd 1 SetSettings " + Hex(blob)));
  // Count matches prefixes, so "cmd" covers every command line; the instance at the other address
  // must get none.
  EXPECT_EQ(0u, other.Count("cmd"));
  EXPECT_EQ(0u, prompts_.Count());
  // A running local instance takes the settings instead of the files.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(SettingsFilePath(L"settings.bin").c_str()));

  // Only silent instances: a remote save is refused, nothing is stored.
  b.child->Kill();
  ASSERT_TRUE(a.child->Wait(0) == false);
  a.child->Kill();
  // Of the 4 entries, b's one and a's two go, which leaves other.
  ASSERT_NO_FATAL_FAILURE(WaitForInstances(1));
  TFake silentRemote;
  other.child->Kill();
  ASSERT_TRUE(silentRemote.Start(dir_, L"sr", L"--bind 127.0.0.2 --set-mode silent"));
  ASSERT_NO_FATAL_FAILURE(WaitForInstances(1));
  EXPECT_FALSE(SendSettings(nullptr, "127.0.0.2", blob));
  // No instance was ever listed at this address; it must fail with the same box as the silent one.
  EXPECT_FALSE(SendSettings(nullptr, "127.0.0.9", blob));
  const auto boxes = Boxes(prompts_);
  ASSERT_EQ(2u, boxes.size());
  for (const auto& box : boxes)
    EXPECT_EQ(L"zet* home cinema control...: Saving the settings failed because the Ravelo instance on the target PC "
              L"seems to have closed down.",
              box);
}

TEST_F(SettingsFetch, WithoutAnInstanceTheLocalFilesAreUsed) {
  // No files yet: the defaults.
  EditSettings("127.0.0.1", L"");
  ASSERT_EQ(1u, gOpened.size());
  EXPECT_FALSE(gOpened[0].showActive);
  EXPECT_EQ(DefaultExport(), gOpened[0].exported);

  // A saved blob comes back from the files.
  ZetPtr<IFolder> tree;
  LoadSettings(DefaultExport(), false, tree);
  ASSERT_TRUE(tree);
  // The new name makes the export differ from the defaults; otherwise a load that fell back to
  // them would pass as a round trip.
  tree->SetName(L"changed");
  const std::string changed = tree->Export();
  ASSERT_TRUE(SendSettings(nullptr, "127.0.0.1", Blob(changed)));
  EditSettings("127.0.0.1", L"");
  ASSERT_EQ(2u, gOpened.size());
  EXPECT_EQ(changed, gOpened[1].exported);
  EXPECT_EQ(0u, prompts_.Count());

  // A PC whose instance went away does not get this PC's files under its name.
  EditSettings("127.0.0.5", L"Gone PC");
  // Still 2: the call for the absent PC opened nothing.
  ASSERT_EQ(2u, gOpened.size());
  EXPECT_EQ(std::vector<std::wstring>{L"zet home cinema control...: Ravelo instance didn't reply."}, Boxes(prompts_));
  prompts_.Clear();

  // A refused blob is not stored; a damaged file does not load.
  EXPECT_FALSE(SendSettings(nullptr, "127.0.0.1", std::string("zcfg\x02\0\0\0", 8) + std::string(8, '\0')));
  std::string file;
  {
    // The inner block closes the stream before WriteBytes opens the same path for writing.
    std::ifstream f{std::filesystem::path(SettingsFilePath(L"settings.bin")), std::ios::binary};
    file.assign(std::istreambuf_iterator<char>(f), {});
  }
  // XOR with a nonzero value is sure to change the byte, and the file keeps its length.
  file[file.size() / 2] ^= 0x55;
  WriteBytes(SettingsFilePath(L"settings.bin"), file);
  EditSettings("127.0.0.1", L"");
  // A missing file gives the defaults, but a damaged one must open no dialog at all.
  EXPECT_EQ(2u, gOpened.size());
  // In call order: the first box is from the save whose header holds 2 where Blob writes 1, the
  // second from loading the altered file.
  EXPECT_EQ((std::vector<std::wstring>{L"zet* home cinema control...: Saving the Ravelo settings failed.",
                                        L"zet home cinema control...: Loading the Ravelo settings failed."}),
            Boxes(prompts_));
}
