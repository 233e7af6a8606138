/*
 * Holds the two engine logs for the whole process; the getters answer nil until InitEngineLogs has
 * run.
 */
#include "playerbase/kvEngineLogs.h"

namespace {

TLog* gTraceLog = nullptr;
TLog* gDumpLog = nullptr;

}  // namespace

TLog* GetEngineTraceLog() { return gTraceLog; }

TLog* GetEngineDumpLog() { return gDumpLog; }

void InitEngineLogs() {
  if (!gTraceLog) gTraceLog = New<TLog>().Detach();
  if (!gDumpLog) gDumpLog = New<TDumpLog>().Detach();
}
