// The progress alert: a small top-most window with an optional 32x32 picture, a wrapped text
// and a progress bar, shown while a long job runs. The job is split into weighted areas; the
// bar shows the weighted total of the current area's position (0-1000). The window belongs to
// the thread that showed it; other threads may move the bar, change texts and close it.
// Alerts shown without activation stack in the bottom-right corner of the work area, one
// screen slot per alert across all processes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "zetRef.h"

// {8F1C6DE9-F77C-4C9C-B06B-0FDA8C53332B}
inline constexpr GUID IID_IProgressAlert = {0x8F1C6DE9, 0xF77C, 0x4C9C, {0xB0, 0x6B, 0x0F, 0xDA, 0x8C, 0x53, 0x33, 0x2B}};

class IProgressAlert : public IZetRef {
 public:
  virtual std::wstring GetTitle() = 0;
  virtual void SetTitle(const std::wstring& title) = 0;
  // Last position given, 0-1000 within the current area.
  virtual int GetPosition() = 0;
  virtual void SetPosition(int position) = 0;
  // An empty text repeats the previous area's text.
  virtual void AddArea(const std::wstring& text, int64_t weight) = 0;
  virtual void ClearAreas() = 0;
  // Shows a text in place of the current area's text (what the job now waits for) until the
  // next area begins.
  virtual void SetAreaText(const std::wstring& text) = 0;
  virtual void AreaDone() = 0;
  virtual int GetCurrentArea() = 0;
  virtual void SetCurrentArea(int index) = 0;
  // Dispatches the waiting messages of the owning thread (nothing on other threads).
  virtual void ProcessMessages() = 0;
  // Disables parentWindow while shown. True when this call created the window.
  virtual bool Show(HWND parentWindow, bool activate) = 0;
  virtual void Close() = 0;
};

// bmpModule 0 means the program's own image; bmpName names a bitmap resource of exactly
// 40 + 32 x 32 x 4 bytes (32-bit pixels with alpha), or is empty for no picture.
ZetPtr<IProgressAlert> CreateProgressAlert(const std::wstring& title, HMODULE bmpModule, const std::wstring& bmpName);

// A program's end that waits for a send offers that send's box a Cancel button: the alerts of
// the thread threadId, shown now or later, show it, take the keyboard, and a press of it (the
// mouse, Return, Space, Esc or Alt+F4) sets ProgressCancelEvent() and hides the box. Before
// the offer the box has no Cancel. threadId 0 takes the offer back for alerts shown later.
void OfferProgressCancel(DWORD threadId);
// Manual-reset, process-wide; whoever offers the Cancel resets it first.
HANDLE ProgressCancelEvent();

// While a thread holds this, ProcessMessages there only repaints the alert: no other window of
// the thread gets a message. For work that must run none of the program's code meanwhile.
class TProgressPaintOnly {
 public:
  TProgressPaintOnly();
  ~TProgressPaintOnly();
  TProgressPaintOnly(const TProgressPaintOnly&) = delete;
  TProgressPaintOnly& operator=(const TProgressPaintOnly&) = delete;

 private:
  bool outer_;
};
