#include "flValidate.h"

#include <cxxabi.h>
#include <unwind.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "flBase.h"
#include "zetDisAsm.h"
#include "zetStrings.h"
#include "zetTools.h"

namespace {

constexpr size_t kPtr = sizeof(void*);
constexpr size_t kMaxName = 1024;
constexpr int kMaxDepth = 24;
constexpr uint32_t kMaxBases = 64;
constexpr size_t kMaxMessage = 0x10000;

// A read that never faults: the memory query first, core's guarded copy for what may change
// meanwhile. Guard pages are never touched.
bool Read(const void* source, void* destination, size_t count) {
  if (!source || IsBadReadRange(source, count)) return false;
  return GuardedCopyPtr(source, destination, static_cast<uint32_t>(count)) == count;
}

template <class T>
bool ReadValue(const void* source, T& value) {
  return Read(source, &value, sizeof value);
}

const void* At(const void* p, ptrdiff_t offset) { return static_cast<const uint8_t*>(p) + offset; }

// A zero-terminated text of at most max bytes.
bool ReadText(const void* source, std::string& text, size_t max) {
  text.clear();
  char chunk[64];
  while (text.size() < max) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (!source || !VirtualQuery(source, &mbi, sizeof mbi)) return false;
    const size_t inRegion = static_cast<const uint8_t*>(mbi.BaseAddress) + mbi.RegionSize -
                            static_cast<const uint8_t*>(source);
    const size_t n = std::min({sizeof chunk, inRegion, max - text.size()});
    if (n == 0 || !Read(source, chunk, n)) return false;
    const void* nul = memchr(chunk, 0, n);
    if (nul) {
      text.append(chunk, static_cast<const char*>(nul) - chunk);
      return true;
    }
    text.append(chunk, n);
    source = At(source, static_cast<ptrdiff_t>(n));
  }
  return false;
}

// The image that holds an address, with its base and size.
bool ImageOf(const void* address, uintptr_t& base, uintptr_t& size) {
  MEMORY_BASIC_INFORMATION mbi{};
  if (!VirtualQuery(address, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE ||
      !mbi.AllocationBase)
    return false;
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(static_cast<HMODULE>(mbi.AllocationBase));
  if (!nt) return false;
  base = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
  size = PeImageSize(nt);
  return reinterpret_cast<uintptr_t>(address) - base < size;
}

// Whether [address, address + count) lies in one read-only section of a loaded image; base
// receives the image.
bool InImageReadOnlyData(const void* address, size_t count, uintptr_t& imageBase) {
  uintptr_t size = 0;
  if (!ImageOf(address, imageBase, size)) return false;
  const IMAGE_NT_HEADERS* nt = PeNtHeaders(reinterpret_cast<HMODULE>(imageBase));
  const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - imageBase;
  const auto* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (IsBadReadRange(section, sizeof *section)) return false;
    const uintptr_t start = section->VirtualAddress;
    const uintptr_t length = std::max<uintptr_t>(section->Misc.VirtualSize, section->SizeOfRawData);
    if (rva < start || rva - start >= length) continue;
    if (rva + count > start + length) return false;
    return (section->Characteristics & IMAGE_SCN_MEM_READ) && !(section->Characteristics & IMAGE_SCN_MEM_WRITE);
  }
  return false;
}

enum class TTypeKind { none, plain, single, multiple };

// A class type_info: its own vtable's type_info names one of the run time's three classes.
struct TTypeInfo {
  const void* address = nullptr;
  TTypeKind kind = TTypeKind::none;
  std::string name;  // demangled
};

std::string Demangle(const std::string& mangled) {
  const char* m = mangled.c_str();
  if (*m == '*') ++m;  // local types carry a leading "*"
  int status = -1;
  char* d = abi::__cxa_demangle(m, nullptr, nullptr, &status);
  std::string r = (status == 0 && d) ? d : std::string();
  free(d);
  return r;
}

// The mangled name of the type_info's own class (one of the run time's type_info classes for a
// real type_info), read from the type_info's vtable.
bool ReadMetaName(const void* ti, uintptr_t& tiImage, std::string& metaName) {
  if (!InImageReadOnlyData(ti, 2 * kPtr, tiImage)) return false;
  const void* tiVtable = nullptr;
  const void* metaType = nullptr;
  const char* metaNamePtr = nullptr;
  uintptr_t metaImage = 0;
  if (!ReadValue(ti, tiVtable) || !InImageReadOnlyData(At(tiVtable, -static_cast<ptrdiff_t>(kPtr)), kPtr, metaImage))
    return false;
  if (!ReadValue(At(tiVtable, -static_cast<ptrdiff_t>(kPtr)), metaType) || !ReadValue(At(metaType, kPtr), metaNamePtr))
    return false;
  if (!ReadText(metaNamePtr, metaName, 64)) return false;
  if (!metaName.empty() && metaName[0] == '*') metaName.erase(0, 1);
  return true;
}

