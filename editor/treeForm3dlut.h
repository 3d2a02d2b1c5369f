// The settings dialog's 3DLUT tools: the check of a chosen file with the eeColor import, the
// pick and clear buttons of the calibration and HDR pages, and the long jobs behind progress
// alerts.
#pragma once
#include <windows.h>

#include <span>
#include <string>

class Control;
class IFolder;
class TFRaveloSettings;

// One file row of the calibration or HDR page: the stem names the edit (stem + "Edit") and its
// pick and clear buttons (stem + "Button", stem + "DelButton"); id is the value it shows.
struct T3dlutRow {
  const char* stem;
  const char* id;
  const wchar_t* caption;
};
// Lays out the rows from (x, y) on: label, disabled edit, pick and clear buttons.
void Add3dlutRows(TFRaveloSettings& f, Control* parent, std::span<const T3dlutRow> rows, int x, int y);
// Writes each row's edit text into its value (when the folder has it).
void Write3dlutRows(TFRaveloSettings& f, IFolder* folder, std::span<const T3dlutRow> rows);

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
