// The library's base exception class and the process-wide exception settings that the crash
// engine takes over at its start.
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
