// Decoded frames into YUV images and bitmaps: the direct copies, the gray
// table, the scaler with its direct write into one-block planes, frames of
// another size than their target, and the aspect classes. Frames are built
// by hand over the test's own bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "tests/render3d/MemoryYUVImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An AVFrame over planes the test owns; each row padded by 8 bytes (or Pad).
struct TestFrame {
  AVFrame* Frame = nullptr;
  Bytes Planes[4];

  TestFrame(AVPixelFormat Format, int W, int H) {
    Frame = ff::av_frame_alloc();
    Frame->format = Format;
    Frame->width = W;
    Frame->height = H;
  }
  ~TestFrame() { ff::av_frame_free(&Frame); }
  // Plane I of Rows rows of RowBytes bytes, Fill(x, y) each byte.
  template <class F>
  void SetPlane(int I, int RowBytes, int Rows, F Fill, int Pad = 8) {
    const int pitch = RowBytes + Pad;
    Planes[I].assign(size_t(pitch) * size_t(Rows), 0xEE);
    for (int y = 0; y < Rows; ++y)
      for (int x = 0; x < RowBytes; ++x) Planes[I][size_t(y * pitch + x)] = uint8_t(Fill(x, y));
    Frame->data[I] = Planes[I].data();
    Frame->linesize[I] = pitch;
  }
};

uint8_t LumaAt(int x, int y) { return uint8_t(10 + x * 7 + y * 31); }
uint8_t UAt(int x, int y) { return uint8_t(100 + x + 10 * y); }
uint8_t VAt(int x, int y) { return uint8_t(200 - x - 10 * y); }

// A YUV420P (or YUVJ420P) frame with the patterns above.
void FillYuv420(TestFrame& f, int W, int H, int Pad = 8) {
  f.SetPlane(0, W, H, LumaAt, Pad);
  f.SetPlane(1, (W + 1) / 2, (H + 1) / 2, UAt, Pad);
  f.SetPlane(2, (W + 1) / 2, (H + 1) / 2, VAt, Pad);
}

// A bitmap of Bits per pixel over the test's memory: its rows one block of a
// fixed pitch (16 spare bytes after each row), or each row a vector of its
// own (no pitch).
struct BitmapOver {
  static int RowPitch(int W, int Bits) { return W * Bits / 8 + 16; }
  Bytes Block;
  std::vector<Bytes> RowStore;
  Ref<TSysBitmap> Bitmap;
  BitmapOver(int W, int H, int Bits, bool OneBlock) {
    const int rowBytes = W * Bits / 8;
    TScanLines rows(static_cast<size_t>(H), nullptr);
    if (OneBlock) {
      const int pitch = RowPitch(W, Bits);
      Block.assign(size_t(pitch) * size_t(H), 0x5A);
      for (int y = 0; y < H; ++y) rows[size_t(y)] = Block.data() + size_t(y) * size_t(pitch);
      Bitmap = TSysBitmap::Create(TPoint{W, H}, Bits == 24 ? pfB8G8R8 : pfA8R8G8B8, rows, pitch);
    } else {
      RowStore.assign(size_t(H), Bytes(size_t(rowBytes), 0x5A));
      for (int y = 0; y < H; ++y) rows[size_t(y)] = RowStore[size_t(H - 1 - y)].data();
      Bitmap = TSysBitmap::Create(TPoint{W, H}, Bits == 24 ? pfB8G8R8 : pfA8R8G8B8, rows, 0);
    }
  }
  Bytes Row(int Y) const {
    const size_t n = size_t(Bitmap->Width) * size_t(Bitmap->PixelFormat->BitsPerPixel / 8);
    return Bytes(Bitmap->Rows[size_t(Y)], Bitmap->Rows[size_t(Y)] + n);
  }
};

class FrameConvert : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitFFMpeg()); }
  Ref<TFFVideoFormatConvertor> Convertor;
};

