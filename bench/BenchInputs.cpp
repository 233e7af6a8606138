/*
 * Makes the benchmark inputs and checks a project result against its reference before either is
 * timed. Input looks in memory, then in the cache folder, and otherwise has MakeInput encode the
 * data and stores it; the pictures and GIF frames come from PhotoPixels, which is fixed by its
 * start values. RegisterPair runs a pair's check ahead of its first timed body, and the
 * RequireSame functions used by such checks end the process through FailPair at the first
 * difference. Input's map and lock are shared by the whole process, as is the decode bound that
 * TDecodeBound swaps.
 */
#include "bench/BenchInputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>

#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "tools/showwriter/swEncode.h"
#include "tools/showwriter/swVideo.h"

// The C libraries last: libjpeg defines TRUE and FALSE as macros.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace bench {

namespace {

namespace fs = std::filesystem;

// A small fast generator: the noise of the pictures.
struct TXorShift {
  // Must start nonzero: from zero the shifts and XORs give zero for ever.
  uint32_t State;
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
};

// A grid of random node values, one per channel, read with smooth
// interpolation: soft colour fields of about Cell pixels.
class TValueField {
 public:
  // Two extra columns and rows let At read node cx + 1 without a bounds test. For Width 6001 and
  // Cell 400 there are 17 columns, and X = 6000 reads columns 15 and 16, the last one.
  TValueField(int Width, int Height, int Cell, int Channels, uint32_t Start, int Low, int High)
      : FCell(Cell), FChannels(Channels), FCols(Width / Cell + 2), FRows(Height / Cell + 2) {
    TXorShift rng{Start};
    FNodes.resize(size_t(FCols) * size_t(FRows) * size_t(Channels));
    // High is included: Low -40 and High 40 give a remainder of 0..80 and so nodes of -40..40.
    // Nodes are drawn channel by channel, so a 3-channel and a 4-channel field from the same start
    // value differ in their colours too.
    for (int& v : FNodes) v = Low + int(rng.Next() % uint32_t(High - Low + 1));
  }
  // Channel C at (X, Y), in 1/256 steps of the node values.
  int At(int X, int Y, int C) const {
    const int cx = X / FCell, cy = Y / FCell;
    // The position inside the cell is scaled to 0..255 before smoothing, so neighbouring cells
    // meet at their shared node without a step.
    const int fx = Smooth((X % FCell) * 256 / FCell), fy = Smooth((Y % FCell) * 256 / FCell);
    const int a = Node(cx, cy, C), b = Node(cx + 1, cy, C), c = Node(cx, cy + 1, C), d = Node(cx + 1, cy + 1, C);
    // Blends along X on two rows, then along Y. Each blend scales by 256 and the final shift by 16
    // takes both factors off, so the result has the same units as the nodes.
    const int top = a * 256 + (b - a) * fx, bottom = c * 256 + (d - c) * fx;
    return (top * 256 + (bottom - top) * fy) >> 16;
  }

