/*
 * Chooses one of three pixel formats for a picture's texture and asks the picture's store for
 * level 0 in it.
 */
#include "graphics/bitmaps/kvTextureBitmap.h"

#include "foundation/runtime/kxExceptions.h"

TSysBitmap* GetTextureBitmap(TImage* Image, bool AllowAlpha, bool AllowPremultiplied, bool ForcePremultiplied) {
  KvAssert(Image != nullptr);
  const TPixelFormat* own = Image->Params.PixelFormat;
  TPixelFormat* format = pfA8R8G8B8;
  // Tested first, so ForcePremultiplied has no effect without alpha; a nil own format counts as
  // having none.
  if (!AllowAlpha || !own || !own->HasAlpha)
    format = pfR8G8B8;
  else if (ForcePremultiplied || (AllowPremultiplied && own->Premultiplied))
    format = pfA8r8g8b8;
  return dynamic_cast<TSysBitmap*>(Image->Store->GetLevelBitmap(0, format, TSysBitmap::Class()));
}
