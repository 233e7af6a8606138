#include "media/FFMpegUtils2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/bitmaps/SysBitmap.h"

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

namespace {

// The scaler's vector code writes whole groups of pixels (up to 16 on this
// machine's code paths) and so passes the end of a row whose width is not
// a whole number of groups. FFmpeg's rule for the pictures it allocates
// itself (av_frame_get_buffer) leaves room for that: rows of a width rounded
// up to whole groups, line sizes a multiple of the widest vector, and
// padding after each plane. The convertor's own buffer follows that rule.
constexpr int32_t kGroupPixels = 32;
constexpr int32_t kLineAlign = 64;
constexpr size_t kPlanePadding = 64;
// Rows and line sizes of an outside target must be aligned as the scaler
// wants them (it takes other ones, but not on every code path).
constexpr uintptr_t kTargetAlign = 16;

// The bytes a row of each plane of Format may get written at Width pixels;
// 0 for the planes the format does not have. False for a width or format
// FFmpeg does not take.
bool WidestRows(int32_t Format, int32_t Width, int Lines[4]) {
  if (Width < 1 || Width > INT32_MAX / 16) return false;
  const int32_t wide = (Width + kGroupPixels - 1) / kGroupPixels * kGroupPixels;
  return ff::av_image_fill_linesizes(Lines, AVPixelFormat(Format), wide) >= 0;
}

}  // namespace

bool TFFVideoFormatConvertor::TargetFits(int32_t Format, int32_t Width, uint8_t* const Data[],
                                         const int32_t Linesize[]) {
  int lines[4] = {};
  if (!WidestRows(Format, Width, lines)) return false;
  for (int i = 0; i < 4; ++i) {
    if (lines[i] <= 0) continue;
    if (!Data[i] || Linesize[i] < lines[i] || uintptr_t(Linesize[i]) % kTargetAlign != 0 ||
        reinterpret_cast<uintptr_t>(Data[i]) % kTargetAlign != 0)
      return false;
  }
  return true;
}

bool TFFVideoFormatConvertor::PrepareBuffer(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 1 || AHeight < 1) return false;
  if (AWidth == Width && AHeight == Height && Buffer) return true;
  int lines[4] = {};
  if (!WidestRows(DstFormat, AWidth, lines)) return false;
  ptrdiff_t pitches[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (lines[i] <= 0) continue;
    lines[i] = (lines[i] + kLineAlign - 1) / kLineAlign * kLineAlign;
    pitches[i] = lines[i];
  }
  size_t sizes[4] = {};
  if (ff::av_image_fill_plane_sizes(sizes, AVPixelFormat(DstFormat), AHeight, pitches) < 0) return false;
  size_t total = 0;
  for (size_t size : sizes)
    if (size) total += size + kPlanePadding;
  if (total == 0 || total > size_t(INT32_MAX)) return false;
  if (!Buffer || size_t(BufferSize) < total) {
    if (Buffer) ff::av_free(Buffer);
    Buffer = static_cast<uint8_t*>(ff::av_malloc(total));
    BufferSize = Buffer ? int32_t(total) : 0;
    if (!Buffer) return false;
  }
  // av_malloc aligns the block; every plane's size is a whole number of
  // aligned lines, so every plane starts aligned too.
  std::fill(std::begin(DstData), std::end(DstData), nullptr);
  std::fill(std::begin(DstLinesize), std::end(DstLinesize), 0);
  uint8_t* next = Buffer;
  for (int i = 0; i < 4; ++i) {
    if (!sizes[i]) continue;
    DstData[i] = next;
    DstLinesize[i] = lines[i];
    next += sizes[i] + kPlanePadding;
  }
  Width = AWidth;
  Height = AHeight;
  LastSrcFormat = -1;
  return true;
}

