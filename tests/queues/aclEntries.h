// Reads back who may do what with a kernel object: its allow entries as "SID text" -> mask.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <string>

// Turns an object's access list into a map from SID string to rights, and gives the current user's
// SID in the same form so that the two can be compared. Both functions return an empty result if
// their first query fails, so empty does not prove that nobody has access.
inline std::map<std::wstring, DWORD> AllowEntries(HANDLE object) {
  std::map<std::wstring, DWORD> entries;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
      ERROR_SUCCESS)
    return entries;
  // A null DACL grants everyone full access, yet it yields an empty map, just as a DACL without
  // entries does.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(&ace->SidStart, &text)) {
      // Entries for one SID merge: masks 0x1 and 0x4 give 0x5.
      entries[text] |= ace->Mask;
      LocalFree(text);
    }
  }
  LocalFree(sd);
  return entries;
}

// The string form of this process's user.
inline std::wstring OwnUserSidText() {
  std::wstring result;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return result;
  alignas(8) BYTE buffer[256];
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
      result = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return result;
}
