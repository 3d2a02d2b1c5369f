// Mail helpers of report delivery: recipient lists, addresses for headers and SMTP commands,
// hand-over to the system's MAPI mail client and to the registered mailto program.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

// Turns every ";" into "," and tidies the list so that single commas separate the addresses;
// answers the number of addresses.
int CountMailAddresses(std::wstring& list);
// The i-th (0-based) address of a list tidied by CountMailAddresses.
std::wstring MailAddressAt(const std::wstring& list, int index);

// Text from a contact form, registry value or setting on its way into a header or command:
// CR, LF and every other control character are dropped.
std::wstring StripControls(const std::wstring& text);
// The bare address of "name <address>" or "address": controls dropped, only when it has the
// form local@domain without blanks, brackets, quotes, commas or semicolons; else empty.
std::wstring BareMailAddress(const std::wstring& address);
// A bare address in the ANSI code page when every character converts as itself (no best-fit
// look-alike) and the bytes still have the form local@domain; else empty.
std::string AnsiMailAddress(const std::wstring& bare);
// The code page AnsiMailAddress converts to: CP_ACP (the system's ANSI code page) unless a test
// chooses another.
void SetMailCodePage(UINT codePage);
// "<" + the bare address + ">" (empty when there is no valid address), or with a name:
// the display name quoted (an encoded word when it needs Unicode), a space and the address.
std::string MailAddressHeader(const std::wstring& address, bool withName);

// The crash engine's pause of the main thread, registered by the engine: unpause answers true
// when the main thread was paused and runs now; pause holds it again.
struct TFLMainThreadPause {
  bool (*unpause)() = nullptr;
  void (*pause)() = nullptr;
};
void SetMainThreadPause(const TFLMainThreadPause& pause);

// Result of SendViaMapi.
enum : uint8_t { kMapiFailed = 0, kMapiSent = 1, kMapiCancelled = 2 };
uint8_t SendViaMapi(const std::wstring& recipients, const std::wstring& subject,
                    const std::wstring& body, bool hidden, HWND parentWnd,
                    const std::vector<std::wstring>& sendAs, const std::vector<std::wstring>& files);

bool SendViaMailto(const std::wstring& recipients, const std::wstring& subject,
                   const std::wstring& body);
// The parts of SendViaMailto that need no process: the escaped mailto text, and the command
// line for a registered command (program path kept apart, cut at 32766 characters without
// splitting an escape).
std::string MailtoText(std::wstring recipients, const std::wstring& subject,
                       const std::wstring& body, bool outlook);
struct TMailtoCommand {
  std::wstring program;      // the program the command names, as a path
  std::wstring commandLine;  // the whole command line, program quoted
};
bool BuildMailtoCommand(const std::wstring& registered, const std::string& mailto,
                        TMailtoCommand& command);

// The UTF-8 bytes of text with every byte but A-Z, a-z, 0-9 and those in alsoKeep written as "%"
// and two upper-case hex digits.
std::string PercentEscape(const std::wstring& text, const char* alsoKeep);

bool IsOnline(bool tryToGoOnline);
