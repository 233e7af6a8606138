#include "graphics/kvGraphics.h"

#include "graphics/FastDIB.h"
#include "graphics/SysBitmap.h"
#include "graphics/SysBitmapLoader.h"
#include "graphics/SysGfxLoader.h"
#include "graphics/SysGifLoader.h"
#include "graphics/SysImage.h"
#include "graphics/SysJpegLoader.h"
#include "graphics/SysPixelFormat.h"
#include "graphics/SysPng.h"
#include "graphics/SysMusIcoLoader.h"
#include "graphics/SysPngLoader.h"
#include "graphics/kvBilinearScale.h"
#include "graphics/kvBitmap.h"
#include "graphics/kvColorProfile.h"
#include "graphics/kvICCColorProfile.h"
#include "graphics/kvIconUtils.h"
#include "graphics/kvLcms2.h"
#include "graphics/kvUnicodeCharInfo.h"
#include "graphics/kvTextVectorizer.h"
#include "graphics/kxLoadCallBack.h"
#include "graphics/winDWTextUtils.h"
#include "graphics/winFontSubstitute.h"
#include "graphics/winFontUtils.h"
#include "graphics/winTextElement.h"
#include "graphics/winTextVectorizer.h"

void InitGraphics() {
  // SysPixelFormat: the format and converter entry points, the standard
  // formats and the special converters.
  InitSysPixelFormat();
  // kvBitmap: the last link of the bitmap factory chain.
  InitKvBitmap();
  // SysBitmap: its link goes in front of kvBitmap's.
  InitSysBitmap();
  // kvColorProfile: the built-in profiles and the shared identity transform.
  InitColorProfile();
  // lcms2: the lock of the Little CMS binding.
  InitLcms2();
  // kvICCColorProfile: the ICC link of the colour-transform hook.
  InitICCColorProfile();
  // kxLoadCallBack: mode 0, the call-back that always goes on.
  InitLoadCallBack();
  // SysImage: the bitmap-to-picture hook and the orientation procedures.
  InitSysImage();
  // FastDIB: DIB-section bitmaps, asked before SysBitmap's link.
  InitFastDIB();
  // Picture loaders, asked in this order: the packed container checks its
  // magic before any other loader of its extensions is asked.
  RegisterGfxLoader();
  RegisterBmpLoader();
  SysJpegLoaderInit();
  // SysPng: the PNG chunk classes.
  InitSysPng();
  // SysPngLoader: the ".png" picture and profile loaders, after JPEG's.
  SysPngLoaderInit();
  // SysMusIcoLoader: the placeholder picture of audio files.
  SysMusIcoLoaderInit();
  // SysGifLoader: ".gif", ".gif_first_frame" and ".gif|framesatlas".
  SysGifLoaderInit();
  // kvBilinearScale: the default row blender of the scaler's vertical stage.
  InitBilinearScale();
  // kvResUtils, kvIcoFile: no state; the chain of resource-file openers ends
  // at nil. kvIconUtils: the lock of the icon service.
  InitIconUtils();
  // kvUnicodeCharInfo: the character table of combining marks.
  InitUnicodeCharInfo();
  // winDWTextUtils: the shared full page of the coverage sets.
  InitDWTextUtils();
  // winFontUtils: FontUtils, the glyph-function binding (both hooks) and
  // the OS class.
  InitWinFontUtils();
  InitGdiGlyphFunctions();
  InitOSClass();
  // winFontSubstitute: FontReplacer with the installed fallback faces.
  InitFontSubstitute();
  // winTextElement: the text layout lock.
  InitWinTextElement();
  // kvTextVectorizer: the factory that answers nil.
  InitTextVectorizer();
  // winTextVectorizer: the GDI vectorizer factory, its DC and lock.
  InitWinTextVectorizer();
}
