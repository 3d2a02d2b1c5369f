/*
 * Builds the question pages that come before a report is sent, saved or printed, and carries their
 * answers on. RunActionAssistant gets the assistant's name from the exception, has GetAssistant
 * build it and fill in remembered input, and runs it modally. Afterwards the answers go into the
 * report if the whole assistant ended with OK, and into the form cache page by page. The cache
 * belongs to the settings object, so input given for one action can appear again in the pages of
 * another.
 */
#include "flAssistants.h"

#include <vector>

#include "zetStrings.h"

namespace {

// Runs f(item) for each item of each page, or of each page that ended with OK only.
template <class F>
void ForEachItem(INVAssistant* assistant, bool okOnly, F f) {
  for (int p = 0; p < assistant->FormCount(); ++p) {
    ZetPtr<INVForm> form = assistant->Forms(p);
    if (!form || (okOnly && form->ModalResult() != nvmOk)) continue;
    for (int i = 0; i < form->ItemCount(); ++i)
      if (ZetPtr<INVItem> item = form->Items(i)) f(form, item);
  }
}

}  // namespace

ZetPtr<INVAssistant> GetAssistant(TIFLSettings* settings, const std::wstring& name) {
  if (!settings) return nullptr;
  const std::wstring def = settings->GetAssistantDef(name);
  if (def.empty()) return nullptr;
  std::vector<std::wstring> forms;
  const int fields = FieldCountW(def, '|');
  // The definition is split at '|': field 2 goes to the builder on its own and the fields from 3
  // on name the pages, so "a|b|c|d" gives the pages c and d.
  for (int f = 3; f <= fields; ++f) forms.push_back(GetFieldW(def, f, '|'));
  // Null when the settings object is no exception; the page handlers then find no report to work
  // on.
  ZetPtr<IZetRef> exception(dynamic_cast<IFLException*>(settings));
  ZetPtr<INVAssistant> assistant = AssistantFromResources(settings->Module(), GetFieldW(def, 2, '|'), forms, exception);
  if (assistant) ReadFormCache(settings, assistant.get());
  return assistant;
}

void FillFormCache(TIFLSettings* settings, INVAssistant* assistant) {
  if (!settings || !assistant) return;
  // A reference, so that a list created here stays in the settings object for the next assistant.
  ZetPtr<IFLFieldsEx>& cache = settings->FormCache();
  if (!cache) {
    cache = NewFieldList();
    cache->AcceptData();
  }
  ForEachItem(assistant, true, [&](const ZetPtr<INVForm>&, const ZetPtr<INVItem>& item) {
    if (auto edit = ZetCast<INVEdit>(item)) cache->SetContent(item->Name(), edit->ReadText());
    else if (auto box = ZetCast<INVCheckBox>(item)) cache->SetContent(item->Name(), SignTextW(box->ReadChecked()));
  });
}

void ReadFormCache(TIFLSettings* settings, INVAssistant* assistant) {
  if (!settings || !assistant) return;
  ZetPtr<IFLFieldsEx> cache = settings->FormCache();
  if (!cache) return;
  for (int p = 0; p < assistant->FormCount(); ++p) {
    ZetPtr<INVForm> form = assistant->Forms(p);
    if (!form) continue;
    bool found = false, missing = false;
    for (int i = 0; i < form->ItemCount(); ++i) {
      ZetPtr<INVItem> item = form->Items(i);
      auto edit = ZetCast<INVEdit>(item);
      auto box = ZetCast<INVCheckBox>(item);
      if (!edit && !box) continue;
      if (cache->FindItem(item->Name()) < 0) {
        missing = true;
        continue;
      }
      found = true;
      const std::wstring value = cache->GetContent(item->Name());
      if (edit) edit->WriteText(value);
      else box->WriteChecked(value == L"+");
    }
    ZetPtr<INVButton> next = form->ContinueButton();
    // One missing item is enough to leave the focus alone: a page with three edits of which two
    // are cached keeps its own, as does a page without edits or check boxes.
    if (found && !missing && next && next->Enabled()) form->WriteActiveControl(next->Name());
  }
}

void StoreAssistantInput(INVAssistant* assistant, IFLException* exception) {
  if (!assistant || !exception) return;
  ZetPtr<IFLFields> header = exception->GetBugReportHeader();
  ZetPtr<IFLFields> sections = exception->GetBugReportSections();
  ForEachItem(assistant, true, [&](const ZetPtr<INVForm>&, const ZetPtr<INVItem>& item) {
    if (auto box = ZetCast<INVCheckBox>(item)) {
      if (!box->ReadOutputName().empty() && header)
        header->SetContent(box->ReadOutputName(), box->ReadChecked() ? L"yes" : L"no");
    } else if (auto edit = ZetCast<INVEdit>(item)) {
      const std::wstring name = edit->ReadOutputName(), text = edit->ReadText();
      // Ends this item only. An empty edit writes nothing, while an unticked check box is still
      // stored as "no".
      if (name.empty() || text.empty()) return;
      if (edit->ReadOutputType() == otOwnSection && edit->Lines() > 1) {
        if (sections) sections->SetContent(name, text);
      } else if (header) {
        header->SetContent(name, text);
      }
    }
  });
}

bool RunActionAssistant(IFLException* exception, TExceptAction action, HWND parent) {
  if (!exception || !parent) return false;
  std::wstring name;
  if (action == eaSendBugReport) name = exception->GetSendAssistant();
  else if (action == eaSaveBugReport) name = exception->GetSaveAssistant();
  else if (action == eaPrintBugReport) name = exception->GetPrintAssistant();
  // False lets the action go on: without a name or an assistant there is nothing to ask.
  if (name.empty()) return false;
  ZetPtr<INVAssistant> assistant = GetAssistant(exception, name);
  if (!assistant) return false;
  // A topmost box would cover its own assistant.
  const bool topmost = (GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  if (topmost) SetWindowPos(parent, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  const bool ok = assistant->Execute(parent) == nvmOk;
  if (topmost) SetWindowPos(parent, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (ok) StoreAssistantInput(assistant.get(), exception);
  // Runs after a cancel too: if page one ended with OK and page two was cancelled, the input of
  // page one is remembered although the report gets nothing.
  FillFormCache(exception, assistant.get());
  return !ok;
}

