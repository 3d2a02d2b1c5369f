/*
 * Builds, moves and destroys the library's exception objects and keeps the process-wide hooks
 * around them in atomics, which can be replaced while other threads read them. Create goes through
 * the registered class, and the fallback factory uses Create, so both follow a later registration.
 * Exceptions caught at a callback boundary go to the registered handler or to the debug output.
 */
#include "zetTypes.h"

#include <atomic>
#include <utility>

#include "zetStrings.h"

namespace {
std::atomic<TZetExceptionClass> g_exceptionClass{nullptr};
std::atomic<TOsExceptionFactory> g_osExceptionFactory{nullptr};
std::atomic<TZetExceptionDestroyHook> g_destroyHook{nullptr};
std::atomic<TCallbackExceptionHandler> g_callbackHandler{nullptr};

std::unique_ptr<ZetException> MakeZetException(const std::wstring& message) {
  return std::make_unique<ZetException>(message);
}
}  // namespace

ZetException::ZetException(std::wstring message) : Message(std::move(message)) {}

// StackInfo is taken out of the source, whose destructor still calls the hook but then with a null
// pointer.
ZetException::ZetException(ZetException&& other) noexcept
    : std::exception(other),
      Message(std::move(other.Message)),
      HelpContext(other.HelpContext),
      InnerException(std::move(other.InnerException)),
      StackInfo(std::exchange(other.StackInfo, nullptr)),
      AcquireInnerException(other.AcquireInnerException) {}

ZetException::~ZetException() {
  InnerException.reset();
  // The members are still alive here, so the hook can read Message and StackInfo.
  if (auto hook = g_destroyHook.load()) hook(this);
}

std::unique_ptr<ZetException> ZetException::Create(const std::wstring& message) {
  auto cls = g_exceptionClass.load();
  return cls ? cls(message) : MakeZetException(message);
}

const char* ZetException::what() const noexcept {
  try {
    // The text is kept in the object so that the returned pointer outlives the call; the next call
    // rewrites it.
    what_ = Utf16ToUtf8(Message);
  } catch (...) {
    return "ZetException";
  }
  return what_.c_str();
}

void SetExceptionClass(TZetExceptionClass cls) { g_exceptionClass = cls; }
TZetExceptionClass GetExceptionClass() { return g_exceptionClass; }
void SetOsExceptionFactory(TOsExceptionFactory factory) { g_osExceptionFactory = factory; }
TOsExceptionFactory GetOsExceptionFactory() { return g_osExceptionFactory; }
void SetExceptionDestroyHook(TZetExceptionDestroyHook hook) { g_destroyHook = hook; }

void InstallFallbackExceptClass() {
  TZetExceptionClass none = nullptr;
  // Replaces nothing but null, and the factory is set only together with the class.
  if (g_exceptionClass.compare_exchange_strong(none, &MakeZetException))
    g_osExceptionFactory = &FallbackExceptObject;
}

std::unique_ptr<ZetException> FallbackExceptObject(const EXCEPTION_RECORD*) {
  return ZetException::Create(
      L"Unknown exception. If you want to know more, you have to add SysUtils to your project.");
}

void SetCallbackExceptionHandler(TCallbackExceptionHandler handler) { g_callbackHandler = handler; }

void HandleCallbackException() noexcept {
  try {
    if (TCallbackExceptionHandler handler = g_callbackHandler.load()) {
      handler();
      return;
    }
    try {
      // Rethrows the exception being handled to learn its type; types not derived from
      // std::exception end silently in the outer catch, as does anything the handler throws.
      throw;
    } catch (const std::exception& e) {
      OutputDebugStringA(e.what());
    }
  } catch (...) {
  }
}