 private:
  // In integers, T = 64 gives 40, 128 gives 128 and 256 gives 256; the slope is flat at both ends,
  // which hides the grid lines.
  static int Smooth(int T) { return T * T * (768 - 2 * T) >> 16; }  // 3t² − 2t³ on 0..256
  int Node(int X, int Y, int C) const { return FNodes[(size_t(Y) * size_t(FCols) + size_t(X)) * size_t(FChannels) + size_t(C)]; }
  int FCell, FChannels, FCols, FRows;
  std::vector<int> FNodes;
};

uint8_t Clamp8(int V) { return uint8_t(std::clamp(V, 0, 255)); }

// The first variable that is set and not empty wins; an empty one counts as unset. Without a
// usable HOME the cache goes below /tmp.
fs::path CacheFolder() {
  if (const char* dir = std::getenv("VESPERINE_BENCH_INPUTS"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "vesperine-bench";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "vesperine-bench";
}

// Exit status 2 marks trouble with an input, as opposed to the 3 of FailPair.
[[noreturn]] void Fatal(const std::string& Message) {
  std::fprintf(stderr, "bench inputs: %s\n", Message.c_str());
  std::exit(2);
}

// ---------------------------------------------------------------------------
// Encoders

Bytes EncodeJpeg(const Bytes& Rgb, int Width, int Height, bool Progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);  // errors end the program
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and may replace it as it grows, so out and size hold their final
  // values only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(Width);
  c.image_height = JDIMENSION(Height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand, and resets the other parameters, so quality and
  // progression have to come after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(Rgb.data()) + size_t(c.next_scanline) * size_t(Width) * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  // The memory destination's buffer belongs to the caller; jpeg_destroy_compress does not release
  // it.
  std::free(out);
  return bytes;
}

// libpng requires that an error handler does not return; Fatal meets that by ending the process.
void PngFail(png_structp, png_const_charp Message) { Fatal(std::string("libpng: ") + Message); }

Bytes EncodePng(const Bytes& Pixels, int Width, int Height, int Channels, bool Interlaced) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(Width), png_uint_32(Height), 8,
               Channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // png_set_rows keeps only these pointers, so both rows and Pixels must outlive png_write_png.
  std::vector<png_bytep> rows(static_cast<size_t>(Height));
  for (int y = 0; y < Height; ++y) rows[size_t(y)] = const_cast<uint8_t*>(Pixels.data()) + size_t(y) * size_t(Width) * size_t(Channels);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Frames of a scene panning sideways, ordered-dithered onto a 6 x 7 x 6
// colour cube, each frame a full-screen image that the next one replaces.
Bytes EncodeGif(int Width = kGifWidth, int Height = kGifHeight, int Frames = kGifFrames) {
  constexpr int kPan = 3;  // pixels a frame
  // Frame f starts kPan * f pixels into the scene. With 100 frames of width 640 the scene is 940
  // wide, and the last frame covers columns 297 to 936.
  const int sceneWidth = Width + kPan * Frames;
  const Bytes scene = PhotoPixels(sceneWidth, Height, 3);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) {
    // Inverse of the index r * 42 + g * 6 + b used for the pixels below. Index 251 gives r 5, g 6,
    // b 5, which is white; 252 to 255 only fill the table up to 256 and no pixel uses them.
    const int r = i / 42, g = i / 6 % 7, b = i % 6;
    map->Colors[i] = i < 252 ? GifColorType{uint8_t(r * 51), uint8_t(g * 255 / 6), uint8_t(b * 51)} : GifColorType{0, 0, 0};
  }
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int n) {
                                auto* o = static_cast<Bytes*>(g->UserData);
                                o->insert(o->end(), data, data + n);
                                return n;
                              },
                              &error);
  if (!gif) Fatal("giflib cannot open an encoder");
  // The loop and control extensions belong to GIF89a, and the version is written with the screen
  // descriptor, so it has to be chosen first.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, Width, Height, 8, 0, map);
  // Loop for ever.
  const uint8_t loop[3] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
  EGifPutExtensionBlock(gif, 3, loop);
  EGifPutExtensionTrailer(gif);
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<GifPixelType> line(Width);
  for (int f = 0; f < Frames; ++f) {
    // Disposal 1 (keep), 10 hundredths, no transparent colour.
    const uint8_t control[4] = {0x04, 10, 0, 0};
    // A graphics control extension applies to the image that follows it, so it is repeated ahead
    // of each descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 0, 0, Width, Height, false, nullptr);
    for (int y = 0; y < Height; ++y) {
      const uint8_t* src = scene.data() + (size_t(y) * size_t(sceneWidth) + size_t(f * kPan)) * 3;
      for (int x = 0; x < Width; ++x) {
        // The threshold depends on the screen position, not the scene position, so the dither
        // pattern stands still while the scene moves under it.
        const int d = kBayer[y & 3][x & 3];
        // Maps 0..255 to 0..steps, rounding up where the threshold is high enough. For v = 128 and
        // 5 steps the exact level is 2.51: d = 7 gives 2 and d = 8 gives 3.
        auto level = [d](int v, int steps) { return std::min(steps, (v * steps * 16 + d * 255) / (255 * 16)); };
        line[size_t(x)] = GifPixelType(level(src[3 * x], 5) * 42 + level(src[3 * x + 1], 6) * 6 + level(src[3 * x + 2], 5));
      }
      EGifPutLine(gif, line.data(), Width);
    }
  }
  // Closing writes the GIF trailer through the callback, so out is complete only after this.
  if (EGifCloseFile(gif, &error) != GIF_OK) Fatal("giflib cannot finish the animation");
  GifFreeMapObject(map);
  return out;
}

