// The handlers of the contact page and the screenshot page of the crash assistant.
#include <string>

#include "flBase.h"
#include "zetNVAssistant.h"

namespace {

constexpr wchar_t kContactKey[] = L"Software\\pelmor\\ContactForm";

// The dot and the @ are not in this set: IsValidMailAddress collects what fails here and judges
// the address by that remainder.
bool AllowedMailChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'-' || c == L'+' || c == L'\'';
}

// The screenshot page while it is shown: the picture file's full write time and size (a second
// edit within the same two seconds still counts) and the editor's process.
struct TScreenshotState {
  FILETIME time{};
  uint64_t size = 0;
  // Owned process handle, closed once the editor is seen to have ended or when the page closes;
  // null while no editor is tracked.
  HANDLE editor = nullptr;
};

// A file that cannot be queried gets a zero time and size, which differ from the stamp of a saved
// picture. HandleScreenshotForm compares these values and ignores the result.
bool FileStamp(const std::wstring& path, FILETIME& time, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) {
    time = FILETIME{};
    size = 0;
    return false;
  }
  time = d.ftLastWriteTime;
  size = uint64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow;
  return true;
}

// The name is appended without a separator, so the folder must end in one. Empty means that there
// is no place for the picture.
std::wstring PictureFile() {
  const std::wstring folder = GetReportTempFolder();
  return folder.empty() ? std::wstring() : folder + L"screenShot.bmp";
}

}  // namespace

bool IsValidMailAddress(const std::wstring& text) {
  if (text.empty() || text.front() <= 32 || text.back() <= 32) return false;
  const size_t at = text.find(L'@');
  if (at == std::wstring::npos || at == 0 || text.find(L'.', at) == std::wstring::npos) return false;
  if (text.front() == L'.' || text.back() == L'.' || (at + 1 < text.size() && text[at + 1] == L'.')) return false;
  std::wstring rest;
  for (wchar_t c : text)
    if (!AllowedMailChar(c)) rest += c;
  if (rest.size() == text.size()) return false;
  std::wstring noDots;
  for (wchar_t c : rest)
    if (c != L'.') noDots += c;
  return noDots.size() < rest.size() && noDots == L"@";
}

void HandleContactForm(const ZetPtr<INVForm>& form, TNVAction action, const ZetPtr<INVItem>& item,
                       const ZetPtr<IZetRef>& exception) {
  ZetPtr<INVEdit> name = form->EditByName(L"NameEdit"), email = form->EditByName(L"EmailEdit");
  ZetPtr<INVCheckBox> mem = form->CheckBoxByName(L"MemCheck");
  switch (action) {
    case nvaFormCreate: {
      const std::wstring n = QueryRegText(HKEY_CURRENT_USER, kContactKey, L"RememberName");
      const std::wstring e = QueryRegText(HKEY_CURRENT_USER, kContactKey, L"RememberEmail");
      if (n.empty() && e.empty()) break;
      if (name) name->WriteText(n);
      if (email) email->WriteText(e);
      if (mem) mem->WriteChecked(true);
      // The focus in the name, which the page selects: the next user's typing replaces it
      // instead of pressing Continue with a blank and sending under another's name.
      if (name) form->WriteActiveControl(name->Name());
      break;
    }
    case nvaItemEvent:
      if (item && item->Name() == L"EmailEdit")
        if (ZetPtr<INVEdit> e = ZetCast<INVEdit>(item)) e->WriteValid(IsValidMailAddress(e->ReadText()));
      break;
    case nvaFormClose: {
      // Leaving the page in another way than OK changes neither the remembered values nor the
      // report's sender.
      if (form->ModalResult() != nvmOk) break;
      const std::wstring n = name ? name->ReadText() : std::wstring();
      const std::wstring e = email ? email->ReadText() : std::wstring();
      if (mem) {
        if (mem->ReadChecked()) {
          if (name) StoreRegText(HKEY_CURRENT_USER, kContactKey, L"RememberName", n);
          if (email) StoreRegText(HKEY_CURRENT_USER, kContactKey, L"RememberEmail", e);
        } else {
          // An unticked box also erases what an earlier run stored, so the next page starts
          // without it.
          RemoveRegValue(HKEY_CURRENT_USER, kContactKey, L"RememberName");
          RemoveRegValue(HKEY_CURRENT_USER, kContactKey, L"RememberEmail");
        }
      }
      // Without an address the sender setting stays as it was. Name N and address A give "N <A>",
      // an empty name gives the bare address.
      if (auto* report = dynamic_cast<INVAssistantReport*>(exception.get()); report && !e.empty())
        if (ZetPtr<IFLSettings> settings = report->ReportSettings())
          settings->SetMailFrom(n.empty() ? e : n + L" <" + e + L">");
      break;
    }
    case nvaFormShow:
      break;
  }
}

