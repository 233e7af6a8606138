#include "player/kvPlayerEntry.h"

#include <cstdio>

#include "foundation/SysObj.h"
#include "foundation/kvRuntime.h"
#include "media/kvFFMpegPicture.h"

int PlayerEntry(int /*argc*/, char** /*argv*/) {
  // An exception that escapes everything ends the process with 217 and no
  // report; the leak report is never written.
  ExceptProc = IgnoreUnhandledException;
  SkipLeakReport = true;
  // "tif tiff webp" pictures decode through the video layer.
  RegisterFFMpegPictureExts({u".tif", u".tiff", u".webp"});

  std::fprintf(stderr, "Vesperine cannot play shows yet.\n");
  return 1;
}
