#include "media/kvMedia.h"

#include "media/FFMpegDll2.h"

void InitMedia() {
  // kxFFLoad, FFMpegDll2: the library loader; nothing is loaded before the
  // first media file is opened.
  InitFFMpegDll2();
}
