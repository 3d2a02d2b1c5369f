// The settings dialog's 3DLUT tools: checking a chosen file, importing eeColor files behind
// progress alerts, and the pick and clear buttons of the calibration and HDR pages.
#include "treeForm3dlut.h"

#include <memory>

#include "importEeLutForm.h"
#include "lut3dFile.h"
#include "pageCalibration.h"
#include "treeFormPages.h"
#include "uiPrompts.h"
#include "zetNVPrgrAlert.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

// Each entry is a complete header line holding eight values. ImportEeColor takes
// CheckedPrimaries() as the index, so order and count here must agree with the numbers that form
// returns.
const char* const kPrimariesLines[] = {
    "Input_Primaries 0.640 0.330 0.300 0.600 0.150 0.060 0.31273 0.32902",
    "Input_Primaries 0.630 0.340 0.310 0.595 0.155 0.070 0.31273 0.32902",
    "Input_Primaries 0.640 0.330 0.290 0.600 0.150 0.060 0.31273 0.32902",
    "Input_Primaries 0.708 0.292 0.170 0.797 0.131 0.046 0.31273 0.32902",
    "Input_Primaries 0.680 0.320 0.265 0.690 0.150 0.060 0.31273 0.32902",
};

// The result travels back as the thread's exit code. Only 1 means success, since 0 is also what
// RunBehindProgressAlert returns when no thread could be started.
DWORD WINAPI VerifyEeColorLutThread(void* parameter) {
  return VerifyEeColorLut(static_cast<const wchar_t*>(parameter)) ? 1 : 0;
}

// parameter: the source name, "|" and the header text.
DWORD WINAPI ConvertEeColorLutThread(void* parameter) {
  const std::wstring all = static_cast<const wchar_t*>(parameter);
  // A Windows file name cannot contain "|", so the first bar is the separator whatever the header
  // holds. Without a bar, find gives npos, the whole text becomes the source and the header stays
  // empty.
  const size_t bar = all.find(L'|');
  const std::wstring source = all.substr(0, bar);
  const std::string header = bar == std::wstring::npos ? std::string() : WideToAnsi(all.substr(bar + 1));
  return ConvertEeColorLut(source, ConvertedLutName(source), header) ? 1 : 0;
}

bool SameTextNoCase(const std::wstring& a, const std::wstring& b) { return SameNoCaseW(a, b); }

// The check for the save path: the calibration check passes no dialog and never imports.
bool CheckForSave(std::wstring& path, std::string& headerText, std::wstring& errorText, bool& outputIsPq,
                  bool pqInput, bool) {
  errorText = Check3dlutFile(path, pqInput, headerText, outputIsPq);
  return errorText.empty();
}

// The eeColor import of a file that is no renderer 3DLUT.
void ImportEeColor(TFRaveloSettings& dialog, std::wstring& fileName, std::string& headerText, bool hdr,
                   bool& outputIsPq, std::wstring& errorText) {
  // The worker reads fileName's own buffer. That works because the call returns only after the
  // wait has ended, and nothing changes the string meanwhile.
  if (RunBehindProgressAlert(dialog.Handle(), L"Verifying file format...",
                             L"Please wait while Ravelo is verifying the file format...", 5, VerifyEeColorLutThread,
                             const_cast<wchar_t*>(fileName.c_str())) != 1)
    return;  // "This is not a valid 3DLUT file." stands
  std::unique_ptr<TFImportEeLut> import(TFImportEeLut::CreateOwned(dialog.Handle()));
  if (import->ShowModal() != mrOk) {
    // "-" marks a cancel by the user: Thr3dlutButtonClick leaves silently on it, while other
    // non-empty text is shown as an error.
    errorText = L"-";
    return;
  }
  // The header grows line by line with a line break before each addition, so it never ends in one.
  // For an HDR slot whose 3DLUT outputs PQ it has three lines: primaries, input transfer function,
  // output transfer function.
  std::string header = kPrimariesLines[import->CheckedPrimaries()];
  if (hdr) header += "\r\nInput_Transfer_Function PQ";
  outputIsPq = Prompts().Message(import->Handle(), L"Does this 3DLUT output a HDR/PQ transfer function?",
                                 L"Question...", MB_ICONQUESTION | MB_YESNO) == IDYES;
  if (outputIsPq) header += "\r\nOutput_Transfer_Function PQ";
  const std::wstring dest = ConvertedLutName(fileName);
  // An earlier import of the same file is only replaced when the user says so.
  if (GetFileAttributesW(dest.c_str()) != INVALID_FILE_ATTRIBUTES &&
      Prompts().Message(import->Handle(),
                        L"The file \"" + dest + L"\" already exists.\r\n\r\nDo you want to replace it?",
                        L"Question...", MB_ICONQUESTION | MB_YESNO) != IDYES) {
    errorText = L"-";
    return;
  }
  // Name and header share one string because a thread takes a single parameter.
  // ConvertEeColorLutThread splits them again at the bar.
  std::wstring parameter = fileName + L"|" + AnsiToWide(header);
  if (RunBehindProgressAlert(import->Handle(), L"Converting eeColor 3dlut file...",
                             L"Please wait while Ravelo is converting the eeColor 3dlut file...", 1,
                             ConvertEeColorLutThread, parameter.data()) != 1) {
    errorText = L"Converting the eeColor 3dlut failed.";
    return;
  }
  // From here on the caller's name is the converted file, so that is what ends up in the edit, not
  // the chosen .txt.
  fileName = dest;
  headerText.clear();
  // The new file goes through the normal check, which replaces the earlier "not valid" text and
  // fills in header and PQ flag. Passing false for mayConvert keeps a failure here from starting
  // another import.
  CheckExternal3dlut(dialog, fileName, headerText, false, hdr, outputIsPq, errorText);
}

