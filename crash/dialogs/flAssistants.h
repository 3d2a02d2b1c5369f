// The assistants of a crash: built from a settings object's assistant definitions, filled from
// and remembered in that object's form cache, and their answers stored in the report.
#pragma once
#include <string>

#include "flException.h"
#include "zetNVAssistant.h"

// The assistant named (case ignored) by one of the "Assistant" + N settings, built from the
// module's form resources and filled from the form cache; nil when no definition has that name.
ZetPtr<INVAssistant> GetAssistant(TIFLSettings* settings, const std::wstring& name);

// Every edit and check box of the pages that ended with OK goes into the cache: an edit's text,
// a check box's "+" or "-" under the item's name.
void FillFormCache(TIFLSettings* settings, INVAssistant* assistant);
// Sets the edits and check boxes found in the cache; a page whose items were all found gets its
// enabled continue button as the active control.
void ReadFormCache(TIFLSettings* settings, INVAssistant* assistant);

// The answers of the pages that ended with OK go into the report: check boxes as header fields
// "yes"/"no", edits with text as header fields, or as an own section for a multi-line edit that
// asks for one.
void StoreAssistantInput(INVAssistant* assistant, IFLException* exception);

// The assistant of a send, save or print action started from a window (the crash dialog): the
// settings name it; it runs modally on that window. True when it did not end with OK, and the
// action is then taken as handled.
bool RunActionAssistant(IFLException* exception, TExceptAction action, HWND parent);
