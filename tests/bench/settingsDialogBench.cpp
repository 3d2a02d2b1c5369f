// Times the settings dialog against a bare Win32 window of the same windows (dialogPeer.h), both
// in this program and in the same rounds, alternating which goes first: opening until painted,
// the first visit of each page (which makes it) and the switches between pages once they exist.
// Prints one line per measure with the dialog's time, the peer's and their ratio, then the shares
// of the open, then every page.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchClock.h"
#include "dialogPeer.h"
#include "treeForm.h"
#include "treeFormImages.h"

namespace {

constexpr const char* kFirstKey = "rendering\\smoothMotion";
constexpr int kOpens = 31;  // opens of each for the open and its shares, alternating
constexpr int kRounds = 15;  // opens of each that visit every page, alternating
constexpr int kPasses = 3;  // switches through every page per such open

bool Keep(HWND, const std::string&, const std::string&) { return true; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The default tree with a projector that has an identification, so that the device pages show.
ZetPtr<IFolder> BenchTree() {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
  ZetPtr<IFolder> device, id;
  NewDeviceFolder(devices.get(), "dev1", "beamer", L"Projector", device);
  NewIdFolder("dev1id", "id", L"identification", id);
  device->AddFolder(id);
  devices->AddFolder(device);
  return root;
}

// Whatever is waiting runs, and everything invalid is painted.
void Settle(HWND wnd) {
  Application::ProcessMessages();
  RedrawWindow(wnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  GdiFlush();
}

// The folder's item; with open, opening the items on the way as a user would (before the clock
// starts).
HTREEITEM ItemOf(TreeView& tv, IFolder* folder, bool open = true, HTREEITEM parent = nullptr) {
  for (HTREEITEM n = tv.FirstChild(parent); n; n = tv.NextSibling(n)) {
    if (reinterpret_cast<IFolder*>(tv.Data(n)) == folder) return n;
    if (open && !tv.Expanded(n)) tv.Expand(n, true);
    if (HTREEITEM found = ItemOf(tv, folder, open, n)) return found;
  }
  return nullptr;
}

// Every folder shown in the tree, in tree order.
void Folders(IFolder* folder, std::vector<ZetPtr<IFolder>>& out) {
  for (int i = 0; i < folder->FolderCount(); ++i) {
    ZetPtr<IFolder> sub = folder->GetFolder(i);
    out.push_back(sub);
    Folders(sub.get(), out);
  }
}

// The path of a folder below the root, as the dialog remembers it.
std::string KeyOf(IFolder* folder) {
  std::string key;
  for (ZetPtr<IFolder> f(folder); f && f->Parent(); f = f->Parent()) key = f->GetID() + (key.empty() ? "" : "\\") + key;
  return key;
}

// One page the bench visits: the first folder in tree order that shows it, by its path.
struct Visit {
  std::string page, key;
  size_t controls = 0;
};

IFolder* FolderAt(IFolder* root, const std::string& key) {
  std::vector<ZetPtr<IFolder>> all;
  Folders(root, all);
  for (const auto& f : all)
    if (KeyOf(f.get()) == key) return f.get();
  return nullptr;
}

struct Times {
  std::vector<double> open;
  std::map<std::string, std::vector<double>> first, switches;
  std::vector<double> all;  // every switch
};

// Opens the dialog on the first page until it is painted.
TFRaveloSettings* ProjectOpen(Times& t, ZetPtr<IFolder> root = BenchTree(), bool close = true) {
  double start = BenchSeconds();
  TreeFormOpen(root, "127.0.0.1", L"Cinema", &Keep, kFirstKey, false);
  TFRaveloSettings* d = SettingsDialogs().back();
  Settle(d->Handle());
  t.open.push_back(BenchSeconds() - start);
  if (!close) return d;
  d->Close();
  Application::ProcessMessages();
  return nullptr;
}

// One open of the dialog, every page visited once, then kPasses switches through them all.
void ProjectRound(const std::vector<Visit>& visits, Times& t) {
  ZetPtr<IFolder> root = BenchTree();
  TFRaveloSettings* d = ProjectOpen(t, root, false);
  double start;
  for (int pass = 0; pass <= kPasses; ++pass) {
    for (const Visit& v : visits) {
      if (pass == 0 && v.key == kFirstKey) continue;
      HTREEITEM item = ItemOf(*d->TreeView1, FolderAt(root.get(), v.key));
      Settle(d->Handle());
      start = BenchSeconds();
      SendMessageW(d->TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
      Settle(d->Handle());
      const double s = BenchSeconds() - start;
      if (pass == 0) {
        t.first[v.page].push_back(s);
      } else {
        t.switches[v.page].push_back(s);
        t.all.push_back(s);
      }
    }
  }
  d->Close();
  Application::ProcessMessages();
}

size_t FirstPage(const std::vector<Visit>& visits) {
  size_t i = 0;
  while (visits[i].key != kFirstKey) ++i;
  return i;
}

// Opens the peer on the first page until it is painted.
std::unique_ptr<dialogpeer::Window> PeerOpen(const dialogpeer::Dialog& dialog,
                                             const std::vector<dialogpeer::Page>& pages,
                                             const std::vector<Visit>& visits,
                                             const std::map<std::string, intptr_t>& items, Times& t) {
  auto w = std::make_unique<dialogpeer::Window>(dialog, pages);
  const double start = BenchSeconds();
  w->Open(FirstPage(visits), items.at(kFirstKey));
  Settle(w->Handle());
  t.open.push_back(BenchSeconds() - start);
  return w;
}

void PeerRound(const dialogpeer::Dialog& dialog, const std::vector<dialogpeer::Page>& pages,
               const std::vector<Visit>& visits, const std::map<std::string, intptr_t>& items, Times& t) {
  const size_t firstPage = FirstPage(visits);
  std::unique_ptr<dialogpeer::Window> opened = PeerOpen(dialog, pages, visits, items, t);
  dialogpeer::Window& w = *opened;
  double start;
  for (int pass = 0; pass <= kPasses; ++pass) {
    for (size_t i = 0; i < visits.size(); ++i) {
      if (pass == 0 && i == firstPage) continue;
      Settle(w.Handle());
      start = BenchSeconds();
      w.Switch(i, items.at(visits[i].key));
      Settle(w.Handle());
      const double s = BenchSeconds() - start;
      if (pass == 0) {
        t.first[visits[i].page].push_back(s);
      } else {
        t.switches[visits[i].page].push_back(s);
        t.all.push_back(s);
      }
    }
  }
}

// The shares of an open, step by step, on a dialog made here as TreeFormOpen makes it.
enum Share { shFrame, shImages, shModes, shVersion, shExport, shTree, shPage, shSelect, shLoad, shRegistry, shShow, shCount };
constexpr const char* kShareNames[shCount] = {
    "  form, frame controls, pictures, mode list",
    "    of which the tree's pictures",
    "    of which the mode list",
    "  renderer's version read for its label",
    "  settings kept as they were at the open",
    "  tree items",
    "  first page made",
    "  first item selected (page load, tabs, companions)",
    "    of which the page's load",
    "    of which remembering the key",
    "  show and paint",
};

void ProjectShares(std::vector<double> (&out)[shCount]) {
  ZetPtr<IFolder> root = BenchTree();
  double start = BenchSeconds();
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 32, 32);
  static constexpr const wchar_t* kNames[] = {L"BEAMER", L"CRTBEAMER", L"FLATPANEL", L"CRT",
                                              L"RECEIVER", L"UNKNOWN", L"ID", L"SETTINGS3"};
  int indices[std::size(kNames)];
  AddFormPictures(list, kNames, indices);
  out[shImages].push_back(BenchSeconds() - start);
  ImageList_Destroy(list);

  start = BenchSeconds();
  auto* d = new TFRaveloSettings();
  out[shFrame].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  d->BuildModeList();
  out[shModes].push_back(BenchSeconds() - start);

  start = BenchSeconds();
  d->VersionLabel->SetCaption(RaveloVersionText(InstalledRaveloVersion(), d->VersionLabel->Caption()));
  out[shVersion].push_back(BenchSeconds() - start);
  d->FSettings = root;
  d->FIp = "127.0.0.1";
  d->FApplyProc = &Keep;
  start = BenchSeconds();
  d->FOldExport = root->Export();
  out[shExport].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  d->RebuildTree(false, "");
  out[shTree].push_back(BenchSeconds() - start);

  IFolder* first = FolderAt(root.get(), kFirstKey);
  HTREEITEM item = ItemOf(*d->TreeView1, first, false);
  start = BenchSeconds();
  TabSheet* page = d->PageForFolder(first);
  out[shPage].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  d->TreeView1->Select(item);
  out[shSelect].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  d->LoadSettingsPage(page, first);
  out[shLoad].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  WriteRegistryString(HKEY_CURRENT_USER, "Software\\pelmor\\Ravelo", "LastSettingsKey", kFirstKey);
  out[shRegistry].push_back(BenchSeconds() - start);

  start = BenchSeconds();
  d->Show();
  Settle(d->Handle());
  out[shShow].push_back(BenchSeconds() - start);
  d->Close();
  Application::ProcessMessages();
}

void PeerShares(const dialogpeer::Dialog& dialog, const std::vector<dialogpeer::Page>& pages,
                const std::vector<Visit>& visits, const std::map<std::string, intptr_t>& items,
                std::vector<double> (&out)[shCount]) {
  const size_t firstPage = FirstPage(visits);
  dialogpeer::Window w(dialog, pages);
  double start = BenchSeconds();
  w.Frame();
  const double frame = BenchSeconds() - start;
  start = BenchSeconds();
  w.Images();
  out[shImages].push_back(BenchSeconds() - start);
  out[shFrame].push_back(frame + out[shImages].back());
  start = BenchSeconds();
  w.Items();
  out[shTree].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  w.MakePage(firstPage);
  out[shPage].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  w.Switch(firstPage, items.at(kFirstKey));
  out[shSelect].push_back(BenchSeconds() - start);
  start = BenchSeconds();
  w.Show();
  Settle(w.Handle());
  out[shShow].push_back(BenchSeconds() - start);
}

void Line(const char* what, double ours, double peer, const char* note = "") {
  if (peer > 0)
    std::printf("%-48s %8.1f ms %8.1f ms   ratio %.2f%s\n", what, ours * 1e3, peer * 1e3, ours / peer, note);
  else
    std::printf("%-48s %8.1f ms %8s      ratio -   (the peer has no such step)\n", what, ours * 1e3, "-");
}

// Between two runs: after a window with many controls is destroyed, Wine does part of the work
// when the next top-level window is shown (a quarter of a second after a dialog that made all its
// pages). A window of no interest takes that, so that every measured open starts alike.
void Rest() {
  Application::ProcessMessages();
  dialogpeer::RegisterClasses();
  HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"ThxPeerForm", L"", WS_POPUP, 0, 0, 8, 8, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(w, SW_SHOW);
  DestroyWindow(w);
  Application::ProcessMessages();
}

// A picture of the window as a BMP file, to compare the dialog and its peer by eye.
void SaveBmp(HWND wnd, const std::string& path) {
  RECT r;
  GetWindowRect(wnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB};
  void* bits = nullptr;
  HDC src = GetWindowDC(wnd);
  HDC dc = CreateCompatibleDC(src);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  BitBlt(dc, 0, 0, w, h, src, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD size = DWORD(((w * 3 + 3) & ~3) * h);
  BITMAPFILEHEADER fh{0x4D42, DWORD(sizeof fh + sizeof bi.bmiHeader + size), 0, 0, DWORD(sizeof fh + sizeof bi.bmiHeader)};
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    std::fwrite(bits, size, 1, f);
    std::fclose(f);
  }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  ReleaseDC(wnd, src);
}

}  // namespace

int main(int argc, char** argv) {
  // With a folder argument the bench only saves pictures of the dialog and its peer on every
  // page there (dialog-<page>.bmp, peer-<page>.bmp).
  const std::string shots = argc > 1 ? std::string(argv[1]) + "\\" : std::string();
  // A first open starts the window layer and builds every page once; the peer's windows are
  // read from it.
  ZetPtr<IFolder> root = BenchTree();
  TreeFormOpen(root, "127.0.0.1", L"Cinema", &Keep, kFirstKey, false);
  TFRaveloSettings* d = SettingsDialogs().back();
  Settle(d->Handle());
  // The tree as it opens: which items are open decides how many the first paint draws.
  const dialogpeer::Dialog dialog = dialogpeer::DescribeDialog(*d, *d->TreeView1, *d->PageControl1, d->ImageList24);
  std::vector<Visit> visits;
  std::vector<ZetPtr<IFolder>> all;
  Folders(root.get(), all);
  std::map<std::string, intptr_t> items;  // key -> the dialog's item data, which the peer's items carry
  for (const auto& f : all) {
    TabSheet* sheet = d->PageForFolder(f.get());
    if (!sheet) continue;
    if (std::none_of(visits.begin(), visits.end(), [&](const Visit& v) { return v.page == sheet->Name(); }))
      visits.push_back({sheet->Name(), KeyOf(f.get())});
  }
  std::vector<dialogpeer::Page> pages;
  for (Visit& v : visits) {
    IFolder* f = FolderAt(root.get(), v.key);
    HTREEITEM item = ItemOf(*d->TreeView1, f);
    d->TreeView1->Select(item);
    Settle(d->Handle());
    pages.push_back(dialogpeer::DescribePage(*d, *d->PageControl1->ActivePage()));
    v.controls = pages.back().windows.size();
  }
  for (const auto& f : all) items[KeyOf(f.get())] = reinterpret_cast<intptr_t>(f.get());
  d->Close();
  Application::ProcessMessages();
  // The peer's items carry the folders of the described tree; the bench's later trees are new,
  // so the peer finds its items by path.
  std::map<std::string, intptr_t> peerItems = items;

  if (!shots.empty()) {
    ZetPtr<IFolder> tree = BenchTree();
    TreeFormOpen(tree, "127.0.0.1", L"Cinema", &Keep, kFirstKey, false);
    TFRaveloSettings* dlg = SettingsDialogs().back();
    dialogpeer::Window w(dialog, pages);
    w.Open(FirstPage(visits), peerItems.at(kFirstKey));
    for (size_t i = 0; i < visits.size(); ++i) {
      dlg->TreeView1->Select(ItemOf(*dlg->TreeView1, FolderAt(tree.get(), visits[i].key)));
      w.Switch(i, peerItems.at(visits[i].key));
      ShowWindow(w.Handle(), SW_HIDE);
      Settle(dlg->Handle());
      SaveBmp(dlg->Handle(), shots + "dialog-" + visits[i].page + ".bmp");
      ShowWindow(w.Handle(), SW_SHOWNA);
      ShowWindow(dlg->Handle(), SW_HIDE);
      Settle(w.Handle());
      SaveBmp(w.Handle(), shots + "peer-" + visits[i].page + ".bmp");
      ShowWindow(dlg->Handle(), SW_SHOWNA);
    }
    dlg->Close();
    Application::ProcessMessages();
    return 0;
  }

  Times ours, peer;
  std::vector<double> shares[shCount], peerShares[shCount];
  Rest();
  {
    Times warm;
    PeerRound(dialog, pages, visits, peerItems, warm);
    ProjectRound(visits, warm);
  }
  Rest();
  // Opens alone, many of them: an open varies more than a switch.
  std::vector<double> opens, peerOpens;
  for (int r = 0; r < kOpens; ++r) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (r % 2 == 0)) {
        Times t;
        ProjectOpen(t);
        opens.push_back(t.open.back());
        Rest();
        ProjectShares(shares);
        Rest();
      } else {
        Times t;
        PeerOpen(dialog, pages, visits, peerItems, t);
        peerOpens.push_back(t.open.back());
        Rest();
        PeerShares(dialog, pages, visits, peerItems, peerShares);
        Rest();
      }
    }
  }
  for (int r = 0; r < kRounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (r % 2 == 0)) ProjectRound(visits, ours);
      else PeerRound(dialog, pages, visits, peerItems, peer);
      Rest();
    }
  }


  // The largest page: the most windows.
  const Visit& largest = *std::max_element(visits.begin(), visits.end(),
                                           [](const Visit& a, const Visit& b) { return a.controls < b.controls; });
  std::string slowestName, peerSlowestName;
  double slowest = 0, peerSlowest = 0;
  for (const Visit& v : visits) {
    if (v.key == kFirstKey) continue;
    if (Median(ours.switches[v.page]) > slowest) slowest = Median(ours.switches[v.page]), slowestName = v.page;
  }
  peerSlowest = Median(peer.switches[slowestName]);

  std::printf("settings dialog against a bare window of the same windows, alternating; medians of %d opens each,\n"
              "of %d first visits and %d switches to each page\n",
              kOpens, kRounds, kRounds * kPasses);
  std::printf("%-48s %11s %11s\n", "measure", "dialog", "peer");
  Line("open until painted", Median(opens), Median(peerOpens));
  const std::string firstVisit = "first visit of the largest page (" + largest.page + ")";
  Line(firstVisit.c_str(), Median(ours.first[largest.page]), Median(peer.first[largest.page]));
  Line("median switch", Median(ours.all), Median(peer.all));
  const std::string slow = "slowest switch (" + slowestName + ")";
  Line(slow.c_str(), slowest, peerSlowest);

  std::printf("\nshares of the open\n");
  for (int s = 0; s < shCount; ++s) Line(kShareNames[s], Median(shares[s]), Median(peerShares[s]));

  std::printf("\n%-20s %8s | %27s | %27s\n", "page", "windows", "first visit: dialog  peer", "switch: dialog  peer");
  for (const Visit& v : visits) {
    const double f = Median(ours.first[v.page]), pf = Median(peer.first[v.page]);
    const double s = Median(ours.switches[v.page]), ps = Median(peer.switches[v.page]);
    if (v.key == kFirstKey)
      std::printf("%-20s %8zu | %27s | %7.1f %6.1f ratio %4.2f\n", v.page.c_str(), v.controls, "(opened on it)", s * 1e3,
                  ps * 1e3, s / ps);
    else
      std::printf("%-20s %8zu | %7.1f %6.1f ratio %4.2f | %7.1f %6.1f ratio %4.2f\n", v.page.c_str(), v.controls,
                  f * 1e3, pf * 1e3, f / pf, s * 1e3, ps * 1e3, s / ps);
  }
  return 0;
}
