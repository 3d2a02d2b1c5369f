// The settings dialog's frame: creation, the list of open dialogs, the folder tree with its
// pictures and custom drawing, the choice of page for a folder and the remembered selection.
#include "treeForm.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "treeFormEdit.h"
#include "treeFormImages.h"
#include "treeFormPages.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

std::vector<TFRaveloSettings*> gDialogs;
// Read by other threads (IsSettingsDialogOpen) while the main thread changes the list.
std::atomic<int> gDialogCount{0};
// The open dialogs are asked, one after the other, before the program ends.
bool gEndWalk = false;

constexpr const char* kRaveloKey = "Software\\pelmor\\Ravelo";

// Nearest folder of the given type from folder upwards (folder itself included).
IFolder* NearestOfType(IFolder* folder, const char* type1, const char* type2 = nullptr) {
  for (ZetPtr<IFolder> f(folder); f; f = f->Parent())
    if (f->Type_() == type1 || (type2 && f->Type_() == type2)) return f.get();
  return nullptr;
}

}  // namespace

std::wstring DoubleAmpersands(const std::wstring& s) {
  std::wstring r;
  for (wchar_t c : s) {
    r += c;
    if (c == L'&') r += L'&';
  }
  return r;
}

std::wstring RaveloVersionText(uint64_t v, const std::wstring& designText) {
  if (v == 0) return designText;
  const unsigned major = static_cast<unsigned>(v >> 48), minor = static_cast<unsigned>((v >> 32) & 0xFFFF),
                 release = static_cast<unsigned>((v >> 16) & 0xFFFF), build = static_cast<unsigned>(v & 0xFFFF);
  std::wstring head = L"Ravelo v" + std::to_wstring(major) + L"." + std::to_wstring(minor);
  if (build == 777) return head + L"." + std::to_wstring(release) + L"  (test build)";
  if (build != 0) return head + L"." + std::to_wstring(release) + L"." + std::to_wstring(build);
  if (release != 0) return head + L"." + std::to_wstring(release);
  return head;
}

uint64_t KeptFileVersion(const std::wstring& file) {
  // Reading a module's version loads the file twice; its size and time are one question.
  struct Seen {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    uint64_t version = 0;
  };
  static std::mutex lock;
  static std::map<std::wstring, Seen> seen;
  WIN32_FILE_ATTRIBUTE_DATA now{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &now)) return 0;
  std::lock_guard<std::mutex> hold(lock);
  Seen& s = seen[file];
  if (memcmp(&now, &s.attributes, sizeof now) != 0) {
    s.version = ReadFileVersionW(file);
    s.attributes = now;
  }
  return s.version;
}

uint64_t InstalledRaveloVersion() { return KeptFileVersion(ExeFolder() + L"Ravelo.ax"); }

const std::vector<TFRaveloSettings*>& SettingsDialogs() { return gDialogs; }

void TreeFormOpen(const ZetPtr<IFolder>& settings, const std::string& ip, const std::wstring& pcName,
                  TApplySettingsProc applyProc, const std::string& lastKey, bool showActiveProfiles) {
  for (TFRaveloSettings* d : gDialogs)
    if (d->FIp == ip) {
      if (IsIconic(d->Handle())) ShowWindow(d->Handle(), SW_RESTORE);
      // Not over a question the program asks before it ends (this dialog's own, too): that
      // question comes forward instead.
      if (!Application::KeepQuestionInFront()) SetForegroundWindow(d->Handle());
      return;
    }
  if (!settings) return;
  auto* d = new TFRaveloSettings();
  gDialogs.push_back(d);
  gDialogCount.store(static_cast<int>(gDialogs.size()));

  d->VersionLabel->SetCaption(RaveloVersionText(InstalledRaveloVersion(), d->VersionLabel->Caption()));
  std::wstring name = pcName;
  if (name.empty() && ip == "127.0.0.1") name = ReadComputerName();
  const std::wstring wip(ip.begin(), ip.end());
  d->FPcTitle = name.empty() ? wip : L"\"" + name + L"\" (" + wip + L")";
  d->SetCaption(L"Ravelo settings - " + d->FPcTitle);
  d->FSettings = settings;
  d->FIp = ip;
  d->FApplyProc = applyProc;
  d->FOldExport = settings->Export();
  d->FOldPrint = ExportFingerprint(settings.get());
  d->FShowActiveProfiles = showActiveProfiles;
  d->RebuildTree(true, lastKey);
  d->Show();
}