void TFFVideoFormatConvertor::SetExternalTarget(int32_t AWidth, int32_t AHeight) {
  const bool hadBuffer = Buffer != nullptr;
  if (Buffer) {
    ff::av_free(Buffer);
    Buffer = nullptr;
    BufferSize = 0;
    std::fill(std::begin(DstData), std::end(DstData), nullptr);
    std::fill(std::begin(DstLinesize), std::end(DstLinesize), 0);
  }
  if (!hadBuffer && AWidth == Width && AHeight == Height) return;
  Width = AWidth;
  Height = AHeight;
  LastSrcFormat = -1;
}

void TFFVideoFormatConvertor::SetPlane(int32_t Index, uint8_t* Data, int32_t Pitch) {
  if (Index < 0 || Index >= 8) return;
  DstData[Index] = Data;
  DstLinesize[Index] = Pitch;
}

bool TFFVideoFormatConvertor::Convert(const uint8_t* const SrcData[], const int SrcLinesize[], int32_t SrcFormat,
                                      int32_t SrcWidth, int32_t SrcHeight) {
  if (SrcFormat == -1) return false;
  const int32_t srcWidth = SrcWidth > 0 ? SrcWidth : Width;
  const int32_t srcHeight = SrcHeight > 0 ? SrcHeight : Height;
  if (Width < 1 || Height < 1) return false;
  // An outside target without room for the scaler's widest rows is not
  // written to.
  if (!Buffer && !TargetFits(DstFormat, Width, DstData, DstLinesize)) return false;
  if (SrcFormat != LastSrcFormat || srcWidth != LastSrcWidth || srcHeight != LastSrcHeight) {
    Context = ff::sws_getCachedContext(Context, srcWidth, srcHeight, AVPixelFormat(SrcFormat), Width, Height,
                                       AVPixelFormat(DstFormat), SwsFlags, nullptr, nullptr, nullptr);
    LastSrcFormat = SrcFormat;
    LastSrcWidth = srcWidth;
    LastSrcHeight = srcHeight;
  }
  if (!Context) return false;
  ff::sws_scale(Context, SrcData, SrcLinesize, 0, srcHeight, DstData, DstLinesize);
  return true;
}

namespace {

// The scaler writes into the program's own rows only when their width is a
// whole number of its pixel groups, so that it writes nothing past a row's
// last pixel (another picture may lie there), and when they are aligned as
// it wants them.
constexpr int32_t kDirectWriteAlign = 32;

// The frame's own size: a frame without one is taken to have its target's.
int32_t FrameWidth(const AVFrame* Frame, int32_t Target) { return Frame->width > 0 ? Frame->width : Target; }
int32_t FrameHeight(const AVFrame* Frame, int32_t Target) { return Frame->height > 0 ? Frame->height : Target; }

// Straight into a bitmap whose rows are one block of a fixed pitch; else
// into the convertor's own buffer, then row by row into the bitmap.
bool CopyFrameToBitmapAs(TBitmap* Bitmap, const AVFrame* Frame, int32_t PixelFormat,
                         Ref<TFFVideoFormatConvertor>& Convertor, int32_t BitsPerPixel, AVPixelFormat Target) {
  auto* sys = dynamic_cast<TSysBitmap*>(Bitmap);
  if (!Bitmap || !Bitmap->PixelFormat || Bitmap->PixelFormat->BitsPerPixel != BitsPerPixel || !Frame ||
      PixelFormat == -1 || !sys)
    return false;
  if (!Convertor || Convertor->DstFormat != Target) Convertor = TFFVideoFormatConvertor::Create(Target, SWS_BICUBIC);
  const int32_t w = Bitmap->Width, h = Bitmap->Height;
  if (w < 1 || h < 1) return false;
  const int32_t srcWidth = FrameWidth(Frame, w), srcHeight = FrameHeight(Frame, h);
  const size_t rowBytes = size_t(w) * size_t(BitsPerPixel / 8);
  uint8_t* const rows[4] = {sys->Rows.empty() ? nullptr : sys->Rows[0]};
  const int32_t pitches[4] = {sys->Pitch};
  if (w % kDirectWriteAlign == 0 && sys->Pitch > 0 && size_t(sys->Pitch) >= rowBytes &&
      sys->Rows.size() == size_t(h) && TFFVideoFormatConvertor::TargetFits(Target, w, rows, pitches)) {
    Convertor->SetExternalTarget(w, h);
    Convertor->SetPlane(0, sys->Rows[0], sys->Pitch);
    return Convertor->Convert(Frame->data, Frame->linesize, PixelFormat, srcWidth, srcHeight);
  }
  if (!Convertor->PrepareBuffer(w, h)) return false;
  if (!Convertor->Convert(Frame->data, Frame->linesize, PixelFormat, srcWidth, srcHeight)) return false;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(sys->Rows[size_t(y)], Convertor->DstData[0] + ptrdiff_t(y) * Convertor->DstLinesize[0], rowBytes);
  return true;
}

const uint8_t* RowOf(const uint8_t* Plane, int Pitch, int32_t Y) { return Plane + ptrdiff_t(Y) * Pitch; }

// Luma rows into plane 0, or through the gray table into the gray plane.
void CopyLuma(const TYUVPlaneLocks& Locks, const uint8_t* Src, int SrcPitch) {
  auto* dst = static_cast<TSysBitmap*>(Locks.Planes[0]);
  const int32_t rows = std::min(Locks.Height, dst->Height);
  const int32_t cols = std::min(Locks.Width, dst->Width);
  if (Locks.Gray) {
    const std::array<uint16_t, 256>& table = GrayTable();
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* s = RowOf(Src, SrcPitch, y);
      uint8_t* d = dst->Rows[size_t(y)];
      for (int32_t x = 0; x < cols; ++x) std::memcpy(d + 2 * x, &table[s[x]], 2);
    }
    return;
  }
  for (int32_t y = 0; y < rows; ++y) std::memcpy(dst->Rows[size_t(y)], RowOf(Src, SrcPitch, y), size_t(cols));
}

