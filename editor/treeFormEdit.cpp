// Editing the shape of the settings tree: adding a device, pasting a display's EDID as a new
// device, dragging identifications between devices and reordering profile groups and profiles,
// the tree's context menu and its Delete key.
//
// Tree edits change FSettings, rebuild the tree and set Apply by the export, as a control change
// does (TreeShapeChanged): the user sees at once that there is something to apply. A folder
// taken out of the tree stays counted until RebuildTree has dropped the nodes that point at it.
#include "treeFormEdit.h"

#include <windowsx.h>

#include "Menus2.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetStrings.h"

namespace {

TTreeMenuHook gMenuHook = nullptr;

ZetPtr<IFolder> DevicesOf(IFolder* root) {
  for (int i = 0; root && i < root->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = root->GetFolder(i); f && f->GetID() == "devices") return f;
  return nullptr;
}

// The device that holds folder (walking up from its parent).
IFolder* HoldingDevice(IFolder* folder) {
  for (ZetPtr<IFolder> p = folder ? folder->Parent() : nullptr; p; p = p->Parent())
    if (p->Type_() == "device") return p.get();
  return nullptr;
}

int CountOfType(IFolder* folder, const char* type) {
  int n = 0;
  for (int i = 0; folder && i < folder->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = folder->GetFolder(i)) n += type == nullptr || f->Type_() == type;
  return n;
}

int IndexIn(IFolder* parent, IFolder* folder) {
  for (int i = 0; i < parent->FolderCount(); ++i)
    if (parent->GetFolder(i).get() == folder) return i;
  return -1;
}

// at: the menu's place on the screen.
uint32_t ShowTreeMenu(const std::wstring& text, POINT at) {
  return gMenuHook ? gMenuHook(text) : ShowPopupMenuFromText(text, at.x, at.y, true, nullptr);
}

bool IsActiveFolder(IFolder* folder) {
  if (auto* id = dynamic_cast<IIDFolder*>(folder)) return id->GetActive();
  if (auto* device = dynamic_cast<IDevice*>(folder)) return device->Active();
  return false;
}

}  // namespace

TTreeMenuHook SetTreeMenuHook(TTreeMenuHook hook) {
  TTreeMenuHook old = gMenuHook;
  gMenuHook = hook;
  return old;
}

bool ParseEdidPaste(const std::string& clipboard, std::string& edid) {
  std::string text = clipboard;
  // INF override lines: the prefix, a one-digit block number, its quote, a comma and the flags.
  const std::string prefix = "HKR,EDID_OVERRIDE,\"";
  for (int at; (at = FindNoCaseA(prefix, text)) != 0;) text.erase(static_cast<size_t>(at - 1), 26);
  int commas = 0, spaces = 0;
  for (char c : text) {
    commas += c == ',';
    spaces += c == ' ';
  }
  char separator;
  if (commas >= 127)
    separator = ',';
  else if (spaces >= 127)
    separator = ' ';
  else
    return false;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = separator;
  TidyFieldsA(text, separator);
  std::vector<std::string> fields;
  for (int i = 1, n = FieldCountA(text, separator); i <= n; ++i) {
    std::string field = TrimTextA(GetFieldA(text, i, separator));
    if (!field.empty()) fields.push_back(field);
  }
  if (fields.empty() || fields.size() % 128 != 0) return false;
  static const TCharSet kNotHex = [] {
    const TCharSet hex("0123456789ABCDEFabcdef");
    TCharSet r;
    for (unsigned c = 0; c < 256; ++c)
      if (!hex.Has(c)) r.Add(c);
    return r;
  }();
  std::string bytes;
  for (std::string field : fields) {
    RemoveCharSetA(field, kNotHex);
    // More digits than a number holds count as a failure, like a field without any.
    int32_t value = 0;
    if (field.empty() || field.size() > 8 || !TryStrToIntA("$" + field, value)) return false;
    bytes += static_cast<char>(value & 0xFF);
  }
  static const char kHeader[] = "\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00";
  if (bytes.compare(0, 8, std::string(kHeader, 8)) != 0) return false;
  if ((static_cast<unsigned char>(bytes[8]) & 0x7C) == 0) return false;
  edid = bytes;
  return true;
}