// The edit that a pick or clear button acts on; hdr tells the HDR page's.
Edit* PairedEdit(TFRaveloSettings& f, Control* sender, const char* suffix, bool& hdr) {
  // These stems must match the control names Add3dlutRows builds. With the suffix "Button", a
  // sender named "Hdr3dlut709Button" leads to "Hdr3dlut709Edit" and sets hdr, because the stem
  // starts with "H".
  static const char* const kStems[] = {"Thr3dlut709", "Thr3dlutNtsc", "Thr3dlutPal", "Thr3dlut2020",
                                       "Thr3dlutDci", "Hdr3dlut709",  "Hdr3dlutDci", "Hdr3dlut2020"};
  if (!sender) return nullptr;
  for (const char* stem : kStems)
    if (sender->Name() == std::string(stem) + suffix) {
      hdr = stem[0] == 'H';
      return f.Find<Edit>(std::string(stem) + "Edit");
    }
  return nullptr;
}

// The text of a header line's value: tabs, commas and semicolons to blanks, single blanks, trimmed.
std::string TidyLineValue(const std::string& line, size_t keyLength) {
  // A line no longer than its key, an empty one included, gives an empty value, which then fails
  // the callers' field counts.
  return TidyGamutText(line.size() > keyLength ? line.substr(keyLength) : std::string());
}

}  // namespace

// Works for a thread or a process handle, which stays the caller's to close. The bar shows
// activity, not real progress.
DWORD WaitBehindProgressAlert(HWND owner, const std::wstring& title, const std::wstring& area, int step,
                              HANDLE waitable) {
  ZetPtr<IProgressAlert> alert = CreateProgressAlert(title, nullptr, kWaitPicture);
  alert->AddArea(area, 1000);
  alert->Show(owner, true);
  while (WaitForSingleObject(waitable, 10) == WAIT_TIMEOUT) {
    const int pos = alert->GetPosition();
    // After reaching 1000 the bar restarts at 0. With step 5 it goes 995, 1000, 0, a sweep of 200
    // steps with a wait of about 10 ms before each.
    alert->SetPosition(pos >= 1000 ? 0 : std::min(pos + step, 1000));
    alert->ProcessMessages();
  }
  alert->Close();
  DWORD code = 0;
  // The handle's kind is not known here, so it is tried as a thread first and then as a process;
  // if both fail the result is 0.
  if (!GetExitCodeThread(waitable, &code) && !GetExitCodeProcess(waitable, &code)) code = 0;
  return code;
}

DWORD RunBehindProgressAlert(HWND owner, const std::wstring& title, const std::wstring& area, int step,
                             LPTHREAD_START_ROUTINE threadProc, void* parameter) {
  HANDLE thread = CreateThread(nullptr, 0, threadProc, parameter, 0, nullptr);
  if (!thread) return 0;
  const DWORD code = WaitBehindProgressAlert(owner, title, area, step, thread);
  CloseHandle(thread);
  return code;
}

void CheckExternal3dlut(TFRaveloSettings& dialog, std::wstring& fileName, std::string& headerText, bool mayConvert,
                        bool hdr, bool& outputIsPq, std::wstring& errorText) {
  errorText = Check3dlutFile(fileName, hdr, headerText, outputIsPq);
  // An import is tried only if the check said "not valid", the caller allows it and the extension
  // is .txt in any case. Otherwise the check's own result stands, success included.
  if (errorText != k3dlutNotValid || !mayConvert || !SameTextNoCase(ExtPartW(fileName), L".txt")) return;
  ImportEeColor(dialog, fileName, headerText, hdr, outputIsPq, errorText);
}

