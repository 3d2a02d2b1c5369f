/* A module that carries nothing but a calibration resource. */
#include <windows.h>

__declspec(dllexport) int CalibFixture(void) { return 1; }
