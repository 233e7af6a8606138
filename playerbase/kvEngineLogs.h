// The trace logs of the engine modules. The engine, the soundtrack player
// and the audio-channel loader write their trace lines to the engine trace
// log (a plain TLog, whose raw output does nothing); the show-opening and
// slide-set traces go to the engine's dump log (a TDumpLog). Both discard
// every line; neither is the process log.
#pragma once

#include "foundation/log/kvLog.h"

// Made by InitPlayerBase; nil before.
TLog* GetEngineTraceLog();
TLog* GetEngineDumpLog();

// Module start-up: makes both logs (once).
void InitEngineLogs();
