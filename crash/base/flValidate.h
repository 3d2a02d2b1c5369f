// Object and exception validation: proves that a pointer is a live C++ object before the crash
// engine asks for its class or message. Everything is read through guarded reads after a
// memory query; the object's own code never runs, with one exception: the message of a
// std::exception that is not a ZetException comes from its what(), called inside the fault guard.
//
// An object is live when its vtable pointer lies in a loaded image's read-only data, the
// vtable's offset-to-top is 0 and the slot before it holds a type_info of that image whose own
// class is one of the run time's class type_info classes (compared by name, so objects of other
// modules pass too) and whose name demangles. Ancestors are found by name along the type_info
// base links. The class names the engine asks for are the demangled C++ names; "Exception"
// stands for std::exception (and the library's ZetException).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "zetTypes.h"

// The engine's own exception classes; reports and class filters know them by these names.
class EAbort : public ZetException {
 public:
  using ZetException::ZetException;
};
class EExternal : public ZetException {
 public:
  using ZetException::ZetException;
  const EXCEPTION_RECORD* ExceptionRecord = nullptr;
};
class EExternalException : public EExternal {
 public:
  using EExternal::EExternal;
};
class BcbTermination : public ZetException {
 public:
  using ZetException::ZetException;
};
// A call of a pure virtual function: the object was not (or no longer) more than its abstract
// base while it was used.
class EPureCall : public ZetException {
 public:
  using ZetException::ZetException;
};

// The tag at the start of the engine's stack information record.
inline constexpr char kLibraryExceptionTag[8] = {'4', 't', 'p', 'x', 'E', 't', 'e', 'z'};

bool ValueInRangeOrZero(uintptr_t value, uintptr_t min, uintptr_t max);

// className receives the object's own (demangled) class name. With wantedClass the object's
// class or one of its ancestors must carry that name; baseOffset then receives the offset of
// that base inside the object.
bool ValidateObject(const void* object, std::string& className, const char* wantedClass = nullptr,
                    ptrdiff_t* baseOffset = nullptr);
bool IsLiveObject(const void* object);
// A thrown object of any type, also one that is no class (a thrown int): typeName receives the
// demangled type the run time keeps in front of it. False for anything that was not thrown.
bool ThrownTypeName(const void* object, std::string& typeName);
bool IsObjectOfClass(const void* object, const char* className);
// A ZetException whose stack information carries the engine's tag.
bool IsLibraryException(const void* object);
// The class name of a live object, the type of another thrown object, else "Unknown".
std::wstring GetExceptClassName(const void* object);
// The message of an exception (the class or type name for other live or thrown objects),
// control characters but CR and LF removed, trimmed; "Unknown" when that leaves nothing.
std::wstring GetExceptMessageText(const void* object);
// Drops every "." and "!" at the end and adds one ".".
std::wstring FinishSentence(const std::wstring& text);
