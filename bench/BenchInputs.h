// The inputs of the picture benchmarks and the checks every pair of them
// runs once.
//
// Inputs are generated here, made on first use and cached as files in
// VESPERINE_BENCH_INPUTS (bench/run points it at build/release/bench-inputs),
// else $XDG_CACHE_HOME/vesperine-bench, else ~/.cache/vesperine-bench. The
// pictures look like photographs to a codec: smooth colour fields, soft
// edges, gradients and sensor-like noise, all from fixed start values, so
// every machine makes the same files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/streams/kvStream.h"
#include "graphics/geometry/kvRectUtils.h"

class TBitmap;

namespace bench {

using Bytes = std::vector<uint8_t>;

// The size of the 24-megapixel pictures, and of the 6-megapixel one.
inline constexpr int kPhotoWidth = 6000;
inline constexpr int kPhotoHeight = 4000;
inline constexpr int kSmallPhotoWidth = 3000;
inline constexpr int kSmallPhotoHeight = 2000;
// The animated GIF: 100 frames of 640 x 480.
inline constexpr int kGifFrames = 100;
inline constexpr int kGifWidth = 640;
inline constexpr int kGifHeight = 480;
// The long animated GIF: 500 frames of 800 x 600, made the same way.
inline constexpr const char* kLongGif = "animation-800x600-500.gif";
inline constexpr int kLongGifFrames = 500;
inline constexpr int kLongGifWidth = 800;
inline constexpr int kLongGifHeight = 600;

// 10 minutes of a 44100 Hz stereo tone at 320 kbps.
inline constexpr const char* kLongMp3 = "tone-10min-320k.mp3";
// The same 10 minutes as Vorbis in Ogg.
inline constexpr const char* kLongOgg = "tone-10min.ogg";

// 1080p video clips from the show writer: H.264 (250 frames at 25 fps, a
// key frame every 25) and the same with a key frame every 250.
inline constexpr const char* kVideoH264 = "video-1080p-h264.mp4";
inline constexpr const char* kVideoH264Gop250 = "video-1080p-h264-gop250.mp4";
// The first made with 300 frames.
inline constexpr const char* kVideoH264Long = "video-1080p-h264-300.mp4";
inline constexpr int kVideoLongFrames = 300;
inline constexpr int kVideoWidth = 1920;
inline constexpr int kVideoHeight = 1080;
inline constexpr int kVideoFrames = 250;

// W x H pixels of Channels bytes (R, G, B and with 4 A), top row first.
Bytes PhotoPixels(int Width, int Height, int Channels);

// The contents of one cached input, made on first use: "photo-baseline.jpg",
// "photo-progressive.jpg", "photo-rgb.png", "photo-rgba.png",
// "photo-interlaced.png", "animation.gif", kLongGif, kLongMp3, kLongOgg,
// kVideoH264, kVideoH264Gop250, kVideoH264Long.
const Bytes& Input(const std::string& Name);

// A memory stream holding Data, at position 0.
Ref<TMemoryStream> StreamOf(const Bytes& Data);

// Stops the program with a message naming the pair when Project's pixels
// (Width x Height of BytesPerPixel bytes, read through GetPixels) differ
// from Reference (rows packed) by more than Tolerance in any byte.
void RequireSamePixels(const char* Pair, TBitmap* Project, const uint8_t* Reference, int Width, int Height,
                       int BytesPerPixel, int Tolerance);
// The same for two packed buffers.
void RequireSameBytes(const char* Pair, const Bytes& Project, const Bytes& Reference, int Tolerance);
// Stops the program with Message about Pair.
[[noreturn]] void FailPair(const char* Pair, const std::string& Message);

// A packed picture of 3-byte pixels.
struct TPacked {
  int Width = 0;
  int Height = 0;
  Bytes Data;
  uint8_t* Px(int X, int Y) { return Data.data() + (size_t(Y) * size_t(Width) + size_t(X)) * 3; }
  const uint8_t* Px(int X, int Y) const { return Data.data() + (size_t(Y) * size_t(Width) + size_t(X)) * 3; }
};

// The plain loop of the stores' halving: half the size rounded up; each
// pixel the 1 2 1 / 2 4 2 / 1 2 1 filter around source (2x, 2y),
// coordinates outside moved to the nearest edge.
TPacked HalvePlain(const TPacked& Src);

// The process-wide picture decode bound (the size a decoder that reduces
// rows reduces a larger picture towards as it opens it) for a scope; the
// bound before comes back at its end. A benchmark that decodes pictures
// measures under the bound it names, whatever ran before it in the process
// (the engine's benchmarks set the bound of their show). An empty bound
// decodes every picture whole.
class TDecodeBound {
 public:
  explicit TDecodeBound(const TPoint& Bound);
  ~TDecodeBound();
  TDecodeBound(const TDecodeBound&) = delete;
  TDecodeBound& operator=(const TDecodeBound&) = delete;
  // "bound none" or "bound 1920x1080": the label of the benchmark's rows.
  static std::string Label(const TPoint& Bound);

 private:
  TPoint Before;
};

// One timed body: the whole benchmark loop.
using TBenchBody = std::function<void(benchmark::State&)>;
// Registers "Name" (the project's path) and "Name/reference", both in
// milliseconds; whichever runs first runs Check once before it. RealTime
// times both by the wall clock (their names get "/real_time").
void RegisterPair(const std::string& Name, std::function<void()> Check, TBenchBody Project, TBenchBody Reference,
                  bool RealTime = false);

}  // namespace bench
