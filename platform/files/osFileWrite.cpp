#include "platform/files/osFileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osText.h"

namespace os {

BOOL WriteNewFile(std::u16string_view path, std::span<const uint8_t> bytes) {
  std::string native = Utf16ToUtf8(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastErrorFromErrno(errno == ELOOP ? EACCES : errno);
    return FALSE;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      ::close(fd);
      return FALSE;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace os