void WireTreeEditing(TFRaveloSettings& f) {
  TreeView& tv = *f.TreeView1;
  tv.OnContextPopup = [&f](Control&, POINT pos, bool& handled) { f.TreeView1ContextPopup(pos, handled); };
  tv.OnKeyDown = [&f](Control&, WORD& key, UINT) { f.TreeView1KeyDown(key); };
  tv.OnMouseUp = [&f](Control&, int, UINT, int, int) { f.TreeView1MouseUp(); };
  tv.OnExit = [&f](Control&) { f.FEscAfterNoMenu = false; };
  // The tree view detects the drag itself; its start arms our drag from the pressed point.
  tv.OnNotify = [&f](Control& sender, NMHDR* nm, LRESULT&) {
    if (nm->code != TVN_BEGINDRAGW) return false;
    const POINT pt = reinterpret_cast<NMTREEVIEWW*>(nm)->ptDrag;
    f.TreeView1MouseDown(1, pt.x, pt.y);
    POINT now;
    GetCursorPos(&now);
    ScreenToClient(sender.Handle(), &now);
    f.TreeView1MouseMove(now.x, now.y);
    return true;
  };
  tv.OnMessage = [&f](Control& sender, UINT msg, WPARAM, LPARAM lp, LRESULT& result) {
    // Every message of the tree passes here: the capture (a round trip to the window server) is
    // asked only for the two messages of a drag that has started.
    if ((msg != WM_MOUSEMOVE && msg != WM_LBUTTONUP) || f.FDragStartPos.x == 0) return false;
    if (GetCapture() != sender.Handle()) return false;
    if (msg == WM_MOUSEMOVE) {
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      HTREEITEM node = f.TreeView1->NodeAt(pt);
      auto* target = node ? reinterpret_cast<IFolder*>(f.TreeView1->Data(node)) : nullptr;
      SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(f.TreeView1DragOver(target) ? 32512 : 32648)));  // arrow or "no"
      result = 0;
      return true;
    }
    if (msg == WM_LBUTTONUP) {
      ReleaseCapture();
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      HTREEITEM node = f.TreeView1->NodeAt(pt);
      auto* target = node ? reinterpret_cast<IFolder*>(f.TreeView1->Data(node)) : nullptr;
      if (f.TreeView1DragOver(target)) f.TreeView1DragDrop(target);
      f.TreeView1MouseUp();
      result = 0;
      return true;
    }
    return false;
  };
  auto previous = f.OnKeyDown;
  f.OnKeyDown = [&f, previous](Control& sender, WORD& key, UINT shift) {
    f.FormKeyDown(key, shift);
    if (key && previous) previous(sender, key, shift);
  };
}

// ---------------------------------------------------------------------------------------------
// New device and EDID paste

void TFRaveloSettings::NewDeviceButtonClick(Control* sender) {
  ZetPtr<IFolder> devices = DevicesOf(FSettings.get());
  if (!devices) return;
  std::string id;
  NewSettingsId(id);
  ZetPtr<IFolder> device;
  NewDeviceFolder(devices.get(), id, "unknown", L"new device", device);
  if (!device) return;
  devices->AddFolder(device);
  RebuildTree(false, {});
  AnyChange(sender);
  ShowFolderNode(device.get());
}

void TFRaveloSettings::FormKeyDown(WORD& key, UINT shift) {
  if (key != 'V' || !(shift & ssCtrl) || !TreeView1->Focused()) return;
  IFolder* devices = SelectedFolder();
  if (!devices || devices->GetID() != "devices") return;
  std::wstring clip;
  if (OpenClipboard(Handle())) {
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT))
      if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
        // The clipboard belongs to another process: read at most what its block holds.
        const size_t max = GlobalSize(h) / sizeof(wchar_t);
        clip.assign(p, wcsnlen(p, max));
        GlobalUnlock(h);
      }
    CloseClipboard();
  }
  std::string edid;
  if (clip.empty() || clip.size() > 1 << 20 || !ParseEdidPaste(WideToAnsi(clip), edid)) return;
  std::string deviceId, idId;
  NewSettingsId(deviceId);
  NewSettingsId(idId);
  ZetPtr<IFolder> device, id;
  NewDeviceFolder(devices, deviceId, "unknown", L"created from edid", device);
  NewIdFolder(idId, "edid", L"identification", id);
  if (!device || !id) return;
  if (id->ValueCount() == 2 && id->GetValue(0)->Type_() == "binary")
    if (auto value = ZetCast<IBinaryValue>(id->GetValue(0))) value->SetValue(edid);
  device->AddFolder(id);
  devices->AddFolder(device);
  ShowNewFolder(device.get());
  key = 0;
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