// Height div 2 rows of Width div 2 bytes, within the plane.
void ChromaExtent(const TYUVPlaneLocks& Locks, const TSysBitmap* Plane, int32_t& Rows, int32_t& Cols) {
  Rows = std::min(Locks.Height / 2, Plane->Height);
  Cols = std::min(Locks.Width / 2, Plane->Width);
}

// Planes 0 to 2 (or the gray plane) from three source planes of the
// image's size.
void PlanarCopy(const TYUVPlaneLocks& Locks, const uint8_t* const Data[], const int Linesize[]) {
  CopyLuma(Locks, Data[0], Linesize[0]);
  if (Locks.Gray || Locks.PlaneCount != 3) return;
  for (int32_t i = 1; i <= 2; ++i) {
    auto* dst = static_cast<TSysBitmap*>(Locks.Planes[i]);
    int32_t rows, cols;
    ChromaExtent(Locks, dst, rows, cols);
    for (int32_t y = 0; y < rows; ++y) std::memcpy(dst->Rows[size_t(y)], RowOf(Data[i], Linesize[i], y), size_t(cols));
  }
}

void Nv12Copy(const TYUVPlaneLocks& Locks, const AVFrame* Frame) {
  CopyLuma(Locks, Frame->data[0], Frame->linesize[0]);
  if (Locks.Gray || Locks.PlaneCount != 3) return;
  auto* u = static_cast<TSysBitmap*>(Locks.Planes[1]);
  auto* v = static_cast<TSysBitmap*>(Locks.Planes[2]);
  int32_t rows, cols, rowsV, colsV;
  ChromaExtent(Locks, u, rows, cols);
  ChromaExtent(Locks, v, rowsV, colsV);
  rows = std::min(rows, rowsV);
  cols = std::min(cols, colsV);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = RowOf(Frame->data[1], Frame->linesize[1], y);
    uint8_t* du = u->Rows[size_t(y)];
    uint8_t* dv = v->Rows[size_t(y)];
    for (int32_t x = 0; x < cols; ++x) {
      du[x] = s[2 * x];
      dv[x] = s[2 * x + 1];
    }
  }
}

