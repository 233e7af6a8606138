#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/kernel/osKernel.h"

namespace {

TEST(KernelErrors, ErrnoValuesMapToTheirCodes) {
  struct Case {
    int err;
    os::DWORD code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EBADF, 6}, {EWOULDBLOCK, 32},
               {EINVAL, 87}, {ENOSPC, 112}, {ENOTEMPTY, 145}, {EEXIST, 183}, {EIO, 31}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(os::ErrorFromErrno(c.err), c.code) << c.err;
}

TEST(KernelErrors, LastErrorIsPerThread) {
  os::SetLastError(87);
  std::thread([] {
    EXPECT_EQ(os::GetLastError(), 0u);
    os::SetLastError(5);
  }).join();
  EXPECT_EQ(os::GetLastError(), 87u);
}

TEST(KernelErrors, FormatMessageFillsTheBufferOrReportsItTooSmall) {
  os::WCHAR buf[200];
  os::DWORD n = os::FormatMessage(os::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, 200, nullptr);
  EXPECT_EQ(std::u16string(buf, n), u"Access is denied.");
  EXPECT_EQ(buf[n], 0);
  EXPECT_EQ(os::FormatMessage(os::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, 3, nullptr), 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(os::SystemErrorText(4242), u"System error 4242");
}

// The reason a line gives for a failed call is the C library's text, as
// every Linux program words it: of the errno the last error came from (also
// one that shares its code with another), else of the errno its code stands
// for; a code without one keeps its own text.
TEST(KernelErrors, TheLastErrorsReasonIsTheSystemsWords) {
  const struct {
    const char* what;
    int err;            // set from this errno, when not 0
    os::DWORD code;     // else this code
    const char16_t* reason;
  } cases[] = {
      {"EACCES", EACCES, 0, u"Permission denied"},
      {"EROFS", EROFS, 0, u"Read-only file system"},
      {"ELOOP", ELOOP, 0, u"Too many levels of symbolic links"},
      {"a code of its own", 0, os::ERROR_ACCESS_DENIED, u"Permission denied"},
      {"a code without an errno", 0, os::ERROR_GEN_FAILURE, u"A device attached to the system is not functioning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.err)
      os::SetLastErrorFromErrno(c.err);
    else
      os::SetLastError(c.code);
    EXPECT_EQ(os::LastErrorReason(), c.reason);
  }
}

}  // namespace
