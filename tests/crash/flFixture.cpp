// A DLL with its own copy of the crash library and its own crash settings: the settings tests
// check what the copies of one process share, the validation tests use its objects.
#include <windows.h>

#include <cwchar>
#include <stdexcept>
#include <string>

#include "flBase.h"
#include "flSettings.h"
#include "zetTypes.h"

#define FIXTURE_EXPORT extern "C" __declspec(dllexport)

namespace {

std::wstring gLast;

HMODULE Self() {
  HMODULE m = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Self), &m);
  return m;
}

}  // namespace

// Classes of this module: the validation walks their ancestors across module borders.
class FixtureError : public ZetException {
 public:
  using ZetException::ZetException;
};
class FixtureRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

FIXTURE_EXPORT int FixtureSmtpPort() { return static_cast<int>(ModuleSettingsOf(Self())->GetSmtpPort()); }

FIXTURE_EXPORT bool FixtureShared() {
  ZetPtr<IFLModuleSettings> s = ModuleSettingsOf(Self());
  return s->IsValid() && SettingsBufferShared();
}

// A text setting of any module, read through this module's copy of the library.
FIXTURE_EXPORT const wchar_t* FixtureGetPropStr(HMODULE module, const char* name) {
  gLast = ModuleSettingsOf(module)->GetPropStr(name);
  return gLast.c_str();
}

FIXTURE_EXPORT void* FixtureNewObject(int kind) {
  switch (kind) {
    case 0: return new FixtureError(L"fixture message");
    case 1: return new FixtureRangeError("fixture range");
    default: return nullptr;
  }
}

FIXTURE_EXPORT void FixtureFreeObject(int kind, void* object) {
  if (kind == 0) delete static_cast<FixtureError*>(object);
  if (kind == 1) delete static_cast<FixtureRangeError*>(object);
}

// Whether the loader lock was seen held while the DLL was attached, and later, outside.
namespace {
bool gLockedAtAttach = false;
}
FIXTURE_EXPORT bool FixtureLoaderLockedAtAttach() { return gLockedAtAttach; }

// The settings of the code that called into the DLL, seen from the DLL's copy of the library.
FIXTURE_EXPORT HMODULE FixtureCallerSettingsModule() { return CallerSettings()->Module(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) gLockedAtAttach = IsLoaderLocked(0);
  return TRUE;
}
