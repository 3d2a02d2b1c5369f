// Times the settings dialog: opening it on the default tree (creation, tree, first page, show)
// and switching between pages by selecting their folders, the first visit of a page (which
// makes it) apart from the later ones. Prints one line per measure.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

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
  const wchar_t* folders[] = {L"chromaUp",     L"lumaUp",          L"lumaDown",          L"upRefine",
                              L"enhancements", L"artifactRemoval", L"deinterlacing",     L"basicRendering",
                              L"tradeQuality", L"windowedTweaks",  L"exclusiveSettings", L"smoothMotion",
                              L"dithering",    L"3dSettings",      L"screenshots",       L"devices"};
  constexpr int kRounds = 10;
  std::vector<double> first, later;
  const char* slowestName = "";
  double slowest = 0;
  for (int round = 0; round <= kRounds; ++round) {
    for (const wchar_t* name : folders) {
      ZetPtr<IFolder> f = root->FindFolder(name, true);
      HTREEITEM node = NodeOf(*d->TreeView1, f.get());
      const double start = BenchSeconds();
      SendMessageW(d->TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
      Application::ProcessMessages();
      UpdateWindow(d->Handle());  // the page is on screen
      const double t = BenchSeconds() - start;
      (round == 0 ? first : later).push_back(t);
      if (round > 0 && t > slowest) {
        slowest = t;
        slowestName = d->PageControl1->ActivePage()->Name().c_str();
      }
    }
  }
  std::printf("%-44s %10.1f ms  (%s)\n", "slowest page switch", slowest * 1e3, slowestName);
  std::printf("%-44s %10.1f ms  (%zu switches)\n", "median page switch", Median(later) * 1e3, later.size());
  std::printf("%-44s %10.1f ms  (%zu pages)\n", "slowest first visit of a page (makes it)",
              *std::max_element(first.begin(), first.end()) * 1e3, first.size());
  d->Close();
  Application::ProcessMessages();
  return 0;
}
