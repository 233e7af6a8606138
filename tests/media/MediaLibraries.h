// The media libraries' state started afresh for a test: the next InitFFMpeg
// or search loads them again. The process keeps the libraries loaded; only
// the loader's table, its flags and folders and the search's state are
// forgotten.
#pragma once

#include "media/FFMpegDll2.h"
#include "media/kxFFLoad.h"

inline void ForgetMediaLibraries() {
  FreeAndNil(FFLoader);
  InitFFLoad();
  FFMpegInitialised = false;
  FFMpegLoaded = false;
  FFMpegCurrentFolder.clear();
  FFMpegLibraryFolder.clear();
  FFMpegLocatedFolder.clear();
  FFMpegSearchPending = false;
  FFMpegTimingTrace = false;
}
