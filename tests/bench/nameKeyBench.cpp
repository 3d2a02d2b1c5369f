// Times a key typed into a name on the settings dialog with 300 devices and 50 profiles (a
// profile's, a profile group's and a device's name), beside a peer from the same run: the same
// keys typed into a bare edit of a bare window, which only shows them. Each key is followed
// until it is painted; which windows a key paints, and their paints' time, follow each measure.
// Also prints what the dialog did per key before: one export of the tree.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <uxtheme.h>
#include <vssym32.h>

#include "benchClock.h"
#include "treeForm.h"

namespace {

constexpr int kDevices = 300;
constexpr int kGroups = 10, kProfilesPerGroup = 5;
constexpr int kKeys = 200;  // per measure: a letter, then Backspace, and again

bool Keep(HWND, const std::string&, const std::string&) { return true; }

ZetPtr<IFolder> BigTree() {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  for (int i = 0; i < kDevices; ++i) {
    ZetPtr<IFolder> device;
    NewDeviceFolder(devices.get(), "dev" + std::to_string(i), "flatPanel", L"Display " + std::to_wstring(i + 1), device);
    devices->AddFolder(device);
  }
  const char* const ids[kGroups] = {"deinterlacing", "artifactRemoval", "enhancements", "zoomControl", "chromaUp",
                                    "lumaUp",        "lumaDown",        "upRefine",     "basicRendering", "smoothMotion"};
  for (const char* id : ids) {
    ZetPtr<IFolder> f = root->FindFolder(std::wstring(id, id + strlen(id)), true);
    ZetPtr<IProfileRoot> group = f->Parent()->CreateProfileGroup({id}, L"", L"Profile 1");
    for (int p = 2; p <= kProfilesPerGroup; ++p) group->AddProfile(L"Profile " + std::to_wstring(p));
    ZetCast<IStringValue>(group->FindValue("autoselectRules", false))
        ->SetValue(L"if (hdr) \"Profile 1\" elseif (srcWidth > 1920) \"Profile 2\" else \"Profile 3\"");
  }
  return root;
}

void Settle(HWND wnd) {
  Application::ProcessMessages();
  RedrawWindow(wnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  GdiFlush();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Keys {
  double median, worst;
};

// Each key as the edit gets it from the keyboard, followed until painted; the median and the
// slowest key.
Keys TypeKeys(HWND edit, HWND top) {
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0x7FFF, 0x7FFF);
  std::vector<double> keys;
  for (int i = 0; i < kKeys; ++i) {
    const double start = BenchSeconds();
    SendMessageW(edit, WM_CHAR, i % 2 ? VK_BACK : L'x', 1);
    Settle(top);
    keys.push_back(BenchSeconds() - start);
  }
  return {Median(keys), *std::max_element(keys.begin(), keys.end())};
}

LRESULT CALLBACK PeerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, msg, wp, lp); }

// The peer: a bare window with a bare edit of the name edit's size and text.
Keys PeerKeys(HWND like) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PeerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ThxNameKeyPeer";
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  RegisterClassW(&wc);
  RECT r;
  GetWindowRect(like, &r);
  wchar_t text[256] = {};
  GetWindowTextW(like, text, 256);
  HWND top = CreateWindowExW(0, L"ThxNameKeyPeer", L"peer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 120, nullptr,
                             nullptr, wc.hInstance, nullptr);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", text, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10,
                              r.right - r.left, r.bottom - r.top, top, nullptr, wc.hInstance, nullptr);
  SendMessageW(edit, WM_SETFONT, SendMessageW(like, WM_GETFONT, 0, 0), TRUE);
  Settle(top);
  const Keys t = TypeKeys(edit, top);
  DestroyWindow(top);
  return t;
}

// Which windows of the dialog paint while keys are typed: each window's procedure is wrapped for
// the time of a measure and counts its paints (a print by its own code counts as one) and their
// time, the messages sent from within (a parent's background, say) included.
class PaintWatch {
 public:
  explicit PaintWatch(HWND top) {
    windows_.clear();
    Wrap(top, 0);
    EnumChildWindows(top, &Wrap, 0);
  }
  ~PaintWatch() {
    for (auto& [w, e] : windows_) SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(e.old));
  }
  void Print(int keys) const {
    for (const auto& [w, e] : windows_) {
      if (!e.paints) continue;
      wchar_t cls[64] = {};
      GetClassNameW(w, cls, 64);
      const Control* c = Control::FromHandle(w);
      std::printf("    painted: %-24s %-16ls on %3d of %d keys, %6.2f ms a key\n", c ? c->Name().c_str() : "?", cls,
                  e.paints, keys, e.seconds / keys * 1e3);
    }
  }

 private:
  struct Entry {
    WNDPROC old = nullptr;
    int paints = 0;
    double seconds = 0;
    int depth = 0;
  };
  static inline std::map<HWND, Entry> windows_;
  static BOOL CALLBACK Wrap(HWND w, LPARAM) {
    windows_[w].old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    return TRUE;
  }
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    Entry& e = windows_[w];
    const bool paint = msg == WM_PAINT || msg == WM_PRINTCLIENT || msg == WM_ERASEBKGND || msg == WM_NCPAINT;
    if (!paint || e.depth > 0) return CallWindowProcW(e.old, w, msg, wp, lp);
    ++e.depth;
    const double start = BenchSeconds();
    const LRESULT r = CallWindowProcW(e.old, w, msg, wp, lp);
    e.seconds += BenchSeconds() - start;
    if (msg == WM_PAINT || msg == WM_PRINTCLIENT) ++e.paints;
    --e.depth;
    return r;
  }
};

