// The animated-GIF frame source on random frames of an 800 x 600, 500-frame
// GIF (GotoFrame and GetFrameBitmap on one source, its snapshots kept from
// one request to the next) beside giflib decoding the file from the start
// and composing up to the same frame. The counter "snapshot_MiB" is the
// memory the source's snapshots hold at the end of the run (they only grow,
// so it is their peak).
//
// The background frame extractor playing 300 frames of a 1080p H.264 clip
// into three-plane images (GetFrame, then Prefetch and AddRequest of each
// frame, as the player takes them) beside the video-file source driven
// directly on one thread: the extractor's own cost, by the wall clock since
// its worker decodes. Checked once: both give every frame's luma alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/BenchInputs.h"
#include "bench/BenchMedia.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "media/video/FFMpegVideoSource2.h"
#include "media/video/GifVideoSource.h"
#include "media/video/GlmVideoExtractor.h"

#include <gif_lib.h>

namespace {

using bench::Bytes;

// The frames asked for, the same for both sides.
std::vector<int32_t> RandomFrames() {
  std::vector<int32_t> frames;
  uint32_t state = 2024;
  for (int i = 0; i < 256; ++i) {
    state = state * 1664525u + 1013904223u;
    frames.push_back(int32_t((state >> 8) % bench::kLongGifFrames));
  }
  return frames;
}

Ref<TGifVideoSource> OpenSource(const Bytes& File) {
  Ref<TGifVideoSource> s = TGifVideoSource::Create(bench::StreamOf(File).Detach(), true, u"animation.gif");
  if (!s->Opened || !s->Prepare()) bench::FailPair("GifVideo", "the source refused the animation");
  return s;
}

struct TMemorySource {
  const Bytes* File;
  size_t At;
};

// Frame Target composed onto the logical screen from the start of the file:
// blue, green, red, alpha rows.
Bytes ComposeReference(const Bytes& File, int Target) {
  TMemorySource source{&File, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source,
                              [](GifFileType* g, GifByteType* data, int n) {
                                auto* s = static_cast<TMemorySource*>(g->UserData);
                                const size_t take = std::min(size_t(n), s->File->size() - s->At);
                                std::memcpy(data, s->File->data() + s->At, take);
                                s->At += take;
                                return int(take);
                              },
                              &error);
  if (!gif) bench::FailPair("GifVideo", "giflib cannot open the animation");
  const int w = gif->SWidth, h = gif->SHeight;
  Bytes canvas(size_t(w) * size_t(h) * 4, 0);
  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  int frame = -1;
  int clearLeft = 0, clearTop = 0, clearWidth = 0, clearHeight = 0;  // disposal 2 of the frame before
  std::vector<GifPixelType> line;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  while (frame < Target && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      DGifGetExtension(gif, &code, &ext);
      if (code == GRAPHICS_EXT_FUNC_CODE && ext) DGifExtensionToGCB(ext[0], ext + 1, &control);
      while (ext) DGifGetExtensionNext(gif, &ext);
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
    ++frame;
    for (int y = clearTop; y < std::min(h, clearTop + clearHeight); ++y)
      std::memset(canvas.data() + (size_t(y) * size_t(w) + size_t(clearLeft)) * 4, 0,
                  size_t(std::min(clearWidth, w - clearLeft)) * 4);
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    line.resize(size_t(desc.Width));
    for (int y = 0; y < desc.Height; ++y) {
      DGifGetLine(gif, line.data(), desc.Width);
      if (desc.Top + y >= h) continue;
      uint8_t* out = canvas.data() + (size_t(desc.Top + y) * size_t(w) + size_t(desc.Left)) * 4;
      for (int x = 0; x < desc.Width && desc.Left + x < w; ++x, out += 4) {
        if (line[size_t(x)] == control.TransparentColor) continue;
        const GifColorType c = line[size_t(x)] < map->ColorCount ? map->Colors[line[size_t(x)]] : GifColorType{0, 0, 0};
        out[0] = c.Blue;
        out[1] = c.Green;
        out[2] = c.Red;
        out[3] = 255;
      }
    }
    clearWidth = clearHeight = 0;
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      clearLeft = desc.Left;
      clearTop = desc.Top;
      clearWidth = desc.Width;
      clearHeight = desc.Height;
    }
    control = GraphicsControlBlock{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
  }
  DGifCloseFile(gif, &error);
  if (frame != Target) bench::FailPair("GifVideo", "giflib did not reach the frame");
  return canvas;
}

constexpr const char* kExtractPair = "VideoExtractor/H264-1080p-300";

Ref<TVideoSource2> OpenVideo() {
  if (!InitFFMpeg()) bench::FailPair(kExtractPair, "FFmpeg did not load");
  Ref<TVideoSource2> s =
      TVideoSource2::Create(bench::StreamOf(bench::Input(bench::kVideoH264Long)).Detach(), true, u"bench.mp4", false, true);
  if (!s->Video || s->Params.FrameCount != bench::kVideoLongFrames)
    bench::FailPair(kExtractPair, "the source did not open the clip");
  return s;
}

// Every frame through an extractor with three images; the luma sums when
// Sums.
std::vector<uint64_t> ExtractFrames(bool Sums) {
  Ref<TGlmVideoExtractor> e = TGlmVideoExtractor::Create(OpenVideo().Detach(), true);
  for (int i = 0; i < 3; ++i) e->RequestFrame(New<bench::TBenchYUVImage>(bench::kVideoWidth, bench::kVideoHeight).Detach());
  const double frameMs = 1000.0 / e->Params.FrameRate;
  std::vector<uint64_t> out;
  for (int32_t n = 0; n < bench::kVideoLongFrames; ++n) {
    e->GetFrame(n * frameMs, true);
    TFrameRequest request;
    if (!e->Prefetch(request, n * frameMs, 0)) bench::FailPair(kExtractPair, "the frame was not extracted");
    if (Sums) out.push_back(static_cast<bench::TBenchYUVImage*>(request.Image)->LumaSum());
    e->AddRequest(request);
  }
  e->ClearRequests();
  e->WaitFor();
  return out;
}

// Every frame moved to and copied on this thread.
std::vector<uint64_t> DriveFrames(bool Sums) {
  Ref<TVideoSource2> s = OpenVideo();
  Ref<bench::TBenchYUVImage> image = New<bench::TBenchYUVImage>(bench::kVideoWidth, bench::kVideoHeight);
  std::vector<uint64_t> out;
  for (int32_t n = 0; n < bench::kVideoLongFrames; ++n) {
    if (!s->GotoFrame(n) || !s->GetFrameYUV(image.Get())) bench::FailPair(kExtractPair, "a frame failed");
    if (Sums) out.push_back(image->LumaSum());
  }
  return out;
}

const bool gRegistered = [] {
  bench::RegisterPair(
      kExtractPair,
      [] {
        if (ExtractFrames(true) != DriveFrames(true)) bench::FailPair(kExtractPair, "the frames differ");
      },
      [](benchmark::State& State) {
        for (auto _ : State) ExtractFrames(false);
      },
      [](benchmark::State& State) {
        for (auto _ : State) DriveFrames(false);
      },
      true);

  bench::RegisterPair(
      "GifVideo/random500",
      [] {
        const Bytes& file = bench::Input(bench::kLongGif);
        Ref<TGifVideoSource> s = OpenSource(file);
        Ref<TSysBitmap> b = CreateSysDirectWrapper(s->CanvasWidth, s->CanvasHeight, pfA8R8G8B8);
        for (int frame : {0, 1, 123, 377, 499, 250}) {
          if (!s->GotoFrame(frame) || !s->GetFrameBitmap(b.Get())) bench::FailPair("GifVideo", "no frame");
          const Bytes ref = ComposeReference(file, frame);
          bench::RequireSamePixels("GifVideo", b.Get(), ref.data(), s->CanvasWidth, s->CanvasHeight, 4, 0);
        }
      },
      [](benchmark::State& State) {
        const std::vector<int32_t> frames = RandomFrames();
        Ref<TGifVideoSource> s = OpenSource(bench::Input(bench::kLongGif));
        Ref<TSysBitmap> b = CreateSysDirectWrapper(s->CanvasWidth, s->CanvasHeight, pfA8R8G8B8);
        size_t next = 0;
        for (auto _ : State) {
          s->GotoFrame(frames[next++ % frames.size()]);
          benchmark::DoNotOptimize(s->GetFrameBitmap(b.Get()));
        }
        State.counters["snapshot_MiB"] = double(s->SnapshotBytes) / (1 << 20);
      },
      [](benchmark::State& State) {
        const std::vector<int32_t> frames = RandomFrames();
        const Bytes& file = bench::Input(bench::kLongGif);
        size_t next = 0;
        for (auto _ : State) benchmark::DoNotOptimize(ComposeReference(file, frames[next++ % frames.size()]).data());
      });
  return true;
}();

}  // namespace
