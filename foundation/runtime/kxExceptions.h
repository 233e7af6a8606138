// The program's exception classes: the root `Exception` (message and help
// context), `TCommonException` (base of the program's own families, with a
// default message naming the class), `EAssertionFailed` (raised by the
// always-active assertion macros) and `EOSError` (an operating-system error
// code). Also the error helpers of the run-time library.
#pragma once

#include <exception>
#include <string>

#include "foundation/runtime/kvTypes.h"

class Exception : public TObject, public std::exception {
  KV_CLASS(Exception)
  Exception() = default;
  explicit Exception(const String& message) : FMessage(message) {}
  explicit Exception(std::string_view utf8Message);

  const String& Message() const;
  void SetMessage(const String& message);
  int32_t HelpContext = 0;

  // The message in UTF-8.
  const char* what() const noexcept override;

 protected:
  // Asks for the class's default message the first time the message is read
  // (a constructor cannot ask a derived class for its name).
  void RequestDefaultMessage() { FDefaultPending = true; }
  virtual void SetDefaultMessage() {}

 private:
  void ResolveMessage() const;
  mutable String FMessage;
  mutable std::string FWhat;
  mutable bool FDefaultPending = false;
  mutable bool FWhatValid = false;
};

class TCommonException : public Exception {
  KV_CLASS(TCommonException)
  // Without a text the message becomes: Korvel Exception: "<class name>".
  TCommonException() { RequestDefaultMessage(); }
  explicit TCommonException(const String& message) : Exception(message) {}
  explicit TCommonException(std::string_view utf8Message) : Exception(utf8Message) {}

 protected:
  void SetDefaultMessage() override;
};

// A failed internal consistency check: its message (often empty), the source
// file's name and the line.
class EAssertionFailed : public Exception {
  KV_CLASS(EAssertionFailed)
  EAssertionFailed(const String& message, std::string sourceFile, int line);

  const std::string& SourceFile() const { return FSourceFile; }
  int Line() const { return FLine; }
  const char* what() const noexcept override;

 private:
  std::string FSourceFile;
  int FLine;
  mutable std::string FWhatText;
};

// An operating-system error with its last-error code.
class EOSError : public Exception {
  KV_CLASS(EOSError)
  EOSError(const String& message, os::DWORD code) : Exception(message), ErrorCode(code) {}
  os::DWORD ErrorCode;
};

[[noreturn]] void RaiseAssertion(const String& message, const char* file, int line);
[[noreturn]] void RaiseAssertion(std::string_view utf8Message, const char* file, int line);

// Always active, in every build.
#define KvAssert(cond) \
  do { if (!(cond)) ::RaiseAssertion(std::string_view(), __FILE__, __LINE__); } while (0)
#define KvAssertMsg(cond, msg) \
  do { if (!(cond)) ::RaiseAssertion((msg), __FILE__, __LINE__); } while (0)
#define KvAssertFail(msg) ::RaiseAssertion((msg), __FILE__, __LINE__)

// Raises EOSError for the calling thread's last error code.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(os::DWORD code);
// The exception object being handled, nil outside a handler (or when what is
// being handled is not one of the program's exceptions).
TObject* ExceptObject();
// The address the exception was raised at: not known here, always nil.
void* ExceptAddr();
// Reports an exception: class name and message on the error output.
void ShowException(TObject* exceptObject, void* exceptAddr);
// The system's text for an error code, without a trailing line break.
String SysErrorMessage(os::DWORD code);