// Names must match exactly; an unknown one ends the process. Cached files are found by name alone,
// so after a change to what is made here an existing file keeps being used until it is removed or
// the name changes.
Bytes MakeInput(const std::string& Name) {
  if (Name == "animation.gif") return EncodeGif();
  if (Name == kLongGif) return EncodeGif(kLongGifWidth, kLongGifHeight, kLongGifFrames);
  if (Name == kLongMp3)
    return showwriter::MakeMp3Tone(showwriter::WavTone{44100, 2, 600000, 440.0, 0.5}, 320000);
  if (Name == kLongOgg)
    return showwriter::EncodeAudio(showwriter::TonePcm(showwriter::WavTone{44100, 2, 600000, 440.0, 0.5}),
                                   showwriter::AudioEncoding{"libvorbis", "ogg", 44100, 2, 0});
  if (Name == kVideoH264 || Name == kVideoH264Gop250 || Name == kVideoH264Long) {
    showwriter::VideoClip clip;
    clip.width = kVideoWidth;
    clip.height = kVideoHeight;
    clip.frames = Name == kVideoH264Long ? kVideoLongFrames : kVideoFrames;
    clip.gop = Name == kVideoH264Gop250 ? 250 : 25;
    // Brightness climbs by one a frame from 40 to 209 and starts again at 40 on frame 170, so
    // successive frames differ.
    clip.luma = [](int N) { return 40 + N % 170; };
    clip.texture = true;
    return showwriter::EncodeVideo(clip);
  }
  const bool rgba = Name == "photo-rgba.png";
  const Bytes pixels = PhotoPixels(kPhotoWidth, kPhotoHeight, rgba ? 4 : 3);
  if (Name == "photo-baseline.jpg") return EncodeJpeg(pixels, kPhotoWidth, kPhotoHeight, false);
  if (Name == "photo-progressive.jpg") return EncodeJpeg(pixels, kPhotoWidth, kPhotoHeight, true);
  if (Name == "photo-rgb.png" || rgba) return EncodePng(pixels, kPhotoWidth, kPhotoHeight, rgba ? 4 : 3, false);
  if (Name == "photo-interlaced.png") return EncodePng(pixels, kPhotoWidth, kPhotoHeight, 3, true);
  Fatal("no such input: " + Name);
}

