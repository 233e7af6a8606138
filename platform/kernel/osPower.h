// Keeping the system and the display awake while a show plays.
#pragma once

#include "platform/osTypes.h"

namespace os {

using EXECUTION_STATE = DWORD;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// With ES_CONTINUOUS: ES_DISPLAY_REQUIRED or ES_SYSTEM_REQUIRED inhibit the
// screen saver and display blanking until a call without them. Answers the
// previous state, or 0 when it cannot be done (SDL video is not running).
// Call it on the UI thread.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

namespace test {
// Replaces the call with a recorder (nullptr restores the real one).
using ExecutionStateHandler = EXECUTION_STATE (*)(EXECUTION_STATE flags);
void SetExecutionStateHandler(ExecutionStateHandler handler);
}  // namespace test

}  // namespace os
