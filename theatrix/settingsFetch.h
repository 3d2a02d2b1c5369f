// Settings of a PC: fetched from one of its renderer instances (or the local settings files)
// for the settings editor, and delivered back the same way.
#pragma once
#include <windows.h>
#include <string>

// A settings blob is accepted when it starts with "zcfg" and the frame version 1; the rest
// from offset 16 on is the settings tree's export.
bool AcceptSettingsBlob(const std::string& blob, std::string& exportBytes);

void EditSettings(const std::string& ip, const std::wstring& pcName);
bool SendSettings(HWND window, const std::string& ip, const std::string& blob);

// Turns an accepted export into a settings tree and opens the editor on it; false when the
// export does not load.
bool OpenSettingsFromExport(const std::string& exportBytes, const std::string& ip, const std::wstring& pcName,
                            bool showActiveProfiles);

std::wstring SettingsFilePath(const wchar_t* fileName);  // beside the program