// The first click on the picture saves it to a file and opens that in an editor; later events
// without an item compare the file with the stored stamp and bring an edited picture into the
// report. The state hangs on the form between calls and is null until a picture has been saved.
void HandleScreenshotForm(const ZetPtr<INVForm>& form, TNVAction action, const ZetPtr<INVItem>& item,
                          const ZetPtr<IZetRef>& exception) {
  auto* report = dynamic_cast<INVAssistantReport*>(exception.get());
  if (!report) return;
  ZetPtr<INVImage> img = form->ImageByName(L"ScrShotImg");
  ZetPtr<INVCheckBox> attach = form->CheckBoxByName(L"AttachCheck");
  auto* state = static_cast<TScreenshotState*>(form->GetData());
  switch (action) {
    case nvaFormCreate:
      if (img) img->WriteBitmap(report->GetScreenShot());
      if (attach) attach->WriteChecked(report->GetAppendScreenShot());
      break;
    case nvaItemEvent: {
      const std::wstring file = PictureFile();
      if (file.empty()) break;
      if (item) {
        ZetPtr<INVImage> clicked = ZetCast<INVImage>(item);
        if (!clicked || !clicked->ReadBitmap()) break;
        if (!state) {
          ZetPtr<INVBitmap> shot = report->GetScreenShot();
          if (shot && shot->SaveBmp(file)) {
            state = new TScreenshotState;
            // The stamp is read after the save, so the page's own write does not look like an
            // edit.
            FileStamp(file, state->time, state->size);
            form->SetData(state);
          }
          if (!state) break;
        }
        // A wait of zero only polls. While the editor runs, a click starts no second one; once it
        // has ended, its handle is released and a new one can start.
        if (state->editor && WaitForSingleObject(state->editor, 0) == WAIT_OBJECT_0) {
          CloseHandle(state->editor);
          state->editor = nullptr;
        }
        if (!state->editor) {
          SHELLEXECUTEINFOW sei{};
          sei.cbSize = sizeof(sei);
          sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
          sei.hwnd = form->Handle();
          sei.lpVerb = L"edit";
          sei.lpFile = file.c_str();
          sei.nShow = SW_SHOWMAXIMIZED;
          if (ShellExecuteExW(&sei) && sei.hProcess)
            state->editor = sei.hProcess;
          else
            Beep(60, 60);
        }
      } else if (state && img) {
        FILETIME t;
        uint64_t size;
        FileStamp(file, t, size);
        if (CompareFileTime(&t, &state->time) == 0 && size == state->size) break;
        // The stamp moves on only after a successful load: a file that cannot be read yet is tried
        // again at the next such event.
        if (ZetPtr<INVBitmap> loaded = LoadBitmapFromFile(file)) {
          state->time = t;
          state->size = size;
          report->SetScreenShot(loaded);
          img->WriteBitmap(report->GetScreenShot());
        }
      }
      break;
    }
    case nvaFormClose:
      if (state) {
        // The form lets go of the pointer before the state is deleted. Closing the handle does not
        // end an editor that is still open.
        form->SetData(nullptr);
        if (state->editor) CloseHandle(state->editor);
        delete state;
        if (const std::wstring file = PictureFile(); !file.empty()) DeleteFileW(file.c_str());
      }
      // The tick is taken over whatever the page's modal result is.
      if (attach) report->SetAppendScreenShot(attach->ReadChecked());
      break;
    case nvaFormShow:
      break;
  }
}