void TFRaveloSettings::TreeView1MouseDown(int button, int x, int y) {
  if (button != 1) return;
  HTREEITEM node = TreeView1->NodeAt(POINT{x, y});
  if (!node || node != TreeView1->Selected()) return;
  auto* folder = reinterpret_cast<IFolder*>(TreeView1->Data(node));
  if (!folder) return;
  ZetPtr<IFolder> parent = folder->Parent();
  bool arm = false;
  if (folder->Type_() == "id")
    arm = CountOfType(DevicesOf(FSettings.get()).get(), nullptr) > 1;
  else if (folder->Type_() == "profileRoot")
    arm = CountOfType(parent.get(), "profileRoot") > 1;
  else if (folder->Type_() == "profile")
    arm = CountOfType(parent.get(), nullptr) > 1;
  if (arm) FDragStartPos = POINT{x, y};
}

void TFRaveloSettings::TreeView1MouseMove(int x, int y) {
  if (FDragStartPos.x == 0) return;
  if (abs(x - FDragStartPos.x) > 4 || abs(y - FDragStartPos.y) > 4) SetCapture(TreeView1->Handle());
}

void TFRaveloSettings::TreeView1MouseUp() { FDragStartPos = POINT{0, 0}; }

bool TFRaveloSettings::TreeView1DragOver(IFolder* target) {
  IFolder* dragged = SelectedFolder();
  if (!dragged || !target || dragged == target) return false;
  if (dragged->Type_() == "id") return target->Type_() == "device" && HoldingDevice(dragged) != target;
  if (dragged->Type_() == "profileRoot" || dragged->Type_() == "profile")
    return target->Type_() == dragged->Type_() && target->Parent().get() == dragged->Parent().get();
  return false;
}

void TFRaveloSettings::TreeView1DragDrop(IFolder* target) {
  if (!TreeView1DragOver(target)) return;
  ZetPtr<IFolder> dragged(SelectedFolder());
  ZetPtr<IFolder> parent = dragged->Parent();
  if (!parent) return;
  if (dragged->Type_() == "id") {
    parent->DeleteFolder(dragged->GetID());
    target->AddFolder(dragged);
  } else {
    const int from = IndexIn(parent.get(), dragged.get()), to = IndexIn(parent.get(), target);
    if (from < 0 || to < 0) return;
    parent->DeleteFolder(dragged->GetID());
    parent->InsertFolder(to, dragged);
  }
  TreeShapeChanged();
}

// ---------------------------------------------------------------------------------------------
// Context menu, Delete key and the structural edits behind them