TEST_F(FrameConvert, GrayTableAndAspects) {
  EXPECT_EQ(GrayTable()[0], 4226);
  EXPECT_EQ(GrayTable()[255], 61277);
  EXPECT_EQ(GrayTable()[128], uint16_t((((16 + 109) * 64) / 256) * 32 + (((16 + 109) * 32) / 256) * 2049));
  const std::pair<float, uint8_t> aspects[] = {{0.0f, 0}, {1.7778f, 1}, {1.3333f, 2}, {1.78f, 0}, {1.0f, 0}};
  for (auto [ratio, kind] : aspects) EXPECT_EQ(ClassifyAspect(ratio), kind) << ratio;
}

// YUV420P and YUVJ420P take the same copy; an odd size copies Width div 2
// chroma bytes of Height div 2 rows and leaves the rest.
TEST_F(FrameConvert, PlanarCopyOfOddSizes) {
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
    const int w = 5, h = 5;
    TestFrame f(format, w, h);
    FillYuv420(f, w, h);
    Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(w, h, TYUVLayout::Planar);
    ASSERT_TRUE(CopyFrameToYUV(image.Get(), f.Frame, format, Convertor));
    EXPECT_FALSE(Convertor);  // no scaler
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(image->Byte(yuvPlaneY, x, y), LumaAt(x, y)) << x << "," << y;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        const bool copied = x < 2 && y < 2;
        EXPECT_EQ(image->Byte(yuvPlaneU, x, y), copied ? UAt(x, y) : 0xCD) << x << "," << y;
        EXPECT_EQ(image->Byte(yuvPlaneV, x, y), copied ? VAt(x, y) : 0xCD) << x << "," << y;
      }
    EXPECT_EQ(image->Byte(yuvPlaneY, w, 0), 0xCD);  // the padding is left alone
    EXPECT_EQ(image->Locks, 3);
    EXPECT_EQ(image->Unlocks, 3);
    EXPECT_EQ(image->Faults, 0);
  }
}

TEST_F(FrameConvert, Nv12SplitsItsPairs) {
  const int w = 4, h = 4;
  TestFrame f(AV_PIX_FMT_NV12, w, h);
  f.SetPlane(0, w, h, LumaAt);
  f.SetPlane(1, w, h / 2, [](int x, int y) { return x % 2 == 0 ? UAt(x / 2, y) : VAt(x / 2, y); });
  Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(w, h, TYUVLayout::Planar);
  ASSERT_TRUE(CopyFrameToYUV(image.Get(), f.Frame, AV_PIX_FMT_NV12, Convertor));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(image->Byte(yuvPlaneY, x, y), LumaAt(x, y));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      EXPECT_EQ(image->Byte(yuvPlaneU, x, y), UAt(x, y));
      EXPECT_EQ(image->Byte(yuvPlaneV, x, y), VAt(x, y));
    }
}

TEST_F(FrameConvert, GrayLayoutWritesTheTable) {
  const int w = 3, h = 2;
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
    TestFrame f(format, w, h);
    f.SetPlane(0, w, h, LumaAt);
    f.SetPlane(1, 4, 1, UAt);
    f.SetPlane(2, 2, 1, VAt);
    Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(w, h, TYUVLayout::Gray16);
    ASSERT_TRUE(CopyFrameToYUV(image.Get(), f.Frame, format, Convertor));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint16_t v = uint16_t(image->Byte(yuvPlaneGray16, 2 * x, y) | image->Byte(yuvPlaneGray16, 2 * x + 1, y) << 8);
        EXPECT_EQ(v, GrayTable()[LumaAt(x, y)]);
      }
  }
}

