// Video decoding and frame conversion beside libavformat, libavcodec and
// libswscale linked and called directly:
// - every frame of a 1080p H.264 clip decoded in software with the frame
//   source's thread rule (the processor count, 6 for 8);
// - frame source moves to fixed random frames of a 1080p H.264 clip with a
//   key frame every 250 frames, beside a seek and a decode forward to the
//   frame's time;
// - 1080p frames into the planes of a YUV image: the YUV420P and NV12
//   direct copies beside row copies, the yuv420p10le scaler path beside
//   sws_scale.
// Checked once: both sides give the same frames (luma sums) and pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchInputs.h"
#include "bench/BenchMedia.h"
#include "foundation/threads/SysLock.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "media/video/FFMpegVideoSource2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

using bench::Bytes;

// Three kinds of pairs are set up here: whole-clip decoding, seeking to chosen frames, and copying
// one synthetic frame into separate Y, U and V planes. For the first two, each side reduces its
// frames to luma sums, and the check compares the two lists, so a missing or extra frame shows up
// as well as a wrong one. The reference side keeps demuxer and decoder in one object, which the
// decode pair opens anew for each pass and the seek pair reuses. The copy pairs compare plane
// bytes directly and differ only in pixel format.
constexpr const char* kDecodePair = "VideoDecode/H264-1080p";
constexpr const char* kGotoPair = "VideoGotoFrame/H264-1080p-GOP250";

// Maps 8 processors to 6 threads and leaves other counts alone, so 4 gives 4 and 16 gives 16. Both
// sides of the decode pair use it; a change on one side only would make the timings incomparable.
int32_t DecoderThreads() {
  const int32_t n = GetCPUCount();
  return n == 8 ? 6 : n;
}

// The luma sum of a frame's visible pixels (8-bit planes).
uint64_t LumaSum(const AVFrame* F) {
  // Rows are stepped by linesize but summed only up to width, since the bytes after the visible
  // pixels are padding with no defined content.
  uint64_t sum = 0;
  for (int y = 0; y < F->height; ++y) {
    const uint8_t* row = F->data[0] + ptrdiff_t(y) * F->linesize[0];
    for (int x = 0; x < F->width; ++x) sum += row[x];
  }
  return sum;
}

// The project: every frame through the video decoder.
std::vector<uint64_t> DecodeProject(const Bytes& File, bool Sums) {
  Ref<TMemoryStream> stream = bench::StreamOf(File);
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  video->RequestedThreads = DecoderThreads();
  if (!video->Open(stream.Get(), u"bench.mp4")) bench::FailPair(kDecodePair, "the decoder did not open");
  std::vector<uint64_t> out;
  // A successful call may leave no frame to show, and then nothing is added. Without Sums a zero
  // is still pushed per frame, so the list length stays the frame count while the summing is kept
  // out of the timing.
  while (video->DecodeFrame(TFFMpegVideo::kPresentNext))
    if (video->OutFrame) out.push_back(Sums ? LumaSum(video->OutFrame) : 0);
  return out;
}

// The reference: the libraries over the bytes in memory, a demuxer and
// software decoder of the first video stream.
struct TReference {
  // The I/O context holds the address of this member, so the object must not be copied or moved; a
  // copy would also release the same libav objects twice.
  bench::TAVMemoryReader Reader;
  AVIOContext* IO = nullptr;
  AVFormatContext* Format = nullptr;
  AVCodecContext* Decoder = nullptr;
  AVPacket* Packet = nullptr;
  AVFrame* Frame = nullptr;
  int Index = -1;
  // Set once the end of the file has been signalled to the decoder; Goto clears it so that reading
  // can start again.
  bool Drained = false;

