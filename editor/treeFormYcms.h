// 3D LUT creation with the outside tool yCMS, run by the calibration check before a save: the
// control file from the measurements, the download and unpacking of yCMS, running it.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Where yCMS comes from and where things go. The defaults come from the registry values
// "yCMSServer", "yCMSDigestX64" and "yCMSDigestX86" under HKEY_CURRENT_USER
// Software\pelmor\Theatrix; an archive whose digest is not configured is never unpacked.
struct TYcmsSetup {
  std::wstring server;            // "http://host[:port]" without a trailing "/"
  std::string digestX64;          // SHA-256 of the archives, lower-case hexadecimal
  std::string digestX86;
  int architecture = -1;          // -1 ask the system, 0 32-bit, 1 64-bit
  std::wstring programFolder;     // empty: the program's own (with trailing "\")
  std::wstring appDataFolder;     // empty: the user's roaming application data folder
  DWORD timeoutMs = 30000;        // connect and receive time-outs of the download
  std::wstring unrarPath;         // empty: unrar.dll beside the program
};
// Installs a setup (tests); nullptr returns to the defaults.
void SetYcmsSetup(const TYcmsSetup* setup);
TYcmsSetup YcmsSetup();

// The control text for yCMS; false when a reading cannot be used (an XYZ line whose X + Y + Z is 0
// or not a number).
bool BuildYcmsControlText(const std::wstring& gamut, const std::wstring& gamma, int bitDepth, std::string& text);
std::string MeasurementFormatCode(const std::string& format);

// A display name as a file name: characters Windows does not allow become "_", no trailing dot
// or blank, no device name such as CON, at most 100 characters. Safe names stay as they are.
std::wstring SafeFileName(const std::wstring& name);
// Device ids go into a file name, a search mask and a command line: plain letters and digits only.
bool PlainDeviceId(const std::string& id);

// Downloads url to fileName: status 200, the full announced length, at most 64 MiB; a failure
// deletes the file.
bool DownloadFile(const std::wstring& url, const std::wstring& fileName, DWORD timeoutMs);
// Lower-case hexadecimal SHA-256 of a file; empty when it cannot be read.
std::string FileSha256(const std::wstring& fileName);
bool ExtractRarArchive(const std::wstring& archive, const std::wstring& folder, const std::wstring& unrarPath);
// Deletes a folder with everything in it. Links (reparse points) are removed, never entered;
// isLink decides what counts as one (tests, where the system shows none).
void DeleteFolderTree(const std::wstring& folder,
                      const std::function<bool(const WIN32_FIND_DATAW&)>& isLink = nullptr);
bool IsWindows64Bit();
std::wstring GetAppDataFolder();
bool CreateFolderPath(const std::wstring& path);