// 32-bit rows into the BGRA plane; SwapRB exchanges each pixel's first and
// third bytes.
void Copy32(const TYUVPlaneLocks& Locks, const AVFrame* Frame, bool SwapRB) {
  auto* dst = static_cast<TSysBitmap*>(Locks.Planes[0]);
  const int32_t rows = std::min(Locks.Height, dst->Height);
  const int32_t cols = std::min(Locks.Width, dst->Width);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = RowOf(Frame->data[0], Frame->linesize[0], y);
    uint8_t* d = dst->Rows[size_t(y)];
    if (!SwapRB) {
      std::memcpy(d, s, size_t(cols) * 4);
      continue;
    }
    for (int32_t x = 0; x < cols; ++x) {
      d[4 * x] = s[4 * x + 2];
      d[4 * x + 1] = s[4 * x + 1];
      d[4 * x + 2] = s[4 * x];
      d[4 * x + 3] = s[4 * x + 3];
    }
  }
}

// The three planes can take the scaler's YUV420P output as it is: one
// block each, of at least the sizes it writes.
bool PlanesTakeDirectWrite(const TYUVPlaneLocks& Locks) {
  if (Locks.PlaneCount != 3 || Locks.Gray || Locks.Width % kDirectWriteAlign != 0) return false;
  uint8_t* rows[4] = {};
  int32_t pitches[4] = {};
  for (int32_t i = 0; i < 3; ++i) {
    auto* p = static_cast<TSysBitmap*>(Locks.Planes[i]);
    const int32_t w = i == 0 ? Locks.Width : (Locks.Width + 1) / 2;
    const int32_t h = i == 0 ? Locks.Height : (Locks.Height + 1) / 2;
    if (p->Pitch < w || p->Width < w || p->Height < h || p->Rows.size() != size_t(p->Height)) return false;
    rows[i] = p->Rows[0];
    pitches[i] = p->Pitch;
  }
  return TFFVideoFormatConvertor::TargetFits(AV_PIX_FMT_YUV420P, Locks.Width, rows, pitches);
}

bool CopyLocked(const TYUVPlaneLocks& Locks, const AVFrame* Frame, int32_t PixelFormat,
                Ref<TFFVideoFormatConvertor>& Convertor) {
  for (int32_t i = 0; i < Locks.PlaneCount; ++i)
    if (!dynamic_cast<TSysBitmap*>(Locks.Planes[i])) return false;
  const bool bgraPlane = Locks.PlaneCount == 1 && !Locks.Gray;
  const bool sameSize =
      FrameWidth(Frame, Locks.Width) == Locks.Width && FrameHeight(Frame, Locks.Height) == Locks.Height;
  switch (PixelFormat) {
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_BGRA:
      // Only the 32-bit plane takes them, at the image's size.
      if (!bgraPlane || !sameSize) return false;
      Copy32(Locks, Frame, PixelFormat == AV_PIX_FMT_RGBA);
      return true;
    default:
      break;
  }
  // Planar output needs three planes or the gray plane.
  if (bgraPlane) return false;
  if (sameSize && (PixelFormat == AV_PIX_FMT_YUV420P || PixelFormat == AV_PIX_FMT_YUVJ420P)) {
    PlanarCopy(Locks, Frame->data, Frame->linesize);
    return true;
  }
  if (sameSize && PixelFormat == AV_PIX_FMT_NV12) {
    Nv12Copy(Locks, Frame);
    return true;
  }
  // The scaler, from the frame's own size to the image's.
  if (!Convertor || Convertor->DstFormat != AV_PIX_FMT_YUV420P)
    Convertor = TFFVideoFormatConvertor::Create(AV_PIX_FMT_YUV420P, SWS_BICUBIC);
  const int32_t srcWidth = FrameWidth(Frame, Locks.Width), srcHeight = FrameHeight(Frame, Locks.Height);
  if (PlanesTakeDirectWrite(Locks)) {
    Convertor->SetExternalTarget(Locks.Width, Locks.Height);
    for (int32_t i = 0; i < 3; ++i) {
      auto* p = static_cast<TSysBitmap*>(Locks.Planes[i]);
      Convertor->SetPlane(i, p->Rows[0], p->Pitch);
    }
    return Convertor->Convert(Frame->data, Frame->linesize, PixelFormat, srcWidth, srcHeight);
  }
  if (!Convertor->PrepareBuffer(Locks.Width, Locks.Height)) return false;
  if (!Convertor->Convert(Frame->data, Frame->linesize, PixelFormat, srcWidth, srcHeight)) return false;
  PlanarCopy(Locks, Convertor->DstData, Convertor->DstLinesize);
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

const std::array<uint16_t, 256>& GrayTable() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t v = int32_t(std::trunc(i * 0.8588235294117647 + 16));
      t[size_t(i)] = uint16_t(((v * 64) / 256) * 32 + ((v * 32) / 256) * 2049);
    }
    return t;
  }();
  return table;
}

