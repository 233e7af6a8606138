/*
 * Checks what the exception classes carry and how RunMain ends the process. Exceptions are thrown
 * for real and read back through Message, what and their extra fields, with the last OS error set
 * first where the code under test reads it. The death tests run in a child process, since an
 * escaping exception ends the program.
 */
#include <gtest/gtest.h>

#include "foundation/runtime/kvRuntime.h"
#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

namespace {

// Adds nothing to its base, so the default text can only get the name ETestError from the class
// itself.
class ETestError : public TCommonException {
  KV_CLASS(ETestError)
  using TCommonException::TCommonException;
};

TEST(Exceptions, CommonExceptionWithoutTextNamesItsClass) {
  try {
    throw ETestError();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Korvel Exception: \"ETestError\"");
    EXPECT_STREQ(e.what(), "Korvel Exception: \"ETestError\"");
  }
  ETestError withText(u"disk on fire");
  EXPECT_EQ(withText.Message(), u"disk on fire");
  EXPECT_EQ(TCommonException().Message(), u"Korvel Exception: \"TCommonException\"");
}

TEST(Exceptions, AssertionCarriesMessageFileAndLine) {
  int line = 0;
  try {
    // The assertion must stay on the line right after this one, because the expected number is
    // computed from here.
    line = __LINE__ + 1;
    KvAssertMsg(1 + 1 == 3, "arithmetic broke");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"arithmetic broke");
    EXPECT_EQ(e.SourceFile(), "ExceptionsTest.cpp");
    EXPECT_EQ(e.Line(), line);
    EXPECT_NE(std::string(e.what()).find("ExceptionsTest.cpp"), std::string::npos);
  }
  EXPECT_THROW(KvAssert(false), EAssertionFailed);
  EXPECT_NO_THROW(KvAssert(true));
}

TEST(Exceptions, OSErrorsCarryTheCodeAndItsText) {
  os::SetLastError(os::ERROR_ACCESS_DENIED);
  try {
    RaiseLastOSError();
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, os::ERROR_ACCESS_DENIED);
    EXPECT_NE(e.Message().find(SysErrorMessage(5)), String::npos);
  }
  String text = SysErrorMessage(2);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'\n');
  EXPECT_EQ(SysErrorMessage(987654), u"System error 987654");
}

TEST(Exceptions, ExceptObjectIsTheExceptionBeingHandled) {
  EXPECT_EQ(ExceptObject(), nullptr);
  try {
    throw ETestError(u"x");
  } catch (...) {
    // The handler names no type, so the object can only come from the runtime's own record of the
    // exception in flight.
    TObject* obj = ExceptObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_STREQ(obj->ClassName(), "ETestError");
  }
  EXPECT_EQ(ExceptAddr(), nullptr);
}

TEST(RuntimeDeathTest, EscapingExceptionEndsWith217) {
  EXPECT_EXIT(RunMain([]() -> int { throw ETestError(u"escaped"); }), ::testing::ExitedWithCode(217),
              "ETestError: escaped");
  EXPECT_EXIT(
      {
        ExceptProc = IgnoreUnhandledException;
        RunMain([]() -> int { throw 42; });
      },
      ::testing::ExitedWithCode(217), "");
  EXPECT_EQ(RunMain([] { return 3; }), 3);
  EXPECT_EQ(ExitCode, 3);
}

}  // namespace
