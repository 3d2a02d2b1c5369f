#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "flBase.h"
#include "flValidate.h"
#include "zetDisAsm.h"
#include "zetStrings.h"

// Classes of this test at global scope, as reports name them.
class Plain {
 public:
  virtual ~Plain() = default;
  int value = 7;
};
class Mixin {
 public:
  virtual ~Mixin() = default;
  int pad[3] = {1, 2, 3};
};
class Multi : public Mixin, public std::runtime_error {
 public:
  Multi() : std::runtime_error("multi") {}
};
class Diamond : public virtual std::exception {
 public:
  const char* what() const noexcept override { return "from a virtual base"; }
};
class Noisy : public std::exception {
 public:
  const char* what() const noexcept override { return " \tline one\r\nline\x01 two \t "; }
};

class Evil : public std::exception {
 public:
  const char* what() const noexcept override {
    volatile int* nowhere = nullptr;
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(*nowhere));
  }
};

namespace {

// Every access violation of the process, deliberate ones included.
std::atomic<int> gFaults{0};
LONG CALLBACK CountFaults(PEXCEPTION_POINTERS ep) {
  if (ep->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) ++gFaults;
  return EXCEPTION_CONTINUE_SEARCH;
}

class FlValidate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The guards' own handlers first, so that the counter, added last at the front, sees all.
    char c = 0;
    GuardedCopyPtr(&c, &c, 1);
    RunFaultGuarded([](void*) {}, nullptr);
    handler_ = AddVectoredExceptionHandler(1, CountFaults);
  }
  static void TearDownTestSuite() { RemoveVectoredExceptionHandler(handler_); }
  void SetUp() override { gFaults = 0; }
  void TearDown() override { EXPECT_EQ(0, gFaults.load()) << "validation must never fault"; }
  static PVOID handler_;
};
PVOID FlValidate::handler_ = nullptr;

using TNewObject = void* (*)(int);
using TFreeObject = void (*)(int, void*);

