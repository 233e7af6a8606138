#include "foundation/kvFoundation.h"

#include "foundation/app/winApplication.h"
#include "foundation/app/winHooks.h"
#include "foundation/app/winWndAPI.h"
#include "foundation/files/kvFileUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/files/kxFileUtilsEx.h"
#include "foundation/files/winFileAPI.h"
#include "foundation/files/winFileUtils.h"
#include "foundation/locale/kvGlmViewerLocal.h"
#include "foundation/locale/kvLocaleNames.h"
#include "foundation/log/kvLog.h"
#include "foundation/log/kxLog.h"
#include "foundation/runtime/kvBitUtils.h"
#include "foundation/streams/kvStream.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/strings/kvCaseFolding.h"
#include "foundation/strings/kxStringUtils.h"
#include "foundation/system/kxSysInfo.h"
#include "foundation/system/winRegistry2.h"
#include "foundation/system/winScreenSaverUtils.h"
#include "foundation/system/winSessionInformation.h"
#include "foundation/system/winSingleInstance.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/threads/kxThreads2.h"

void InitFoundation() {
  // SysObj: the live-object list needs no start-up of its own (its lock is
  // constant-initialised); making the process DPI-aware has nothing to do here.
  InitSysLock();  // SysLock: COM for the main thread, SysStartTime
  InitThreads2();  // kxThreads2: MainThreadId is the thread running start-up
  // kvCaseFolding: the folding pages, before anything compares names.
  InitCaseFolding();
  // kxStringUtils: the ASCII case tables.
  InitStringUtils();
  // kvBitUtils: the byte bit-count table behind BitCount.
  InitBitUtils();
  // kvStream: the file hooks, asserting until the file streams install theirs.
  InitStreamModule();
  // winFileAPI: the file-system wrapper every file call goes through.
  InitFileAPIModule();
  // kxFileUtils: the program's file name and folder.
  InitFileUtilsModule();
  // kxFileStream: the file and resource openers behind the stream hooks.
  InitFileStreamModule();
  // kvMonitors: ActiveJobs starts at 0; nothing else to start.
  // kxFileUtilsEx: the special folders.
  InitFileUtilsExModule();
  // kvFileUtils: %LIBPATH% from the development tree when KVROOT is set.
  InitPathMacrosModule();
  // kvLibUtils keeps no state. winRegistry2: the registry factory and the
  // by-name RegSaveKeyEx (absent here).
  InitRegistry2();
  // winFileUtils: the lock of the file-type icon location cache.
  InitWinFileUtils();
  // kvIni, kvIniParser2, kvIniInterfaces and kvLocal keep no state that
  // needs a start-up: LanguageName starts as "English", no translator is set.
  // Locale names: the user's language name, date converters and date names.
  InitLocaleNames();
  // kvGlmViewerLocal: the built-in catalogue, installed as the translator.
  InitGlmViewerLocal();
  // kvEventList, kvEventUtils: the notification counter starts at 0.
  InitWndAPI();  // winWndAPI: WndThreadId, WndAPI, the window layer's UI thread
  InitHooks();  // winHooks: HookManager, private message ids from 5120
  // winWndUtils: the clipboard-listener calls are always present here.
  // kvApplication: its presentation-interval step is the 3D layer's start-up.
  InitWinApplication();  // winApplication: AppMessageId, ApplicationFactory
  // winDumbWindow, winControls: classes are registered on first use.
  InitTiming();  // the clock: GetTickMs counts from 0 from here on
  // kvTimer2: no factory until the application module's is set; the shared
  // service is made on first use. kvThreadTimer keeps no module state.
  InitLog();  // kvLog: LogStartTime, LogStartTick
  InitKxLog();  // kxLog: a TDumpLog as the process log, ThreadIdFunc
  // kxScreen: the screen object is made on first use.
  InitSysInfo();  // system information: the version variables
  InitSessionInformation();  // winSessionInformation: the watcher's lock
  // The command runner keeps no state. kvScreenSaverUtils: the service is
  // made on first request. Single instance: the program file's named mutex.
  CreateInstanceMutex();
  // winScreenSaverUtils: its service replaces the neutral one.
  InitWinScreenSaverUtils();
}
