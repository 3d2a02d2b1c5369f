// Times the settings tree's hot paths: building the default tree, exporting, importing and
// searching. Prints one line per step.
#include <windows.h>

#include <cstdio>

#include "benchClock.h"
#include "../settings/settingsFixture.h"

namespace {

template <class F>
void Time(const char* what, int rounds, F f) {
  f();  // warm up
  double start = BenchSeconds();
  for (int i = 0; i < rounds; ++i) f();
  double us = (BenchSeconds() - start) / rounds * 1e6;
  std::printf("%-44s %10.1f us  (%d rounds)\n", what, us, rounds);
}

}  // namespace

int main() {
  ZetPtr<IFolder> root;
  Time("build the default tree", 200, [&] { CreateDefaultSettings(root); });
  ZetPtr<IFolder> full = settingsFixture::FullTree();
  Time("build the full tree (3 devices, 3 groups)", 50, [&] { full = settingsFixture::FullTree(); });

  std::string defaults, blob;
  Time("export the default tree", 500, [&] { defaults = root->Export(); });
  Time("export the full tree", 500, [&] { blob = full->Export(); });
  std::printf("%-44s %10zu bytes\n", "export size, default tree", defaults.size());
  std::printf("%-44s %10zu bytes\n", "export size, full tree", blob.size());

  ZetPtr<IFolder> back;
  Time("import the default tree", 500, [&] { back = ImportFolder(defaults, nullptr); });
  Time("import the full tree", 500, [&] { back = ImportFolder(blob, nullptr); });
  if (!back || back->Export() != blob) {
    std::printf("round trip FAILED\n");
    return 1;
  }

  ZetPtr<IValue> v;
  Time("find the last schema value (recursive)", 20000,
       [&] { v = full->FindValue("key3dlutSplitScreen", true); });
  Time("find a value in the active profile", 20000, [&] { v = full->FindValue("contentType", true); });
  Time("find a missing value (whole tree)", 20000, [&] { v = full->FindValue("noSuchValue", true); });
  ZetPtr<IFolder> f;
  Time("find the folder \"keys\" by name", 20000,
       [&] { f = full->FindFolder(L"keyboard shortcuts", true); });
  ZetPtr<IFolder> merged;
  Time("load with merge into a fresh default tree", 20, [&] { LoadSettings(blob, true, merged); });
  return 0;
}
