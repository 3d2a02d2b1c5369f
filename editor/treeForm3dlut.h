// The settings dialog's 3DLUT tools: the check of a chosen file with the eeColor import, the
// pick and clear buttons of the calibration and HDR pages, and the long jobs behind progress
// alerts.
#pragma once
#include <windows.h>

#include <string>

class TFRaveloSettings;

// Checks a renderer 3DLUT; with mayConvert an eeColor text file (".txt") is offered for import
// and fileName becomes the converted file. errorText: empty when the file passes, "-" when the
// user cancelled, else the message to show.
void CheckExternal3dlut(TFRaveloSettings& dialog, std::wstring& fileName, std::string& headerText, bool mayConvert,
                        bool hdr, bool& outputIsPq, std::wstring& errorText);

// Waits for a thread or process behind a progress alert over owner, in 10 ms slices that move
// the bar by step (wrapping at 1000) and keep the windows painted; returns its exit code.
DWORD WaitBehindProgressAlert(HWND owner, const std::wstring& title, const std::wstring& area, int step,
                              HANDLE waitable);
// Runs threadProc(parameter) on a new thread that way; 0 when the thread could not start.
DWORD RunBehindProgressAlert(HWND owner, const std::wstring& title, const std::wstring& area, int step,
                             LPTHREAD_START_ROUTINE threadProc, void* parameter);

// The picture of the editor's progress alerts.
inline constexpr const wchar_t* kWaitPicture = L"FLIPLWAIT";
