// Printing a bug report on paper: the print dialog, then the text in a small fixed-pitch font
// with a 2 cm left margin, a 1 cm right margin and 1 cm above the text, page after page.
#pragma once
#include <windows.h>
#include <commdlg.h>

#include <string>

#include "flSettings.h"

// Prints text. Without settings the print button's caption (the document name) comes from the
// settings of the calling module. False when nothing was printed: the loader lock is held, the
// user cancelled the dialog, or the printer refused the document or its first page.
bool PrintReportText(const std::wstring& text, HWND parentWnd, const ZetPtr<IFLSettings>& settings);

// The report's font on a printer: "Courier New" of 8 points, or another fixed-pitch face.
HFONT CreateReportPrintFont(HDC printerDc);

// The print dialog, asked for a device context. Tests replace it; nullptr restores the common
// dialog.
using TPrintDialog = BOOL(WINAPI*)(PRINTDLGW* dialog);
void SetPrintDialog(TPrintDialog dialog);
