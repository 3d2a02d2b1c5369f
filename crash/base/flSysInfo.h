// The machine and process facts of the bug report header, each as a text; empty when its source
// is not available (the header then leaves the item out).
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Whether the user is an administrator; none when that could not be asked (the routine was not to
// be had: the loader lock stayed held).
std::optional<bool> UserIsAdministrator();
std::wstring RemoteClientNameText();
std::wstring OsVersionText();
std::wstring OsLanguageText();
std::wstring SystemUpTimeText();

// Start-up records when the program started (performance counter in milliseconds).
void RecordProgramStartTime();
uint64_t ProgramStartTime();
uint64_t PerformanceMilliseconds();
std::wstring ProgramUpTimeText();
// The text for a start and a current time in milliseconds (start 0: unknown, empty).
std::wstring ProgramUpTimeTextAt(uint64_t startMs, uint64_t nowMs);

std::wstring ProcessorNameText();
// Every processor the system lists, however many.
int ProcessorCount();
// The count for a lookup of "has processor i a name" (i from 0).
int ProcessorCountOf(const std::function<bool(int)>& hasName);
// Double blanks reduced to one, blanks and control characters trimmed.
std::wstring TidyProcessorName(const std::wstring& name);

std::wstring PhysicalMemoryText();
std::wstring PhysicalMemoryTextOf(uint64_t availableBytes, uint64_t totalBytes);
std::wstring FreeResourcesText();
// "(C:) 12.34 GB"; empty for the drive "\" (a network path).
std::wstring FreeDiskSpaceText(wchar_t drive);
// The Windows drive's free space, and the program drive's when it differs.
std::wstring FreeDiskSpaceItem();
std::wstring FreeDiskSpaceItemOf(wchar_t windowsDrive, wchar_t programDrive,
                                 const std::function<std::wstring(wchar_t)>& driveText);
std::wstring DisplayModeText();

void ScanProcessMemory(uint64_t& allocated, uint64_t& largestFree);
std::wstring AllocatedMemoryText();
std::wstring LargestFreeBlockText();

// Two units of whole seconds: "1 day 1 hour ", "1 minute 1 second "; empty for 0.
std::wstring DurationText(int64_t seconds);