bool CopyFrameToYUV(TYUVImage* Image, const AVFrame* Frame, int32_t PixelFormat,
                    Ref<TFFVideoFormatConvertor>& Convertor) {
  // 1.
  if (!Image || !Frame || PixelFormat == -1) return false;
  // 2.
  TYUVPlaneLocks locks;
  locks.Width = Image->Width;
  locks.Height = Image->Height;
  int32_t ids[3] = {yuvPlaneY, yuvPlaneU, yuvPlaneV};
  if (!Image->IsRGBA && !Image->IsGray16) {
    locks.PlaneCount = 3;
  } else {
    locks.PlaneCount = 1;
    locks.Gray = Image->IsGray16 && !Image->IsRGBA;
    ids[0] = locks.Gray ? yuvPlaneGray16 : yuvPlaneBGRA;
  }
  int32_t locked = 0;
  bool ok = true;
  for (; locked < locks.PlaneCount; ++locked) {
    locks.Planes[locked] = Image->LockPlane(ids[locked]);
    if (!locks.Planes[locked]) {
      ok = false;
      break;
    }
  }
  // 3.
  if (ok) ok = CopyLocked(locks, Frame, PixelFormat, Convertor);
  // 4.
  for (int32_t i = 0; i < locked; ++i)
    if (!Image->UnlockPlane(ids[i], locks.Planes[i])) ok = false;
  return ok;
}

int64_t FrameBytes(int32_t Format, int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1) return 0;
  const int64_t pixels = int64_t(Width) * int64_t(Height);
  int lines[4] = {};
  if (Format < 0 || ff::av_image_fill_linesizes(lines, AVPixelFormat(Format), Width) < 0) return pixels * 3;
  ptrdiff_t pitches[4] = {};
  for (int i = 0; i < 4; ++i) pitches[i] = lines[i];
  size_t sizes[4] = {};
  if (ff::av_image_fill_plane_sizes(sizes, AVPixelFormat(Format), Height, pitches) < 0) return pixels * 3;
  int64_t total = 0;
  for (size_t size : sizes) total += int64_t(size);
  return total;
}

int64_t FrameConversionBytes(int32_t Format, int32_t Width, int32_t Height) {
  switch (Format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_BGRA:
      return 0;
    default:
      break;
  }
  if (Width % kDirectWriteAlign == 0) return 0;
  return FrameBytes(AV_PIX_FMT_YUV420P, Width, Height);
}

uint8_t ClassifyAspect(float Ratio) {
  if (Ratio == 0.0f) return 0;
  if (std::fabs(Ratio - 16.0 / 9.0) < 0.001) return 1;
  if (std::fabs(Ratio - 4.0 / 3.0) < 0.001) return 2;
  return 0;
}

uint8_t AspectKindOfClass(uint8_t AspectClass) {
  switch (AspectClass) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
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
