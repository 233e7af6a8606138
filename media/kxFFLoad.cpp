#include "media/kxFFLoad.h"

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/system/kvLibUtils.h"
#include "media/FFMpegImports.h"

TFFLoader* FFLoader = nullptr;

TFFLoader::TFFLoader() {
  auto set = [&](int32_t Index, const char16_t* Name, int32_t Major, TFFBindProc Bind) {
    Libraries[Index].Name = Name;
    Libraries[Index].Major = Major;
    Libraries[Index].BindProc = Bind;
  };
  set(ffAvUtil, u"avutil", LIBAVUTIL_VERSION_MAJOR, BindAvUtil);
  set(ffSwScale, u"swscale", LIBSWSCALE_VERSION_MAJOR, BindSwScale);
  set(ffSwResample, u"swresample", LIBSWRESAMPLE_VERSION_MAJOR, BindSwResample);
  set(ffAvCodec, u"avcodec", LIBAVCODEC_VERSION_MAJOR, BindAvCodec);
  set(ffAvFormat, u"avformat", LIBAVFORMAT_VERSION_MAJOR, BindAvFormat);
  // Not in the set the program loads: nothing of theirs is bound.
  set(ffAvFilter, u"avfilter", 8, nullptr);
  Libraries[ffAvFilter].CompanionName = u"postproc";
  Libraries[ffAvFilter].CompanionMajor = 56;
  set(ffAvDevice, u"avdevice", 59, nullptr);
}

String TFFLoader::GetFileName(const TFFLibraryEntry& Entry) {
  if (Entry.Name.empty()) return String();
  return u"lib" + Entry.Name + u".so." + IntToStr(Entry.Major);
}

bool LoadLibraryFile(void*& Handle, const String& Path) {
  Handle = LoadLib(Path);
  return Handle != nullptr;
}

bool TFFLoader::Load(TFFLibrarySet Set) {
  // Exactly one separator between the folder and the name.
  const String folder = Folder.empty() ? String() : IncludeTrailingBackslash(Folder);
  auto pathOf = [&](const String& FileName) { return folder + FileName; };
  for (int32_t i = 0; i < kFFLibraryCount; ++i) {
    TFFLibraryEntry& entry = Libraries[i];
    const String fileName = GetFileName(entry);
    if (!(Set & (1u << i)) || entry.Handle || fileName.empty()) continue;
    // 1. A companion goes first; its result is not used.
    if (!entry.CompanionName.empty()) {
      void* companion = nullptr;
      LoadLibraryFile(companion, pathOf(u"lib" + entry.CompanionName + u".so." + IntToStr(entry.CompanionMajor)));
    }
    // 2.
    const String path = pathOf(fileName);
    if (!LoadLibraryFile(entry.Handle, path)) return false;
    // 3.
    if (entry.BindProc) entry.BindProc(path, entry.Handle);
  }
  return true;
}

void TFFLoader::Unload(TFFLibrarySet /*Set*/) {}

void InitFFLoad() {
  // Floating-point exceptions are masked by default on this platform (the
  // x86-64 default), as the media libraries need: nothing to restore.
  if (!FFLoader) FFLoader = New<TFFLoader>().Detach();
}
