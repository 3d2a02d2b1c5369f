// Times the settings dialog: opening it on the default tree (creation, tree, first page, show)
// and switching between pages by selecting their folders. Prints one line per step.
#include <windows.h>

#include <cstdio>

#include "benchClock.h"
#include "treeForm.h"

namespace {

HTREEITEM NodeOf(TreeView& tv, IFolder* folder, HTREEITEM parent = nullptr) {
  for (HTREEITEM n = tv.FirstChild(parent); n; n = tv.NextSibling(n)) {
    if (reinterpret_cast<IFolder*>(tv.Data(n)) == folder) return n;
    if (HTREEITEM found = NodeOf(tv, folder, n)) return found;
  }
  return nullptr;
}

bool Keep(HWND, const std::string&, const std::string&) { return true; }

}  // namespace

int main() {
  constexpr int kOpens = 5;
  double openTotal = 0;
  for (int i = 0; i < kOpens; ++i) {
    ZetPtr<IFolder> root;
    CreateDefaultSettings(root);
    const double start = BenchSeconds();
    TreeFormOpen(root, "127.0.0.1", L"Cinema", &Keep, "rendering\\smoothMotion", false);
    Application::ProcessMessages();
    if (i > 0) openTotal += BenchSeconds() - start;  // the first open also starts the window layer
    SettingsDialogs().back()->Close();
    Application::ProcessMessages();
  }
  std::printf("%-44s %10.1f ms  (%d rounds)\n", "open the dialog on the default tree", openTotal / (kOpens - 1) * 1e3,
              kOpens - 1);

  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  TreeFormOpen(root, "127.0.0.1", L"Cinema", &Keep, "", false);
  TFRaveloSettings* d = SettingsDialogs().back();
  const wchar_t* folders[] = {L"smoothMotion", L"dithering", L"3dSettings", L"screenshots", L"devices"};
  constexpr int kRounds = 10;
  for (int round = 0; round <= kRounds; ++round) {
    if (round == 1) openTotal = BenchSeconds();  // round 0 makes each page once
    for (const wchar_t* name : folders) {
      ZetPtr<IFolder> f = root->FindFolder(name, true);
      SendMessageW(d->TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET,
                   reinterpret_cast<LPARAM>(NodeOf(*d->TreeView1, f.get())));
      Application::ProcessMessages();
    }
  }
  const int switches = kRounds * static_cast<int>(std::size(folders));
  std::printf("%-44s %10.1f ms  (%d switches)\n", "switch pages (load, tabs, registry)",
              (BenchSeconds() - openTotal) / switches * 1e3, switches);
  d->Close();
  Application::ProcessMessages();
  return 0;
}