void TFRaveloSettings::TreeView1ContextPopup(POINT pos, bool& handled) {
  const bool byKey = pos.x == -1 && pos.y == -1;
  // The Menu key (or Shift+F10) on a node that has no menu shows nothing; the Esc that a user
  // presses next, to close what did not come, is not taken for the dialog's Cancel.
  struct NoMenu {
    TFRaveloSettings& f;
    bool byKey;
    bool& shown;
    ~NoMenu() { f.FEscAfterNoMenu = byKey && !shown; }
  } noMenu{*this, byKey, handled};
  HTREEITEM node = nullptr;
  POINT at = pos;
  if (byKey) {
    // From the keyboard (Shift+F10, the Menu key): the selected node's menu, beside the node.
    node = TreeView1->Selected();
    if (!node) return;
    SendMessageW(TreeView1->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
    const RECT r = TreeView1->NodeRect(node);
    at = POINT{r.left + (r.bottom - r.top) / 2, r.bottom};
    ClientToScreen(TreeView1->Handle(), &at);
  } else {
    POINT client = pos;
    ScreenToClient(TreeView1->Handle(), &client);
    node = TreeView1->NodeAt(client);
    // A right click selects its node first, so that the menu and the page shown are that node's.
    if (node && node != TreeView1->Selected()) TreeView1->Select(node);
  }
  if (!node || node != TreeView1->Selected()) return;
  ZetPtr<IFolder> folder(reinterpret_cast<IFolder*>(TreeView1->Data(node)));
  if (!folder) return;
  handled = true;
  const std::string& type = folder->Type_();
  const std::string shown = PageControl1->ActivePage() ? PageControl1->ActivePage()->Name() : std::string();
  auto disabled = [this](const char* name) {
    Control* c = Find(name);
    return c && !c->Enabled() ? L"#" : L"";
  };
  auto click = [this](const char* name) {
    if (auto* b = Find<Button>(name); b && b->Enabled()) b->Click();
  };
  if (type == "id") {
    if (ShowTreeMenu(L"Delete", at) == 1) DeleteIdentification(folder.get());
  } else if (type == "device") {
    switch (ShowTreeMenu(std::wstring(disabled("ActivateProfilesButton2")) + L"Create profile group|-|Copy|Delete", at)) {
      case 1: click("ActivateProfilesButton2"); break;
      case 2: CopyDevice(folder.get()); break;
      case 3: DeleteDevice(folder.get()); break;
    }
  } else if (type == "profileRoot" && shown == "ProfileRootTab") {
    switch (ShowTreeMenu(std::wstring(L"Add profile|") + disabled("DeactivateProfilesButton") + L"Delete profile group", at)) {
      case 1: click("AddProfileButton"); break;
      case 2: click("DeactivateProfilesButton"); break;
    }
  } else if (type == "profile" && shown == "ProfileTab") {
    switch (ShowTreeMenu(std::wstring(L"Duplicate profile|") + disabled("DelProfileButton") + L"Delete profile", at)) {
      case 1: click("CopyProfileButton"); break;
      case 2: click("DelProfileButton"); break;
    }
  } else if (shown == "ProfileParentTab") {
    if (ShowTreeMenu(std::wstring(disabled("ActivateProfilesButton")) + L"Create profile group", at) == 1)
      click("ActivateProfilesButton");
  } else if (shown == "DevicesTab") {
    if (ShowTreeMenu(std::wstring(disabled("NewDeviceButton")) + L"Add new device", at) == 1) click("NewDeviceButton");
  } else {
    handled = false;
  }
}

void TFRaveloSettings::TreeView1KeyDown(WORD& key) {
  const bool afterNoMenu = FEscAfterNoMenu;
  FEscAfterNoMenu = false;
  if (key == VK_ESCAPE && afterNoMenu) key = 0;
  if (key != VK_DELETE) return;
  ZetPtr<IFolder> folder(SelectedFolder());
  if (!folder) return;
  const std::string& type = folder->Type_();
  auto click = [this](const char* name) {
    if (auto* b = Find<Button>(name); b && b->Enabled()) b->Click();
  };
  if (type == "id")
    DeleteIdentification(folder.get());
  else if (type == "device")
    DeleteDevice(folder.get());
  else if (type == "profileRoot")
    click("DeactivateProfilesButton");
  else if (type == "profile")
    click("DelProfileButton");
}

void TFRaveloSettings::DeleteIdentification(IFolder* id) {
  ZetPtr<IFolder> keep(id);
  if (IsActiveFolder(id)) {
    Prompts().Message(Handle(), L"Active identification records can't be deleted.", L"Information...",
                      MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (Prompts().Message(Handle(), L"Do you really want to delete this identification record?", L"Confirmation...",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (ZetPtr<IFolder> parent = id->Parent()) parent->DeleteFolder(id->GetID());
  TreeShapeChanged();
}

void TFRaveloSettings::CopyDevice(IFolder* device) {
  ZetPtr<IFolder> parent = device->Parent();
  auto* typed = dynamic_cast<IDevice*>(device);
  if (!parent || !typed) return;
  std::string id;
  NewSettingsId(id);
  ZetPtr<IFolder> copy;
  NewDeviceFolder(parent.get(), id, typed->GetDeviceType(), device->GetName(), copy);
  if (!copy) return;
  MergeSettings(device, copy.get());
  parent->AddFolder(copy);
  ShowNewFolder(copy.get());
}

void TFRaveloSettings::DeleteDevice(IFolder* device) {
  ZetPtr<IFolder> keep(device);
  if (IsActiveFolder(device)) {
    Prompts().Message(Handle(), L"Active devices can't be deleted.", L"Information...", MB_OK | MB_ICONINFORMATION);
    return;
  }
  if (Prompts().Message(Handle(), L"Do you really want to delete this device?", L"Confirmation...",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  ZetPtr<IFolder> parent = device->Parent();
  if (!parent) return;
  const std::wstring gone = AnsiToWide(device->GetID());
  for (int i = 0; i < parent->FolderCount(); ++i) {
    ZetPtr<IFolder> d = parent->GetFolder(i);
    for (int j = 0; d && j < d->FolderCount(); ++j) {
      ZetPtr<IFolder> id = d->GetFolder(j);
      auto link = id && id->Type_() == "id" ? FindStr(id.get(), "outputDevice") : nullptr;
      if (!link || link->GetValue() != gone) continue;
      // Redirected to the first other active device; with none the link stays.
      for (int k = 0; k < parent->FolderCount(); ++k) {
        ZetPtr<IFolder> other = parent->GetFolder(k);
        if (other && other.get() != d.get() && other->Type_() == "device" && IsActiveFolder(other.get())) {
          link->SetValue(AnsiToWide(other->GetID()));
          break;
        }
      }
    }
  }
  parent->DeleteFolder(device->GetID());
  TreeShapeChanged();
}
