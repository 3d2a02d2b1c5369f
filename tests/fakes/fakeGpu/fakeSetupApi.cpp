// A simulated setup library for the GPU reset: display adapters with the hardware ids of the
// state's "setupdevice" lines; "fail <entry> <error>" makes an entry fail with that last error.
#include <windows.h>
// Our own definitions of the entries, not imports.
#define WINSETUPAPI
#include <setupapi.h>

#include <cstring>

#include "fakeGpuState.h"

using namespace fakegpu;

namespace {
// An arbitrary non-null value that is only ever compared, never dereferenced.
const HDEVINFO kList = reinterpret_cast<HDEVINFO>(intptr_t(0x5E7));
const GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Returns true when the call may go on. The last error is set after Log, because the file calls in
// there change it too.
bool Enter(const State& s, const std::string& name, const std::string& args = "") {
  Log(name + (args.empty() ? "" : " " + args));
  if (int f = s.Fail(name)) {
    SetLastError(DWORD(f));
    return false;
  }
  return true;
}
}  // namespace

#define SETUP_EXPORT extern "C" __declspec(dllexport)

SETUP_EXPORT HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* cls, PCSTR enumerator, HWND, DWORD flags) {
  State s = State::Load();
  // Failure is INVALID_HANDLE_VALUE, not null, as callers of the real function expect.
  if (!Enter(s, "SetupDiGetClassDevsA", std::to_string(flags))) return INVALID_HANDLE_VALUE;
  // Only a query for the display class without an enumerator string is answered.
  if (!cls || !IsEqualGUID(*cls, kDisplayClass) || enumerator) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return kList;
}

SETUP_EXPORT BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO list) {
  // The state is not loaded here, so a "fail" line has no effect on this entry; the log line lets
  // a test see that the list was released.
  Log("SetupDiDestroyDeviceInfoList");
  return list == kList;
}

SETUP_EXPORT BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA device) {
  State s = State::Load();
  if (!Enter(s, "SetupDiEnumDeviceInfo", std::to_string(index))) return FALSE;
  // The caller must set cbSize before each enumeration, as with the real function.
  if (list != kList || !device || device->cbSize != sizeof *device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // This error is the normal end of the caller's loop, not a failure.
  if (index >= s.All("setupdevice").size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // DevInst carries the position to the later calls, counted from 1 so that 0 can mean a record
  // never filled in.
  device->DevInst = index + 1;
  return TRUE;
}

SETUP_EXPORT BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO list, PSP_DEVINFO_DATA device, DWORD property,
                                                            PDWORD type, PBYTE buffer, DWORD size, PDWORD required) {
  State s = State::Load();
  const auto devices = s.All("setupdevice");
  // This entry bypasses Enter: it is neither logged nor open to injected failures. DevInst is
  // checked against the lines as they are now.
  if (list != kList || !device || device->DevInst == 0 || device->DevInst > devices.size() ||
      property != SPDRP_HARDWAREID) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A multi-string: the id, a second id, and the closing zero.
  std::string value = devices[device->DevInst - 1] + std::string(1, '\0') + "PCI\\CC_0300" + std::string(2, '\0');
  if (type) *type = REG_MULTI_SZ;
  // Type and size are reported before the buffer check, so a first call with a null buffer learns
  // the size. A 12-character id needs 12 + 1 + 11 + 2 = 26 bytes.
  if (required) *required = DWORD(value.size());
  if (!buffer || size < value.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, value.data(), value.size());
  return TRUE;
}

SETUP_EXPORT BOOL WINAPI SetupDiSetClassInstallParamsA(HDEVINFO list, PSP_DEVINFO_DATA device,
                                                        PSP_CLASSINSTALL_HEADER header, DWORD size) {
  State s = State::Load();
  // The header is the first member of SP_PROPCHANGE_PARAMS, so this cast holds only for callers
  // that pass that record.
  const auto* p = reinterpret_cast<const SP_PROPCHANGE_PARAMS*>(header);
  // The parameters are only logged, in the order header size, install function, state change,
  // scope, profile, passed size. Nothing is kept for SetupDiChangeState.
  if (!Enter(s, "SetupDiSetClassInstallParamsA",
             p ? std::to_string(p->ClassInstallHeader.cbSize) + " " + std::to_string(p->ClassInstallHeader.InstallFunction) +
                     " " + std::to_string(p->StateChange) + " " + std::to_string(p->Scope) + " " +
                     std::to_string(p->HwProfile) + " " + std::to_string(size)
               : "null"))
    return FALSE;
  return list == kList && device && header != nullptr;
}

SETUP_EXPORT BOOL WINAPI SetupDiChangeState(HDEVINFO list, PSP_DEVINFO_DATA device) {
  State s = State::Load();
  // The logged number tells which adapter was restarted: 1 is the first "setupdevice" line.
  if (!Enter(s, "SetupDiChangeState", device ? std::to_string(device->DevInst) : "null")) return FALSE;
  return list == kList && device != nullptr;
}
