// What makes the stand-in renderer testable: a call log (a file named by RAVELO_LOG), scripted
// answers for its getters (RAVELO_SCRIPT, "key=value" entries separated by ";"), and, when
// RAVELO_CONTROL is set, a local control pipe "\\.\pipe\ravelo-<pid>" through which a test
// changes answers and fires the renderer's callbacks from the renderer's own thread.
#pragma once
#include <windows.h>

#include <string>

// One line in the call log.
void RvLog(const std::string& line);

// Scripted values: getter answers ("StayOnTop", "TpgGetHdr"...), result overrides ("hr:name"),
// hidden interfaces ("no:ITestPatternConfig2"). Missing keys give `fallback`.
long RvValue(const std::string& key, long fallback);
bool RvHas(const std::string& key);
void RvSet(const std::string& key, long value);
// Applies "key=value;key=value" entries; false when one is malformed (the rest still apply).
bool RvApplyScript(const std::string& script);

// The renderer instance that the control pipe talks to.
class IRaveloControlTarget {
 public:
  virtual std::string HandleControl(const std::string& request) = 0;
  // Keeps the instance alive while a request runs outside the registration lock.
  virtual bool HoldTarget() = 0;  // false when the instance is already going away
  virtual void UnholdTarget() = 0;

 protected:
  ~IRaveloControlTarget() = default;
};
void RvSetTarget(IRaveloControlTarget* target);
// Clears the registration when it is still `target`.
void RvClearTarget(IRaveloControlTarget* target);
// Starts the pipe server once per process when RAVELO_CONTROL asks for it.
void RvStartControl();