TEST_F(FlValidate, LiveObjectsTheirClassesAndMessages) {
  HMODULE dll = LoadLibraryW(L"flFixture.dll");
  ASSERT_NE(nullptr, dll);
  auto newObject = reinterpret_cast<TNewObject>(GetProcAddress(dll, "FixtureNewObject"));
  auto freeObject = reinterpret_cast<TFreeObject>(GetProcAddress(dll, "FixtureFreeObject"));
  ASSERT_TRUE(newObject && freeObject);
  void* fixtureError = newObject(0);
  void* fixtureRange = newObject(1);

  ZetException zet(L"zet message");
  EAbort abort(L"aborted");
  EExternalException external(L"access violation at 0");
  std::runtime_error runtime("boom");
  std::out_of_range range("index 5");
  Multi multi;
  Diamond diamond;
  Plain plain;
  auto heapZet = std::make_unique<BcbTermination>(L"Abnormal program termination");
  const struct {
    const void* object;
    const char* name;
    std::vector<const char*> is, isNot;
    std::wstring message;
  } cases[] = {
      {&zet, "ZetException", {"Exception", "std::exception"}, {"EAbort"}, L"zet message"},
      {&abort, "EAbort", {"EAbort", "ZetException", "Exception"}, {"EExternal"}, L"aborted"},
      {&external, "EExternalException", {"EExternal", "Exception"}, {"EAbort"}, L"access violation at 0"},
      {heapZet.get(), "BcbTermination", {"BcbTermination"}, {"EAbort"}, L"Abnormal program termination"},
      {&runtime, "std::runtime_error", {"Exception"}, {"ZetException", "std::logic_error"}, L"boom"},
      {&range, "std::out_of_range", {"std::logic_error", "Exception"}, {"std::runtime_error"}, L"index 5"},
      {static_cast<std::runtime_error*>(&multi), "Multi", {"Mixin", "Exception"}, {"EAbort"}, L"multi"},
      {&diamond, "Diamond", {"Exception"}, {"Plain"}, L"from a virtual base"},
      {&plain, "Plain", {}, {"Exception"}, L"Plain"},
      // objects of another module: ancestors are found by name across the border
      {fixtureError, "FixtureError", {"ZetException", "Exception"}, {"EAbort"}, L"fixture message"},
      {fixtureRange, "FixtureRangeError", {"std::out_of_range", "Exception"}, {}, L"fixture range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const void* object = c.object;
    if (object == static_cast<std::runtime_error*>(&multi)) object = &multi;  // the full object
    std::string name;
    ASSERT_TRUE(ValidateObject(object, name));
    EXPECT_TRUE(IsLiveObject(object));
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(Utf8ToUtf16(c.name), GetExceptClassName(object));
    for (const char* cls : c.is) EXPECT_TRUE(IsObjectOfClass(object, cls)) << cls;
    for (const char* cls : c.isNot) EXPECT_FALSE(IsObjectOfClass(object, cls)) << cls;
    EXPECT_EQ(c.message, GetExceptMessageText(object));
    EXPECT_FALSE(IsLibraryException(object));
  }
  // A base subobject at an offset is not a complete object.
  EXPECT_FALSE(IsLiveObject(static_cast<std::runtime_error*>(&multi)));
  freeObject(0, fixtureError);
  freeObject(1, fixtureRange);
  FreeLibrary(dll);
}

// A thrown object is known by the type the run time keeps in front of it, also when it is no
// class: the thrown object of the calling catch block.
template <class T>
std::string TypeOfThrown(T value, std::wstring& className, std::wstring& message) {
  std::string name;
  try {
    throw value;
  } catch (...) {
    std::exception_ptr current = std::current_exception();
    const void* object = nullptr;
    memcpy(&object, &current, sizeof object);
    if (!ThrownTypeName(object, name)) name = "<not thrown>";
    className = GetExceptClassName(object);
    message = GetExceptMessageText(object);
  }
  return name;
}

TEST_F(FlValidate, ThrownObjectsOfAnyTypeAreNamed) {
  std::wstring cls, message;
  EXPECT_EQ(TypeOfThrown(42, cls, message), "int");
  EXPECT_EQ(cls, L"int");
  EXPECT_EQ(message, L"int");
  EXPECT_EQ(TypeOfThrown("text", cls, message), "char const*");
  EXPECT_EQ(TypeOfThrown(2.5, cls, message), "double");
  EXPECT_EQ(TypeOfThrown(std::runtime_error("boom"), cls, message), "std::runtime_error");
  EXPECT_EQ(message, L"boom");
  // What was not thrown has no such type.
  int local = 42;
  std::string name;
  EXPECT_FALSE(ThrownTypeName(&local, name));
  EXPECT_FALSE(ThrownTypeName(nullptr, name));
  EXPECT_EQ(GetExceptClassName(&local), L"Unknown");
}

// Readable and no-access memory side by side.
struct TPages {
  TPages() {
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x3000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base + 0x1000, 0x1000, PAGE_NOACCESS, &old);
    VirtualProtect(base + 0x2000, 0x1000, PAGE_READWRITE | PAGE_GUARD, &old);
  }
  ~TPages() { VirtualFree(base, 0, MEM_RELEASE); }
  uint8_t* base;
};

void SomeCode() { asm volatile("nop"); }

