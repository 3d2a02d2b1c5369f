/*
 * Checks how exceptions are created through a replaceable class, how a system exception record
 * becomes an object, and what destruction, moving and catching do. The class, the factory and the
 * destroy hook outlive a test, so the fixture takes them away after each one. The hooks capture
 * nothing and report through a global or a static.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zetTypes.h"

namespace {

std::vector<std::wstring> g_destroyed;

class ZetExceptionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetExceptionClass(nullptr);
    SetOsExceptionFactory(nullptr);
    SetExceptionDestroyHook(nullptr);
    g_destroyed.clear();
  }
};

class TEngineException : public ZetException {
 public:
  using ZetException::ZetException;
};

TEST_F(ZetExceptionTest, CreateUsesTheRegisteredClass) {
  auto plain = ZetException::Create(L"plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(L"plain", plain->Message);
  EXPECT_EQ(nullptr, dynamic_cast<TEngineException*>(plain.get()));

  SetExceptionClass([](const std::wstring& m) -> std::unique_ptr<ZetException> {
    return std::make_unique<TEngineException>(m);
  });
  auto engine = ZetException::Create(L"engine");
  EXPECT_NE(nullptr, dynamic_cast<TEngineException*>(engine.get()));
  EXPECT_EQ(L"engine", engine->Message);

  // The fallback never replaces a registered class.
  InstallFallbackExceptClass();
  EXPECT_EQ(nullptr, GetOsExceptionFactory());
  EXPECT_NE(nullptr, dynamic_cast<TEngineException*>(ZetException::Create(L"x").get()));
}

TEST_F(ZetExceptionTest, FallbackAnswersOsExceptions) {
  // Holds only with no class left over from an earlier test: with one registered, the fallback
  // would install nothing.
  EXPECT_EQ(nullptr, GetExceptionClass());
  InstallFallbackExceptClass();
  ASSERT_NE(nullptr, GetExceptionClass());
  ASSERT_EQ(&FallbackExceptObject, GetOsExceptionFactory());
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  auto e = GetOsExceptionFactory()(&record);
  ASSERT_TRUE(e);
  EXPECT_EQ(L"Unknown exception. If you want to know more, you have to add SysUtils to your project.",
            e->Message);
}

TEST_F(ZetExceptionTest, DestroyFreesTheInnerExceptionBeforeTheHook) {
  SetExceptionDestroyHook([](ZetException* e) {
    g_destroyed.push_back(e->Message);
    EXPECT_EQ(nullptr, e->InnerException);
  });
  {
    auto outer = ZetException::Create(L"outer");
    // The outer exception owns the inner one, so the end of the scope destroys both.
    outer->InnerException = ZetException::Create(L"inner");
  }
  const std::vector<std::wstring> order = {L"inner", L"outer"};
  EXPECT_EQ(order, g_destroyed);
}

TEST_F(ZetExceptionTest, ThrownAndCaughtAsStdException) {
  try {
    throw ZetException(L"gr\u00fc\u00dfe");
  } catch (const std::exception& e) {
    // The literal is split because \x9f would otherwise take the "e" as a further hex digit.
    EXPECT_STREQ("gr\xc3\xbc\xc3\x9f" "e", e.what());
  }
  // A moved exception hands its stack information over: the hook sees it once.
  static int withStack = 0;
  SetExceptionDestroyHook([](ZetException* e) {
    if (e->StackInfo) ++withStack;
  });
  {
    // Both objects reach the hook, but only b still has StackInfo: a pointer left in a as well
    // would count 2.
    ZetException a(L"a");
    a.StackInfo = &withStack;
    ZetException b(std::move(a));
    EXPECT_EQ(&withStack, b.StackInfo);
  }
  EXPECT_EQ(1, withStack);
}

}  // namespace
