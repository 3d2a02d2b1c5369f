// Benchmark: opening the dialog on the default tree and switching pages.
#include <cstdio>

#include "editorFixture.h"

namespace {
// Multiplying by 1000.0 turns the tick difference into a double before the division, so fractions
// of a millisecond survive: 25,000 ticks at 10,000,000 per second give 2.5.
double Ms(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return (b.QuadPart - a.QuadPart) * 1000.0 / f.QuadPart;
}
LARGE_INTEGER Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t;
}
}  // namespace

TEST_F(EditorTest, BenchOpenAndSwitch) {
  auto t0 = Now();
  ZetPtr<IFolder> tree;
  CreateDefaultSettings(tree);
  auto t1 = Now();
  // This form is never shown; it separates the cost of construction and destruction from that of
  // Open below.
  auto* form = new TFRaveloSettings();
  auto t2 = Now();
  delete form;
  auto t3 = Now();
  TFRaveloSettings* d = Open("127.0.0.1", "", tree);
  auto t4 = Now();
  ASSERT_TRUE(d);
  printf("default tree %.1f ms, construct %.1f ms, destroy %.1f, open %.1f ms\n", Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4));
  const wchar_t* folders[] = {L"smoothMotion", L"dithering", L"3dSettings", L"screenshots"};
  // Three rounds let the first visit to a page be compared with repeat visits.
  for (int round = 0; round < 3; ++round)
    for (const wchar_t* name : folders) {
      // The lookup stays outside the timed span, while NodeOf counts towards the switch.
      ZetPtr<IFolder> f = tree->FindFolder(name, true);
      auto a = Now();
      HTREEITEM node = NodeOf(*d->TreeView1, f.get());
      d->TreeView1->Select(node);
      auto b = Now();
      printf("switch to %ls: %.1f ms\n", name, Ms(a, b));
    }
  auto c0 = Now();
  d->Close();
  auto c1 = Now();
  Application::ProcessMessages();
  auto c2 = Now();
  printf("close %.1f ms, free %.1f ms\n", Ms(c0, c1), Ms(c1, c2));
}
