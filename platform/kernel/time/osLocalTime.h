// The local date and time with milliseconds.
#pragma once

#include "platform/kernel/time/osSystemTime.h"

namespace os {

// Fills *time with the local date and time (wDayOfWeek 0 = Sunday).
void GetLocalTime(SYSTEMTIME* time);

}  // namespace os