bool TreeFormIsOpen() { return gDialogCount.load() > 0; }

bool TreeFormHasUnappliedChanges() {
  return std::any_of(gDialogs.begin(), gDialogs.end(), [](TFRaveloSettings* d) { return d->HasUnappliedChanges(); });
}

bool TreeFormQueryEnd() {
  // One question at a time: an end asked for again while the dialogs are asked leaves the
  // answer to the question that shows.
  if (gEndWalk || TreeFormEndQuestionShowing()) return false;
  struct Walking {
    Walking() { gEndWalk = true; }
    ~Walking() { gEndWalk = false; }
  } walking;
  // Each question runs a message loop in which the user may close other dialogs (or open one).
  // A dialog that closed meanwhile has left the list and is passed over; the hold keeps its
  // object until the walk is done, so that no dialog asked is a freed one.
  Application::FreeHold hold;
  std::vector<TFRaveloSettings*> asked;
  for (;;) {
    auto next = std::find_if(gDialogs.begin(), gDialogs.end(), [&](TFRaveloSettings* d) {
      return std::find(asked.begin(), asked.end(), d) == asked.end();
    });
    if (next == gDialogs.end()) return true;
    asked.push_back(*next);
    if (!(*next)->QueryEnd()) return false;
  }
}

bool TreeFormIsListed(const TFRaveloSettings* d) { return std::find(gDialogs.begin(), gDialogs.end(), d) != gDialogs.end(); }


TSettingsDialogEntry TreeFormDialogEntry() {
  TSettingsDialogEntry e;
  e.open = &TreeFormOpen;
  e.isOpen = &TreeFormIsOpen;
  e.queryEnd = &TreeFormQueryEnd;
  return e;
}

// ---------------------------------------------------------------------------------------------
// Creation and closing

TFRaveloSettings::TFRaveloSettings()
    : Form(FormArgs{.name = "FRaveloSettings",
                    .caption = L"Ravelo settings",
                    .clientWidth = 760,
                    .clientHeight = 448,
                    .border = FormBorder::Dialog,
                    .position = FormPosition::ScreenCenter,
                    .topmost = true,
                    .keyPreview = true,
                    .minimizeBox = true}) {
  BuildFrame();
  FormCreate();
}

TFRaveloSettings::~TFRaveloSettings() {
  if (ImageList24) ImageList_Destroy(ImageList24);
}

