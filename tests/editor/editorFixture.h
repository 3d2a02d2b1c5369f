// A settings dialog on a default tree, with a recording apply procedure and scripted prompts.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "treeForm.h"
#include "uiDriver.h"
#include "uiPrompts.h"

// The remembered settings key as the registry holds it ("<none>" without one).
inline std::string ReadLastKey() {
  char buf[512] = {};
  DWORD size = sizeof(buf);
  if (RegGetValueA(HKEY_CURRENT_USER, "Software\\pelmor\\Ravelo", "LastSettingsKey", RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return "<none>";
  return buf;
}

// A device of that type added to the tree's devices.
inline ZetPtr<IFolder> AddDevice(IFolder* root, const std::string& id, const std::string& type,
                                 const std::wstring& name) {
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> device;
  NewDeviceFolder(devices.get(), id, type, name, device);
  EXPECT_TRUE(device && devices->AddFolder(device));
  return device;
}

struct ApplyRecord {
  HWND window;
  std::string ip;
  std::string blob;
};

class EditorTest : public ::testing::Test {
 public:
  static inline std::vector<ApplyRecord> applied;
  static inline bool applyResult = true;
  static bool RecordApply(HWND window, const std::string& ip, const std::string& blob) {
    applied.push_back({window, ip, blob});
    return applyResult;
  }

 protected:
  void SetUp() override {
    applied.clear();
    applyResult = true;
    CreateDefaultSettings(root);
    ASSERT_TRUE(root);
  }

  void TearDown() override {
    std::vector<TFRaveloSettings*> open = SettingsDialogs();
    for (TFRaveloSettings* d : open) d->Close();
    Application::ProcessMessages();
    OnLastSettingsDialogClosed = nullptr;
  }

  TFRaveloSettings* Open(const std::string& ip = "127.0.0.1", const std::string& lastKey = {},
                         ZetPtr<IFolder> tree = nullptr) {
    TreeFormDialogEntry().open(tree ? tree : root, ip, L"Cinema", &RecordApply, lastKey, false);
    Application::ProcessMessages();
    for (TFRaveloSettings* d : SettingsDialogs())
      if (d->FIp == ip) return d;
    return nullptr;
  }

  ZetPtr<IFolder> Folder(const wchar_t* id) { return root->FindFolder(id, true); }

  // Counts the tree view messages the tree gets while it lives: a rebuild asks every node, a
  // relabel only its own.
  struct TreeMessageCount {
    TreeView& tree;
    MessageHook previous;
    int sent = 0;
    explicit TreeMessageCount(TreeView& t) : tree(t), previous(t.OnMessage) {
      tree.OnMessage = [this](Control& s, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        if (msg >= TV_FIRST && msg < TV_FIRST + 0x100) ++sent;
        return previous && previous(s, msg, wp, lp, result);
      };
    }
    ~TreeMessageCount() { tree.OnMessage = previous; }
  };

  static HTREEITEM NodeOf(TreeView& tv, IFolder* folder, HTREEITEM parent = nullptr) {
    for (HTREEITEM n = tv.FirstChild(parent); n; n = tv.NextSibling(n)) {
      if (reinterpret_cast<IFolder*>(tv.Data(n)) == folder) return n;
      if (HTREEITEM found = NodeOf(tv, folder, n)) return found;
    }
    return nullptr;
  }

  // Selects a folder's node through the tree's own selection message. (A synthetic mouse click
  // would leave the tree control waiting for a button release that never reaches its queue.)
  static bool Select(TFRaveloSettings* d, IFolder* folder) {
    HTREEITEM node = NodeOf(*d->TreeView1, folder);
    if (!node || !d->TreeView1->Reachable()) return false;
    SendMessageW(d->TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
    Application::ProcessMessages();
    return d->SelectedFolder() == folder;
  }

  static std::string ShownPage(TFRaveloSettings* d) {
    TabSheet* p = d->PageControl1->ActivePage();
    return p ? p->Name() : std::string();
  }

  template <class T>
  static bool Click(TFRaveloSettings* d, const char* name) {
    T* c = d->Find<T>(name);
    return c && UiDriver::Click(*c);
  }

  // A tree from schema text.
  static ZetPtr<IFolder> ParseTree(const std::wstring& text) {
    ZetPtr<IFolder> f;
    int pos = 1;
    ParseSettingsText(L"test", text, pos, f, nullptr);
    return f;
  }

  static std::wstring Text(IFolder* f, const char* id) {
    auto v = ZetCast<IStringValue>(f->FindValue(id, false));
    return v ? v->GetValue() : L"<none>";
  }
  static int Bool(IFolder* f, const char* id) {
    auto v = ZetCast<IBooleanValue>(f->FindValue(id, false));
    return v ? v->GetValue() : -1;
  }

  ZetPtr<IFolder> root;
};
