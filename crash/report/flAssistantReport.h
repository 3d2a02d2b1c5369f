// What the assistants ask of a report, declared beside the report so that the exception object
// can offer it without knowing the assistants.
#pragma once
#include "flSettings.h"
#include "zetNVBitmap.h"
#include "zetRef.h"

// What the assistant's handlers need of the report's exception object: its screenshot, whether
// the screenshot goes with the report, and its settings. The exception object implements it.
class INVAssistantReport : public virtual IZetRef {
 public:
  // The report's screenshot, captured now when none was taken yet; nil when there is none.
  virtual ZetPtr<INVBitmap> GetScreenShot() = 0;
  virtual void SetScreenShot(const ZetPtr<INVBitmap>& bitmap) = 0;
  virtual bool GetAppendScreenShot() = 0;
  virtual void SetAppendScreenShot(bool value) = 0;
  virtual ZetPtr<IFLSettings> ReportSettings() = 0;
};