  TReference(const Bytes& File, const char* Pair) : Reader{&File} {
    const int kBuffer = 32768;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kBuffer + AV_INPUT_BUFFER_PADDING_SIZE));
    IO = avio_alloc_context(ioBuffer, kBuffer, 0, &Reader, bench::ReadAVMemory, nullptr, bench::SeekAVMemory);
    Format = avformat_alloc_context();
    Format->pb = IO;
    // Tells libavformat that the caller owns the I/O context, which is why the destructor frees it
    // separately.
    Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&Format, "bench.mp4", nullptr, nullptr) < 0 ||
        avformat_find_stream_info(Format, nullptr) < 0)
      bench::FailPair(Pair, "libavformat did not open the file");
    const AVCodec* codec = nullptr;
    Index = av_find_best_stream(Format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (Index < 0 || !codec) bench::FailPair(Pair, "no video stream");
    Decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(Decoder, Format->streams[Index]->codecpar);
    // The decoder needs the stream's time base to interpret packet times, and Goto compares frame
    // times in those same units.
    Decoder->pkt_timebase = Format->streams[Index]->time_base;
    Decoder->thread_count = DecoderThreads();
    if (avcodec_open2(Decoder, codec, nullptr) < 0) bench::FailPair(Pair, "libavcodec did not open the decoder");
    Packet = av_packet_alloc();
    Frame = av_frame_alloc();
  }
  ~TReference() {
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    avcodec_free_context(&Decoder);
    // The format goes before the I/O context it reads through. The buffer is freed through IO
    // because libavformat may have swapped the one allocated in the constructor.
    avformat_close_input(&Format);
    av_free(IO->buffer);
    avio_context_free(&IO);
  }
  // The next frame in Frame; False at the end.
  bool Next() {
    // Asks for a frame first and feeds one packet only when the decoder wants input, so several
    // frames from one packet come out one call at a time. At the end of the file a null packet
    // releases the frames held back for reordering or by threads, and the loop goes on until the
    // decoder reports its end. Other decoder errors also return False.
    for (;;) {
      const int r = avcodec_receive_frame(Decoder, Frame);
      if (r >= 0) return true;
      if (r != AVERROR(EAGAIN) || Drained) return false;
      if (av_read_frame(Format, Packet) < 0) {
        avcodec_send_packet(Decoder, nullptr);
        Drained = true;
        continue;
      }
      // Packets of other streams are dropped; the next turn of the loop simply asks for input
      // again.
      if (Packet->stream_index == Index) avcodec_send_packet(Decoder, Packet);
      av_packet_unref(Packet);
    }
  }
  // Frame N of a 25 fps clip: a backward seek, then forward to its time.
  bool Goto(int N) {
    const AVStream* st = Format->streams[Index];
    // One frame lasts 40000 microseconds. Frame 100 is at 4,000,000, which in a time base of
    // 1/12800 becomes 51200. No stream start time is added, so the clip has to begin at time 0.
    const int64_t target = av_rescale_q(int64_t(N) * 40000, AVRational{1, 1000000}, st->time_base);
    if (av_seek_frame(Format, Index, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    // Frames from before the seek would otherwise still come out. The flush also ends draining
    // mode, without which a decoder that had reached the end would take no more packets.
    avcodec_flush_buffers(Decoder);
    Drained = false;
    // The seek lands on a key frame at or before the target, so earlier frames are decoded and
    // passed over. With key frames at 0 and 250, frame 260 needs 250 to 259 decoded first.
    while (Next())
      if (Frame->best_effort_timestamp >= target) return true;
    return false;
  }
};

std::vector<uint64_t> DecodeReference(const Bytes& File, bool Sums) {
  TReference r(File, kDecodePair);
  std::vector<uint64_t> out;
  while (r.Next()) out.push_back(Sums ? LumaSum(r.Frame) : 0);
  return out;
}

void CheckDecode() {
  const Bytes& file = bench::Input(bench::kVideoH264);
  if (DecodeProject(file, true) != DecodeReference(file, true))
    bench::FailPair(kDecodePair, "the frames differ");
}

// Fixed random frames, far from each other.
const std::vector<int>& GotoTargets() {
  // A xorshift generator with a fixed nonzero seed, run once: both sides and each iteration visit
  // the same frames in the same order. The remainder keeps each target within 0 to kVideoFrames -
  // 1.
  static const std::vector<int> targets = [] {
    std::vector<int> t;
    uint32_t x = 0x2545F491u;
    for (int i = 0; i < 8; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      t.push_back(int(x % uint32_t(bench::kVideoFrames)));
    }
    return t;
  }();
  return targets;
}

// The sum is taken right after each move, before the next one can replace OutFrame. It is part of
// the timed work here and in GotoReference alike, so the cost falls on both sides.
std::vector<uint64_t> GotoProject(TVideoSource2* Source) {
  std::vector<uint64_t> out;
  for (int n : GotoTargets()) {
    if (!Source->GotoFrame(n) || !Source->Video->OutFrame) bench::FailPair(kGotoPair, "a move failed");
    out.push_back(LumaSum(Source->Video->OutFrame));
  }
  return out;
}

std::vector<uint64_t> GotoReference(TReference& R) {
  std::vector<uint64_t> out;
  for (int n : GotoTargets()) {
    if (!R.Goto(n)) bench::FailPair(kGotoPair, "a seek failed");
    out.push_back(LumaSum(R.Frame));
  }
  return out;
}

void CheckGoto() {
  const Bytes& file = bench::Input(bench::kVideoH264Gop250);
  Ref<TMemoryStream> stream = bench::StreamOf(file);
  Ref<TVideoSource2> source = TVideoSource2::Create(stream.Get(), false, u"bench.mp4", false, true);
  TReference r(file, kGotoPair);
  // Video is tested first because GotoProject dereferences it.
  if (!source->Video || GotoProject(source.Get()) != GotoReference(r)) bench::FailPair(kGotoPair, "the frames differ");
}

// A 1080p frame of Format with detail in every plane.
AVFrame* MakeFrame(AVPixelFormat Format) {
  // Format and size must be set before av_frame_get_buffer, which derives the plane layout from
  // them. The fixed seed gives the same picture on each call, so the check and both timed runs
  // work on equal data.
  AVFrame* f = av_frame_alloc();
  f->format = Format;
  f->width = bench::kVideoWidth;
  f->height = bench::kVideoHeight;
  av_frame_get_buffer(f, 0);
  uint32_t x = 0x9E3779B9u;
  // Stops at the first missing plane: NV12 has two, the planar formats three. Planes after the
  // first have half the rows, 540 for 1080.
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int rows = p == 0 ? f->height : (f->height + 1) / 2;
    for (int y = 0; y < rows; ++y)
      for (int i = 0; i < f->linesize[p]; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // In the 10-bit format the odd byte is the high one, and only its low two bits may be set:
        // 0xFF with 3 gives 1023, the largest valid sample.
        f->data[p][ptrdiff_t(y) * f->linesize[p] + i] = uint8_t(Format == AV_PIX_FMT_YUV420P10LE && (i & 1) ? x & 3 : x);
      }
  }
  return f;
}