TEST_F(FlValidate, AnythingElseIsRejectedWithoutAFault) {
  TPages pages;
  Plain real;
  const void* realVptr;
  memcpy(&realVptr, &real, sizeof realVptr);
  // A vtable copied to the heap whose type_info slot names another, real class: it lies in no
  // image, so the object is no object of that class.
  std::vector<const void*> forged(8);
  memcpy(forged.data(), static_cast<const uint8_t*>(realVptr) - 2 * sizeof(void*), 3 * sizeof(void*));
  forged[1] = &typeid(std::runtime_error);
  const void* forgedObject[2] = {forged.data() + 2, nullptr};
  // A vptr into the middle of a real vtable: its offset-to-top slot is no 0.
  const void* shifted[2] = {static_cast<const uint8_t*>(realVptr) + sizeof(void*), nullptr};
  // A freed object whose block was reused.
  Plain* freed = new Plain();
  void* freedAt = freed;
  delete freed;
  std::unique_ptr<uint8_t[]> reuse(new uint8_t[sizeof(Plain)]);
  memset(reuse.get(), 0xAB, sizeof(Plain));
  uint8_t stackJunk[64];
  for (size_t i = 0; i < sizeof stackJunk; ++i) stackJunk[i] = static_cast<uint8_t>(i * 37);
  // The last readable bytes before a no-access page.
  uint8_t* edge = pages.base + 0x1000 - 4;
  memset(pages.base, 0xFF, 0x1000);
  void* decommitted = VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  VirtualFree(decommitted, 0x1000, MEM_DECOMMIT);
  const struct {
    const char* what;
    const void* object;
  } cases[] = {
      {"nil", nullptr},
      {"a string", "hello world, no object here"},
      {"code", reinterpret_cast<const void*>(&SomeCode)},
      {"the stack", stackJunk},
      {"a reused block", reuse.get()},
      {"a forged vtable", forgedObject},
      {"a vptr into a vtable", shifted},
      {"a no-access page", pages.base + 0x1000},
      {"a guard page", pages.base + 0x2000},
      {"the edge of a no-access page", edge},
      {"decommitted memory", decommitted},
      {"a wild pointer", reinterpret_cast<const void*>(uintptr_t(0x7ffe0000ull) - 3)},
      {"the image header", GetModuleHandleW(nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(IsLiveObject(c.object));
    EXPECT_FALSE(IsObjectOfClass(c.object, "Exception"));
    EXPECT_FALSE(IsLibraryException(c.object));
    EXPECT_EQ(L"Unknown", GetExceptClassName(c.object));
    EXPECT_EQ(L"Unknown", GetExceptMessageText(c.object));
  }
  (void)freedAt;
  // The guard page was never touched: it is still a guard page.
  MEMORY_BASIC_INFORMATION mbi{};
  VirtualQuery(pages.base + 0x2000, &mbi, sizeof mbi);
  EXPECT_TRUE(mbi.Protect & PAGE_GUARD);
  VirtualFree(decommitted, 0, MEM_RELEASE);
}

TEST_F(FlValidate, LibraryExceptionsCarryTheTag) {
  TPages pages;
  ZetException tagged(L"tagged");
  char record[16] = {'4', 't', 'p', 'x', 'E', 't', 'e', 'z'};
  tagged.StackInfo = record;
  EXPECT_TRUE(IsLibraryException(&tagged));
  EAbort derived(L"derived");
  derived.StackInfo = record;
  EXPECT_TRUE(IsLibraryException(&derived));
  record[7] = 'Z';
  EXPECT_FALSE(IsLibraryException(&tagged));
  tagged.StackInfo = pages.base + 0x1000;
  EXPECT_FALSE(IsLibraryException(&tagged));
  tagged.StackInfo = nullptr;
  derived.StackInfo = nullptr;
  EXPECT_FALSE(IsLibraryException(&tagged));
}

TEST_F(FlValidate, MessagesAreCleanedAndSentencesFinished) {
  ZetException blanks(L" \t  \t");
  ZetException tab(L"a\tb");
  ZetException empty(L"");
  Noisy noisy;
  EXPECT_EQ(L"Unknown", GetExceptMessageText(&blanks));
  EXPECT_EQ(L"ab", GetExceptMessageText(&tab));
  EXPECT_EQ(L"Unknown", GetExceptMessageText(&empty));
  EXPECT_EQ(L"line one\r\nline two", GetExceptMessageText(&noisy));
  const struct {
    std::wstring in, out;
  } cases[] = {{L"Access denied!!", L"Access denied."}, {L"Done", L"Done."}, {L"...!", L"."},
               {L"", L"."}, {L"x. y.", L"x. y."}};
  for (const auto& c : cases) EXPECT_EQ(c.out, FinishSentence(c.in)) << c.in;
  EXPECT_TRUE(ValueInRangeOrZero(0, 10, 20));
  EXPECT_TRUE(ValueInRangeOrZero(20, 10, 20));
  EXPECT_FALSE(ValueInRangeOrZero(9, 10, 20));
}

TEST_F(FlValidate, AFaultingWhatEndsInsideTheGuard) {
  Evil evil;
  EXPECT_EQ(L"Unknown", GetExceptMessageText(&evil));
  EXPECT_EQ(1, gFaults.exchange(0)) << "the one deliberate fault, caught by the guard";
  // The guard still works for the next call, and a thrown exception counts as a failure too.
  EXPECT_FALSE(RunFaultGuarded([](void*) { throw std::runtime_error("x"); }, nullptr));
  int ran = 0;
  EXPECT_TRUE(RunFaultGuarded([](void* c) { ++*static_cast<int*>(c); }, &ran));
  EXPECT_EQ(1, ran);
}

// A guarded read inside the fault guard is the read's own business: it answers "nothing read"
// and the guarded body goes on.
TEST_F(FlValidate, AGuardedReadInsideTheGuardStaysARead) {
  uint32_t got = 99;
  bool after = false;
  char buffer[4];
  EXPECT_TRUE(RunGuarded([&] {
    got = GuardedCopyPtr(reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10)), buffer, 4);
    after = true;
  }));
  EXPECT_EQ(0u, got);
  EXPECT_TRUE(after);
  EXPECT_EQ(1, gFaults.exchange(0)) << "the read's one fault";
}

}  // namespace
