// Times the settings tree's hot paths: building the default tree, exporting, importing and
// searching. Prints one line per step.
#include <windows.h>

#include <cstdio>

#include "benchClock.h"
#include "../settings/settingsFixture.h"

int main() {
  ZetPtr<IFolder> root;
  BenchTime("build the default tree", 200, [&] { CreateDefaultSettings(root); });
  ZetPtr<IFolder> full = settingsFixture::FullTree();
  BenchTime("build the full tree (3 devices, 3 groups)", 50, [&] { full = settingsFixture::FullTree(); });

  std::string defaults, blob;
  // The last export of each tree is kept, as the imports and the merge below read these strings.
  BenchTime("export the default tree", 500, [&] { defaults = root->Export(); });
  BenchTime("export the full tree", 500, [&] { blob = full->Export(); });
  std::printf("%-44s %10zu bytes\n", "export size, default tree", defaults.size());
  std::printf("%-44s %10zu bytes\n", "export size, full tree", blob.size());

  ZetPtr<IFolder> back;
  BenchTime("import the default tree", 500, [&] { back = ImportFolder(defaults, nullptr); });
  BenchTime("import the full tree", 500, [&] { back = ImportFolder(blob, nullptr); });
  // back holds the last import of the full tree, the default one having been overwritten, so this
  // checks the full tree alone. Exporting it again must give the same bytes as blob; a null import
  // or any difference ends the program with exit code 1 before the searches are timed.
  if (!back || back->Export() != blob) {
    std::printf("round trip FAILED\n");
    return 1;
  }

  ZetPtr<IValue> v;
  // v lives outside the lambda, so each search replaces the previous result.
  BenchTime("find the last schema value (recursive)", 20000,
       [&] { v = full->FindValue("key3dlutSplitScreen", true); });
  BenchTime("find a value in the active profile", 20000, [&] { v = full->FindValue("contentType", true); });
  BenchTime("find a missing value (whole tree)", 20000, [&] { v = full->FindValue("noSuchValue", true); });
  ZetPtr<IFolder> f;
  BenchTime("find the folder \"keys\" by name", 20000,
       [&] { f = full->FindFolder(L"keyboard shortcuts", true); });
  ZetPtr<IFolder> merged;
  // The input is the full tree's export, not the default tree's.
  BenchTime("load with merge into a fresh default tree", 20, [&] { LoadSettings(blob, true, merged); });
  return 0;
}