// The reference copies into the same image's planes.
void ReferenceCopy(bench::TBenchYUVImage& Image, const AVFrame* F, SwsContext*& Sws) {
  // The image planes are packed without padding, with chroma sizes rounded up, while the frame's
  // rows may be padded. That is why the copies go row by row, with separate steps for source and
  // target.
  const int w = F->width;
  const int h = F->height;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  if (F->format == AV_PIX_FMT_YUV420P) {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? ch : h); ++y)
        std::memcpy(Image.Data[p].data() + size_t(y) * size_t(p ? cw : w), F->data[p] + ptrdiff_t(y) * F->linesize[p],
                    size_t(p ? cw : w));
  } else if (F->format == AV_PIX_FMT_NV12) {
    for (int y = 0; y < h; ++y)
      std::memcpy(Image.Data[0].data() + size_t(y) * size_t(w), F->data[0] + ptrdiff_t(y) * F->linesize[0], size_t(w));
    for (int y = 0; y < ch; ++y) {
      const uint8_t* s = F->data[1] + ptrdiff_t(y) * F->linesize[1];
      uint8_t* u = Image.Data[1].data() + size_t(y) * size_t(cw);
      uint8_t* v = Image.Data[2].data() + size_t(y) * size_t(cw);
      for (int x = 0; x < cw; ++x) {
        // NV12 stores chroma as U, V byte pairs, so pair x lies at bytes 2x and 2x + 1 and is
        // split into two planes.
        u[x] = s[2 * x];
        v[x] = s[2 * x + 1];
      }
    }
  } else {
    // The context is stored back through the reference, so repeated calls with the same parameters
    // reuse it; the caller frees it. Source and target sizes are equal, which leaves the change of
    // sample depth.
    Sws = sws_getCachedContext(Sws, w, h, AVPixelFormat(F->format), w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                               nullptr, nullptr);
    uint8_t* dst[4] = {Image.Data[0].data(), Image.Data[1].data(), Image.Data[2].data(), nullptr};
    const int pitches[4] = {w, cw, cw, 0};
    sws_scale(Sws, F->data, F->linesize, 0, h, dst, pitches);
  }
}

