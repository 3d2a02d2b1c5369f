/* Fixture library for the export and version readers: named, ordinal-only and forwarded
   exports (see toolsFixture.def). */
#include <windows.h>

int FixtureAdd(int a, int b) { return a + b; }
int FixtureMul(int a, int b) { return a * b; }
int FixtureHidden4(void) { return 4; }
int FixtureHidden5(void) { return 5; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
