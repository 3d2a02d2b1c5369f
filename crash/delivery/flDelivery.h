// Report delivery: one finished bug report goes out by every way the settings enable, in a
// fixed order, until one succeeds: HTTP upload (bug tracker or plain script), SMTP (direct or
// through a server), MAPI, and last the mailto window. Runs on the caller's thread or on a send
// thread of its own.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flLists.h"
#include "flSendMarks.h"
#include "zetNVPrgrAlert.h"
#include "zetRef.h"

class IFLSettings;

// What delivery needs of the exception object and its report. The exception object (or a test)
// implements it; the settings it answers drive the whole send.
class IFLDeliveryReport : public virtual IZetRef {
 public:
  virtual IFLSettings* Settings() = 0;
  virtual HMODULE SettingsModule() = 0;
  // A header value of the report ("exception class", "exception message", "computer name",
  // "operating system", "version", "callstack crc") and a whole section ("error details").
  virtual std::wstring ReportHeaderField(const std::wstring& report, const std::wstring& name) = 0;
  virtual std::wstring ReportSection(const std::wstring& report, const std::wstring& name) = 0;
  // Writes the report into a bug report file (added to what it holds), as an automatic save.
  virtual bool SaveBugReportFile(const std::wstring& path, const std::wstring& report) = 0;
  // The whole bug report file, read while no saver writes it; and, after a send of what it held,
  // the sent reports taken out of it (the file deleted when nothing else is left).
  virtual bool ReadBugReportFile(const std::wstring& path, std::string& bytes) = 0;
  virtual bool RemoveSentReports(const std::wstring& path, const std::string& sent) = 0;
  // The bug report file that the saves of the configured one write (a fallback place when the
  // configured one could not be written).
  virtual std::wstring ReportFileInUse(const std::wstring& configured) = 0;
  // The exception's report was already saved into the bug report file.
  virtual bool ReportAlreadySaved() = 0;
  // A send is about to begin: the report goes into the bug report file first, so that a
  // process ended during the send (from outside, or a log-off) still leaves it there. A
  // delivery (SetMailWasSent) takes exactly those bytes out again.
  virtual void KeepUntilDelivered(const std::wstring& /*report*/) {}
  virtual bool GetMailWasSaved() = 0;
  virtual void SetMailWasSaved(bool saved) = 0;
  virtual void SetMailWasSent() = 0;
  // The screenshot as a PNG file in the asked format ("pf256Colors", "pf16Grays", "pf50kb",
  // "pf100kb", "pf200kb", "pf300kb"); empty without a screenshot.
  virtual bool HasScreenShot() = 0;
  virtual std::string ScreenShotPng(const std::string& format) = 0;
  // The send thread's last step, whatever its result.
  virtual void SendEnded() {}
  // The program's end gave up waiting for this send: nothing more of it may run (no message, no
  // mail program, no change of the file), as the process is tearing down.
  virtual bool SendCutOff() { return false; }
};

// kDeliverySent: a server accepted the report, or a mail program took it over (then the report
// still counts as unsent: nobody confirmed that it arrived).
enum : uint8_t { kDeliveryNotSent = 0, kDeliverySent = 1, kDeliveryCancelled = 2 };


// The PNG format for a screenshot depth setting.
std::string ScreenShotFormat(int32_t depth);
// "Faultline <first address>" when MailFrom is empty.
std::wstring DeliverySender(const std::wstring& mailFrom, const std::wstring& mailAddr);

uint8_t DeliverBugReport(const std::wstring& bugReport, IFLDeliveryReport* report, HWND parentWnd, bool hidden,
                         bool sendInBackground, bool inSendThread, HANDLE* sendThread);

// A send in the background shows its progress box from its own thread, while the thread that
// started it waits (handling only messages sent to it, for 3 s at most) until that box stands or
// the send shows none: a program's windows come up one at a time, never a thread's first window
// beside another thread's window work. (Under Wine every thread of a process shares one X
// connection; a thread setting up its first window holds that connection's lock across a round
// trip, and a thread that reads an X error meanwhile waits for the same lock: the process stops
// for good.) DeliverBugReport waits itself when the caller does not take the thread; a caller that
// takes it makes it known first, then calls this.
void AwaitSendProgressBox();

// The attachment list turned into the three parallel arrays (archives built), with the
// progress alert made and shown (unless the caller passes the one it shows already).
void CollectAttachments(IFLSettings* settings, HMODULE module, IFLAttachments* attachments,
                        std::vector<std::wstring>& files, std::vector<std::wstring>& sendAs,
                        std::vector<std::wstring>& fields, HWND parentWnd, bool hidden, bool inSendThread,
                        ZetPtr<IProgressAlert>& alert);
