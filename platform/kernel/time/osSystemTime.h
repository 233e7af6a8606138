// The date and time stamp record of the operating-system interface: eight
// unsigned 16-bit fields in the order callers rely on.
#pragma once

#include "platform/osTypes.h"

namespace os {

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;  // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

}  // namespace os
