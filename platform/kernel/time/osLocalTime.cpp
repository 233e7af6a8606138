#include "platform/kernel/time/osLocalTime.h"

#include <time.h>

namespace os {

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  time->wYear = WORD(parts.tm_year + 1900);
  time->wMonth = WORD(parts.tm_mon + 1);
  time->wDayOfWeek = WORD(parts.tm_wday);
  time->wDay = WORD(parts.tm_mday);
  time->wHour = WORD(parts.tm_hour);
  time->wMinute = WORD(parts.tm_min);
  // A leap second (60) is shown as the last second of its minute.
  time->wSecond = WORD(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  time->wMilliseconds = WORD(now.tv_nsec / 1000000L);
}

}  // namespace os
