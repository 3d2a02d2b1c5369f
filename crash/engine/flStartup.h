// Parts of the engine's start-up beside the handler: the calibration of the modules' code and
// data fields, the optional leak-checking library Faultline32.dll, and the system's fault
// reporting.
#pragma once
#include <windows.h>

#include <cstdint>

// ---- calibration ----

// The resource "ZET"/"CALIBRATE" of a module: exactly 20 bytes, code offset, data offset, code
// size, initialised and uninitialised data size. For the module of this copy of the library the
// offsets are distances from its code and data markers (high bit clear), for any other module
// the bases themselves (high bit set). The module's in-memory header then carries these values.
// False when the resource is missing, of another size or of the other kind.
bool CalibrateModule(HMODULE module);
// The program, the library's module when it differs, and every loaded ".bpl" module.
void CalibrateModules();
// The fixed point of the data calibration.
extern const volatile uint32_t DataBaseMarker;

// ---- the leak-checking library ----

// Binds "Faultline32.dll" from the program's folder once per process (never from the search
// order or other folders). Its GetApiVersion must answer 2; another version is reported once
// ("Faultline32.dll has the wrong version.") and not used. True when it is bound.
bool LoadLeakLibrary();
bool LeakLibraryBound();
bool EnableLeakChecking(HMODULE module, int flag);
bool EnableDebugMemoryManager(HMODULE module, bool overrunOnly);
void ReleaseLeakModule(HMODULE module);
// Keeps a block the engine holds for the life of the process out of the leak report.
bool ExcludeFromLeakReport(const void* block);
// Start-up: the switches of the library's settings (CrashOnBuffer with CrashOnUnderrun,
// ReportLeaks) turn the debug memory manager and leak checking on.
void StartLeakSupport();

// ---- the system's fault reporting ----

using TReportFault = DWORD(WINAPI*)(EXCEPTION_POINTERS* pointers, DWORD flags);
// Start-up: ReportFault of FaultRep.dll, on systems of version 6 and later. The library is taken
// from the system folder only: one of that name beside the program would be anyone's code.
void FindReportFault();
// Tests put their own routine in place of the system's; nullptr: none.
void SetReportFault(TReportFault routine);
TReportFault ReportFaultRoutine();
// Before an exception is handed to the handling thread: an access violation at an address whose
// module's settings have WindowsLogo on goes to the system's fault reporting (exception record
// of the object, the context, flag 0). True when it went there: the program cannot continue.
bool ReportFaultFirst(const void* object, uintptr_t address, const CONTEXT* context);
