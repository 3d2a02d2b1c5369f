// Reading the screen back, for the tests and for the test programs that run without the test
// framework (the i686 lane's driver).
#pragma once

#include <windows.h>

#include <vector>

namespace testsupport {

// The pixels the screen shows in a rectangle (screen coordinates) as 32-bit BGRA rows, top row
// first, read as they are: nothing is painted again first.
bool CaptureScreenRect(const RECT& rc, std::vector<unsigned char>& bgra);

}  // namespace testsupport
