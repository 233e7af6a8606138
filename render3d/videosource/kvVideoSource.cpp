#include "render3d/videosource/kvVideoSource.h"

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
