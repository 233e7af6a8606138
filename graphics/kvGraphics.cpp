#include "graphics/kvGraphics.h"

#include "graphics/FastDIB.h"
#include "graphics/SysBitmap.h"
#include "graphics/SysPixelFormat.h"
#include "graphics/kvBitmap.h"

void InitGraphics() {
  // SysPixelFormat: the format and converter entry points, the standard
  // formats and the special converters.
  InitSysPixelFormat();
  // kvBitmap: the last link of the bitmap factory chain.
  InitKvBitmap();
  // SysBitmap: its link goes in front of kvBitmap's.
  InitSysBitmap();
  // FastDIB: DIB-section bitmaps, asked before SysBitmap's link.
  InitFastDIB();
}
