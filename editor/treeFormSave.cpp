// Saving: Apply and OK, the checks that run before any save, and the settings blob.
#include "lut3dFile.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetTools.h"

namespace {

TCheckExternal3dlut gCheckExternal3dlut = nullptr;
// A dialog asks whether to save its changes before the program ends, or saves them.
bool gEndQuestion = false;

const std::wstring kNoVqkWithSuperRes =
    L"You've activated both VQK image upscaling and SuperRes upscaling refinement at the same time, which is "
    L"not recommended.\r\n\r\nVQK doesn't really need SuperRes. Actually, SuperRes might even harm image "
    L"quality, when using VQK.\r\n\r\nAre you sure you really want to use this configuration?";
const std::wstring kNoZoomWithDxva =
    L"You can't activate the \"create screenshots with a custom zoom factor\" option together with DXVA image "
    L"up or downscaling, unfortunately.";
// The question names the PC: two dialogs may ask one after the other.
std::wstring SaveBeforeEndText(const std::wstring& pc) {
  return L"The changes made to the Ravelo settings of " + pc +
         L" were not applied yet.\r\n\r\nDo you want to save them before Theatrix closes?";
}
const std::wstring kExclusiveHead =
    L"You've activated the option \"enable automatic fullscreen exclusive mode\", but disabled the option "
    L"\"present several frames in advance\". With this configuration, Ravelo is not able to use DirectCompute. "
    L"Which means ";

// The message box that a dialog shows now (a window of this thread that it owns).
struct QuestionLook {
  HWND owner;
  HWND found = nullptr;
};

BOOL CALLBACK LookForQuestion(HWND w, LPARAM lp) {
  return GuardCallback(FALSE, [&] {
    auto* look = reinterpret_cast<QuestionLook*>(lp);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (wcscmp(cls, L"#32770") != 0 || GetWindow(w, GW_OWNER) != look->owner || !IsWindowVisible(w)) return TRUE;
    look->found = w;
    return FALSE;
  });
}

HWND QuestionOf(HWND owner) {
  QuestionLook look{owner};
  EnumThreadWindows(GetCurrentThreadId(), LookForQuestion, reinterpret_cast<LPARAM>(&look));
  return look.found;
}

bool FolderInProfile(IFolder* root, const wchar_t* id) {
  ZetPtr<IFolder> f = root->FindFolder(id, true);
  return f && f->IsInAProfile();
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

bool Empty(IValue* v) {
  auto* s = dynamic_cast<IStringValue*>(v);
  return !s || s->GetValue().empty();
}

}  // namespace

void SetCheckExternal3dlut(TCheckExternal3dlut check) { gCheckExternal3dlut = check; }

bool TreeFormEndQuestionShowing() { return gEndQuestion; }

std::string BuildSettingsBlob(const std::string& exportData) {
  std::string blob("zcfg\x01\0\0\0\0\0\0\0\0\0\0\0", 16);
  return blob + exportData;
}

bool TFRaveloSettings::RunSaveChecks() {
  return CheckVqkWithSuperRes() && CheckScreenshotZoom() && CheckExclusiveModeSettings() && CheckCalibration();
}

bool TFRaveloSettings::SendExport(const std::string& exportData) {
  return FApplyProc && FApplyProc(Handle(), FIp, BuildSettingsBlob(exportData));
}

void TFRaveloSettings::ApplyBtnClick() {
  if (!RunSaveChecks()) return;
  if (SendExport(FSettings->Export())) {
    FOldExport = FSettings->Export();
    FOldPrint = ExportFingerprint(FSettings.get());
    ApplyBtn->SetEnabled(false);
  }
}

void TFRaveloSettings::OkBtnClick() {
  if (!RunSaveChecks()) return;
  const std::string exportData = FSettings->Export();
  // A failed delivery keeps the dialog open so that the edits are not lost; the apply
  // procedure has already told the user why.
  if (exportData != FOldExport) {
    if (!SendExport(exportData)) return;
    FOldExport = exportData;
    FOldPrint = ExportFingerprint(FSettings.get());
  }
  Close();
}

bool TFRaveloSettings::QueryEnd() {
  // The Exit, the restart for LAN access and the session's end all come here, and each can come
  // while another's question shows: the question that shows decides, none is asked over it.
  if (gEndQuestion) return false;
  // A step of an up-down whose change has not been written yet counts too.
  MSG pending;
  if (PeekMessageW(&pending, Handle(), WM_DEFERRED_CHANGE, WM_DEFERRED_CHANGE, PM_REMOVE)) AnyChange(nullptr);
  if (!HasUnappliedChanges()) return true;
  if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
  SetForegroundWindow(Handle());
  // The question's loop may close this dialog too (its object stays until the hold ends).
  Application::FreeHold hold;
  // While it shows, the user may open or raise other settings dialogs from the tray, or close
  // one: the question stays in front of them all and keeps the keys.
  struct Asking {
    explicit Asking(HWND dialog) {
      gEndQuestion = true;
      Application::SetQuestionInFront([dialog] { return QuestionOf(dialog); });
    }
    ~Asking() {
      Application::SetQuestionInFront(nullptr);
      gEndQuestion = false;
    }
  };
  Asking asking(Handle());
  const int answer = Prompts().Message(Handle(), SaveBeforeEndText(FPcTitle), L"Question...", MB_YESNOCANCEL | MB_ICONQUESTION);
  // Closed meanwhile: its changes went with it.
  if (!TreeFormIsListed(this)) return true;
  switch (answer) {
    case IDYES:
      // The checks may refuse and a delivery may fail: the dialog then stays open, and so does
      // the program.
      OkBtnClick();
      return !TreeFormIsListed(this);
    case IDNO:
      return true;
    default:
      return false;
  }
}

bool TFRaveloSettings::CheckVqkWithSuperRes() {
  if (FolderInProfile(FSettings.get(), L"lumaUp") || FolderInProfile(FSettings.get(), L"upRefine")) return true;
  auto lumaUp = ZetCast<IStringValue>(FSettings->FindValue("lumaUp", true));
  auto superRes = ZetCast<IBooleanValue>(FSettings->FindValue("superRes", true));
  if (!lumaUp || !superRes) return true;
  const std::wstring& algo = lumaUp->GetValue();
  if ((algo == L"VQKSoft" || algo == L"VQKStandard" || algo == L"VQKSharp") && superRes->GetValue())
    return Prompts().Message(Handle(), kNoVqkWithSuperRes, L"Question...", MB_ICONQUESTION | MB_YESNO) == IDYES;
  return true;
}

bool TFRaveloSettings::CheckScreenshotZoom() {
  if (FolderInProfile(FSettings.get(), L"screenshots")) return true;
  auto zoom = ZetCast<IBooleanValue>(FSettings->FindValue("customScreenshotZoom", true));
  auto algoOf = [this](const char* id, const wchar_t* folder) -> std::wstring {
    auto v = ZetCast<IStringValue>(FSettings->FindValue(id, true));
    if (!v || FolderInProfile(FSettings.get(), folder)) return {};
    return v->GetValue();
  };
  const std::wstring up = algoOf("lumaUp", L"lumaUp"), down = algoOf("lumaDown", L"lumaDown");
  if (zoom && zoom->GetValue() && (up == L"Dxva" || down == L"Dxva")) {
    Prompts().Message(Handle(), kNoZoomWithDxva, L"Error...", MB_ICONWARNING | MB_OK);
    return false;
  }
  return true;
}

bool TFRaveloSettings::CheckExclusiveModeSettings() {
  if (FolderInProfile(FSettings.get(), L"basicRendering")) return true;
  auto oldPath = ZetCast<IBooleanValue>(FSettings->FindValue("oldExclusivePath", true));
  auto exclusive = ZetCast<IBooleanValue>(FSettings->FindValue("enableExclusive", true));
  if (!oldPath || !oldPath->GetValue() || !exclusive || !exclusive->GetValue()) return true;
  auto refuse = [this](const wchar_t* tail) {
    Prompts().Message(Handle(), kExclusiveHead + tail, L"Error...", MB_ICONWARNING | MB_OK);
    return false;
  };
  auto recovery = ZetCast<IIntegerValue>(FSettings->FindValue("hdrHighlightRecovery", true));
  if (recovery && recovery->GetValue() > 0)
    return refuse(L"you have to set the HDR option \"highlight recovery strength\" to \"none\", unfortunately.");
  auto measure = ZetCast<IBooleanValue>(FSettings->FindValue("hdrMeasureFrameNits", true));
  if (measure && measure->GetValue())
    return refuse(L"you can't use the HDR option \"measure each frame's peak luminance\", unfortunately.");
  auto dont = ZetCast<IBooleanValue>(FSettings->FindValue("dontDither", true));
  if (dont && dont->GetValue()) return true;
  auto algo = ZetCast<IStringValue>(FSettings->FindValue("ditheringAlgo", true));
  if (!algo) return true;
  if (algo->GetValue() == L"errorDifLowNoise" || algo->GetValue() == L"errorDifMedNoise")
    return refuse(L"you can't use error diffusion dithering, unfortunately.");
  return true;
}

// Per display device: the external HDR and calibration 3D LUT files must be named and exist, and
// a display calibrated by yCMS must have its 3D LUT made from its current measurements.
bool TFRaveloSettings::CheckCalibration() {
  ZetPtr<IFolder> devices = FSettings->FindFolder(L"devices", false);
  for (int i = 0; devices && i < devices->FolderCount(); ++i) {
    ZetPtr<IFolder> device = devices->GetFolder(i);
    if (!device) continue;
    const std::wstring& name = device->GetName();
    auto find = [&](const char* id) { return device->FindValue(id, true); };
    auto warn = [&](const std::wstring& text) {
      Prompts().Message(Handle(), text, L"Error...", MB_ICONWARNING | MB_OK);
      return false;
    };
    auto hdrMode = ZetCast<IStringValue>(find("hdrMode"));
    if (hdrMode && hdrMode->GetValue() == L"toneMap3dlut") {
      ZetPtr<IValue> files[] = {find("hdr3dlutFile709"), find("hdr3dlutFileDci"), find("hdr3dlutFile2020")};
      if (Empty(files[0].get()) && Empty(files[1].get()) && Empty(files[2].get()))
        return warn(L"Please specify which external HDR 3DLUT file you want to use for the display " + Quoted(name) +
                    L".");
      const wchar_t* kinds[] = {L"BT.709", L"DCI-P3", L"BT.2020"};
      for (int k = 0; k < 3; ++k)
        if (!CheckExternal3dlutFile(files[k].get(), kinds[k], name, true)) return false;
    }
    auto calibrate = ZetCast<IStringValue>(find("calibrate"));
    if (!calibrate) continue;
    if (calibrate->GetValue() == L"calibrate this display by using an external 3dlut file") {
      ZetPtr<IValue> generic = find("external3dlutFile");
      ZetPtr<IValue> files[] = {find("external3dlutFile709"), find("external3dlutFileNtsc"),
                                find("external3dlutFilePal"), find("external3dlutFile2020"),
                                find("external3dlutFileDci")};
      bool none = Empty(generic.get());
      for (auto& f : files) none = none && Empty(f.get());
      if (none)
        return warn(L"Please specify which external 3DLUT file you want to use for the display " + Quoted(name) + L".");
      const wchar_t* kinds[] = {L"BT.709", L"SMPTE C", L"EBU/PAL", L"BT.2020", L"DCI-P3"};
      for (int k = 0; k < 5; ++k)
        if (!CheckExternal3dlutFile(files[k].get(), kinds[k], name, false)) return false;
    } else if (calibrate->GetValue() == L"calibrate this display by using yCMS") {
      if (!CreateYcmsLut(device.get())) return false;
    }
  }
  return true;
}

bool TFRaveloSettings::CheckExternal3dlutFile(IValue* value, const std::wstring& kind,
                                              const std::wstring& displayName, bool pqInput) {
  auto* s = dynamic_cast<IStringValue*>(value);
  if (!s || s->GetValue().empty()) return true;
  // Files of other PCs cannot be looked at from here.
  if (FIp != "127.0.0.1") return true;
  // The rule of the pick button and the renderer: a file the button accepted is found here too.
  std::wstring path = ExpandExePath(s->GetValue(), ExeFolder());
  const DWORD attr = GetFileAttributesW(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) {
    Prompts().Message(Handle(),
                      L"The external " + kind + L" 3DLUT file for the display " + Quoted(displayName) +
                          L" does not exist.",
                      L"Error...", MB_ICONWARNING | MB_OK);
    return false;
  }
  if (!gCheckExternal3dlut) return true;
  std::string header;
  std::wstring error;
  bool outputIsPq = false;
  gCheckExternal3dlut(path, header, error, outputIsPq, pqInput, false);
  if (error.empty()) return true;
  Prompts().Message(Handle(),
                    L"Checking the external " + kind + L" 3DLUT file for the display " + Quoted(displayName) +
                        L" produced the following error:\r\n\r\n" + error,
                    L"Error...", MB_ICONWARNING | MB_OK);
  return false;
}
