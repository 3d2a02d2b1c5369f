// The crash library's assistant: short sequences of modal pages (contact data, error details,
// the screenshot) built from form resources and shown with plain Win32 windows and GDI, so that
// they work when the program's own window layer has failed. Each window finds its object
// through GWLP_USERDATA.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flAssistantReport.h"
#include "flSettings.h"
#include "zetNVBitmap.h"
#include "zetRef.h"

class INVForm;
class INVAssistant;

enum TOutputType { otHeader, otOwnSection };
enum TNVAction { nvaFormCreate, nvaFormShow, nvaFormClose, nvaItemEvent };
enum TNVModalResult { nvmInvalid, nvmOk, nvmSkip, nvmCancel };

// ---- items ----

class INVItem : public IZetRef {
 public:
  virtual std::wstring Name() const = 0;
  virtual HWND Handle() const = 0;
  virtual bool TabStop() const = 0;
  virtual int Spacing() const = 0;
  virtual bool Enabled() const = 0;
  virtual void WriteEnabled(bool value) = 0;
  virtual void FocusItem() = 0;
};

class INVButton : public virtual INVItem {
 public:
  virtual std::wstring ReadCaption() const = 0;
  virtual void WriteCaption(const std::wstring& value) = 0;
  virtual int MinWidth() const = 0;
};

class INVLabel : public virtual INVItem {
 public:
  virtual std::wstring ReadCaption() const = 0;
  virtual void WriteCaption(const std::wstring& value) = 0;
};

class INVEdit : public virtual INVItem {
 public:
  virtual int Lines() const = 0;
  virtual bool ReadOptional() const = 0;
  virtual void WriteOptional(bool value) = 0;
  virtual std::wstring ReadText() = 0;
  virtual void WriteText(const std::wstring& value) = 0;
  virtual bool ReadColored() const = 0;
  virtual void WriteColored(bool value) = 0;
  virtual bool ReadValid() const = 0;
  virtual void WriteValid(bool value) = 0;
  virtual TOutputType ReadOutputType() const = 0;
  virtual void WriteOutputType(TOutputType value) = 0;
  virtual std::wstring ReadOutputName() const = 0;
  virtual void WriteOutputName(const std::wstring& value) = 0;
};

class INVCheckBox : public virtual INVItem {
 public:
  virtual std::wstring ReadCaption() const = 0;
  virtual void WriteCaption(const std::wstring& value) = 0;
  virtual bool ReadChecked() const = 0;
  virtual void WriteChecked(bool value) = 0;
  virtual std::wstring ReadOutputName() const = 0;
  virtual void WriteOutputName(const std::wstring& value) = 0;
};

