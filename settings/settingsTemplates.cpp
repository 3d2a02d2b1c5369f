// Folder templates for devices, identifications, profile groups and profiles, and new ids.
#include <windows.h>

#include <random>

#include "settingsClasses.h"
#include "zetZip.h"


namespace {

// Identifier, name and type are set on the parsed folder rather than joined into the text: a
// device name read from an EDID or typed by the user may hold the tag characters.
ZetPtr<IFolder> FromTemplate(const std::wstring& text, const std::string& id,
                             const std::wstring& name) {
  ZetPtr<IFolder> folder;
  int position = 1;
  // Without a parent, the parser returns the template's outermost folder here, or leaves folder
  // null.
  ParseSettingsText(L"template", text, position, folder, nullptr);
  if (folder) {
    folder->SetID(id);
    folder->SetName(name);
  }
  return folder;
}

// The engine is seeded once per thread, at its first use, so threads need no lock. Both bounds are
// inclusive.
uint32_t RandomBelowMaxInt() {
  thread_local std::mt19937 engine([] {
    std::random_device device;
    std::seed_seq seed{device(), unsigned(GetTickCount()), unsigned(GetCurrentProcessId())};
    return std::mt19937(seed);
  }());
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(engine);
}

}  // namespace

// Builds a 64-bit number and writes it in hexadecimal. The upper half is the local date and time,
// the lower half a CRC over the tick count, a random number and the Windows volume's serial, which
// keeps apart identifiers made in the same moment.
void NewSettingsId(std::string& id) {
  DWORD tick = GetTickCount();
  uint32_t c = Crc32Update(0xFFFFFFFFu, &tick, 4);
  uint32_t random = RandomBelowMaxInt();
  c = Crc32Update(c, &random, 4);
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too short. For
  // "C:\Windows" n is 10 and the root becomes "C:\"; without a readable serial the CRC simply
  // omits it.
  if (n >= 3 && n < MAX_PATH) {
    wchar_t volume[4] = {windows[0], windows[1], windows[2], 0};
    DWORD serial = 0;
    if (GetVolumeInformationW(volume, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
      c = Crc32Update(c, &serial, 4);
  }
  SYSTEMTIME st;
  FILETIME ft;
  WORD dosDate = 0, dosTime = 0;
  GetLocalTime(&st);
  if (SystemTimeToFileTime(&st, &ft)) FileTimeToDosDateTime(&ft, &dosDate, &dosTime);
  // DOS times have two-second steps: 12:30:00 is 0x63C0. If the conversion fails, the upper half
  // stays 0.
  uint64_t v = (uint64_t((uint32_t(dosDate) << 16) | dosTime) << 32) + uint32_t(~c);
  static const char digits[] = "0123456789ABCDEF";
  id.clear();
  // The lowest digit comes first, so each is put in front: 0x1A3 yields 3, A, 1 and reads "1A3".
  // Testing at the end gives "0" for zero, never an empty identifier.
  do {
    id.insert(id.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
}

// Only builds the folder; the caller adds it to devices, which serves here just to find names in
// use and may be null.
void NewDeviceFolder(IFolder* devices, const std::string& id, const std::string& deviceType,
                     const std::wstring& name, ZetPtr<IFolder>& folder) {
  std::string useId = id;
  if (useId.empty()) NewSettingsId(useId);
  auto taken = [&](const std::wstring& n) {
    if (TIFolder* d = AsFolder(devices))
      for (auto& f : d->Folders())
        if (SameNoCaseW(f->GetName(), n)) return true;
    return false;
  };
  std::wstring unique = name;
  // The number is always put on the original name: with "TV" and "TV (1)" taken, the result is "TV
  // (2)".
  for (int64_t i = 1; taken(unique); ++i) unique = name + L" (" + Int64ToDecW(i) + L")";
  std::wstring text = L"[device\\\\\\DeviceTab\\1\\1\\help\\]";
  if (deviceType != "receiver") text += kDisplayFoldersText;
  text += L"[/folder]";
  folder = FromTemplate(text, useId, unique);
  if (auto device = ZetCast<IDevice>(folder)) device->SetDeviceType(deviceType);
}

// Unlike NewDeviceFolder, this uses the identifier and name as given, even if empty or already in
// use.
void NewIdFolder(const std::string& id, const std::string& idType, const std::wstring& name,
                 ZetPtr<IFolder>& folder) {
  std::wstring text = idType == "edid"
                          ? std::wstring(L"[id\\\\\\EdidTab\\1\\1\\help\\edid]") + kEdidIdValuesText
                          : std::wstring(L"[id\\\\\\IdTab\\1\\1\\help\\id]") + kIdIdValuesText;
  folder = FromTemplate(text + L"[/id]", id, name);
}

void NewProfileRootFolder(const std::string& id, const std::wstring& name, ZetPtr<IFolder>& folder) {
  folder = FromTemplate(std::wstring(L"[profileRoot\\\\\\ProfileRootTab\\1\\1\\help]") +
                            kProfileRootValuesText + L"[/profileRoot]",
                        id, name);
}

void NewProfileFolder(const std::string& id, const std::wstring& name, ZetPtr<IFolder>& folder) {
  folder = FromTemplate(std::wstring(L"[profile\\\\\\ProfileTab\\1\\1\\help]") + kProfileValuesText +
                            L"[/profile]",
                        id, name);
}