// A file that cannot be opened gives an empty result, which Input then rejects.
Bytes ReadWhole(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Changing a start value, a cell size or the order of the draws changes every picture made from
// here, and the GIF frames with them.
Bytes PhotoPixels(int Width, int Height, int Channels) {
  // Large soft fields, smaller detail on top, a light falling off toward the
  // bottom, and noise; the alpha channel has clear and opaque regions and
  // soft edges between them.
  const TValueField large(Width, Height, 400, Channels, 0x9E3779B9u, 20, 235);
  const TValueField detail(Width, Height, 37, Channels, 0x85EBCA6Bu, -40, 40);
  TXorShift noise{0xC2B2AE35u};
  Bytes out(size_t(Width) * size_t(Height) * size_t(Channels));
  uint8_t* p = out.data();
  for (int y = 0; y < Height; ++y) {
    // Runs from 30 in the top row to -29 in the last row of a 4000-row picture.
    const int light = 30 - 60 * y / Height;
    for (int x = 0; x < Width; ++x) {
      // One draw a pixel serves all colours: each channel takes four bits from its own byte,
      // giving a grain of -7 to 8.
      const uint32_t n = noise.Next();
      for (int c = 0; c < Channels; ++c) {
        if (c == 3) {
          *p++ = Clamp8((large.At(x, y, c) - 90) * 3);
          continue;
        }
        const int grain = int((n >> (8 * c)) & 15) - 7;
        *p++ = Clamp8(large.At(x, y, c) + detail.At(x, y, c) + light + grain);
      }
    }
  }
  return out;
}

// The returned reference stays valid until the process exits, since map nodes do not move and
// nothing is erased. The lock is held while an input is made, so a second caller waits instead of
// making it again.
const Bytes& Input(const std::string& Name) {
  static std::mutex lock;
  static std::map<std::string, Bytes> loaded;
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = loaded.find(Name); it != loaded.end()) return it->second;
  const fs::path folder = CacheFolder();
  const fs::path path = folder / Name;
  Bytes bytes;
  if (fs::exists(path)) {
    bytes = ReadWhole(path);
  } else {
    std::fprintf(stderr, "bench inputs: making %s\n", path.c_str());
    bytes = MakeInput(Name);
    std::error_code ec;
    // An error here is not examined; a folder that is really missing shows up as a failed write
    // below.
    fs::create_directories(folder, ec);
    // Written under another name and then renamed, so an interrupted run leaves no partial file
    // that a later run would take for the input.
    const fs::path temporary = path.string() + ".tmp";
    {
      // The inner scope closes the stream, and so flushes it, before the rename.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      if (!out) Fatal("cannot write " + temporary.string());
    }
    fs::rename(temporary, path, ec);
    if (ec) Fatal("cannot write " + path.string());
  }
  if (bytes.empty()) Fatal("empty input " + path.string());
  return loaded.emplace(Name, std::move(bytes)).first->second;
}

Ref<TMemoryStream> StreamOf(const Bytes& Data) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  // The length is passed as int32_t, so Data must stay below 2 GiB.
  s->Write(TReadBuffer(Data), 0, int32_t(Data.size()));
  s->SetPosition(0);
  return s;
}

void FailPair(const char* Pair, const std::string& Message) {
  std::fprintf(stderr, "\n*** %s: the project and the reference disagree: %s\n", Pair, Message.c_str());
  std::exit(3);
}

void RequireSamePixels(const char* Pair, TBitmap* Project, const uint8_t* Reference, int Width, int Height,
                       int BytesPerPixel, int Tolerance) {
  if (!Project) FailPair(Pair, "no bitmap");
  if (Project->Width != Width || Project->Height != Height)
    FailPair(Pair, "size " + std::to_string(Project->Width) + "x" + std::to_string(Project->Height) + " against " +
                       std::to_string(Width) + "x" + std::to_string(Height));
  const size_t rowBytes = size_t(Width) * size_t(BytesPerPixel);
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < Height; ++y) {
    // GetPixels has to report exactly one packed row; another count means a different pixel size,
    // and comparing bytes would then be meaningless.
    if (Project->GetPixels(row, 0, 0, y, Width) != int32_t(rowBytes))
      FailPair(Pair, "the project's pixels are not " + std::to_string(BytesPerPixel) + " bytes each");
    const uint8_t* ref = Reference + size_t(y) * rowBytes;
    // With 4 bytes a pixel, i = 7 is reported as byte 3 of pixel 1. A Tolerance of 2 accepts 100
    // against 102 and stops at 103.
    for (size_t i = 0; i < rowBytes; ++i)
      if (std::abs(int(row[i]) - int(ref[i])) > Tolerance)
        FailPair(Pair, "byte " + std::to_string(i % size_t(BytesPerPixel)) + " of pixel (" +
                           std::to_string(i / size_t(BytesPerPixel)) + ", " + std::to_string(y) + ") is " +
                           std::to_string(row[i]) + " against " + std::to_string(ref[i]));
  }
}

