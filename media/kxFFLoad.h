// The loader of the FFmpeg libraries: a fixed table of the libraries the
// program knows, loaded at run time in index order and bound by name. The
// built-in archive of libraries is empty in this build, so the libraries are
// the system's, found by their sonames (FFmpeg 5.1); the loader's Folder,
// when set, names a folder to load them from instead.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

// Binds every entry point of one library (LibraryPath, module handle).
using TFFBindProc = void (*)(const String& LibraryPath, void* Handle);
// Resets every entry point of one library to nil.
using TFFUnbindProc = void (*)();

struct TFFLibraryEntry {
  void* Handle = nullptr;  // nil while not loaded
  String Name;             // "avcodec"
  int32_t Major = 0;       // the soname's version
  TFFBindProc BindProc = nullptr;
  TFFUnbindProc UnbindProc = nullptr;  // never called
  String CompanionName;                // loaded first from the same folder
  int32_t CompanionMajor = 0;
};

// Indexes of the loader's table.
enum : int32_t {
  ffAvUtil = 0,
  ffSwScale = 1,
  ffSwResample = 2,
  ffAvCodec = 3,
  ffAvFormat = 4,
  ffAvFilter = 5,  // known but never loaded
  ffAvDevice = 6   // known but never loaded
};
using TFFLibrarySet = uint32_t;  // bit i: index i
inline constexpr int32_t kFFLibraryCount = 11;

class TFFLoader : public TRefObject {
  KV_CLASS(TFFLoader)
  TFFLibraryEntry Libraries[kFFLibraryCount];
  String Folder;  // empty: the system's search by soname

  // Fills the table: avutil 57, swscale 6, swresample 4, avcodec 59,
  // avformat 59, avfilter 8 (companion postproc 56), avdevice 59; the
  // other indexes stay empty.
  TFFLoader();
  // Loads the libraries of the set in index order; False at the first that
  // cannot be loaded (earlier ones stay loaded). A missing entry point
  // raises from the library's binding procedure.
  bool Load(TFFLibrarySet Set);
  // Does nothing: loaded libraries stay until the process ends.
  void Unload(TFFLibrarySet Set);
  // "lib" + Name + ".so." + Major; empty for an empty Name.
  static String GetFileName(const TFFLibraryEntry& Entry);
};

// Handle := the loaded library; True when one was obtained.
bool LoadLibraryFile(void*& Handle, const String& Path);

// The process's loader, made at start-up.
extern TFFLoader* FFLoader;

// Module start-up: FFLoader.
void InitFFLoad();
