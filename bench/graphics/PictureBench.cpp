// Decoding through the picture road (stream → picture store → level bitmap)
// beside the C libraries called directly on the same file:
// - JPEG levels 0 to 3 of a baseline and a progressive 24-megapixel photo
//   beside libjpeg-turbo at the same scale, with the loader's settings
//   (blue-green-red rows, fast integer DCT, block smoothing);
// - PNG 24-megapixel RGB, RGBA and Adam7 pictures beside libpng reading into
//   the same layout (blue, green, red and alpha in that order);
// - the 24-megapixel RGB PNG decoded for a 1920 x 1080 show (the bound the
//   engine sets for it), which the store reduces row by row to mip level 1
//   as it decodes, beside libpng decoding it whole and halving it to that
//   level with the stores' filter;
// - a 100-frame GIF through the frames atlas beside giflib decoding every
//   frame into the same side-by-side cells.
// Every store is made anew each iteration, so nothing comes from its cache.
// Each pair sets the process-wide decode bound it measures under (none but
// for the show's row) and names it as its rows' label.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "bench/BenchInputs.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"

// The C libraries last: libjpeg defines TRUE and FALSE as macros.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace {

using bench::Bytes;

// The store of File (named Name, whose extension picks the loaders) and its
// level bitmap; the bitmap lives as long as the store.
struct TDecoded {
  Ref<TBitmapStore> Store;
  TBitmap* Bitmap = nullptr;
};

TDecoded DecodeThroughStore(const char* Pair, TMemoryStream* Stream, const String& Name, int Level) {
  Stream->SetPosition(0);
  TDecoded d;
  d.Store = LoadBitmapStore(Stream, Name, false, TLevelProcFactory());
  if (!d.Store) bench::FailPair(Pair, "no loader took the file");
  d.Bitmap = d.Store->GetLevelBitmap(Level, nullptr, nullptr);
  return d;
}

// A picture decoded by a reference library: packed rows.
struct TPixels {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  Bytes Data;
};

using TReferenceDecoder = std::function<TPixels(const Bytes&)>;

// No decode bound: every picture decoded whole, its levels made from it.
constexpr TPoint kNoBound{0, 0};

// Registers the pair: File through the store (named StoreName) at Level
// under the decode bound Bound, and Reference on the same bytes; checked
// once to give the same bytes.
void RegisterDecodePair(const std::string& Pair, const std::string& File, const String& StoreName, int Level,
                        const TReferenceDecoder& Reference, TPoint Bound = kNoBound) {
  const std::string label = bench::TDecodeBound::Label(Bound);
  bench::RegisterPair(
      Pair,
      [=] {
        const Bytes& file = bench::Input(File);
        Ref<TMemoryStream> stream = bench::StreamOf(file);
        bench::TDecodeBound bound(Bound);
        TDecoded d = DecodeThroughStore(Pair.c_str(), stream.Get(), StoreName, Level);
        TPixels ref = Reference(file);
        bench::RequireSamePixels(Pair.c_str(), d.Bitmap, ref.Data.data(), ref.Width, ref.Height, ref.Channels, 0);
      },
      [=](benchmark::State& State) {
        Ref<TMemoryStream> stream = bench::StreamOf(bench::Input(File));
        bench::TDecodeBound bound(Bound);
        for (auto _ : State) benchmark::DoNotOptimize(DecodeThroughStore(Pair.c_str(), stream.Get(), StoreName, Level).Bitmap);
        State.SetLabel(label);
      },
      [=](benchmark::State& State) {
        const Bytes& file = bench::Input(File);
        for (auto _ : State) benchmark::DoNotOptimize(Reference(file).Data.data());
        State.SetLabel(label);
      });
}

// ---------------------------------------------------------------------------
// JPEG

TPixels DecodeJpegReference(const Bytes& File, int Level) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);  // errors end the program
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, File.data(), (unsigned long)File.size());
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = 1u << Level;
  d.do_block_smoothing = TRUE;
  d.out_color_space = JCS_EXT_BGR;
  d.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&d);
  TPixels p{int(d.output_width), int(d.output_height), 3, {}};
  p.Data.resize(size_t(p.Width) * size_t(p.Height) * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = p.Data.data() + size_t(d.output_scanline) * size_t(p.Width) * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

void RegisterJpeg(const char* Kind, const std::string& File) {
  for (int level = 0; level <= 3; ++level)
    RegisterDecodePair(std::string("Jpeg") + Kind + "/L" + std::to_string(level), File, u"photo.jpg", level,
                       [level](const Bytes& F) { return DecodeJpegReference(F, level); });
}

// ---------------------------------------------------------------------------
// PNG

void PngFail(png_structp, png_const_charp Message) { bench::FailPair("Png", std::string("libpng: ") + Message); }

struct TPngSource {
  const Bytes* File;
  size_t At;
};

TPixels DecodePngReference(const Bytes& File) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  TPngSource source{&File, 0};
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, size_t n) {
    auto* s = static_cast<TPngSource*>(png_get_io_ptr(p));
    if (n > s->File->size() - s->At) png_error(p, "truncated");
    std::memcpy(data, s->File->data() + s->At, n);
    s->At += n;
  });
  png_read_info(png, info);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  TPixels p{int(png_get_image_width(png, info)), int(png_get_image_height(png, info)), int(png_get_channels(png, info)), {}};
  const size_t rowBytes = png_get_rowbytes(png, info);
  p.Data.resize(rowBytes * size_t(p.Height));
  std::vector<png_bytep> rows(static_cast<size_t>(p.Height));
  for (int y = 0; y < p.Height; ++y) rows[size_t(y)] = p.Data.data() + size_t(y) * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return p;
}