// Rows are 28 apart, so the second starts at y + 28. The handlers hold the dialog by reference, so
// it must outlive these controls.
void Add3dlutRows(TFRaveloSettings& f, Control* parent, std::span<const T3dlutRow> rows, int x, int y) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const int top = y + static_cast<int>(i) * 28;
    const std::string stem = rows[i].stem;
    AddLabel(f, parent, (stem + "Label").c_str(), rows[i].caption, x, top + 3);
    auto* edit = f.Add<Edit>(ControlArgs{stem + "Edit", L"", x + 64, top, 300, 21, parent, cfDisabled});
    edit->OnChange = [&f](Control& s) { f.AnyChange(&s); };
    auto* pick = f.Add<Button>(ControlArgs{stem + "Button", L"...", x + 370, top - 1, 30, 23, parent});
    pick->OnClick = [&f](Control& s) { f.Thr3dlutButtonClick(&s); };
    auto* del = f.Add<Button>(ControlArgs{stem + "DelButton", L"X", x + 404, top - 1, 30, 23, parent});
    del->OnClick = [&f](Control& s) { f.Thr3dlutDelButtonClick(&s); };
  }
}

void Write3dlutRows(TFRaveloSettings& f, IFolder* folder, std::span<const T3dlutRow> rows) {
  for (const T3dlutRow& row : rows)
    if (auto v = FindStr(folder, row.id)) v->SetValue(f.Ctl<Edit>(std::string(row.stem) + "Edit").Text());
}

void InstallSaveCheck3dlut() { SetCheckExternal3dlut(&CheckForSave); }

void TFRaveloSettings::Thr3dlutButtonClick(Control* sender) {
  bool hdr = false;
  Edit* edit = PairedEdit(*this, sender, "Button", hdr);
  if (!edit) return;
  const std::wstring exe = ExeFolder();
  const std::wstring current = edit->Text();
  FileDialogArgs args;
  args.title = L"Choose external 3DLUT file...";
  args.filter = L"Ravelo 3dlut file|*.3dlut|eeColor 3dlut file|*.txt";
  args.defaultExt = L"3dlut";
  // A name without a backslash, or an empty edit, opens the dialog in the program's folder;
  // otherwise the stored path is expanded and its folder used.
  args.initialDir = current.find(L'\\') == std::wstring::npos ? exe : PathPartW(ExpandExePath(current, exe));
  args.overwritePrompt = false;
  std::wstring fileName;
  if (!Prompts().OpenFile(Handle(), args, fileName) || fileName.empty()) return;
  std::string headerText;
  std::wstring errorText;
  bool outputIsPq = false;
  CheckExternal3dlut(*this, fileName, headerText, true, hdr, outputIsPq, errorText);
  if (errorText == L"-") return;
  if (!errorText.empty()) {
    Prompts().Message(Handle(), errorText, L"Error...", MB_ICONERROR | MB_OK);
    return;
  }
  // Files beside the program are stored relative to it.
  if (StartsWithNoCaseW(exe, fileName) && !exe.empty()) fileName = fileName.substr(exe.size());
  edit->SetText(fileName);
  if (!hdr) return;
  // 16 is the length of "Output_Primaries", as 19 below is that of "Output_Hdr_Metadata". The
  // gamut edit changes only if exactly eight fields follow the key.
  const std::string primaries = TidyLineValue(HeaderKeyLine(headerText, "Output_Primaries"), 16);
  if (FieldCountA(primaries, ' ') == 8)
    if (auto* gamut = Find<Edit>("MetadataGamutEdit")) gamut->SetText(AnsiToWide(ParseGamutName(primaries)));
  const std::string metadata = TidyLineValue(HeaderKeyLine(headerText, "Output_Hdr_Metadata"), 19);
  double a = 0, b = 0;
  // Both fields must be numbers, and the larger is taken, so their order does not matter: "0.005
  // 1000" and "1000 0.005" both give 1000.
  if (FieldCountA(metadata, ' ') == 2 && TryStrToFloatA(GetFieldA(metadata, 1, ' '), a) &&
      TryStrToFloatA(GetFieldA(metadata, 2, ' '), b))
    if (auto* nits = Find<Edit>("MetadataNitsEdit")) nits->SetText(Int64ToDecW(Round(std::max(a, b))));
}

// Empties only the paired edit; the gamut and nits texts that a pick may have filled in stay as
// they are.
void TFRaveloSettings::Thr3dlutDelButtonClick(Control* sender) {
  bool hdr = false;
  if (Edit* edit = PairedEdit(*this, sender, "DelButton", hdr)) edit->SetText(L"");
}
