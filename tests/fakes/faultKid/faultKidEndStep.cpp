// faultKid's kinds for the program's end held by what a worker holds. Each ends with the worker's
// report, saved by the worker, and the program closes (exit code 1):
//   endstep  the main thread's access violation is reported first and closes the program; the
//            handling thread, running the program's end step, needs the heap while a worker
//            holds its lock and writes to address $10. The worker takes its request over, and
//            its own end finds the end step run by the handling thread, held for good
#include <string>

#include "faultKid.h"
#include "flBase.h"

bool RunEndStepKind(const std::wstring& kind, int& code) {
  if (kind != L"endstep") return false;
  code = HeldInsideLock("endstep", FaultSeams().endStepRunning, false);
  return true;
}
