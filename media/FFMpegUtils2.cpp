#include "media/FFMpegUtils2.h"

#include <cstring>

#include "graphics/SysBitmap.h"

Ref<TFFVideoFormatConvertor> TFFVideoFormatConvertor::Create(AVPixelFormat DstFormat, int32_t SwsFlags) {
  Ref<TFFVideoFormatConvertor> convertor = New<TFFVideoFormatConvertor>();
  convertor->DstFormat = DstFormat;
  convertor->SwsFlags = SwsFlags;
  return convertor;
}

void TFFVideoFormatConvertor::Dispose() {
  if (Buffer) ff::av_free(Buffer);
  Buffer = nullptr;
  if (Context) ff::sws_freeContext(Context);
  Context = nullptr;
  TRefObject::Dispose();
}

bool TFFVideoFormatConvertor::PrepareBuffer(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 1 || AHeight < 1) return false;
  if (AWidth == Width && AHeight == Height && Buffer) return true;
  const int size = ff::av_image_get_buffer_size(AVPixelFormat(DstFormat), AWidth, AHeight, 1);
  if (size <= 0) return false;
  if (!Buffer || BufferSize < size) {
    if (Buffer) ff::av_free(Buffer);
    Buffer = static_cast<uint8_t*>(ff::av_malloc(size_t(size)));
    BufferSize = Buffer ? size : 0;
    if (!Buffer) return false;
  }
  ff::av_image_fill_arrays(DstData, DstLinesize, Buffer, AVPixelFormat(DstFormat), AWidth, AHeight, 1);
  Width = AWidth;
  Height = AHeight;
  LastSrcFormat = -1;
  return true;
}

bool TFFVideoFormatConvertor::Convert(const uint8_t* const SrcData[], const int SrcLinesize[], int32_t SrcFormat) {
  if (SrcFormat == -1) return false;
  if (SrcFormat != LastSrcFormat || Width != LastSrcWidth || Height != LastSrcHeight) {
    Context = ff::sws_getCachedContext(Context, Width, Height, AVPixelFormat(SrcFormat), Width, Height,
                                       AVPixelFormat(DstFormat), SwsFlags, nullptr, nullptr, nullptr);
    LastSrcFormat = SrcFormat;
    LastSrcWidth = Width;
    LastSrcHeight = Height;
  }
  if (!Context) return false;
  ff::sws_scale(Context, SrcData, SrcLinesize, 0, Height, DstData, DstLinesize);
  return true;
}

namespace {

// The conversion into the convertor's own buffer, then row by row into the
// bitmap.
bool CopyFrameToBitmapAs(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor, int32_t BitsPerPixel, AVPixelFormat Target) {
  auto* sys = dynamic_cast<TSysBitmap*>(Bitmap);
  if (!Bitmap || Bitmap->PixelFormat->BitsPerPixel != BitsPerPixel || !Frame || PixelFormat == -1 || !sys)
    return false;
  if (!Convertor) Convertor = TFFVideoFormatConvertor::Create(Target, SWS_BICUBIC);
  if (!Convertor->PrepareBuffer(Bitmap->Width, Bitmap->Height)) return false;
  if (!Convertor->Convert(Frame->data, Frame->linesize, PixelFormat)) return false;
  const size_t rowBytes = size_t(Bitmap->Width) * size_t(BitsPerPixel / 8);
  for (int32_t y = 0; y < Bitmap->Height; ++y)
    std::memcpy(sys->Rows[size_t(y)], Convertor->DstData[0] + size_t(y) * size_t(Convertor->DstLinesize[0]),
                rowBytes);
  return true;
}

}  // namespace

bool CopyFrameToBitmap24(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor) {
  return CopyFrameToBitmapAs(Bitmap, Frame, PixelFormat, Convertor, 24, AV_PIX_FMT_BGR24);
}

bool CopyFrameToBitmap32(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor) {
  return CopyFrameToBitmapAs(Bitmap, Frame, PixelFormat, Convertor, 32, AV_PIX_FMT_BGRA);
}

bool PixelFormatHasAlpha(int32_t Format) {
  switch (Format) {
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_YUVA420P:
    case AV_PIX_FMT_YUVA422P:
    case AV_PIX_FMT_YUVA444P:
    case AV_PIX_FMT_YUVA420P9BE:
    case AV_PIX_FMT_YUVA420P9LE:
    case AV_PIX_FMT_YUVA422P9BE:
    case AV_PIX_FMT_YUVA422P9LE:
    case AV_PIX_FMT_YUVA444P9BE:
    case AV_PIX_FMT_YUVA444P9LE:
    case AV_PIX_FMT_YUVA420P10BE:
    case AV_PIX_FMT_YUVA420P10LE:
    case AV_PIX_FMT_YUVA422P10BE:
    case AV_PIX_FMT_YUVA422P10LE:
    case AV_PIX_FMT_YUVA444P10BE:
    case AV_PIX_FMT_YUVA444P10LE:
    case AV_PIX_FMT_YUVA420P16BE:
    case AV_PIX_FMT_YUVA420P16LE:
    case AV_PIX_FMT_YUVA422P16BE:
    case AV_PIX_FMT_YUVA422P16LE:
    case AV_PIX_FMT_YUVA444P16BE:
    case AV_PIX_FMT_YUVA444P16LE:
    case AV_PIX_FMT_RGBA64BE:
    case AV_PIX_FMT_RGBA64LE:
    case AV_PIX_FMT_BGRA64BE:
    case AV_PIX_FMT_BGRA64LE:
    case AV_PIX_FMT_GBRAP:
    case AV_PIX_FMT_GBRAP16BE:
    case AV_PIX_FMT_GBRAP16LE:
      return true;
    default:
      return false;
  }
}