bool ReadTypeInfo(const void* ti, uintptr_t requiredImage, TTypeInfo& out) {
  out = {};
  uintptr_t tiImage = 0;
  std::string metaName;
  if (!ReadMetaName(ti, tiImage, metaName)) return false;
  if (requiredImage && tiImage != requiredImage) return false;
  if (metaName == "N10__cxxabiv117__class_type_infoE") out.kind = TTypeKind::plain;
  else if (metaName == "N10__cxxabiv120__si_class_type_infoE") out.kind = TTypeKind::single;
  else if (metaName == "N10__cxxabiv121__vmi_class_type_infoE") out.kind = TTypeKind::multiple;
  else return false;
  const char* namePtr = nullptr;
  std::string mangled;
  if (!ReadValue(At(ti, kPtr), namePtr) || !ReadText(namePtr, mangled, kMaxName)) return false;
  out.name = Demangle(mangled);
  if (out.name.empty()) return false;
  out.address = ti;
  return true;
}

bool NameMatches(const std::string& name, const char* wanted) {
  if (name == wanted) return true;
  // The engine's "Exception" is the standard base class; the library's own base class counts
  // as one whatever it derives from.
  return strcmp(wanted, "Exception") == 0 && (name == "std::exception" || name == "ZetException");
}

// Whether the type or an ancestor is named wanted; offset: where the type's subobject starts.
bool FindBase(const void* object, const TTypeInfo& type, ptrdiff_t offset, const char* wanted, int depth,
              int& budget, ptrdiff_t& found) {
  if (NameMatches(type.name, wanted)) {
    found = offset;
    return true;
  }
  if (depth >= kMaxDepth || --budget < 0) return false;
  if (type.kind == TTypeKind::single) {
    const void* baseTi = nullptr;
    TTypeInfo base;
    if (!ReadValue(At(type.address, 2 * kPtr), baseTi) || !ReadTypeInfo(baseTi, 0, base)) return false;
    return FindBase(object, base, offset, wanted, depth + 1, budget, found);
  }
  if (type.kind != TTypeKind::multiple) return false;
  uint32_t count = 0;
  if (!ReadValue(At(type.address, 2 * kPtr + 4), count) || count > kMaxBases) return false;
  struct TBaseEntry {
    const void* base;
    long offsetFlags;
  };
  for (uint32_t i = 0; i < count; ++i) {
    TBaseEntry e{};
    if (!ReadValue(At(type.address, 2 * kPtr + 8 + i * sizeof(TBaseEntry)), e)) return false;
    TTypeInfo base;
    if (!ReadTypeInfo(e.base, 0, base)) continue;
    ptrdiff_t baseOffset = e.offsetFlags >> 8;
    if (e.offsetFlags & 1) {
      // A virtual base: its offset stands in the subobject's vtable.
      const void* vptr = nullptr;
      if (!ReadValue(At(object, offset), vptr) || !ReadValue(At(vptr, baseOffset), baseOffset)) continue;
    }
    if (FindBase(object, base, offset + baseOffset, wanted, depth + 1, budget, found)) return true;
  }
  return false;
}

void CleanMessage(std::wstring& text) {
  std::wstring r;
  for (wchar_t c : text)
    if (c >= 32 || c == L'\r' || c == L'\n') r += c;
  text = TrimTextW(r);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kMessageOffset = offsetof(ZetException, Message);
constexpr size_t kStackInfoOffset = offsetof(ZetException, StackInfo);
#pragma GCC diagnostic pop

// The message of a ZetException, read from its std::wstring without running any of its code.
bool ReadZetMessage(const void* exception, std::wstring& message) {
  struct TStringRep {
    const wchar_t* chars;
    size_t length;
  } rep{};
  static_assert(sizeof(std::wstring) >= sizeof(TStringRep));
  if (!ReadValue(At(exception, kMessageOffset), rep) || rep.length > kMaxMessage) return false;
  message.assign(rep.length, L'\0');
  return rep.length == 0 || Read(rep.chars, message.data(), rep.length * sizeof(wchar_t));
}

// What the run time keeps in front of every thrown object (the compiler's exception ABI): the
// thrown type first, the unwinder's record last, right before the object.
struct TThrownHeader {
  const void* exceptionType;
  void (*exceptionDestructor)(void*);
  void (*unexpectedHandler)();
  void (*terminateHandler)();
  void* nextException;
  int handlerCount;
  int handlerSwitchValue;
  const unsigned char* actionRecord;
  const unsigned char* languageSpecificData;
  uintptr_t catchTemp;
  void* adjustedPtr;
  _Unwind_Exception unwindHeader;
};
// The unwinder's class of the run time's own thrown objects: "GNUCC++" and a 0.
constexpr _Unwind_Exception_Class kThrownClass = 0x474E5543432B2B00ull;

struct TWhatCall {
  const std::exception* object;
  std::string text;
};

void CallWhat(void* context) {
  auto* call = static_cast<TWhatCall*>(context);
  const char* what = call->object->what();
  ReadText(what, call->text, kMaxMessage);
}

}  // namespace

