/*
 * Builds a mutex name from the program's path, opens or creates the mutex under that name, and
 * tests it without waiting to learn whether another process holds it. Creation has to come before
 * the test, which reads the handle kept in InstanceMutex.
 */
#include "foundation/system/winSingleInstance.h"

#include "foundation/files/kxFileUtils.h"
#include "foundation/files/winFileAPI.h"
#include "foundation/lists/kvHashUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kxStringUtils.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osNamedMutex.h"
#include "platform/kernel/osThreads.h"

os::HANDLE InstanceMutex = nullptr;
std::string InstanceMutexName;

namespace {

String HashText(const String& S) { return IntToStr(int32_t(ElfHashWide(S))); }

}  // namespace

std::string InstanceMutexNameOf(const String& FileName) {
  String folder = ExtractFilePath(FileName, false);
  String name = ExtractFileName(FileName);
  // The folder goes in only as a hash, since a Windows mutex name cannot hold a path's
  // backslashes.
  String text = u"Instance_ID" + HashText(FileName) + HashText(folder) + HashText(name) + name;
  std::string ansi;
  StringToAnsiZ(ansi, text);
  return ansi;
}

void CreateInstanceMutexFor(const String& FileName) {
  if (InstanceMutex) os::CloseHandle(InstanceMutex);
  InstanceMutexName = InstanceMutexNameOf(FileName);
  // The layer takes UTF-16 names: the ANSI name read back.
  String name;
  AnsiToString(name, InstanceMutexName);
  // Opening grants no ownership: TRUE here only makes the handle inheritable, while in CreateMutex
  // it makes the creator the owner.
  InstanceMutex = os::OpenMutex(os::MUTEX_ALL_ACCESS, os::TRUE, name.c_str());
  if (!InstanceMutex) InstanceMutex = os::CreateMutex(nullptr, os::TRUE, name.c_str());
}

void CreateInstanceMutex() { CreateInstanceMutexFor(FileAPI->GetModuleFileName(nullptr)); }

void RemoveEndedInstanceLocks() { os::DeleteUnheldMutexFiles(u"Instance_ID"); }

bool IsAnotherInstanceRunning() {
  os::DWORD r = os::WaitForSingleObject(InstanceMutex, 0);
  return r != os::WAIT_OBJECT_0 && r != os::WAIT_ABANDONED;
}
