// Kernel services of the platform layer: the thread-local last-error code in
// the numbering callers check, and the short English text of each code.
#pragma once

#include "platform/osTypes.h"

namespace os {

DWORD GetLastError();
void SetLastError(DWORD code);

// The last-error code that stands for a C library errno value.
DWORD ErrorFromErrno(int err);
// Sets the last error from errno (or the given value) and answers the code.
DWORD SetLastErrorFromErrno(int err);
// The last error in the system's own words, as Linux programs say it
// ("Permission denied"): the C library's text of the errno it was set from,
// or of the errno its code stands for; else its text without the full stop.
std::u16string LastErrorReason();

inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// FORMAT_MESSAGE_FROM_SYSTEM: copies the text of messageId into buffer
// (terminated) and answers its length without the terminator; 0 with
// ERROR_INSUFFICIENT_BUFFER when it does not fit. Other sources answer 0 with
// ERROR_INVALID_PARAMETER.
DWORD FormatMessage(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                    WCHAR* buffer, DWORD size, void* arguments);

// The text FormatMessage gives for a code, as a string ("System error <n>"
// for codes without a text of their own).
std::u16string SystemErrorText(DWORD code);

}  // namespace os