void RegisterPng(const std::string& Pair, const std::string& File) {
  RegisterDecodePair(Pair, File, u"photo.png", 0, DecodePngReference);
}

// The RGB picture for a 1920 x 1080 show: the store decodes it at the level
// the bound gives (the deepest still larger than the bound); libpng decodes
// it whole, and the plain loop halves it to the same level.
void RegisterPngForShow() {
  constexpr TPoint kShowBound{1920, 1080};
  const int level = MipLevelForSize(TPoint{bench::kPhotoWidth, bench::kPhotoHeight}, kShowBound.X, kShowBound.Y);
  RegisterDecodePair(
      "PngRgb/Show1080p", "photo-rgb.png", u"photo.png", level,
      [level](const Bytes& File) {
        TPixels whole = DecodePngReference(File);
        if (whole.Channels != 3) bench::FailPair("PngRgb/Show1080p", "the picture is not RGB");
        bench::TPacked p{whole.Width, whole.Height, std::move(whole.Data)};
        for (int i = 0; i < level; ++i) p = bench::HalvePlain(p);
        return TPixels{p.Width, p.Height, 3, std::move(p.Data)};
      },
      kShowBound);
}

// ---------------------------------------------------------------------------
// GIF

// Every frame composed onto the logical screen (each starts from the one
// before it, as disposal 1 keeps it), in cells side by side: blue, green,
// red, alpha.
TPixels DecodeGifReference(const Bytes& File) {
  TPngSource source{&File, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source,
                              [](GifFileType* g, GifByteType* data, int n) {
                                auto* s = static_cast<TPngSource*>(g->UserData);
                                const size_t take = std::min(size_t(n), s->File->size() - s->At);
                                std::memcpy(data, s->File->data() + s->At, take);
                                s->At += take;
                                return int(take);
                              },
                              &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) bench::FailPair("Gif", "giflib cannot read the animation");
  const int w = gif->SWidth, h = gif->SHeight, frames = gif->ImageCount;
  TPixels p{w * frames, h, 4, {}};
  p.Data.assign(size_t(p.Width) * size_t(h) * 4, 0);
  const size_t stride = size_t(p.Width) * 4;
  for (int f = 0; f < frames; ++f) {
    const SavedImage& image = gif->SavedImages[f];
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, f, &control);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    uint8_t* cell = p.Data.data() + size_t(f) * size_t(w) * 4;
    if (f > 0)
      for (int y = 0; y < h; ++y) std::memcpy(cell + size_t(y) * stride, cell + size_t(y) * stride - size_t(w) * 4, size_t(w) * 4);
    const GifImageDesc& desc = image.ImageDesc;
    for (int y = 0; y < desc.Height; ++y) {
      uint8_t* out = cell + size_t(desc.Top + y) * stride + size_t(desc.Left) * 4;
      const GifByteType* in = image.RasterBits + size_t(y) * size_t(desc.Width);
      for (int x = 0; x < desc.Width; ++x, out += 4) {
        if (in[x] == control.TransparentColor) continue;
        const GifColorType c = in[x] < map->ColorCount ? map->Colors[in[x]] : GifColorType{0, 0, 0};
        out[0] = c.Blue;
        out[1] = c.Green;
        out[2] = c.Red;
        out[3] = 255;
      }
    }
  }
  DGifCloseFile(gif, &error);
  return p;
}

void RegisterGif() {
  RegisterDecodePair("GifAtlas/100frames", "animation.gif", u"animation.gif|framesatlas", 0, DecodeGifReference);
}

const bool gRegistered = [] {
  RegisterJpeg("Baseline", "photo-baseline.jpg");
  RegisterJpeg("Progressive", "photo-progressive.jpg");
  RegisterPng("PngRgb", "photo-rgb.png");
  RegisterPng("PngRgba", "photo-rgba.png");
  RegisterPng("PngInterlaced", "photo-interlaced.png");
  RegisterPngForShow();
  RegisterGif();
  return true;
}();

}  // namespace