// A tab's themed picture drawn alone into a small bitmap, until flushed: the tab control draws
// one such picture per tab each time it paints, whatever part of it is to be painted.
double TabPicture(HWND tab, int part, int state) {
  HTHEME theme = GetWindowTheme(tab);
  if (!theme) return 0;
  RECT item{};
  SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  HDC screen = GetDC(tab);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, item.right, item.bottom);
  HGDIOBJ old = SelectObject(dc, bitmap);
  std::vector<double> v;
  for (int i = 0; i < 40; ++i) {
    const double start = BenchSeconds();
    DrawThemeBackground(theme, dc, part, state, &item, nullptr);
    GdiFlush();
    v.push_back(BenchSeconds() - start);
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(tab, screen);
  return Median(v);
}

IFolder* FirstOfType(IFolder* folder, const char* type) {
  for (int i = 0; i < folder->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = folder->GetFolder(i); f->Type_() == type) return f.get();
  return nullptr;
}

HTREEITEM NodeOf(TreeView& tv, IFolder* folder, HTREEITEM parent = nullptr) {
  for (HTREEITEM n = tv.FirstChild(parent); n; n = tv.NextSibling(n)) {
    if (reinterpret_cast<IFolder*>(tv.Data(n)) == folder) return n;
    if (HTREEITEM found = NodeOf(tv, folder, n)) return found;
  }
  return nullptr;
}

}  // namespace

int main() {
  ZetPtr<IFolder> root = BigTree();
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  IFolder* device = devices->GetFolder(kDevices / 2).get();
  IFolder* group = FirstOfType(root->FindFolder(L"processing", false).get(), "profileRoot");
  IFolder* profile = group && group->FolderCount() > 2 ? group->GetFolder(2).get() : nullptr;
  if (!profile) {
    std::printf("no profile in the tree\n");
    return 1;
  }
  TreeFormOpen(root, "127.0.0.1", L"Cinema", &Keep, "", false);
  TFRaveloSettings* d = SettingsDialogs().back();
  Settle(d->Handle());

  struct Measure {
    const char* what;
    IFolder* folder;
    const char* edit;
  } measures[] = {
      {"a key in a profile's name", profile, "ProfileNameEdit"},
      {"a key in a profile group's name", group, "ProfileRootNameEdit"},
      {"a key in a device's name", device, "DeviceNameEdit"},
  };
  std::printf("a key typed into a name with %d devices and %d profiles, until painted; medians (and the slowest) of %d keys\n",
              kDevices, kGroups * kProfilesPerGroup, kKeys);
  std::printf("%-44s %21s %21s\n", "measure", "dialog", "peer");
  for (const Measure& m : measures) {
    SendMessageW(d->TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET,
                 reinterpret_cast<LPARAM>(NodeOf(*d->TreeView1, m.folder)));
    Settle(d->Handle());
    HWND edit = d->Ctl<Edit>(m.edit).Handle();
    TypeKeys(edit, d->Handle());  // warm
    const Keys ours = TypeKeys(edit, d->Handle());
    const Keys peer = PeerKeys(edit);
    std::printf("%-44s %8.2f ms (%7.2f) %8.2f ms (%7.2f)   ratio %.1f\n", m.what, ours.median * 1e3, ours.worst * 1e3,
                peer.median * 1e3, peer.worst * 1e3, ours.median / peer.median);
    PaintWatch watch(d->Handle());
    TypeKeys(edit, d->Handle());
    watch.Print(kKeys);
  }
  // Parts of a key: a node's relabel (its row shown, and scrolled away), and a tab caption's
  // change, each until painted.
  auto part = [&](const char* what, auto step) {
    std::vector<double> v;
    for (int i = 0; i < kKeys; ++i) {
      const double start = BenchSeconds();
      step(i % 2 != 0);
      Settle(d->Handle());
      v.push_back(BenchSeconds() - start);
    }
    std::printf("%-44s %8.2f ms\n", what, Median(v) * 1e3);
  };
  TreeView& tree = *d->TreeView1;
  tree.Select(NodeOf(tree, device));
  Settle(d->Handle());
  const HTREEITEM shown = tree.Selected();
  const std::wstring name = tree.Text(shown);
  part("the relabel of a shown node", [&](bool odd) { tree.SetText(shown, odd ? name + L"x" : name); });
  const HTREEITEM away = NodeOf(tree, devices->GetFolder(2).get());
  const std::wstring awayName = tree.Text(away);
  part("the relabel of a node scrolled away", [&](bool odd) { tree.SetText(away, odd ? awayName + L"x" : awayName); });
  TabSheet* sheet = d->PageControl1->ActivePage();
  const std::wstring caption = sheet->Caption();
  part("a tab caption's change", [&](bool odd) { sheet->SetCaption(odd ? caption + L"x" : caption); });
  const HWND tabs = d->PageControl1->Handle();
  std::printf("%-44s %8.2f ms\n", "the chosen tab's themed picture alone", TabPicture(tabs, TABP_TOPTABITEMLEFTEDGE, TIS_SELECTED) * 1e3);
  std::printf("%-44s %8.2f ms\n", "a tab's themed picture, not chosen", TabPicture(tabs, TABP_TABITEM, TIS_NORMAL) * 1e3);
  std::vector<double> exports;
  for (int i = 0; i < 9; ++i) {
    const double start = BenchSeconds();
    const std::string e = root->Export();
    exports.push_back(BenchSeconds() - start);
  }
  std::printf("%-44s %8.2f ms %11s   (the Apply check of each key before)\n", "one export of the whole tree",
              Median(exports) * 1e3, "-");
  d->Close();
  Application::ProcessMessages();
  return 0;
}
