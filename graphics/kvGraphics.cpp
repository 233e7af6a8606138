#include "graphics/kvGraphics.h"

#include "graphics/bitmaps/FastDIB.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/bmp/SysBitmapLoader.h"
#include "graphics/pictures/kvgf/SysGfxLoader.h"
#include "graphics/pictures/gif/SysGifLoader.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/jpeg/SysJpegLoader.h"
#include "graphics/pictures/winResUtils.h"
#include "graphics/bitmaps/SysPixelFormat.h"
#include "graphics/pictures/png/SysPng.h"
#include "graphics/pictures/ico/SysMusIcoLoader.h"
#include "graphics/pictures/png/SysPngLoader.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/colour/kvICCColorProfile.h"
#include "graphics/pictures/ico/kvIconUtils.h"
#include "graphics/pictures/ico/winIconUtils.h"
#include "graphics/colour/kvLcms2.h"
#include "graphics/text/kvUnicodeCharInfo.h"
#include "graphics/text/kvTextVectorizer.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "graphics/text/winDWTextUtils.h"
#include "graphics/text/winFontSubstitute.h"
#include "graphics/text/winFontUtils.h"
#include "graphics/text/winTextElement.h"
#include "graphics/text/winTextVectorizer.h"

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
  // kvPictureBudget: the budget charges the picture blocks' allocator.
  InitPictureBudget();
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
  // winResUtils: the opener of Windows modules' resources (".dll", ".exe")
  // in front of the chain of resource-file openers.
  InitWinResUtils();
  // winIconUtils: the desktop's icon service in place of the pack-based
  // default.
  InitWinIconUtils();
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
