/*
 * Reads, writes and deletes single registry values. Failures come back as false without the error
 * code. The functions that write or delete create a missing key on the way, while GetRegString
 * only opens an existing one.
 */
#include "theatrixRegistry.h"

#include <vector>

#include "zetNetTools.h"

const char kTheatrixKey[] = "Software\\pelmor\\Theatrix";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool GetRegDword(HKEY root, const std::string& path, const std::string& name, DWORD& data) {
  return ReadRegDword(root, path, name, data);
}

bool SetRegDword(HKEY root, const std::string& path, const std::string& name, DWORD data) {
  HKEY key;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool GetRegString(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& text) {
  // Cleared first, so text is empty after any failure.
  text.clear();
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool ok = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    // The size is in bytes. The extra zeroed element ends the text even if the stored value lacks
    // its zero: 8 bytes give a buffer of 5 characters. If the value grows between the two queries,
    // the second one fails and so does the call.
    std::vector<wchar_t> buf(size / 2 + 1, L'\0');
    ok = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size) ==
         ERROR_SUCCESS;
    if (ok) text = buf.data();  // ends at the first zero character
  }
  RegCloseKey(key);
  return ok;
}

bool SetRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  HKEY key;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The byte count includes the final zero: three characters give 8 bytes.
  const bool ok = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 DWORD((text.size() + 1) * 2)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Removes one value, never the key; the result is also false when the value did not exist.
bool DeleteRegEntry(HKEY root, const std::string& path, const std::string& name) {
  HKEY key;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}
