// The picture preview: a picture (`TImage`) as a small 24-bit DIB for a
// picture panel. It picks the mip level that suits the box, fits the picture
// into the box without enlarging it, flattens transparency onto a background
// colour and scales with the bilinear drawer. Nothing is kept between calls.
#pragma once

#include <cstdint>

#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/kvImage.h"

// The size of a Width × Height picture fitted into a BoxWidth × BoxHeight
// box, keeping its aspect: the scale factors in double precision, the
// products rounded half to even and kept inside the box.
TPoint FitSizeInBox(int32_t Width, int32_t Height, int32_t BoxWidth, int32_t BoxHeight);
// The preview of Image fitted into MaxWidth × MaxHeight (both at least 1:
// assertion); pictures with alpha are drawn over Background. The caller owns
// the result; nil for a nil image or when the store has no level bitmap.
Ref<TFastDIB> CreatePreviewDIB(TImage* Image, int32_t MaxWidth, int32_t MaxHeight, TFColor Background);