void TFRaveloSettings::BuildFrame() {
  auto* tree = Add<TreeView>(ControlArgs{"TreeView1", L"", 8, 8, 241, 410, nullptr, cfShowSelAlways});
  TreeView1 = tree;
  PageControl1 = Add<PageControl>(ControlArgs{"PageControl1", L"", 257, 8, 495, 410});
  VersionLabel = Add<Label>(ControlArgs{"VersionLabel", L"Ravelo", 10, 427, 240, 0});
  VersionLabel->SetFontColor(GetSysColor(COLOR_GRAYTEXT));
  OkBtn = Add<Button>(ControlArgs{"OkBtn", L"OK", 515, 421, 75, 23, nullptr, cfDefault});
  CancelBtn = Add<Button>(ControlArgs{"CancelBtn", L"Cancel", 596, 421, 75, 23, nullptr, cfCancel});
  ApplyBtn = Add<Button>(ControlArgs{"ApplyBtn", L"&Apply", 677, 421, 75, 23, nullptr, cfDisabled});
  ModesTimer = AddTimer("ModesTimer", 1000, false);
  ModesTimer->OnTimer = [this](Timer&) { ModesTimerTimer(); };

  TreeView1->OnChange = [this](Control&) { TreeView1Change(); };
  tree->OnCustomDrawItem = [this](HTREEITEM, NMTVCUSTOMDRAW& cd) -> LRESULT {
    // The item's folder comes with the drawing notice; asking the tree would be a message more
    // for every item painted.
    auto* folder = reinterpret_cast<IFolder*>(cd.nmcd.lItemlParam);
    if (!folder) return CDRF_DODEFAULT;
    const bool selected = (cd.nmcd.uItemState & CDIS_SELECTED) != 0;
    bool bold = false;
    if (folder->Type_() == "profile") {
      auto* profile = dynamic_cast<IProfile*>(folder);
      if (FShowActiveProfiles && profile && profile->IsActive()) {
        bold = true;
        if (!selected) cd.clrText = GetSysColor(COLOR_WINDOWTEXT);
      }
    } else {
      auto* device = dynamic_cast<IDevice*>(folder);
      bold = device && device->RenderTarget();
      IFolder* owner = NearestOfType(folder, "device", "id");
      if (owner && !selected) {
        bool active = true;
        if (auto* id = dynamic_cast<IIDFolder*>(owner)) active = id->GetActive();
        else if (auto* dev = dynamic_cast<IDevice*>(owner)) active = dev->Active();
        if (!active) cd.clrText = RGB(128, 128, 128);
      }
    }
    if (!bold) return CDRF_DODEFAULT;
    SelectObject(cd.nmcd.hdc, Application::BoldDialogFont());
    return CDRF_NEWFONT;
  };
  OkBtn->OnClick = [this](Control&) { OkBtnClick(); };
  ApplyBtn->OnClick = [this](Control&) { ApplyBtnClick(); };
  CancelBtn->OnClick = [this](Control&) { Close(); };
  OnClose = [this](Form&, CloseAction& action) { FormClose(action); };
  OnMessage = [this](Control&, UINT msg, WPARAM, LPARAM lp, LRESULT& result) {
    if (msg == WM_TREE_SCROLL_HOME) {
      TreeScrollHome();
      result = 0;
      return true;
    }
    if (msg == WM_DEFERRED_CHANGE) {
      AnyChange(nullptr);
      result = 0;
      return true;
    }
    if (msg == WM_QUERYENDSESSION) {
      // The session ends with the program: the same question as at Exit; Cancel keeps both.
      // While the dialogs are asked for another end, that question decides.
      result = !gEndWalk && QueryEnd() ? TRUE : FALSE;
      return true;
    }
    if (msg == WM_DISPLAYCHANGE) DisplayChangeMsg();
    // Keeps the window's place in the z-order when the system moves it.
    if (msg == WM_WINDOWPOSCHANGING) {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (pos->flags == 0x213) pos->flags = 0x217;
    }
    return false;
  };
  WireTreeEditing(*this);
}

void TFRaveloSettings::FormCreate() {
  InstallSaveCheck3dlut();
  ImageList24 = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 16, 16);
  int* const slots[] = {&FBeamer, &FCrtBeamer, &FFlatPanel, &FCrt, &FReceiver, &FUnknown, &FID, &FSetting};
  static constexpr const wchar_t* kNames[] = {L"BEAMER", L"CRTBEAMER", L"FLATPANEL", L"CRT",
                                              L"RECEIVER", L"UNKNOWN", L"ID", L"SETTINGS3"};
  int indices[std::size(kNames)];
  AddFormPictures(ImageList24, kNames, indices);
  for (size_t i = 0; i < std::size(kNames); ++i) *slots[i] = indices[i];
  TreeView1->SetImages(ImageList24);
  BuildModeList();
}

