// Registry helpers of the tray program (HKEY_CURRENT_USER values of Theatrix and autostart).
#pragma once
#include <windows.h>
#include <string>

bool GetRegDword(HKEY root, const std::string& path, const std::string& name, DWORD& data);
bool SetRegDword(HKEY root, const std::string& path, const std::string& name, DWORD data);
bool GetRegString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& text);
bool SetRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text);
bool DeleteRegEntry(HKEY root, const std::string& path, const std::string& name);

extern const char kTheatrixKey[];  // "Software\pelmor\Theatrix"
extern const char kRunKey[];       // the autostart key, "Software\Microsoft\Windows\CurrentVersion\Run"
