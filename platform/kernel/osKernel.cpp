/*
 * Keeps a last-error code for each thread, together with the errno it came from, and turns either
 * into text. The two setters write both values at once, so the pair always belongs to the same
 * failure. LastErrorReason prefers the C library's wording and falls back on the table here, which
 * SystemErrorText searches and FormatMessage copies into a caller's buffer.
 */
#include "platform/kernel/osKernel.h"

#include <cerrno>
#include <cstring>

#include "platform/kernel/text/osText.h"

namespace os {

namespace {
// Thread-local, so a failure on one thread never overwrites the code another is about to read.
thread_local DWORD tLastError = 0;
// The errno value the last error was set from; 0 when it was set otherwise.
thread_local int tLastErrno = 0;

struct ErrorText {
  DWORD code;
  const char* text;
};

// Searched from the top, and a code without a row gets the numbered text of SystemErrorText. The
// texts keep their full stop: FormatMessage hands it on, LastErrorReason cuts it off.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid application."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
};
}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) {
  tLastError = code;
  // Without this reset, LastErrorReason would explain the new code with the errno of an earlier
  // failure.
  tLastErrno = 0;
}

// Several errno values share one code, so the mapping cannot be undone exactly; that is why
// SetLastErrorFromErrno stores the errno as well. Values without a case become ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // What flock answers under LOCK_NB when another open file holds the lock.
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD code = ErrorFromErrno(err);
  tLastError = code;
  tLastErrno = err;
  return code;
}

// A stored errno wins over the code. After EROFS the code is ERROR_ACCESS_DENIED, yet the text
// speaks of a read-only file system; after a plain SetLastError(ERROR_ACCESS_DENIED) the switch
// picks EACCES, giving "Permission denied".
std::u16string LastErrorReason() {
  int err = tLastErrno;
  if (err == 0) {
    // A code set without an errno: the errno it stands for.
    switch (tLastError) {
      case ERROR_FILE_NOT_FOUND: err = ENOENT; break;
      case ERROR_PATH_NOT_FOUND: err = ENOTDIR; break;
      case ERROR_TOO_MANY_OPEN_FILES: err = EMFILE; break;
      case ERROR_ACCESS_DENIED: err = EACCES; break;
      case ERROR_NOT_ENOUGH_MEMORY: err = ENOMEM; break;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS: err = EEXIST; break;
      case ERROR_DISK_FULL: err = ENOSPC; break;
      case ERROR_DIR_NOT_EMPTY: err = ENOTEMPTY; break;
      case ERROR_FILENAME_EXCED_RANGE: err = ENAMETOOLONG; break;
      default: break;
    }
  }
  // Still 0 for success and for codes the switch does not list, such as ERROR_NOT_OWNER; these
  // take the table's text.
  if (err == 0) {
    std::u16string text = SystemErrorText(tLastError);
    if (!text.empty() && text.back() == u'.') text.pop_back();
    return text;
  }
  char buffer[256];
  // The GNU strerror_r answers a pointer that may lead to a fixed string and leave buffer
  // untouched, so its result is converted, not buffer.
  return Utf8ToUtf16(::strerror_r(err, buffer, sizeof buffer));
}

std::u16string SystemErrorText(DWORD code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return Utf8ToUtf16(e.text);
  return Utf8ToUtf16("System error " + std::to_string(code));
}

DWORD FormatMessage(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                    WCHAR* buffer, DWORD size, void* /*arguments*/) {
  // The other flags are not looked at, and no inserts are ever expanded.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string text = SystemErrorText(messageId);
  // size counts characters, terminator included: "The file exists." has 16, so it needs a size of
  // 17 and answers 16. A text that does not fit is not cut short; buffer stays unwritten.
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

}  // namespace os
