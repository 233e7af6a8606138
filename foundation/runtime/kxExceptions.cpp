/*
 * Fills in exception messages on demand, raises assertion and system errors, and describes the
 * exception in flight. A default message is made at the first read, through Message() or what(),
 * when the virtual ClassName() already answers for the derived class. The UTF-8 form is cached
 * beside the UTF-16 text, and SetMessage marks it stale.
 */
#include "foundation/runtime/kxExceptions.h"

#include <cstdio>
#include <cstring>

#include "foundation/log/kvLog.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

Exception::Exception(std::string_view utf8Message) : FMessage(os::Utf8ToUtf16(utf8Message)) {}

void Exception::ResolveMessage() const {
  if (FDefaultPending) {
    // Cleared before the virtual call, so that an override reading Message() does not recurse into
    // this branch.
    FDefaultPending = false;
    const_cast<Exception*>(this)->SetDefaultMessage();
  }
}

const String& Exception::Message() const {
  ResolveMessage();
  return FMessage;
}

void Exception::SetMessage(const String& message) {
  FDefaultPending = false;
  FWhatValid = false;
  FMessage = message;
}

const char* Exception::what() const noexcept {
  ResolveMessage();
  if (!FWhatValid) {
    FWhat = os::Utf16ToUtf8(FMessage);
    FWhatValid = true;
  }
  return FWhat.c_str();
}

void TCommonException::SetDefaultMessage() {
  SetMessage(u"Korvel Exception: \"" + os::Utf8ToUtf16(ClassName()) + u"\"");
}

namespace {
std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
}  // namespace

EAssertionFailed::EAssertionFailed(const String& message, std::string sourceFile, int line)
    : Exception(message), FSourceFile(std::move(sourceFile)), FLine(line) {}

const char* EAssertionFailed::what() const noexcept {
  // Built anew at each call, so the pointer from an earlier call on the same object no longer
  // holds.
  FWhatText = Exception::what();
  FWhatText += " (" + FSourceFile + ", line " + std::to_string(FLine) + ")";
  return FWhatText.c_str();
}

void RaiseAssertion(const String& message, const char* file, int line) {
  throw EAssertionFailed(message, BaseName(file), line);
}

void RaiseAssertion(std::string_view utf8Message, const char* file, int line) {
  throw EAssertionFailed(os::Utf8ToUtf16(utf8Message), BaseName(file), line);
}

// The code is read as the argument, before building the text can make calls that change it.
void RaiseLastOSError() { RaiseLastOSError(os::GetLastError()); }

void RaiseLastOSError(os::DWORD code) {
  String text = u"System Error.  Code: " + os::Utf8ToUtf16(std::to_string(code)) + u".\n" +
                SysErrorMessage(code);
  throw EOSError(text, code);
}

TObject* ExceptObject() {
  std::exception_ptr current = std::current_exception();
  if (!current) return nullptr;
  try {
    // An exception_ptr does not expose its object, so it is rethrown and caught by reference; a
    // foreign exception ends in the second handler and gives null.
    std::rethrow_exception(current);
  } catch (Exception& e) {
    return &e;
  } catch (...) {
  }
  return nullptr;
}

void* ExceptAddr() { return nullptr; }

void ShowException(TObject* exceptObject, void* /*exceptAddr*/) {
  if (!exceptObject) return;
  std::string text = exceptObject->ClassName();
  if (auto* e = dynamic_cast<Exception*>(exceptObject)) text += std::string(": ") + e->what();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  WriteLogLine(os::Utf8ToUtf16(text));
}

String SysErrorMessage(os::DWORD code) { return os::SystemErrorText(code); }