void TFRaveloSettings::FormClose(CloseAction& action) {
  auto it = std::find(gDialogs.begin(), gDialogs.end(), this);
  if (it != gDialogs.end()) {
    *it = gDialogs.back();
    gDialogs.pop_back();
    gDialogCount.store(static_cast<int>(gDialogs.size()));
    if (gDialogs.empty() && OnLastSettingsDialogClosed) OnLastSettingsDialogClosed();
  }
  action = CloseAction::Free;
}

bool TFRaveloSettings::HasUnappliedChanges() const { return FSettings && ExportFingerprint(FSettings.get()) != FOldPrint; }

// ---------------------------------------------------------------------------------------------
// The tree

IFolder* TFRaveloSettings::SelectedFolder() const {
  HTREEITEM node = TreeView1->Selected();
  return node ? reinterpret_cast<IFolder*>(TreeView1->Data(node)) : nullptr;
}

bool TFRaveloSettings::HasUnknownDevice(IFolder* folder) const {
  for (int i = 0; i < folder->FolderCount(); ++i) {
    auto device = ZetCast<IDevice>(folder->GetFolder(i));
    if (device && device->Type_() == "device" && device->GetDeviceType() == "unknown") return true;
  }
  return false;
}

void TFRaveloSettings::GetDeviceImageIndex(IFolder* folder, int& imageIndex, int& selectedIndex) const {
  const std::string& type = folder->Type_();
  if (type == "id") {
    imageIndex = selectedIndex = FID;
  } else if (type == "device") {
    auto* device = dynamic_cast<IDevice*>(folder);
    const std::string deviceType = device ? device->GetDeviceType() : std::string();
    imageIndex = deviceType == "beamer"      ? FBeamer
                 : deviceType == "crtBeamer" ? FCrtBeamer
                 : deviceType == "flatPanel" ? FFlatPanel
                 : deviceType == "crt"       ? FCrt
                 : deviceType == "receiver"  ? FReceiver
                                             : FUnknown;
    selectedIndex = imageIndex;
  } else if (folder->FolderCount() > 0 || folder->ValueCount() == 0) {
    imageIndex = 4;
    selectedIndex = 6;
  } else {
    imageIndex = selectedIndex = FSetting;
  }
}

std::string SettingsKeyOfFolder(IFolder* folder) {
  std::string path = folder->GetID();
  for (ZetPtr<IFolder> p = folder->Parent(); p; p = p->Parent()) path = p->GetID() + "\\" + path;
  return path.size() > 5 ? path.substr(5) : std::string();
}

