// Rangeset: the levels tweaker.
#include <windows.h>

#include "TweakerMainForm.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RangesetRun(); }
