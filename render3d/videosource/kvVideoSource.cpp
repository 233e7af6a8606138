/*
 * Makes frame sources through a replaceable factory hook, after an optional filter on the file
 * name, and works out plane sides and byte counts of frame images.
 */
#include "render3d/videosource/kvVideoSource.h"

#include <algorithm>

TCreateFrameSourceHook CreateFrameSourceHook = nullptr;
TFrameSourceFilterHook FrameSourceFilterHook = nullptr;

void TFrameSource::GetPixelFormatName(String& Name) { Name = u"PF_BGRA8"; }

bool TFrameSource::IsHardwareDecoding() { return false; }

Ref<TFrameSource> CreateFrameSource(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                    bool MultiThreaded) {
  // 1.
  if (!CreateFrameSourceHook) return nullptr;
  // 2. A refused name: the caller's reference is released when it passed.
  if (FrameSourceFilterHook && !FrameSourceFilterHook(FileName)) {
    if (OwnsStream && Stream) Ref<TStream> released = Ref<TStream>::Adopt(Stream);
    return nullptr;
  }
  // 3.
  return CreateFrameSourceHook(Stream, OwnsStream, FileName, UseHW, MultiThreaded);
}

int32_t YUVPlaneSide(int32_t Side) {
  if (Side <= 0) return 0;
  // Held in 64 bits so that doubling past 2^30 does not overflow.
  int64_t p = 1;
  while (p < Side) p <<= 1;
  // Side 100 gives min(128, 108) = 108, side 1020 gives min(1024, 1028) = 1024.
  return int32_t(std::min<int64_t>(p, int64_t(Side) + 8));
}

int64_t YUVImageBytes(int32_t Width, int32_t Height, bool RGBA) {
  const int64_t w = YUVPlaneSide(Width), h = YUVPlaneSide(Height);
  if (RGBA) return w * h * 4;
  // 100 × 100 frames take 108 × 108 + 2 × 54 × 54 = 17496 bytes.
  return w * h + 2 * ((w / 2) * (h / 2));
}