HTREEITEM TFRaveloSettings::AddTreeNodes(HTREEITEM parentNode, IFolder* folder, int depth,
                                         const std::string& selectKey, bool newParent) {
  HTREEITEM result = nullptr;
  // A node just added has no children yet; asking the tree costs more than the answer.
  HTREEITEM current = newParent ? nullptr : TreeView1->FirstChild(parentNode);
  bool hideScreenConfig = false;
  if (folder->Type_() == "device") {
    auto* device = dynamic_cast<IDevice*>(folder);
    hideScreenConfig = !device || FindNoCaseA("beamer", device->GetDeviceType()) == 0;
  }
  std::vector<ZetPtr<IFolder>> shown;
  for (int i = 0; i < folder->FolderCount(); ++i) {
    ZetPtr<IFolder> sub = folder->GetFolder(i);
    if (sub && !(hideScreenConfig && sub->GetID() == "screenConfig")) shown.push_back(sub);
  }
  for (const ZetPtr<IFolder>& sub : shown) {
    while (current && TreeView1->Text(current) != sub->GetName()) {
      HTREEITEM next = TreeView1->NextSibling(current);
      TreeView1->Delete(current);
      current = next;
    }
    int image = -1, selected = -1;
    GetDeviceImageIndex(sub.get(), image, selected);
    HTREEITEM node;
    const bool isNew = !current;
    if (current) {
      node = current;
      current = TreeView1->NextSibling(current);
      TVITEMW item{};
      item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
      item.hItem = node;
      item.iImage = image;
      item.iSelectedImage = selected;
      item.lParam = reinterpret_cast<LPARAM>(sub.get());
      SendMessageW(TreeView1->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    } else {
      // A new node comes with its text, pictures, folder and expanded state in one message.
      const bool expanded = (depth == 1 && HasUnknownDevice(sub.get())) || depth > 2;
      TVINSERTSTRUCTW ins{};
      ins.hParent = parentNode ? parentNode : TVI_ROOT;
      ins.hInsertAfter = TVI_LAST;
      ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE;
      ins.item.pszText = const_cast<wchar_t*>(sub->GetName().c_str());
      ins.item.iImage = image;
      ins.item.iSelectedImage = selected;
      ins.item.lParam = reinterpret_cast<LPARAM>(sub.get());
      ins.item.state = expanded ? TVIS_EXPANDED : 0;
      ins.item.stateMask = TVIS_EXPANDED;
      node = reinterpret_cast<HTREEITEM>(
          SendMessageW(TreeView1->Handle(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    }
    HTREEITEM found = AddTreeNodes(node, sub.get(), depth + 1, selectKey, isNew);
    if (!result) result = found;
    if (!result) {
      auto* device = dynamic_cast<IDevice*>(sub.get());
      if (device && sub->Type_() == "device" && device->GetDeviceType() == "unknown")
        result = node;
      else if (!selectKey.empty() && SettingsKeyOfFolder(sub.get()) == selectKey)
        result = node;
    }
  }
  while (current) {
    HTREEITEM next = TreeView1->NextSibling(current);
    TreeView1->Delete(current);
    current = next;
  }
  return result;
}

void TFRaveloSettings::RebuildTree(bool selectNode, const std::string& selectKey) {
  NameIdentificationFolders(FSettings.get());
  HWND tv = TreeView1->Handle();
  SendMessageW(tv, WM_SETREDRAW, FALSE, 0);
  struct Redraw {
    HWND wnd;
    ~Redraw() {
      SendMessageW(wnd, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(wnd, nullptr, TRUE);
    }
  } redraw{tv};
  // Deleting a node can move the selection; the page follows once the tree is complete.
  HTREEITEM node;
  {
    struct Flag {
      bool& f;
      ~Flag() { f = false; }
    } flag{rebuilding_ = true};
    node = AddTreeNodes(nullptr, FSettings.get(), 1, selectKey);
  }
  if (selectNode) {
    if (!node && !TreeView1->Selected()) node = TreeView1->FirstChild(nullptr);
    if (node) {
      SendMessageW(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
      // Selected before the tree takes the focus: a tree without a selection selects its first
      // node when it gets the focus, and that node's page would be made and loaded for nothing.
      // A dialog that is not shown yet focuses the tree when it shows.
      if (TreeView1->Selected() == node) TreeView1Change();
      else TreeView1->Select(node);
      SetActiveControl(TreeView1);
      return;
    }
  }
  if (HTREEITEM sel = TreeView1->Selected()) {
    SendMessageW(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(sel));
    if (!selectNode) TreeView1Change();
  }
}

void TFRaveloSettings::ShowFolderNode(IFolder* folder) {
  std::vector<IFolder*> path;
  for (ZetPtr<IFolder> f(folder); f && f.get() != FSettings.get(); f = f->Parent()) path.push_back(f.get());
  HTREEITEM node = nullptr;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    HTREEITEM child = TreeView1->FirstChild(node);
    while (child && reinterpret_cast<IFolder*>(TreeView1->Data(child)) != *it) child = TreeView1->NextSibling(child);
    if (!child) return;
    node = child;
  }
  if (!node) return;
  SendMessageW(TreeView1->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
  TreeView1->Select(node);
  SetActiveControl(TreeView1);
}

void TFRaveloSettings::ShowRenamedFolder(const std::wstring& name) {
  if (HTREEITEM node = TreeView1->Selected()) TreeView1->SetText(node, name);
  if (shownPage_) shownPage_->SetCaption(DoubleAmpersands(name));
}

// ---------------------------------------------------------------------------------------------
// Page choice

namespace {

// Tab captions of the pages that keep their own (the others show their folder's name).
constexpr std::pair<std::string_view, const wchar_t*> kPageCaptions[] = {
    {"IdTab", L"Identification"},        {"EdidTab", L"EDID"},
    {"Edid2Tab", L"Raw EDID"},           {"OutputDeviceTab", L"Output Device"},
    {"CustomModesTab", L"Custom Modes"}, {"YCMS1Tab", L"yCMS Measurements"},
};

std::wstring PageCaption(std::string_view name) {
  for (const auto& [page, caption] : kPageCaptions)
    if (page == name) return caption;
  return std::wstring(name.begin(), name.end() - (name.ends_with("Tab") ? 3 : 0));
}

}  // namespace

TabSheet* TFRaveloSettings::EnsurePage(std::string_view name) {
  if (TabSheet* sheet = Page(name)) return sheet;
  const TPageDef* def = FindPageDef(name);
  if (!def) return nullptr;
  // Made without its tab, so that nothing changes on screen until the page is shown; companion
  // pages are made when they are first shown, each in its designed place among the pages.
  auto* sheet = Add<TabSheet>(ControlArgs{def->name, PageCaption(def->name), 0, 0, 0, 0, PageControl1, cfHidden});
  sheet->Tag = def->version;
  int place = 0;
  for (int i = 0; i < PageControl1->PageCount(); ++i)
    if (const TPageDef* other = FindPageDef(PageControl1->Page(i)->Name()); other && other < def) ++place;
  sheet->SetPageIndex(place);
  if (def->build) def->build(*this, *sheet);
  // A page that nothing filled (its controls are not built yet) says so, rather than showing a
  // blank sheet.
  if (sheet->Children().empty()) BuildNotBuiltTab(*this, *sheet);
  // Access keys per page (one page shows at a time), none taking the dialog's own.
  std::wstring used;
  for (Control* own : {static_cast<Control*>(OkBtn), static_cast<Control*>(CancelBtn), static_cast<Control*>(ApplyBtn)})
    if (wchar_t key = AccessKeyOf(own->Caption())) used += key;
  const std::wstring dialogKeys = used;
  AssignAccessKeys(*this, sheet, used, dialogKeys);
  // A companion made while its main page shows a folder is filled for that folder.
  const TPageDef* shown = shownPage_ ? FindPageDef(shownPage_->Name()) : nullptr;
  if (def->companion && def->load && shown && shown->group == def->group)
    if (IFolder* folder = SelectedFolder()) {
      struct Suspend {
        int& n;
        ~Suspend() { --n; }
      } suspend{++FIgnoreChange};
      def->load(*this, folder);
    }
  return sheet;
}

const TPageDef* TFRaveloSettings::PageDefForFolder(IFolder* folder) const {
  const std::string& type = folder->Type_();
  if (type == "profileParent") return FindPageDef("ProfileParentTab");
  if (type == "profileRoot") return FindPageDef("ProfileRootTab");
  if (type == "profile") return FindPageDef("ProfileTab");
  if (folder->TabName().empty()) return FindPageDef("FolderTab");
  const TPageDef* def = FindPageDef(folder->TabName());
  if (!def) return FindPageDef("UnknownTab");
  if (def->version < folder->TabCompatible()) return FindPageDef("TooOldTab");
  return def;
}

TabSheet* TFRaveloSettings::PageForFolder(IFolder* folder) {
  const TPageDef* def = PageDefForFolder(folder);
  return def ? EnsurePage(def->name) : nullptr;
}

void TFRaveloSettings::TreeView1Change() {
  if (rebuilding_) return;
  IFolder* folder = SelectedFolder();
  if (!folder) return;
  TabSheet* page = PageForFolder(folder);
  if (!page) return;
  const TPageDef* before = shownPage_ ? FindPageDef(shownPage_->Name()) : nullptr;
  // The old sheet, the new one and the strip change once, when the page is loaded.
  PageControl1->BeginUpdate();
  struct Update {
    PageControl* pages;
    ~Update() { pages->EndUpdate(); }
  } update{PageControl1};
  const std::string& name = page->Name();
  if (name != "IdTab" && name != "EdidTab") page->SetCaption(DoubleAmpersands(folder->GetName()));
  LoadSettingsPage(page, folder);

  bool receiver = false;
  if (IFolder* device = NearestOfType(ZetPtr<IFolder>(folder->Parent()).get(), "device"))
    if (auto* d = dynamic_cast<IDevice*>(device)) receiver = d->GetDeviceType() == "receiver";
  bool devicesActive = false;
  if (name == "DisplayModesTab" && FIp == "127.0.0.1") {
    ZetPtr<IFolder> parent = folder->Parent();
    if (auto device = ZetCast<IDevice>(parent); device && parent->Type_() == "device") {
      devicesActive = device->Active();
    } else if (parent && parent->Type_() == "profile") {
      ZetPtr<IFolder> group = parent->Parent();
      auto owner = group ? ZetCast<IDevice>(group->Parent()) : ZetPtr<IDevice>();
      devicesActive = owner && owner->Active();
    }
  }
  auto* ycms = Find<RadioButton>("CalibrateYCmsRadio");
  auto companion = [&](const std::string& n) {
    if (n == "Edid2Tab") return name == "EdidTab";
    if (n == "OutputDeviceTab") return (name == "IdTab" || name == "EdidTab") && receiver;
    if (n == "YCMS1Tab") return name == "CalibrationTab" && ycms && ycms->Checked();
    if (n == "CustomModesTab") return devicesActive;
    return false;
  };
  page->SetTabVisible(true);
  PageControl1->SetActivePage(page);
  // Only tabs of the page shown before and of this page can change: a page shows with its
  // companions, which are its group.
  const TPageDef* now = FindPageDef(name);
  auto inGroup = [](const TPageDef& def, const TPageDef* of) {
    return of && (&def == of || (of->group != 0 && def.group == of->group));
  };
  for (const TPageDef& def : SettingsPages()) {
    if (&def == now || !(inGroup(def, before) || inGroup(def, now))) continue;
    const bool visible = companion(def.name);
    TabSheet* p = visible ? EnsurePage(def.name) : Page(def.name);
    if (p) p->SetTabVisible(visible);
  }
  WriteRegistryString(HKEY_CURRENT_USER, kRaveloKey, "LastSettingsKey", SettingsKeyOfFolder(folder));
  // The tree view scrolls to a node after it has told the selection, from the key or the call
  // that chose it: afterwards.
  PostMessageW(Handle(), WM_TREE_SCROLL_HOME, 0, 0);
}

void TFRaveloSettings::TreeScrollHome() {
  HTREEITEM node = TreeView1->Selected();
  HWND tv = TreeView1->Handle();
  SCROLLINFO si{sizeof si, SIF_POS};
  if (!node || !GetScrollInfo(tv, SB_HORZ, &si) || si.nPos <= 0) return;
  const RECT text = TreeView1->NodeRect(node);
  RECT client;
  GetClientRect(tv, &client);
  if (text.right > text.left && text.right + si.nPos <= client.right)
    SendMessageW(tv, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Small helpers

std::wstring ReadComputerName() {
  wchar_t buf[261] = {};
  DWORD size = 261;
  if (!GetComputerNameW(buf, &size)) return {};
  return std::wstring(buf, std::min<DWORD>(size, 260));
}

bool WriteRegistryString(HKEY root, const std::string& keyPath, const std::string& valueName,
                         const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}
