// The library's base exception class, the process-wide exception settings that the crash
// engine takes over at its start, and the guard of every procedure the system calls back.
#pragma once
#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class ZetException : public std::exception {
 public:
  explicit ZetException(std::wstring message);
  ZetException(ZetException&& other) noexcept;
  ZetException& operator=(ZetException&&) = delete;
  // Frees the inner exception first, then lets the destroy hook release the stack information.
  ~ZetException() override;

  // A new object of the current exception class (ZetException itself when none is registered).
  static std::unique_ptr<ZetException> Create(const std::wstring& message);

  // The message as UTF-8.
  const char* what() const noexcept override;

  std::wstring Message;
  int32_t HelpContext = 0;
  std::unique_ptr<ZetException> InnerException;
  void* StackInfo = nullptr;
  bool AcquireInnerException = false;

 private:
  mutable std::string what_;
};

// Makes an object of the program's exception class; the crash engine registers its own.
using TZetExceptionClass = std::unique_ptr<ZetException> (*)(const std::wstring& message);
// Makes the exception object for an operating-system exception.
using TOsExceptionFactory = std::unique_ptr<ZetException> (*)(const EXCEPTION_RECORD* record);
// Called with every exception object that is destroyed.
using TZetExceptionDestroyHook = void (*)(ZetException* e);

void SetExceptionClass(TZetExceptionClass cls);
TZetExceptionClass GetExceptionClass();
void SetOsExceptionFactory(TOsExceptionFactory factory);
TOsExceptionFactory GetOsExceptionFactory();
void SetExceptionDestroyHook(TZetExceptionDestroyHook hook);

// Registers ZetException and FallbackExceptObject when no exception class is registered yet.
void InstallFallbackExceptClass();
std::unique_ptr<ZetException> FallbackExceptObject(const EXCEPTION_RECORD* record);

// ---- the boundary of callbacks ----

// Every procedure that the system calls back (timer, enumeration, message-queue, network and
// message-handler procedures) runs its body inside GuardCallback: an exception must never unwind
// into the system's frames, which swallow it (a timer procedure under the message dispatch) or
// end the process without a report. The guard hands the exception to the handler that the
// crash engine registers at its start; the handler runs inside the catch block, so that it
// finds the thrown object and the place of its throw. Without a handler the exception is
// written to the debug output.
using TCallbackExceptionHandler = void (*)();
void SetCallbackExceptionHandler(TCallbackExceptionHandler handler);
// Called inside a catch block: hands the current exception on. Never raises.
void HandleCallbackException() noexcept;

// Runs body; an escaping exception is handed on and onException is the result.
template <typename R, typename F>
R GuardCallback(R onException, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    HandleCallbackException();
  }
  return onException;
}
template <typename F>
void GuardCallback(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    HandleCallbackException();
  }
}

// A thread timer without a window: SetTimer(nullptr, 0, ms, GuardedTimerProc<MyTimerProc>).
template <TIMERPROC Proc>
void CALLBACK GuardedTimerProc(HWND wnd, UINT msg, UINT_PTR id, DWORD time) noexcept {
  GuardCallback([&] { Proc(wnd, msg, id, time); });
}