// 32-bit frames go to the 32-bit plane only; planar frames never do.
TEST_F(FrameConvert, ThirtyTwoBitFramesAndLayouts) {
  const int w = 3, h = 2;
  auto pixel = [](int x, int y) { return [=](int b, int) { return uint8_t(16 * (x + 3 * y) + b); }; };
  TestFrame rgba(AV_PIX_FMT_RGBA, w, h);
  rgba.SetPlane(0, w * 4, h, [&](int xb, int y) { return pixel(xb / 4, y)(xb % 4, y); });
  TestFrame bgra(AV_PIX_FMT_BGRA, w, h);
  bgra.SetPlane(0, w * 4, h, [&](int xb, int y) { return pixel(xb / 4, y)(xb % 4, y); });
  TestFrame planar(AV_PIX_FMT_YUV420P, w, h);
  FillYuv420(planar, w, h);
  TestFrame nv12(AV_PIX_FMT_NV12, w, h);
  nv12.SetPlane(0, w, h, LumaAt);
  nv12.SetPlane(1, 4, 1, UAt);

  struct Case {
    const char* name;
    TestFrame* frame;
    TYUVLayout layout;
    bool ok;
  };
  const Case cases[] = {
      {"RGBA into three planes", &rgba, TYUVLayout::Planar, false},
      {"RGBA into gray", &rgba, TYUVLayout::Gray16, false},
      {"BGRA into three planes", &bgra, TYUVLayout::Planar, false},
      {"YUV420P into BGRA", &planar, TYUVLayout::BGRA, false},
      {"NV12 into BGRA", &nv12, TYUVLayout::BGRA, false},
      {"RGBA into BGRA", &rgba, TYUVLayout::BGRA, true},
      {"BGRA into BGRA", &bgra, TYUVLayout::BGRA, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(w, h, c.layout);
    const int format = c.frame->Frame->format;
    EXPECT_EQ(CopyFrameToYUV(image.Get(), c.frame->Frame, format, Convertor), c.ok);
    EXPECT_EQ(image->Locks, image->Unlocks);
    EXPECT_EQ(image->Faults, 0);
    if (!c.ok) continue;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < 4; ++b) {
          const int from = format == AV_PIX_FMT_RGBA && (b == 0 || b == 2) ? 2 - b : b;
          EXPECT_EQ(image->Byte(yuvPlaneBGRA, 4 * x + b, y), pixel(x, y)(from, y)) << x << "," << y << "," << b;
        }
  }
}

TEST_F(FrameConvert, FailedLockUnlocksWhatWasLocked) {
  TestFrame f(AV_PIX_FMT_YUV420P, 4, 4);
  FillYuv420(f, 4, 4);
  Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(4, 4, TYUVLayout::Planar);
  image->RefusePlane = yuvPlaneV;
  EXPECT_FALSE(CopyFrameToYUV(image.Get(), f.Frame, AV_PIX_FMT_YUV420P, Convertor));
  EXPECT_EQ(image->Locks, 2);
  EXPECT_EQ(image->Unlocks, 2);
  EXPECT_EQ(image->Byte(yuvPlaneY, 0, 0), 0xCD);
  EXPECT_FALSE(CopyFrameToYUV(image.Get(), nullptr, AV_PIX_FMT_YUV420P, Convertor));
  EXPECT_FALSE(CopyFrameToYUV(image.Get(), f.Frame, -1, Convertor));
}