class INVImage : public virtual INVItem {
 public:
  virtual std::wstring File() const = 0;
  virtual ZetPtr<INVBitmap> ReadBitmap() const = 0;
  virtual void WriteBitmap(const ZetPtr<INVBitmap>& bitmap) = 0;
  virtual bool Clickable() const = 0;
  virtual bool Border() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

// ---- pages and the assistant ----

// A plain procedure; exception is the report's exception object when a crash runs the assistant.
using TNVActionHandler = void (*)(const ZetPtr<INVForm>& form, TNVAction action, const ZetPtr<INVItem>& item,
                                  const ZetPtr<IZetRef>& exception);

class INVForm : public IZetRef {
 public:
  virtual INVAssistant* Assistant() const = 0;
  virtual std::wstring Name() const = 0;
  virtual std::wstring ReadTitle() const = 0;
  virtual void WriteTitle(const std::wstring& value) = 0;
  virtual std::wstring ReadMessage() const = 0;
  virtual void WriteMessage(const std::wstring& value) = 0;
  virtual int ItemCount() const = 0;
  virtual ZetPtr<INVItem> Items(int index) const = 0;
  virtual ZetPtr<INVButton> ContinueButton() const = 0;
  virtual ZetPtr<INVButton> SkipButton() const = 0;
  virtual ZetPtr<INVButton> CancelButton() const = 0;
  virtual std::wstring ReadActiveControl() const = 0;
  virtual void WriteActiveControl(const std::wstring& value) = 0;
  virtual uint32_t Timer() const = 0;
  virtual HWND Handle() const = 0;
  virtual TNVModalResult ModalResult() const = 0;
  virtual TNVActionHandler GetOnAction() const = 0;
  virtual void SetOnAction(TNVActionHandler handler) = 0;
  virtual ZetPtr<INVEdit> EditByName(const std::wstring& name) const = 0;
  virtual ZetPtr<INVLabel> LabelByName(const std::wstring& name) const = 0;
  virtual ZetPtr<INVButton> ButtonByName(const std::wstring& name) const = 0;
  virtual ZetPtr<INVCheckBox> CheckBoxByName(const std::wstring& name) const = 0;
  virtual ZetPtr<INVImage> ImageByName(const std::wstring& name) const = 0;
  virtual void MarkSkipped() = 0;
  virtual TNVModalResult Execute(HWND parentWindow) = 0;
  virtual ZetPtr<IZetRef> ReadException() const = 0;
  virtual void WriteException(const ZetPtr<IZetRef>& value) = 0;
  virtual void* GetData() const = 0;
  virtual void SetData(void* value) = 0;
};

class INVAssistant : public IZetRef {
 public:
  virtual std::wstring ReadTitle() const = 0;
  virtual void WriteTitle(const std::wstring& value) = 0;
  virtual int FormCount() const = 0;
  virtual ZetPtr<INVForm> Forms(int index) const = 0;
  virtual ZetPtr<INVForm> FormByName(const std::wstring& name) const = 0;
  virtual TNVModalResult ModalResult() const = 0;
  virtual TNVActionHandler GetOnAction() const = 0;
  virtual void SetOnAction(TNVActionHandler handler) = 0;
  virtual TNVModalResult Execute(HWND parentWindow) = 0;
  virtual ZetPtr<IZetRef> ReadException() const = 0;
  virtual void WriteException(const ZetPtr<IZetRef>& value) = 0;
  virtual void* GetData() const = 0;
  virtual void SetData(void* value) = 0;
};

// ---- building assistants ----

// Reads the object after "TPF0" into the page; false when it stopped at an invalid value type, a
// truncated stream or too deep nesting (the error box has then been shown).
bool ReadAssistantForm(const ZetPtr<INVForm>& page, const std::string& stream);
ZetPtr<INVAssistant> BuildAssistant(const std::wstring& title, const std::vector<std::string>& streams,
                                    const ZetPtr<IZetRef>& exception);
// Streams from the RT_RCDATA resources "TFL" + form name in upper case of the module (a missing
// one gives an empty stream, a page with its three buttons only).
ZetPtr<INVAssistant> AssistantFromResources(HMODULE module, const std::wstring& title,
                                            const std::vector<std::wstring>& formNames,
                                            const ZetPtr<IZetRef>& exception);

// The page handlers a form's "OnAction" may name: "Faultline.HandleContactForm" and
// "Faultline.HandleScreenshotForm" are registered from the start, a program adds its own.
// Names are compared ignoring case; an unknown name selects no handler.
void RegisterAssistantHandler(const std::wstring& name, TNVActionHandler handler);
TNVActionHandler FindAssistantHandler(const std::wstring& name);

// The error box of the form reader (owner none, caption "Faultline"). Tests replace it.
using TAssistantErrorBox = void (*)(const std::wstring& text);
void SetAssistantErrorBox(TAssistantErrorBox box);

// ---- the contact and screenshot pages ----

void HandleContactForm(const ZetPtr<INVForm>& form, TNVAction action, const ZetPtr<INVItem>& item,
                       const ZetPtr<IZetRef>& exception);
void HandleScreenshotForm(const ZetPtr<INVForm>& form, TNVAction action, const ZetPtr<INVItem>& item,
                          const ZetPtr<IZetRef>& exception);
bool IsValidMailAddress(const std::wstring& text);

// Colour helpers of the pages, shared by their items.
COLORREF ShadeColor(COLORREF colour, COLORREF delta, bool lighter);