bool ValueInRangeOrZero(uintptr_t value, uintptr_t min, uintptr_t max) {
  return value == 0 || (min <= value && value <= max);
}

bool ValidateObject(const void* object, std::string& className, const char* wantedClass, ptrdiff_t* baseOffset) {
  className.clear();
  const void* vptr = nullptr;
  if (!object || !ReadValue(object, vptr)) return false;
  uintptr_t image = 0;
  // The two slots before the vtable's address point (offset-to-top, type_info) and the first
  // function slot all lie in read-only data of one image.
  if (!InImageReadOnlyData(At(vptr, -2 * static_cast<ptrdiff_t>(kPtr)), 3 * kPtr, image)) return false;
  ptrdiff_t offsetToTop = -1;
  const void* ti = nullptr;
  if (!ReadValue(At(vptr, -2 * static_cast<ptrdiff_t>(kPtr)), offsetToTop) || offsetToTop != 0) return false;
  if (!ReadValue(At(vptr, -static_cast<ptrdiff_t>(kPtr)), ti)) return false;
  TTypeInfo type;
  if (!ReadTypeInfo(ti, image, type)) return false;
  if (wantedClass) {
    int budget = 256;
    ptrdiff_t found = 0;
    if (!FindBase(object, type, 0, wantedClass, 0, budget, found)) return false;
    if (baseOffset) *baseOffset = found;
  }
  className = type.name;
  return true;
}

bool ThrownTypeName(const void* object, std::string& typeName) {
  typeName.clear();
  TThrownHeader header;
  if (!object || !ReadValue(At(object, -static_cast<ptrdiff_t>(sizeof header)), header) ||
      header.unwindHeader.exception_class != kThrownClass)
    return false;
  uintptr_t image = 0;
  std::string metaName, mangled;
  const char* namePtr = nullptr;
  // Any of the run time's type_info classes: fundamental, pointer, class, enumeration...
  if (!ReadMetaName(header.exceptionType, image, metaName) || metaName.rfind("N10__cxxabiv1", 0) != 0 ||
      metaName.size() < 11 || metaName.compare(metaName.size() - 11, 11, "_type_infoE") != 0)
    return false;
  if (!ReadValue(At(header.exceptionType, kPtr), namePtr) || !ReadText(namePtr, mangled, kMaxName)) return false;
  typeName = Demangle(mangled);
  return !typeName.empty();
}

bool IsLiveObject(const void* object) {
  std::string name;
  return ValidateObject(object, name);
}

bool IsObjectOfClass(const void* object, const char* className) {
  std::string name;
  return ValidateObject(object, name, className);
}

bool IsLibraryException(const void* object) {
  std::string name;
  ptrdiff_t offset = 0;
  // ZetException itself, not any "Exception": only it carries the stack information field.
  if (!ValidateObject(object, name, "ZetException", &offset)) return false;
  const void* info = nullptr;
  char tag[8];
  return ReadValue(At(object, offset + static_cast<ptrdiff_t>(kStackInfoOffset)), info) && info &&
         Read(info, tag, sizeof tag) && memcmp(tag, kLibraryExceptionTag, sizeof tag) == 0;
}

std::wstring GetExceptClassName(const void* object) {
  std::string name;
  return ValidateObject(object, name) || ThrownTypeName(object, name) ? Utf8ToUtf16(name) : L"Unknown";
}

std::wstring GetExceptMessageText(const void* object) {
  std::wstring message;
  std::string name, base;
  ptrdiff_t offset = 0;
  if (object && ValidateObject(object, name)) {
    if (ValidateObject(object, base, "ZetException", &offset)) {
      ReadZetMessage(At(object, offset), message);
    } else if (ValidateObject(object, base, "std::exception", &offset)) {
      // The one place where the object's own code runs: inside the fault guard.
      TWhatCall call{static_cast<const std::exception*>(At(object, offset)), {}};
      if (RunFaultGuarded(&CallWhat, &call)) message = Utf8ToUtf16(call.text);
    } else {
      message = Utf8ToUtf16(name);
    }
  } else if (ThrownTypeName(object, name)) {
    message = Utf8ToUtf16(name);
  }
  CleanMessage(message);
  return message.empty() ? L"Unknown" : message;
}

std::wstring FinishSentence(const std::wstring& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == L'.' || text[end - 1] == L'!')) --end;
  return text.substr(0, end) + L".";
}