// A 10-bit frame goes through the scaler: straight into one-block planes,
// else through the convertor's buffer; both give the same planes.
TEST_F(FrameConvert, TenBitFramesThroughTheScaler) {
  const int w = 64, h = 8;
  TestFrame f(AV_PIX_FMT_YUV420P10LE, w, h);
  auto ten = [](int v) { return [v](int xb, int) { return xb % 2 == 0 ? (v << 2) & 0xFF : (v << 2) >> 8; }; };
  f.SetPlane(0, w * 2, h, ten(100));
  f.SetPlane(1, w, h / 2, ten(90));
  f.SetPlane(2, w, h / 2, ten(160));
  Ref<TMemoryYUVImage> images[2] = {New<TMemoryYUVImage>(w, h, TYUVLayout::Planar, 16, true),
                                    New<TMemoryYUVImage>(w, h, TYUVLayout::Planar, 16, false)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "one block" : "rows of their own");
    Ref<TFFVideoFormatConvertor> convertor;
    ASSERT_TRUE(CopyFrameToYUV(images[i].Get(), f.Frame, AV_PIX_FMT_YUV420P10LE, convertor));
    ASSERT_TRUE(convertor);
    EXPECT_EQ(convertor->Buffer != nullptr, i == 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_NEAR(images[i]->Byte(yuvPlaneY, x, y), 100, 2);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        ASSERT_NEAR(images[i]->Byte(yuvPlaneU, x, y), 90, 2);
        ASSERT_NEAR(images[i]->Byte(yuvPlaneV, x, y), 160, 2);
      }
    // Nothing past a row's pixels is written.
    for (int32_t p = 0; p < 3; ++p) {
      const TMemoryYUVImage::TPlane& plane = images[i]->Planes[p];
      for (int32_t y = 0; y < plane.Height; ++y)
        for (int32_t x = plane.Width; x < plane.Pitch; ++x) ASSERT_EQ(images[i]->Byte(p, x, y), 0xCD) << p << "," << y;
    }
    EXPECT_EQ(images[i]->Faults, 0);
  }
}

// A frame of another size than the image (a stream that changed size) is
// scaled from its own size: nothing is read past its planes.
TEST_F(FrameConvert, FrameOfAnotherSizeIsScaled) {
  for (auto [fw, fh] : {std::pair{32, 24}, std::pair{8, 6}}) {
    SCOPED_TRACE(fw);
    TestFrame f(AV_PIX_FMT_YUV420P, fw, fh);
    f.SetPlane(0, fw, fh, [](int, int) { return 120; });
    f.SetPlane(1, fw / 2, fh / 2, [](int, int) { return 128; });
    f.SetPlane(2, fw / 2, fh / 2, [](int, int) { return 128; });
    Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(16, 12, TYUVLayout::Planar);
    ASSERT_TRUE(CopyFrameToYUV(image.Get(), f.Frame, AV_PIX_FMT_YUV420P, Convertor));
    EXPECT_NEAR(image->LumaMean(), 120, 1);
    // The same frame into a bitmap of the image's size.
    BitmapOver bitmap(16, 12, 32, true);
    Ref<TFFVideoFormatConvertor> bitmapConvertor;
    ASSERT_TRUE(CopyFrameToBitmap32(bitmap.Bitmap.Get(), f.Frame, AV_PIX_FMT_YUV420P, bitmapConvertor));
    const Bytes row = bitmap.Row(5);
    EXPECT_NEAR(row[0], row[1], 4);
    EXPECT_GT(row[1], 100);
  }
}

// One-block rows of a whole number of pixel groups at an aligned pitch take
// the conversion directly; other rows get it through the convertor's buffer, and nothing
// past a row's pixels is written: the same pixels either way.
TEST_F(FrameConvert, BitmapsWithAndWithoutOneBlockRows) {
  for (int w : {64, 10}) {
    const int h = 6;
    TestFrame f(AV_PIX_FMT_YUV420P, w, h);
    FillYuv420(f, w, h);
    for (int bits : {24, 32}) {
      SCOPED_TRACE(std::to_string(w) + " wide, " + std::to_string(bits) + " bits");
      BitmapOver block(w, h, bits, true), rows(w, h, bits, false);
      Ref<TFFVideoFormatConvertor> c1, c2;
      auto copy = bits == 24 ? CopyFrameToBitmap24 : CopyFrameToBitmap32;
      ASSERT_TRUE(copy(block.Bitmap.Get(), f.Frame, AV_PIX_FMT_YUV420P, c1));
      ASSERT_TRUE(copy(rows.Bitmap.Get(), f.Frame, AV_PIX_FMT_YUV420P, c2));
      EXPECT_EQ(c1->Buffer == nullptr, w == 64);
      EXPECT_NE(c2->Buffer, nullptr);
      for (int y = 0; y < h; ++y) EXPECT_EQ(block.Row(y), rows.Row(y)) << y;
      // The pitch's spare bytes are left alone.
      const size_t rowBytes = size_t(w * bits / 8), pitch = size_t(BitmapOver::RowPitch(w, bits));
      for (int y = 0; y < h; ++y)
        for (size_t i = rowBytes; i < pitch; ++i) ASSERT_EQ(block.Block[size_t(y) * pitch + i], 0x5A) << y << "," << i;
      // Another pixel size is refused.
      auto other = bits == 24 ? CopyFrameToBitmap32 : CopyFrameToBitmap24;
      EXPECT_FALSE(other(block.Bitmap.Get(), f.Frame, AV_PIX_FMT_YUV420P, c1));
    }
  }
}