TPacked HalvePlain(const TPacked& Src) {
  TPacked dst{(Src.Width + 1) / 2, (Src.Height + 1) / 2, {}};
  dst.Data.resize(size_t(dst.Width) * size_t(dst.Height) * 3);
  static constexpr int kWeight[3] = {1, 2, 1};
  for (int y = 0; y < dst.Height; ++y)
    for (int x = 0; x < dst.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) {
            // For x = 0 the columns -1, 0, 1 become 0, 0, 1, so the edge pixel gets three quarters
            // of the weight. A source 5 wide gives 3 pixels, the last from columns 3, 4, 4.
            const int sx = std::clamp(2 * x - 1 + i, 0, Src.Width - 1), sy = std::clamp(2 * y - 1 + j, 0, Src.Height - 1);
            sum += kWeight[i] * kWeight[j] * Src.Px(sx, sy)[c];
          }
        // The weights add up to 16, so the shift gives their mean, rounded down, and cannot exceed
        // 255.
        dst.Px(x, y)[c] = uint8_t(sum >> 4);
      }
  return dst;
}

// Keeps what the setter returns as the bound to put back. Nested scopes must end in reverse order,
// or an outer bound is restored too early.
TDecodeBound::TDecodeBound(const TPoint& Bound) : Before(SetPictureDecodeBound(Bound)) {}

TDecodeBound::~TDecodeBound() { SetPictureDecodeBound(Before); }

std::string TDecodeBound::Label(const TPoint& Bound) {
  // One side below 1 is enough to count as no bound.
  if (Bound.X < 1 || Bound.Y < 1) return "bound none";
  return "bound " + std::to_string(Bound.X) + "x" + std::to_string(Bound.Y);
}

void RequireSameBytes(const char* Pair, const Bytes& Project, const Bytes& Reference, int Tolerance) {
  // The sizes are compared first, so the loop can index both buffers; two empty buffers agree.
  if (Project.size() != Reference.size())
    FailPair(Pair, std::to_string(Project.size()) + " bytes against " + std::to_string(Reference.size()));
  for (size_t i = 0; i < Project.size(); ++i)
    if (std::abs(int(Project[i]) - int(Reference[i])) > Tolerance)
      FailPair(Pair, "byte " + std::to_string(i) + " is " + std::to_string(Project[i]) + " against " +
                         std::to_string(Reference[i]));
}

void RegisterPair(const std::string& Name, std::function<void()> Check, TBenchBody Project, TBenchBody Reference,
                  bool RealTime) {
  // Shared by both wrapped bodies and their copies. The library may call a body several times
  // while it settles the iteration count, and this keeps Check to one run, even when only one of
  // the two is selected. The flag has no lock, so the bodies are not meant for several threads at
  // once.
  auto checked = std::make_shared<bool>(false);
  auto wrap = [Name, Check, checked](TBenchBody Body) {
    return [Name, Check, checked, Body](benchmark::State& State) {
      if (!*checked) {
        // Runs before the body enters its State loop, so its time is not measured.
        Check();
        *checked = true;
      }
      Body(State);
    };
  };
  auto* project = benchmark::RegisterBenchmark(Name.c_str(), wrap(std::move(Project)))->Unit(benchmark::kMillisecond);
  auto* reference =
      benchmark::RegisterBenchmark((Name + "/reference").c_str(), wrap(std::move(Reference)))->Unit(benchmark::kMillisecond);
  // Both sides must use the same clock to be comparable; the wall clock also counts work that the
  // benchmark's own thread merely waits for.
  if (RealTime) {
    project->UseRealTime();
    reference->UseRealTime();
  }
}

}  // namespace bench
