#include "settingsFetch.h"

#include "instanceList.h"
#include "linkwell.h"
#include "rvoSettings.h"
#include "theatrixState.h"
#include "zetTools.h"

namespace {

constexpr DWORD kSettingsTimeoutMs = 3000;

void FetchBox(const wchar_t* text) { TheatrixMessageBox(nullptr, text, kFetchCaption, MB_ICONWARNING); }

void StoreBox(HWND window, const wchar_t* text) { TheatrixMessageBox(window, text, kPlayerCaption, MB_ICONWARNING); }

// Holds the settings files open for one scope. get() is null when opening failed, and then nothing
// is closed.
class TRvoHandle {
 public:
  TRvoHandle() : h_(rvoSettings_Init(SettingsFilePath(L"settings.bin").c_str(), SettingsFilePath(L"settings.ini").c_str())) {}
  ~TRvoHandle() {
    if (h_) rvoSettings_Final(&h_);
  }
  void* get() const { return h_; }

 private:
  void* h_;
};

}  // namespace

std::wstring SettingsFilePath(const wchar_t* fileName) {
  // Without the program's folder there is no settings file to open (never one in the current
  // folder).
  const std::wstring folder = ExeFolder();
  // No separator is added, so ExeFolder has to return the folder with a trailing one.
  return folder.empty() ? std::wstring() : folder + fileName;
}

bool AcceptSettingsBlob(const std::string& blob, std::string& exportBytes) {
  static const char kFrame[8] = {'z', 'c', 'f', 'g', 1, 0, 0, 0};
  // Bytes 8 to 15 are not looked at. A blob of 20 bytes gives an export of 4, one of exactly 16 an
  // empty export; a rejected blob leaves exportBytes unchanged.
  if (blob.size() < 16 || blob.compare(0, 8, kFrame, 8) != 0) return false;
  exportBytes = blob.substr(16);
  return true;
}

void EditSettings(const std::string& ip, const std::wstring& pcName) {
  TBusyScope busy;
  std::vector<TSettingsTarget> targets = TargetsWithIp(ip);
  std::string blob, exportBytes;
  if (!targets.empty()) {
    // Only the first instance is asked. If it fails, the files are not tried, even for 127.0.0.1.
    const TSettingsTarget& t = targets.front();
    BYTE* reply = nullptr;
    DWORD length = 0;
    const BOOL ok = AutoNet_Send(t.connection, t.component.c_str(), t.instance, "GetSettings", nullptr, 0, &reply,
                                 &length, kSettingsTimeoutMs);
    if (ok && reply) {
      blob.assign(reinterpret_cast<const char*>(reply), length);
      LocalFree(reply);
      if (!AcceptSettingsBlob(blob, exportBytes) || !OpenSettingsFromExport(exportBytes, ip, pcName, true))
        FetchBox(L"Ravelo instance didn't reply properly.");
    } else {
      if (reply) LocalFree(reply);
      FetchBox(L"Ravelo instance didn't reply.");
    }
    return;
  }
  // The settings files beside the program are this PC's: shown under another PC's name they
  // would be taken for its settings, and Apply would send them there once it is back.
  if (ip != "127.0.0.1") {
    FetchBox(L"Ravelo instance didn't reply.");
    return;
  }
  bool opened = false;
  {
    TRvoHandle h;
    BYTE* buffer = nullptr;
    DWORD length = 0;
    if (h.get() && rvoSettings_Export(h.get(), &buffer, &length) && buffer) {
      blob.assign(reinterpret_cast<const char*>(buffer), length);
      opened = AcceptSettingsBlob(blob, exportBytes) && OpenSettingsFromExport(exportBytes, ip, pcName, false);
    }
    if (buffer) LocalFree(buffer);
  }
  if (!opened) FetchBox(L"Loading the Ravelo settings failed.");
}

bool SendSettings(HWND window, const std::string& ip, const std::string& blob) {
  TBusyScope busy;
  bool delivered = false;
  for (const TSettingsTarget& t : TargetsWithIp(ip)) {
    BYTE* reply = nullptr;
    DWORD length = 0;
    if (AutoNet_Send(t.connection, t.component.c_str(), t.instance, "SetSettings",
                     reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()), &reply, &length,
                     kSettingsTimeoutMs))
      delivered = true;
    if (reply) LocalFree(reply);
  }
  if (delivered) return true;
  if (ip == "127.0.0.1") {
    bool stored = false;
    {
      TRvoHandle h;
      stored = h.get() && rvoSettings_Import(h.get(), reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()));
    }
    if (!stored) StoreBox(window, L"Saving the Ravelo settings failed.");
    return stored;
  }
  StoreBox(window, L"Saving the settings failed because the Ravelo instance on the target PC seems to have closed down.");
  return false;
}