// The planes of a conversion target, each followed by guard bytes.
struct GuardedTarget {
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kMark = 0xA5;
  std::vector<Bytes> Planes;
  std::vector<int32_t> Pitches;
  std::vector<int32_t> Rows;
  GuardedTarget(const std::vector<int32_t>& APitches, const std::vector<int32_t>& ARows)
      : Pitches(APitches), Rows(ARows) {
    for (size_t i = 0; i < Pitches.size(); ++i)
      Planes.emplace_back(size_t(Pitches[i]) * size_t(Rows[i]) + kGuard, kMark);
  }
  void Attach(TFFVideoFormatConvertor* C, int W, int H) {
    C->SetExternalTarget(W, H);
    for (size_t i = 0; i < Planes.size(); ++i) C->SetPlane(int32_t(i), Planes[i].data(), Pitches[i]);
  }
  bool GuardsKept() const {
    for (const Bytes& p : Planes)
      for (size_t k = p.size() - kGuard; k < p.size(); ++k)
        if (p[k] != kMark) return false;
    return true;
  }
  bool Untouched() const {
    for (const Bytes& p : Planes)
      for (uint8_t b : p)
        if (b != kMark) return false;
    return true;
  }
};

// Every width the scaler treats differently (whole groups of 16 and 32
// pixels or not, odd, one pixel) into each target format. The convertor's
// own buffer keeps the padding after each plane untouched; outside planes
// with the scaler's rows take the same picture and keep the guard bytes
// after them; outside planes of tight rows are written only when they fit,
// and keep their guard bytes either way; a bitmap of tight rows gets its
// picture through the buffer, guard bytes kept.
TEST_F(FrameConvert, ConversionsStayInsideTheirBuffers) {
  const int h = 5;
  struct Target {
    AVPixelFormat Format;
    int32_t BytesPerPixel;  // of plane 0; the planar target has two half planes more
  };
  const Target targets[] = {{AV_PIX_FMT_BGR24, 3}, {AV_PIX_FMT_BGRA, 4}, {AV_PIX_FMT_YUV420P, 1}};
  for (int w : {1, 10, 33, 40, 90, 250, 1001, 1919, 1920}) {
    TestFrame f(AV_PIX_FMT_YUV420P, w, h);
    FillYuv420(f, w, h, 128);  // the scaler reads whole groups too
    for (const Target& t : targets) {
      SCOPED_TRACE(std::to_string(w) + " wide into format " + std::to_string(int(t.Format)));
      const bool planar = t.Format == AV_PIX_FMT_YUV420P;
      const int planes = planar ? 3 : 1;
      auto rowsOf = [&](int i) { return i == 0 ? h : (h + 1) / 2; };
      auto pixelBytes = [&](int i) { return i == 0 ? w * t.BytesPerPixel : (w + 1) / 2; };

      Ref<TFFVideoFormatConvertor> own = TFFVideoFormatConvertor::Create(t.Format, SWS_BICUBIC);
      ASSERT_TRUE(own->PrepareBuffer(w, h));
      std::memset(own->Buffer, GuardedTarget::kMark, size_t(own->BufferSize));
      ASSERT_TRUE(own->Convert(f.Frame->data, f.Frame->linesize, AV_PIX_FMT_YUV420P));
      for (int i = 0; i < planes; ++i) {
        ASSERT_NE(own->DstData[i], nullptr) << i;
        ASSERT_EQ(own->DstLinesize[i] % 16, 0) << i;
        const uint8_t* end = own->DstData[i] + ptrdiff_t(rowsOf(i)) * own->DstLinesize[i];
        const uint8_t* next = i + 1 < planes ? own->DstData[i + 1] : own->Buffer + own->BufferSize;
        ASSERT_GT(next, end) << "no padding after plane " << i;
        for (const uint8_t* p = end; p < next; ++p) ASSERT_EQ(*p, GuardedTarget::kMark) << "plane " << i;
      }
      // The picture as the buffer holds it, row by row.
      auto ownRow = [&](int i, int y) {
        const uint8_t* r = own->DstData[i] + ptrdiff_t(y) * own->DstLinesize[i];
        return Bytes(r, r + pixelBytes(i));
      };

      // Outside planes with the scaler's rows: whole groups of 32 pixels,
      // aligned line sizes.
      const int wide = (w + 31) / 32 * 32;
      std::vector<int32_t> roomy, tight, rows;
      for (int i = 0; i < planes; ++i) {
        roomy.push_back(((i == 0 ? wide * t.BytesPerPixel : wide / 2) + 15) / 16 * 16);
        tight.push_back(pixelBytes(i));
        rows.push_back(rowsOf(i));
      }
      GuardedTarget fits(roomy, rows);
      Ref<TFFVideoFormatConvertor> c = TFFVideoFormatConvertor::Create(t.Format, SWS_BICUBIC);
      fits.Attach(c.Get(), w, h);
      ASSERT_TRUE(c->Convert(f.Frame->data, f.Frame->linesize, AV_PIX_FMT_YUV420P));
      EXPECT_TRUE(fits.GuardsKept());
      for (int i = 0; i < planes; ++i)
        for (int y = 0; y < rowsOf(i); ++y) {
          const uint8_t* r = fits.Planes[size_t(i)].data() + ptrdiff_t(y) * roomy[size_t(i)];
          ASSERT_EQ(Bytes(r, r + pixelBytes(i)), ownRow(i, y)) << "plane " << i << " row " << y;
        }

      // Outside planes of tight rows: refused unless their rows are the
      // scaler's already.
      GuardedTarget small(tight, rows);
      small.Attach(c.Get(), w, h);
      const bool tightFits = w % 32 == 0 && pixelBytes(0) % 16 == 0 && (!planar || pixelBytes(1) % 16 == 0);
      EXPECT_EQ(c->Convert(f.Frame->data, f.Frame->linesize, AV_PIX_FMT_YUV420P), tightFits);
      EXPECT_TRUE(small.GuardsKept());
      if (!tightFits) {
        EXPECT_TRUE(small.Untouched());
      }

      // A bitmap of tight rows in one block, guard bytes after it.
      if (!planar) {
        GuardedTarget block({pixelBytes(0)}, {h});
        TScanLines bitmapRows(size_t(h), nullptr);
        for (int y = 0; y < h; ++y) bitmapRows[size_t(y)] = block.Planes[0].data() + size_t(y) * size_t(pixelBytes(0));
        Ref<TSysBitmap> bitmap = TSysBitmap::Create(TPoint{w, h}, t.BytesPerPixel == 3 ? pfB8G8R8 : pfA8R8G8B8,
                                                    bitmapRows, pixelBytes(0));
        Ref<TFFVideoFormatConvertor> bc;
        auto copy = t.BytesPerPixel == 3 ? CopyFrameToBitmap24 : CopyFrameToBitmap32;
        ASSERT_TRUE(copy(bitmap.Get(), f.Frame, AV_PIX_FMT_YUV420P, bc));
        EXPECT_TRUE(block.GuardsKept());
        for (int y = 0; y < h; ++y)
          ASSERT_EQ(Bytes(bitmapRows[size_t(y)], bitmapRows[size_t(y)] + pixelBytes(0)), ownRow(0, y)) << y;
      }
    }
  }
}

}  // namespace