// The callbacks keep the Pair pointer itself, so it must stay valid after this returns; the
// callers pass string literals.
void RegisterConversion(const char* Pair, AVPixelFormat Format) {
  bench::RegisterPair(
      Pair,
      [Pair, Format] {
        AVFrame* f = MakeFrame(Format);
        Ref<bench::TBenchYUVImage> mine = New<bench::TBenchYUVImage>(f->width, f->height);
        Ref<bench::TBenchYUVImage> theirs = New<bench::TBenchYUVImage>(f->width, f->height);
        Ref<TFFVideoFormatConvertor> convertor;
        SwsContext* sws = nullptr;
        if (!CopyFrameToYUV(mine.Get(), f, f->format, convertor)) bench::FailPair(Pair, "the copy failed");
        ReferenceCopy(*theirs, f, sws);
        for (int p = 0; p < 3; ++p) bench::RequireSameBytes(Pair, mine->Data[p], theirs->Data[p], 0);
        sws_freeContext(sws);
        av_frame_free(&f);
      },
      [Format](benchmark::State& State) {
        // Frame, image and converter are made before the loop, as on the reference side, so
        // building the picture is not timed.
        AVFrame* f = MakeFrame(Format);
        Ref<bench::TBenchYUVImage> image = New<bench::TBenchYUVImage>(f->width, f->height);
        Ref<TFFVideoFormatConvertor> convertor;
        for (auto _ : State) benchmark::DoNotOptimize(CopyFrameToYUV(image.Get(), f, f->format, convertor));
        av_frame_free(&f);
      },
      [Format](benchmark::State& State) {
        AVFrame* f = MakeFrame(Format);
        Ref<bench::TBenchYUVImage> image = New<bench::TBenchYUVImage>(f->width, f->height);
        SwsContext* sws = nullptr;
        for (auto _ : State) {
          ReferenceCopy(*image, f, sws);
          benchmark::DoNotOptimize(image->Data[0].data());
        }
        sws_freeContext(sws);
        av_frame_free(&f);
      });
}

const bool gRegistered = [] {
  bench::RegisterPair(
      kDecodePair, CheckDecode,
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kVideoH264);
        for (auto _ : State) benchmark::DoNotOptimize(DecodeProject(file, false).size());
      },
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kVideoH264);
        for (auto _ : State) benchmark::DoNotOptimize(DecodeReference(file, false).size());
      });
  bench::RegisterPair(
      kGotoPair, CheckGoto,
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kVideoH264Gop250);
        Ref<TMemoryStream> stream = bench::StreamOf(file);
        Ref<TVideoSource2> source = TVideoSource2::Create(stream.Get(), false, u"bench.mp4", false, true);
        // One iteration is the full round of eight moves. The source stays open between
        // iterations, so each round after the first starts from the last target of the one before;
        // the reference does the same.
        for (auto _ : State) benchmark::DoNotOptimize(GotoProject(source.Get()).size());
      },
      [](benchmark::State& State) {
        const Bytes& file = bench::Input(bench::kVideoH264Gop250);
        TReference r(file, kGotoPair);
        for (auto _ : State) benchmark::DoNotOptimize(GotoReference(r).size());
      });
  RegisterConversion("FrameToYUV/YUV420P-1080p", AV_PIX_FMT_YUV420P);
  RegisterConversion("FrameToYUV/NV12-1080p", AV_PIX_FMT_NV12);
  RegisterConversion("FrameToYUV/YUV420P10LE-1080p", AV_PIX_FMT_YUV420P10LE);
  return true;
}();

}  // namespace
